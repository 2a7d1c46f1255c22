#pragma once
// The one clock of the program: wall time, monotonic time, an interruptible sleep and the local
// calendar. Every periodic task and every date computation reads it here, so a test can put a fake
// clock in force for its fixture and run hours of ticks in milliseconds.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

namespace velmo::clock {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

// What a clock is made of. `sleep_for` returns false when the sleeper should stop (the process is
// shutting down); a fake clock's sleep advances its own time and returns at once.
struct Source {
  std::function<WallTime()> wall;
  std::function<MonoTime()> monotonic;
  std::function<bool(std::chrono::milliseconds)> sleep_for;
};

// Wall-clock time now. Any thread.
WallTime wall_now();
// Wall-clock time now in whole Unix seconds. Any thread.
std::int64_t unix_seconds();
// Monotonic time now, for intervals and rhythms. Any thread.
MonoTime monotonic_now();
// Sleeps `d` on the calling (non-main) thread; false as soon as the process begins shutting down,
// at once if it already has. Any thread but the main one.
bool sleep_for(std::chrono::milliseconds d);

// Broken-down local time, by localtime_r after tzset, so the process's TZ decides.
struct LocalParts {
  int year = 1970;
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;     // 0-23
  int minute = 0;   // 0-59
  int second = 0;   // 0-60
  int weekday = 4;  // 0 = Sunday
  int yearday = 0;  // 0-365
  bool dst = false;
  long utc_offset_seconds = 0;  // east of UTC is positive
};

// The local calendar parts of Unix time `t`. Any thread.
LocalParts local_parts(std::time_t t);

// Puts `source` in force for the lifetime of the holder and restores the previous clock after it.
// Tests and benchmarks only; holders nest, and must be destroyed in reverse order.
class ScopedClock {
 public:
  explicit ScopedClock(Source source);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<const Source> previous_;
};

// A clock that moves only when told or when someone sleeps on it: sleeping advances both wall and
// monotonic time by the duration at once. Thread-safe. Tests and benchmarks.
class FakeClock {
 public:
  // Starts at Unix time `unix_start` (wall) and an arbitrary monotonic origin.
  explicit FakeClock(std::int64_t unix_start);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  // The source that reads this clock; valid while the FakeClock lives.
  Source source();
  void advance(std::chrono::milliseconds d);
  // Moves the wall clock only (a clock set backwards or forwards by the user).
  void set_wall(std::int64_t unix_seconds);
  WallTime wall() const;
  MonoTime monotonic() const;
  // Number of sleeps taken on this clock.
  std::uint64_t sleeps() const;
  // Makes every later sleep return false (the process is "shutting down").
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmo::clock
