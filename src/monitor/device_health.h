#pragma once
// Device health: an age estimate from the SSD's power-on hours, the SSD's own health readings,
// whether the machine throttles now, and the 30-day throttling and uptime figures of the agent
// state. This system has no SSD health reading, so the SSD values and the age are always absent.

#include "agent/agent_metrics.h"
#include "platform/json.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace velmo::device_health {

// Whether the machine throttles thermally now. Nothing raises it; the smart-alert sampler clears it
// once a minute. Any thread, plain atomic loads and stores.
extern std::atomic<bool> THROTTLING_NOW;

enum class SmartStatus { Healthy, Warning, Critical, Unknown };
// "healthy", "warning", "critical", "unknown".
const char* smart_status_name(SmartStatus s);

// The SSD's own readings, each absent when unknown.
struct SsdMetrics {
  std::optional<SmartStatus> status;
  std::optional<std::uint8_t> wear_percent;
  std::optional<std::uint64_t> power_on_hours;
};
// Reads nothing on this system: all three absent.
SsdMetrics read_ssd_metrics();

// Years of use at six hours a day (single precision: hours / 6 / 365.25), from power-on hours above
// 0; absent otherwise. Pure.
std::optional<float> estimate_age_years(std::optional<std::uint64_t> power_on_hours);

// The answer of get_device_health, in its key order. Pure.
Json health_answer(const agent::DailyMetrics& metrics, bool throttling_now, const SsdMetrics& ssd);
// get_device_health: reads the agent state (changes nothing) and the flag. Worker thread.
Json get_device_health();

}  // namespace velmo::device_health
