// Time services: the millisecond tick counter and the local date and time.
#pragma once

#include <cstdint>
#include <optional>

namespace qv::platform {

// Milliseconds of a monotonic clock, truncated to 32 bits (it wraps).
uint32_t GetTickCount();
// Replaces the clock behind GetTickCount (tests of waits and retries, which
// can then run without waiting); nullptr restores the real clock.
using TickSource = uint32_t (*)();
void SetTickCountSource(TickSource source);

struct SystemTime {
  int year = 0;
  int month = 0;        // 1..12
  int day_of_week = 0;  // 0 = Sunday
  int day = 0;          // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};
SystemTime GetLocalTime();
// Fixes the local time that GetLocalTime answers (tests); nullopt restores
// the real clock.
void SetLocalTimeOverride(std::optional<SystemTime> t);

}  // namespace qv::platform
