#pragma once
// What the CPU and the GPU power answers share: the live draw and utilisation from the sampler's
// published values, and the joules of today and of every kept day (30 at most) from the daily metrics.

#include "platform/json.h"

#include <cstdint>
#include <map>
#include <string>

namespace velmo::energy_answer {

// Appends "current_watts", "utilization_pct", "accumulated_joules_today" and "accumulated_joules_30d",
// in that order, to the object `j`.
inline void append_figures(Json& j, const std::map<std::string, double>& joules_by_date, const std::string& today,
                           std::uint64_t milliwatts, std::uint64_t util_bps) {
  double today_j = 0, all_j = 0;
  for (const auto& [date, joules] : joules_by_date) {
    all_j += joules;
    if (date == today) today_j = joules;
  }
  j["current_watts"] = json_float32(static_cast<float>(milliwatts) / 1000.0f);
  j["utilization_pct"] = json_float32(static_cast<float>(util_bps) / 100.0f);
  j["accumulated_joules_today"] = today_j;
  j["accumulated_joules_30d"] = all_j;
}

}  // namespace velmo::energy_answer
