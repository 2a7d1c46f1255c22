#include "platform/clock.h"

#include "platform/runtime.h"

#include <mutex>

namespace velmo::clock {

namespace {

std::shared_ptr<const Source> real_source() {
  static const auto real = std::make_shared<const Source>(Source{
      [] { return std::chrono::system_clock::now(); },
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::milliseconds d) { return runtime::sleep_for(d); },
  });
  return real;
}

// Read on every call from any thread; replaced only by ScopedClock in tests. Clock reads are rare
// (a few per tick), so a plain lock is cheap enough.
struct Slot {
  std::mutex m;
  std::shared_ptr<const Source> source = real_source();
};

Slot& slot() {
  static Slot* s = new Slot;  // never destroyed: sleepers may outlive static destruction
  return *s;
}

std::shared_ptr<const Source> in_force() {
  std::lock_guard lock(slot().m);
  return slot().source;
}

std::shared_ptr<const Source> exchange(std::shared_ptr<const Source> next) {
  std::lock_guard lock(slot().m);
  std::swap(slot().source, next);
  return next;
}

}  // namespace

WallTime wall_now() { return in_force()->wall(); }

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
}

MonoTime monotonic_now() { return in_force()->monotonic(); }

bool sleep_for(std::chrono::milliseconds d) { return in_force()->sleep_for(d); }

LocalParts local_parts(std::time_t t) {
  // Every call, not once: it costs a few microseconds, and a time zone the user changes while the
  // program runs then takes effect at the next reading.
  tzset();
  std::tm tm{};
  LocalParts p;
  if (!localtime_r(&t, &tm)) return p;
  p.year = tm.tm_year + 1900;
  p.month = tm.tm_mon + 1;
  p.day = tm.tm_mday;
  p.hour = tm.tm_hour;
  p.minute = tm.tm_min;
  p.second = tm.tm_sec;
  p.weekday = tm.tm_wday;
  p.yearday = tm.tm_yday;
  p.dst = tm.tm_isdst > 0;
  p.utc_offset_seconds = tm.tm_gmtoff;
  return p;
}

ScopedClock::ScopedClock(Source source) : previous_(exchange(std::make_shared<const Source>(std::move(source)))) {}

ScopedClock::~ScopedClock() { (void)exchange(previous_); }

struct FakeClock::State {
  mutable std::mutex m;
  WallTime wall;
  MonoTime mono;
  std::uint64_t sleeps = 0;
  bool stopped = false;
};

FakeClock::FakeClock(std::int64_t unix_start) : state_(std::make_shared<State>()) {
  state_->wall = WallTime(std::chrono::seconds(unix_start));
  state_->mono = MonoTime(std::chrono::hours(1));
}

FakeClock::~FakeClock() = default;

Source FakeClock::source() {
  auto st = state_;
  return Source{
      [st] {
        std::lock_guard lock(st->m);
        return st->wall;
      },
      [st] {
        std::lock_guard lock(st->m);
        return st->mono;
      },
      [st](std::chrono::milliseconds d) {
        std::lock_guard lock(st->m);
        if (st->stopped) return false;
        ++st->sleeps;
        st->wall += d;
        st->mono += d;
        return true;
      },
  };
}

void FakeClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(state_->m);
  state_->wall += d;
  state_->mono += d;
}

void FakeClock::set_wall(std::int64_t unix_seconds) {
  std::lock_guard lock(state_->m);
  state_->wall = WallTime(std::chrono::seconds(unix_seconds));
}

WallTime FakeClock::wall() const {
  std::lock_guard lock(state_->m);
  return state_->wall;
}

MonoTime FakeClock::monotonic() const {
  std::lock_guard lock(state_->m);
  return state_->mono;
}

std::uint64_t FakeClock::sleeps() const {
  std::lock_guard lock(state_->m);
  return state_->sleeps;
}

void FakeClock::stop() {
  std::lock_guard lock(state_->m);
  state_->stopped = true;
}

}  // namespace velmo::clock
