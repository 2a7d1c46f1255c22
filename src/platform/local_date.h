#pragma once
// Local calendar dates as "%Y-%m-%d" text, the keys of the daily figures and the names of daily
// files. Built on localtime_r, so the process's TZ decides (g++ 12 has no chrono time zones).

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// The local date of `t` as "YYYY-MM-DD", zero-padded. Any thread.
std::string local_date_text(std::time_t t);

// Days since 1970-01-01 of a proleptic Gregorian date; month 1-12, day 1-31 (not checked).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};

// The proleptic Gregorian date that `days` since 1970-01-01 names. Pure.
CivilDate civil_from_days(std::int64_t days);

// The date that `days` since 1970-01-01 names, as "YYYY-MM-DD".
std::string date_text_from_days(std::int64_t days);

// Days since 1970-01-01 of a text that is exactly "YYYY-MM-DD" (ASCII digits, dashes) naming a date
// that exists (no 2025-02-30); nullopt for anything else. Pure.
std::optional<std::int64_t> parse_date_days(std::string_view text);

// The one instant at which the local clock shows this date and time of day, in Unix seconds; nullopt
// when the local time zone has no such instant (a skipped hour) or two (a repeated hour). The
// process's TZ decides. Any thread.
std::optional<std::int64_t> unique_local_instant(std::int64_t year, unsigned month, unsigned day, int hour,
                                                 int minute, int second);

// The instant in RFC 3339 in local time: "2025-03-07T18:42:05.123+01:00". The fraction has 3, 6 or
// 9 digits, as many as `nanos` (0 to 999,999,999) needs, and is left out when it is 0; the offset is
// always numeric, never "Z". Any thread.
std::string rfc3339_local(std::int64_t unix_seconds, std::uint32_t nanos = 0);

}  // namespace velmo
