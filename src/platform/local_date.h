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

}  // namespace velmo
