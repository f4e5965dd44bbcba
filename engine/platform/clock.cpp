// The tick counter and the local time.
#include "engine/platform/clock.h"

#include <errno.h>
#include <time.h>

namespace qv::platform {

namespace {
std::optional<SystemTime> g_time_override;
TickSource g_tick_source = nullptr;
SleepFunction g_sleep = nullptr;
// Tick sources are plain function pointers without an object, so the static Ticks and Sleep find
// their clock here.
FakeClock* g_fake_clock = nullptr;
}  // namespace

void SetTickCountSource(TickSource source, SleepFunction sleep) {
  g_tick_source = source;
  g_sleep = source != nullptr ? sleep : nullptr;
}

void SleepMs(uint32_t ms) {
  if (g_tick_source) {
    if (g_sleep) g_sleep(ms);
    return;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  // nanosleep refuses a nanosecond part of a full second or more, hence the split: 1500 ms becomes
  // 1 s and 500000000 ns.
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // A signal cuts the sleep short; the rest is slept.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

FakeClock::FakeClock(uint32_t start_ticks) : ticks_(start_ticks) {
  g_fake_clock = this;
  SetTickCountSource(&FakeClock::Ticks, &FakeClock::Sleep);
}

FakeClock::~FakeClock() {
  // A clock that a newer one has replaced must not take the newer one out when it goes.
  if (g_fake_clock == this) {
    SetTickCountSource(nullptr);
    g_fake_clock = nullptr;
  }
}

uint32_t FakeClock::Ticks() {
  return g_fake_clock != nullptr ? g_fake_clock->ticks_ : 0;
}

void FakeClock::Sleep(uint32_t ms) {
  FakeClock* c = g_fake_clock;
  if (c == nullptr) return;
  // The counter moves before the callback runs, so on_sleep sees the time at the end of the wait.
  c->ticks_ += ms;
  c->slept_ms_ += ms;
  ++c->sleeps_;
  if (c->on_sleep) c->on_sleep(c->ticks_);
}

uint32_t CoarseTickCount() {
  if (g_tick_source) return g_tick_source();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint32_t GetTickCount() {
  if (g_tick_source) return g_tick_source();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The count wraps after about 49.7 days; an unsigned difference of two counts stays right across
  // one wrap.
  return static_cast<uint32_t>(ms);
}

SystemTime GetLocalTime() {
  if (g_time_override) return *g_time_override;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &tm);
  SystemTime t;
  // The C library counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day_of_week = tm.tm_wday;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.milliseconds = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

void SetLocalTimeOverride(std::optional<SystemTime> t) {
  g_time_override = t;
}

}  // namespace qv::platform
