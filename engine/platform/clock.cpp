// The tick counter and the local time.
#include "engine/platform/clock.h"

#include <errno.h>
#include <time.h>
#include "engine/core/engine.h"

namespace qv::platform {

namespace {
// The clock seams of the current engine.
struct ClockSeamState {
  std::optional<SystemTime> time_override;
  // Non-null switches SleepMs and both tick counters off the real clock; GetLocalTime doesn't look
  // at it.
  TickSource tick_source = nullptr;
  SleepFunction sleep = nullptr;
  FakeClock* fake_clock = nullptr;
};
ClockSeamState& ClockSeams() {
  return EngineState<ClockSeamState, EnginePart::kClock>();
}
}  // namespace

void SetTickCountSource(TickSource source, SleepFunction sleep) {
  ClockSeams().tick_source = source;
  // Without a source the sleep function is dropped too, so the pair is replaced as a whole.
  ClockSeams().sleep = source != nullptr ? sleep : nullptr;
}

void SleepMs(uint32_t ms) {
  if (ClockSeams().tick_source) {
    if (ClockSeams().sleep) ClockSeams().sleep(ms);
    return;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  // 2500 ms becomes 2 s and 500000000 ns; the split keeps tv_nsec below the one billion at which
  // nanosleep fails with EINVAL.
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // A signal cuts the sleep short; the rest is slept.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

FakeClock::FakeClock(uint32_t start_ticks) : ticks_(start_ticks) {
  // The source functions are static and carry no object, so they find this one through the seam.
  ClockSeams().fake_clock = this;
  SetTickCountSource(&FakeClock::Ticks, &FakeClock::Sleep);
}

FakeClock::~FakeClock() {
  // A FakeClock built later has taken over the seam, and the older one's end must not remove it.
  if (ClockSeams().fake_clock == this) {
    SetTickCountSource(nullptr);
    ClockSeams().fake_clock = nullptr;
  }
}

uint32_t FakeClock::Ticks() {
  return ClockSeams().fake_clock != nullptr ? ClockSeams().fake_clock->ticks_ : 0;
}

void FakeClock::Sleep(uint32_t ms) {
  FakeClock* c = ClockSeams().fake_clock;
  if (c == nullptr) return;
  // The counter moves before on_sleep runs, so the callback sees the time after the wait.
  c->ticks_ += ms;
  c->slept_ms_ += ms;
  ++c->sleeps_;
  if (c->on_sleep) c->on_sleep(c->ticks_);
}

uint32_t CoarseTickCount() {
  if (ClockSeams().tick_source) return ClockSeams().tick_source();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

uint32_t GetTickCount() {
  if (ClockSeams().tick_source) return ClockSeams().tick_source();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The count wraps after about 49.7 days; an unsigned difference stays right across it: 5 -
  // 0xFFFFFFFB is 10.
  return static_cast<uint32_t>(ms);
}

SystemTime GetLocalTime() {
  if (ClockSeams().time_override) return *ClockSeams().time_override;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &tm);
  SystemTime t;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give January 2024.
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day_of_week = tm.tm_wday;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  // Taken from the same reading as the seconds, so the two can't disagree at a second's turn.
  t.milliseconds = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

void SetLocalTimeOverride(std::optional<SystemTime> t) {
  ClockSeams().time_override = t;
}

}  // namespace qv::platform
