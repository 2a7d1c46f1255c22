#pragma once
// Per-day figures and smart-alert cooldowns kept in the agent state.

#include "platform/json.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

namespace velmo::agent {

// Six maps from a local date "YYYY-MM-DD" to that day's figure. Keys are kept as read; only
// pruning drops those that are no date.
struct DailyMetrics {
  std::map<std::string, std::uint32_t> throttling_minutes;  // minutes of thermal throttling
  std::map<std::string, double> uptime_hours;               // hours up while the app ran
  std::map<std::string, double> gpu_joules;                 // estimated GPU energy, J
  std::map<std::string, double> cpu_joules;                 // estimated CPU energy, J
  std::map<std::string, double> network_download_mb;        // millions of bytes received
  std::map<std::string, double> network_upload_mb;          // millions of bytes sent
  bool operator==(const DailyMetrics&) const = default;
};

// The figures the background samplers add to (throttling minutes have no sampler).
enum class DailyFigure { UptimeHours, GpuJoules, CpuJoules, NetworkDownloadMb, NetworkUploadMb };
inline constexpr int kDailyFigureCount = 5;

// The map of `m` that holds `f`.
std::map<std::string, double>& figure_map(DailyMetrics& m, DailyFigure f);
const std::map<std::string, double>& figure_map(const DailyMetrics& m, DailyFigure f);
// The figure's JSON key ("cpu_joules").
const char* figure_key(DailyFigure f);

// When each kind of smart alert last fired, Unix seconds; absent means never.
struct SmartAlertCooldowns {
  std::optional<std::int64_t> last_long_uptime;
  std::optional<std::int64_t> last_high_ram;
  std::optional<std::int64_t> last_high_cpu;
  std::optional<std::int64_t> last_high_gpu;
  bool operator==(const SmartAlertCooldowns&) const = default;
};

enum class SmartAlertKind { LongUptime, HighRam, HighCpu, HighGpu };
std::optional<std::int64_t>& cooldown_of(SmartAlertCooldowns& c, SmartAlertKind k);

// Drops, in every map, each key that is no "YYYY-MM-DD" date and each date before local today minus
// 30 calendar days; the cutoff day and every later date stay. The second form takes "now". Any thread.
void prune_daily_metrics(DailyMetrics& metrics);
void prune_daily_metrics(DailyMetrics& metrics, std::time_t now);

Json to_json(const DailyMetrics& m);
Json to_json(const SmartAlertCooldowns& c);
std::string read_value(const Json& j, DailyMetrics& out);
std::string read_value(const Json& j, SmartAlertCooldowns& out);

}  // namespace velmo::agent
