#include "platform/local_date.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace velmo {

namespace {

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::string local_date_text(std::time_t t) {
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return "1970-01-01";
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Howard Hinnant's days_from_civil.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{y + (m <= 2), m, d};
}

std::string date_text_from_days(std::int64_t days) {
  const CivilDate c = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::optional<std::int64_t> parse_date_days(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t n) -> std::optional<unsigned> {
    unsigned v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d) return std::nullopt;
  if (*m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
  return days_from_civil(*y, *m, *d);
}

namespace {

// Seconds east of UTC in force at `t`; nullopt when the C library cannot convert it.
std::optional<long> utc_offset_at(std::int64_t t) {
  const auto tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!::localtime_r(&tt, &tm)) return std::nullopt;
  return tm.tm_gmtoff;
}

}  // namespace

std::optional<std::int64_t> unique_local_instant(std::int64_t year, unsigned month, unsigned day, int hour,
                                                 int minute, int second) {
  ::tzset();
  // The wall time read as if it were UTC. An instant t shows it when t + offset(t) == wall. The
  // offsets in force a day and a half either side cover any one change of the zone's rules, so
  // trying each of them finds every instant that shows the wall time.
  const std::int64_t wall = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  std::vector<long> offsets;
  for (std::int64_t probe : {wall - 129600, wall, wall + 129600}) {
    auto off = utc_offset_at(probe);
    if (!off) return std::nullopt;
    if (std::find(offsets.begin(), offsets.end(), *off) == offsets.end()) offsets.push_back(*off);
  }
  std::vector<std::int64_t> found;
  for (long off : offsets) {
    const std::int64_t t = wall - off;
    auto at = utc_offset_at(t);
    if (at && *at == off && std::find(found.begin(), found.end(), t) == found.end()) found.push_back(t);
  }
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

std::string rfc3339_local(std::int64_t unix_seconds, std::uint32_t nanos) {
  ::tzset();
  const auto tt = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!::localtime_r(&tt, &tm)) ::gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0)
      out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      out += fmt::format(".{:06}", nanos / 1'000);
    else
      out += fmt::format(".{:09}", nanos);
  }
  const long off = tm.tm_gmtoff;
  const long mag = off < 0 ? -off : off;
  out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', mag / 3600, (mag % 3600) / 60);
  return out;
}

}  // namespace velmo
