// The tick counter and the local time.
#include "engine/platform/clock.h"

#include <time.h>

namespace qv::platform {

namespace {
std::optional<SystemTime> g_time_override;
TickSource g_tick_source = nullptr;
}  // namespace

void SetTickCountSource(TickSource source) {
  g_tick_source = source;
}

uint32_t GetTickCount() {
  if (g_tick_source) return g_tick_source();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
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
