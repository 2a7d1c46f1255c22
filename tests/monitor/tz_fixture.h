#pragma once
// Puts a time zone (and optionally a fake clock) in force for one test and restores the process's
// own afterwards.

#include "platform/clock.h"
#include "platform/local_date.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace velmo::monitor_testing {

class ScopedTz {
 public:
  explicit ScopedTz(const std::string& tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

// The Unix second at which the local clock of the zone in force shows this time (test data only:
// the time must exist once).
inline std::int64_t local_unix(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return unique_local_instant(y, mo, d, h, mi, s).value();
}

// A fake clock at `unix_start`, in force while the holder lives.
class ClockAt {
 public:
  explicit ClockAt(std::int64_t unix_start) : fake_(unix_start), scoped_(fake_.source()) {}
  clock::FakeClock& fake() { return fake_; }

 private:
  clock::FakeClock fake_;
  clock::ScopedClock scoped_;
};

}  // namespace velmo::monitor_testing
