#pragma once
// The agent scan: which running processes are worth closing (each with its draw and the CO2 that
// closing it for eight hours would save), a summary of the system's health, and totals. The review
// and the summary are pure functions of readings; run_agent_scan_internal gathers the readings (the
// process table twice, 500 ms apart) and assembles the result.

#include "agent/agent_scan_result.h"
#include "platform/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmo::agent {

// One process as the scan reads it.
struct ProcessReading {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::string name;          // raw bytes as the system reports them
  float cpu_percent = 0;     // use of one logical CPU over the sampling interval (may exceed 100)
  std::uint64_t rss_bytes = 0;
};

struct DiskReading {
  std::string mount_point;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

struct SensorReading {
  std::string label;
  std::optional<double> celsius;
};

struct SystemReading {
  std::uint64_t memory_total = 0;      // bytes
  std::uint64_t memory_available = 0;  // bytes
  std::vector<DiskReading> disks;
  std::vector<SensorReading> sensors;
  double uptime_seconds = 0;
};

// The grams per kWh used when the given intensity is not a positive finite number.
inline constexpr double kFallbackGridIntensity = 386.0;
// `g` when positive and finite, else the fallback.
double usable_grid_intensity(double g);

// The process review: candidates using more than 5 % CPU and more than 100 MiB, highest CPU first.
// `tdp_watts` is the processor's power budget; a process's share of it is its CPU percentage divided
// by `logical_cpus`, so no process draws more than the whole processor. Processes in `own_pids`
// (this program and its web processes) are never candidates. Pure.
std::vector<AgentProcessCandidate> review_processes(const std::vector<ProcessReading>& processes, double tdp_watts,
                                                    unsigned logical_cpus, double grid_g_per_kwh,
                                                    const std::vector<std::uint32_t>& own_pids);

// The health summary of a reading. Pure.
AgentSystemSummary summarize_system(const SystemReading& reading);

// The summary used when the system step cannot deliver: nulls, zeros, "unknown", bands healthy.
AgentSystemSummary unknown_summary();

// The result of the given parts with its three totals, `scanned_at` taken last. Pure.
AgentScanResult assemble_scan(std::vector<AgentFileCandidate> files, std::vector<AgentStartupCandidate> startup,
                              std::vector<AgentProcessCandidate> processes, AgentSystemSummary system,
                              std::string scanned_at);

// Where the scan reads the machine: the program puts the monitoring readers here at start-up
// (app/agent_readings); tests and benchmarks put their own.
struct ScanReadings {
  // The processes with each one's CPU use over `interval` (two refreshes); it may leave out
  // processes that cannot be candidates (idle ones), but then gives every ancestor of those it lists.
  std::function<std::vector<ProcessReading>(std::chrono::milliseconds interval)> processes;
  std::function<SystemReading()> system;
  std::function<double()> cpu_tdp_watts;
  std::function<unsigned()> logical_cpus;
  std::function<std::vector<std::uint32_t>()> own_pids;  // this process and its descendants
};
// Until then nothing is read: no process, an empty system reading, no power budget.
void set_scan_readings(std::optional<ScanReadings> r);
// What is in force when nothing was set.
ScanReadings unwired_scan_readings();

// The scan itself with grid intensity `g` (already checked by the caller). Blocking, at least
// 500 ms; worker thread. Never fails today; the error exists for callers to report.
Result<AgentScanResult> run_agent_scan_internal(double g);

// The command body: caches `g` as the user's grid intensity when usable (else clears it), then
// scans with the usable intensity. Worker thread.
Result<AgentScanResult> run_agent_scan(double g);

}  // namespace velmo::agent
