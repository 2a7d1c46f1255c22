#pragma once
// RFC 3339 times: the form the program writes ("2025-03-30T01:30:00.123456789+00:00", always UTC)
// and a reader for any valid RFC 3339 date-time with an offset. Locale-free; pure; any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::rfc3339 {

using TimePoint = std::chrono::system_clock::time_point;

// UTC with nanoseconds and the offset written "+00:00".
std::string format_utc(TimePoint t);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", "T" and "Z" in either case; the fields must
// name a real date and time (a leap second 60 reads as 59). nullopt for anything else.
std::optional<TimePoint> parse(std::string_view text);

}  // namespace velmo::rfc3339
