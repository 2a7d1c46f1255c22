#pragma once
// Health bands and the system health score: the limits that turn a reading (RAM, CPU, GPU and disk
// use in percent, uptime in hours) into a band, and the score folded from the bands. The agent scan
// bands its system summary with the same rule and limits.

#include "platform/json.h"
#include "platform/roots.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// The band of a health reading, from best to worst.
enum class HealthBand { Healthy, Moderate, Critical };

// "healthy", "moderate" or "critical".
const char* health_band_text(HealthBand b);
// Exactly one of the three texts, letter case included; nullopt for anything else.
std::optional<HealthBand> parse_health_band(std::string_view text);

inline Json to_json(HealthBand b) { return health_band_text(b); }
// Takes the name as a string, or as an object holding the name as its only key with null as its
// value ({"healthy": null}). Answers "" or the reader's message; any other form or name fails.
std::string read_value(const Json& j, HealthBand& out);

}  // namespace velmo

namespace velmo::health_thresholds {

// The ten band limits, sent with every score answer.
struct SystemHealthThresholds {
  double ram_healthy_max_pct = 70.0;
  double ram_moderate_max_pct = 85.0;
  double cpu_healthy_max_pct = 50.0;
  double cpu_moderate_max_pct = 80.0;
  double gpu_healthy_max_pct = 50.0;
  double gpu_moderate_max_pct = 80.0;
  double disk_healthy_max_pct = 75.0;
  double disk_moderate_max_pct = 90.0;
  std::uint64_t uptime_healthy_max_hours = 72;
  std::uint64_t uptime_moderate_max_hours = 120;
};
inline constexpr SystemHealthThresholds kThresholds{};
// The record in its field order; floats keep their fraction (70.0).
Json to_json(const SystemHealthThresholds& t);

// Healthy up to `healthy_max` inclusive, moderate up to `moderate_max` inclusive, else critical;
// not-a-number is critical.
HealthBand band_for_pct(double pct, double healthy_max, double moderate_max);
// Healthy up to 72 whole hours, moderate up to 120, else critical.
HealthBand band_for_uptime_hours(std::uint64_t hours);

// Points of a band in the score: 100, 60, 20.
int band_points(HealthBand b);

// One fresh look at the machine.
struct HealthSample {
  bool disk_known = false;   // the disk list held at least one disk
  double disk_used_pct = 0;  // the first listed disk ("/" when it is local); meaningful when disk_known
  double cpu_pct = 0;        // all CPUs together over the sampling pause
  double ram_used_pct = 0;   // (total - available) / total
  std::uint64_t uptime_secs = 0;
};

// Samples the machine under `roots`: CPU ticks, memory, then `pause` (500 ms in the command), CPU
// ticks again, then the disks and the uptime. Unreadable parts give 0 (no disk: disk_known false).
// Blocking: a worker thread.
HealthSample sample_health(const Roots& roots, const std::function<void()>& pause);

// The score answer from a sample and the live GPU utilisation in percent (nullopt when the GPU
// energy source is "unavailable": the GPU then takes no part). Keys in the answer's order. Pure.
Json score_answer(const HealthSample& sample, std::optional<double> gpu_util_pct);

namespace detail {
// The capped raw score rounded half away from zero and held to 0..100.
std::uint32_t overall_score(double raw, double cap);
// "healthy" (90+), "good" (75+), "moderate" (60+) or "needs_attention".
const char* score_band(std::uint32_t score);
}  // namespace detail

}  // namespace velmo::health_thresholds
