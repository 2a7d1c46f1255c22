/*
 * Builds the device health answer from the agent state's daily figures, the throttling flag and
 * the SSD readings. get_device_health gathers these inputs and hands them to health_answer, which
 * does the arithmetic and writes null for an absent value so that its key stays present.
 */
#include "monitor/device_health.h"

#include "agent/agent_state.h"

#include <algorithm>

namespace velmo::device_health {

std::atomic<bool> THROTTLING_NOW{false};

const char* smart_status_name(SmartStatus s) {
  switch (s) {
    case SmartStatus::Healthy:
      return "healthy";
    case SmartStatus::Warning:
      return "warning";
    case SmartStatus::Critical:
      return "critical";
    case SmartStatus::Unknown:
      break;
  }
  return "unknown";
}

SsdMetrics read_ssd_metrics() { return {}; }

// An hour count of 0 is taken as no reading, not as a new device. For example, 4,383 hours / 6 /
// 365.25 gives 2 years.
std::optional<float> estimate_age_years(std::optional<std::uint64_t> hours) {
  if (!hours || *hours == 0) return std::nullopt;
  return static_cast<float>(*hours) / 6.0f / 365.25f;
}

Json health_answer(const agent::DailyMetrics& metrics, bool throttling_now, const SsdMetrics& ssd) {
  // The map is pruned to 30 days by the store, so every entry counts. A sum beyond 32 bits stays at
  // the largest value instead of wrapping to a small one.
  std::uint64_t minutes = 0;
  for (const auto& [date, m] : metrics.throttling_minutes) minutes += m;
  minutes = std::min<std::uint64_t>(minutes, UINT32_MAX);
  double hours = 0;
  for (const auto& [date, h] : metrics.uptime_hours) hours += h;
  // The average is over the days that have an entry, not over 30: 8 and 4 hours on two days give
  // 6. The divisor 1 for an empty map avoids 0 / 0 and yields 0.
  const double days = metrics.uptime_hours.empty() ? 1.0 : static_cast<double>(metrics.uptime_hours.size());
  const auto age = estimate_age_years(ssd.power_on_hours);

  Json j;
  j["age_years"] = age ? json_float32(*age) : Json(nullptr);
  j["age_signal_source"] = age ? Json("ssd_usage") : Json(nullptr);
  j["thermal_throttling_active"] = throttling_now;
  j["thermal_throttling_minutes_30d"] = static_cast<std::uint32_t>(minutes);
  j["uptime_hours_30d_avg"] = json_float32(static_cast<float>(hours / days));
  j["ssd_smart_status"] = ssd.status ? Json(smart_status_name(*ssd.status)) : Json(nullptr);
  j["ssd_wear_percent"] = ssd.wear_percent ? Json(*ssd.wear_percent) : Json(nullptr);
  j["ssd_power_on_hours"] = ssd.power_on_hours ? Json(*ssd.power_on_hours) : Json(nullptr);
  return j;
}

Json get_device_health() {
  const auto state = agent::read_agent_state();
  // Relaxed order is enough because no other data is published through the flag.
  return health_answer(state.daily_metrics, THROTTLING_NOW.load(std::memory_order_relaxed), read_ssd_metrics());
}

}  // namespace velmo::device_health
