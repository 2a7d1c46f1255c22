#pragma once
// The result of one agent scan: candidates to remove, switch off or close, a health summary, three
// totals and the time of the scan. Built by the agent scan, sent as the reply of run_agent_scan and
// the payload of "velmo:agentRunComplete", and read back from save_agent_run's argument.

#include "agent/health_band.h"
#include "platform/json.h"
#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo::agent {

struct AgentFileCandidate {
  std::string name;                          // as shown to the user
  std::string path;                          // full path
  std::string reason;                        // a sentence for the user
  std::uint64_t size_bytes = 0;
  double co2_savings_g = 0;                  // grams of CO2 that removing it would save
  std::string recommended_action;
  std::optional<std::int64_t> last_modified;
  bool operator==(const AgentFileCandidate&) const = default;
};

struct AgentStartupCandidate {
  std::string name;      // friendly name
  std::string raw_name;  // the entry's own name; "" when a reader finds none
  std::string exe;
  std::string reason;
  std::optional<std::uint64_t> last_used_days_ago;
  double co2_savings_g = 0;
  std::string recommended_action;
  bool operator==(const AgentStartupCandidate&) const = default;
};

struct AgentProcessCandidate {
  std::string name;      // friendly name where known, else the process name
  std::string raw_name;  // the process name as the system reports it
  std::uint32_t pid = 0;
  std::string reason;
  double watts = 0;        // estimated draw, W
  float cpu_percent = 0;   // written in its shortest single-precision form
  std::uint64_t ram_mb = 0;  // MiB
  double co2_savings_g = 0;
  std::string recommended_action;
  bool operator==(const AgentProcessCandidate&) const = default;
};

struct AgentSystemSummary {
  std::optional<double> cpu_temp_c;
  double ram_used_percent = 0;
  double disk_used_percent = 0;
  std::optional<double> battery_health_percent;
  double uptime_hours = 0;
  std::string overall_health;  // "good", "warning", "critical", "unknown"; any text is kept
  HealthBand ram_band = HealthBand::Healthy;
  HealthBand disk_band = HealthBand::Healthy;
  HealthBand uptime_band = HealthBand::Healthy;
  bool operator==(const AgentSystemSummary&) const = default;
};

struct AgentScanResult {
  std::vector<AgentFileCandidate> files;
  std::vector<AgentStartupCandidate> startup;
  std::vector<AgentProcessCandidate> processes;
  AgentSystemSummary system;
  double total_co2_savings_g = 0;       // sum over the three lists, g
  double total_energy_savings_kwh = 0;  // kWh
  std::uint64_t total_size_bytes = 0;   // sum of the files' sizes
  std::string scanned_at;               // RFC 3339, UTC, offset written "+00:00"
  bool operator==(const AgentScanResult&) const = default;
};

// JSON forms: every member in declaration order, absent optionals and non-finite numbers as null,
// cpu_percent in shortest float form. Serialise with dump_compact for replies and events.
Json to_json(const AgentFileCandidate& c);
Json to_json(const AgentStartupCandidate& c);
Json to_json(const AgentProcessCandidate& c);
Json to_json(const AgentSystemSummary& s);
Json to_json(const AgentScanResult& r);

// Readers with the strict rules: every key required except raw_name (""), the bands ("healthy")
// and the optionals (null or missing = absent); integers only as JSON integers in range.
std::string read_value(const Json& j, AgentFileCandidate& out);
std::string read_value(const Json& j, AgentStartupCandidate& out);
std::string read_value(const Json& j, AgentProcessCandidate& out);
std::string read_value(const Json& j, AgentSystemSummary& out);
std::string read_value(const Json& j, AgentScanResult& out);

// A scan result from a command argument: the strict rules, and sizes within record_limits.h.
Result<AgentScanResult> read_agent_scan_result(const Json& j);

}  // namespace velmo::agent
