/*
 * Tests minutes of the day against the quiet window and moves the daily summary past it.
 */
#include "agent/quiet_hours.h"

#include <algorithm>

namespace velmo::agent {

bool in_quiet_window(const QuietHoursSettings& q, std::uint32_t m) {
  const auto start = parse_hhmm_minutes(q.start);
  const auto end = parse_hhmm_minutes(q.end);
  if (!start || !end || *start == *end) return false;
  if (*start < *end) return *start <= m && m < *end;
  return m >= *start || m < *end;
}

bool quiet_hours_hold(const QuietHoursSettings& q, std::uint32_t minute) { return q.enabled && in_quiet_window(q, minute); }

std::uint32_t daily_summary_target(const NotificationSettings& s) {
  std::uint32_t target = parse_hhmm_minutes(s.daily_summary.time).value_or(555);
  // Dereferencing the end is valid because a holding window implies that both bounds parsed. An
  // end of 23:57 gives 1442, capped to 1439.
  if (quiet_hours_hold(s.quiet_hours, target)) target = std::min<std::uint32_t>(*parse_hhmm_minutes(s.quiet_hours.end) + 5, 1439);
  return target;
}

}  // namespace velmo::agent
