#pragma once
// Commands that have no working form on this system: each answers a fixed value or a fixed error
// text, reads nothing, changes nothing and never signals a process.

#include "platform/json.h"

#include <string>

namespace velmo::fixed_answers {

// get_sleep_hibernate_stats: the eight figures, all 0.0 and false, in their order.
Json sleep_hibernate_stats();
// get_active_power_mode: "unknown".
Json active_power_mode();
// get_system_info: the two-character text "{}" (a text holding JSON, as the page expects).
Json system_info();
// The error of set_power_mode and kill_process: "{command} is only supported on Windows".
std::string windows_only(const std::string& command);

}  // namespace velmo::fixed_answers
