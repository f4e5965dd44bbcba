// Time services: the millisecond tick counter and the local date and time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace qv::platform {

// Milliseconds of a monotonic clock, truncated to 32 bits (it wraps).
uint32_t GetTickCount();
// The same count from a coarse clock (a resolution of a few milliseconds)
// that costs next to nothing to read, for age checks made at every record
// of a scan. Follows the tick source of tests like GetTickCount.
uint32_t CoarseTickCount();

// Waits about `ms` milliseconds. This is the engine's only way to wait: lock
// retries, the memo lock byte and the closing writes all pause here, so that
// a test clock makes every wait take no real time.
void SleepMs(uint32_t ms);

// Replaces the clock behind GetTickCount and SleepMs (tests of waits and
// retries, which can then run without waiting). While a source is in place,
// SleepMs calls `sleep` instead of sleeping, or returns at once when there is
// none. nullptr restores the real clock.
using TickSource = uint32_t (*)();
using SleepFunction = void (*)(uint32_t ms);
void SetTickCountSource(TickSource source, SleepFunction sleep = nullptr);

// A clock for tests that stands still until the engine waits: while it is
// installed, GetTickCount answers its counter and SleepMs adds the time asked
// for to the counter at once, without sleeping. A retry loop of several
// seconds so runs in no time and with exactly the waits it asked for. The
// real clock comes back when the object goes. One at a time per process.
class FakeClock {
 public:
  explicit FakeClock(uint32_t start_ticks = 1000);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  uint32_t Now() const { return ticks_; }
  void Advance(uint32_t ms) { ticks_ += ms; }
  // What the engine asked to wait, in total and in calls of SleepMs.
  uint64_t SleptMs() const { return slept_ms_; }
  int Sleeps() const { return sleeps_; }
  // Called after every SleepMs has moved the clock, with the new tick count
  // (a test lets another side give up a lock at a chosen moment).
  std::function<void(uint32_t now)> on_sleep;

 private:
  static uint32_t Ticks();
  static void Sleep(uint32_t ms);

  uint32_t ticks_;
  uint64_t slept_ms_ = 0;
  int sleeps_ = 0;
};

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
