#pragma once
// The quiet-hours rule shared by the smart alerts and the daily summary. Pure; any thread.

#include "agent/agent_settings.h"

#include <cstdint>

namespace velmo::agent {

// Whether minute-of-day `minute` lies in the window from `start` to `end` ("HH:MM"): the start
// minute is inside, the end minute is not; a window with end before start wraps past midnight; an
// unparsable bound or equal bounds make an empty window. `enabled` is not looked at.
bool in_quiet_window(const QuietHoursSettings& q, std::uint32_t minute);

// Whether quiet hours hold back something at `minute`: switched on and inside the window.
bool quiet_hours_hold(const QuietHoursSettings& q, std::uint32_t minute);

// The minute from which the daily summary is due: its `time` (09:15 when unparsable), moved to five
// minutes after the end of quiet hours (at most 23:59) when it falls inside switched-on quiet hours.
std::uint32_t daily_summary_target(const NotificationSettings& s);

}  // namespace velmo::agent
