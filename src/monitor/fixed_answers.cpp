/*
 * Gives constant answers and one composed error text, without input beyond the command name.
 */
#include "monitor/fixed_answers.h"

namespace velmo::fixed_answers {

Json sleep_hibernate_stats() {
  Json j;
  j["total_sleep_hours"] = 0.0;
  j["total_shutdown_hours"] = 0.0;
  j["total_active_hours"] = 0.0;
  j["fast_startup_detected"] = false;
  j["estimated_sleep_energy_kwh"] = 0.0;
  j["estimated_sleep_co2_grams"] = 0.0;
  j["estimated_yearly_waste_kwh"] = 0.0;
  j["estimated_yearly_waste_co2_kg"] = 0.0;
  return j;
}

Json active_power_mode() { return "unknown"; }

// The braces are inside a text literal, so this makes a JSON string of two characters and not an
// empty object.
Json system_info() { return "{}"; }

std::string windows_only(const std::string& command) { return command + " is only supported on Windows"; }

}  // namespace velmo::fixed_answers
