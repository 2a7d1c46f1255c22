#include "agent/agent_scan.h"

#include "agent/agent_state.h"
#include "agent/friendly_names.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/rfc3339.h"
#include "platform/unicode_text.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace velmo::agent {

namespace {

constexpr std::string_view kSkippedNames[] = {"idle", "system", "dwm.exe", "app.exe", "velmo.exe", "svchost.exe", "explorer.exe"};

bool is_own(std::uint32_t pid, const std::map<std::uint32_t, std::uint32_t>& parent, const std::set<std::uint32_t>& own) {
  // Walks up the parent chain; a depth limit guards against a table read mid-change forming a loop.
  for (int depth = 0; depth < 64 && pid != 0; ++depth) {
    if (own.count(pid)) return true;
    auto it = parent.find(pid);
    if (it == parent.end()) return false;
    pid = it->second;
  }
  return false;
}

struct ReadingsSlot {
  std::mutex m;
  std::shared_ptr<const ScanReadings> r;
};
ReadingsSlot& readings_slot() {
  static auto* s = new ReadingsSlot;
  return *s;
}
std::shared_ptr<const ScanReadings> readings() {
  auto& s = readings_slot();
  std::lock_guard lock(s.m);
  if (!s.r) s.r = std::make_shared<const ScanReadings>(unwired_scan_readings());
  return s.r;
}

}  // namespace

double usable_grid_intensity(double g) { return std::isfinite(g) && g > 0 ? g : kFallbackGridIntensity; }

std::vector<AgentProcessCandidate> review_processes(const std::vector<ProcessReading>& processes, double tdp_watts,
                                                    unsigned logical_cpus, double grid, const std::vector<std::uint32_t>& own_pids) {
  std::map<std::uint32_t, std::uint32_t> parent;
  for (const auto& p : processes) parent[p.pid] = p.ppid;
  const std::set<std::uint32_t> own(own_pids.begin(), own_pids.end());
  const double cpus = logical_cpus == 0 ? 1.0 : static_cast<double>(logical_cpus);

  std::vector<AgentProcessCandidate> out;
  for (const auto& p : processes) {
    // The cheap tests first: nearly every process is idle or small.
    const std::uint64_t ram_mb = p.rss_bytes >> 20;
    if (!(p.cpu_percent > 5.0f) || ram_mb <= 100) continue;
    const std::string raw = to_valid_utf8(p.name);
    const std::string lowered = text::lower(raw);
    if (std::find(std::begin(kSkippedNames), std::end(kSkippedNames), lowered) != std::end(kSkippedNames)) continue;
    if (is_own(p.pid, parent, own)) continue;

    AgentProcessCandidate c;
    c.raw_name = raw;
    c.name = startup_friendly_name(raw, raw);
    if (c.name.empty()) c.name = raw;
    c.pid = p.pid;
    c.cpu_percent = p.cpu_percent;
    c.ram_mb = ram_mb;
    c.watts = tdp_watts * (static_cast<double>(p.cpu_percent) / 100.0) / cpus;
    c.co2_savings_g = c.watts * 8 * grid / 1000;
    c.reason = fmt::format("Using {}% CPU and {} MB RAM in background", format_fixed(p.cpu_percent, 1), ram_mb);
    c.recommended_action = "Review and close if unused";
    out.push_back(std::move(c));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.cpu_percent > b.cpu_percent; });
  return out;
}

AgentSystemSummary summarize_system(const SystemReading& r) {
  AgentSystemSummary s;
  for (const auto& sensor : r.sensors) {
    const std::string label = text::lower(sensor.label);
    if (label.find("cpu") == std::string::npos && label.find("core") == std::string::npos &&
        label.find("package") == std::string::npos)
      continue;
    if (!sensor.celsius || !std::isfinite(*sensor.celsius)) continue;
    if (!s.cpu_temp_c || *sensor.celsius > *s.cpu_temp_c) s.cpu_temp_c = sensor.celsius;
  }
  if (r.memory_total > 0) {
    const double used = r.memory_available > r.memory_total ? 0.0 : static_cast<double>(r.memory_total - r.memory_available);
    s.ram_used_percent = used / static_cast<double>(r.memory_total) * 100.0;
  }
  const DiskReading* disk = nullptr;
  for (const auto& d : r.disks)
    if (d.mount_point == "/") {
      disk = &d;
      break;
    }
  if (!disk)
    for (const auto& d : r.disks)
      if (!disk || d.total_bytes >= disk->total_bytes) disk = &d;
  if (disk && disk->total_bytes > 0) {
    const double used = disk->available_bytes > disk->total_bytes ? 0.0 : static_cast<double>(disk->total_bytes - disk->available_bytes);
    s.disk_used_percent = used / static_cast<double>(disk->total_bytes) * 100.0;
  }
  s.uptime_hours = std::isfinite(r.uptime_seconds) && r.uptime_seconds > 0 ? r.uptime_seconds / 3600.0 : 0.0;
  // The bands and limits are the monitoring's health score's own.
  namespace ht = health_thresholds;
  const auto& t = ht::kThresholds;
  s.ram_band = ht::band_for_pct(s.ram_used_percent, t.ram_healthy_max_pct, t.ram_moderate_max_pct);
  s.disk_band = ht::band_for_pct(s.disk_used_percent, t.disk_healthy_max_pct, t.disk_moderate_max_pct);
  // Unlike the health score, which drops the fraction, the scan rounds the hours half away from zero.
  s.uptime_band = ht::band_for_uptime_hours(static_cast<std::uint64_t>(std::round(std::min(s.uptime_hours, 1e12))));
  // The overall verdict is the scan's own (the score folds its bands into points instead).
  if (s.uptime_band == HealthBand::Critical || s.ram_used_percent > t.ram_moderate_max_pct ||
      s.disk_used_percent > t.disk_moderate_max_pct)
    s.overall_health = "critical";
  else if (s.ram_band == HealthBand::Moderate || s.disk_band == HealthBand::Moderate || s.uptime_band == HealthBand::Moderate ||
           (s.cpu_temp_c && *s.cpu_temp_c > 80) || (s.battery_health_percent && *s.battery_health_percent < 70))
    s.overall_health = "warning";
  else
    s.overall_health = "good";
  return s;
}

AgentSystemSummary unknown_summary() {
  AgentSystemSummary s;
  s.overall_health = "unknown";
  return s;
}

AgentScanResult assemble_scan(std::vector<AgentFileCandidate> files, std::vector<AgentStartupCandidate> startup,
                              std::vector<AgentProcessCandidate> processes, AgentSystemSummary system, std::string scanned_at) {
  AgentScanResult r;
  double co2_files = 0, co2_startup = 0, co2_processes = 0;
  double kwh_files = 0, kwh_processes = 0;
  for (const auto& f : files) {
    co2_files += f.co2_savings_g;
    kwh_files += static_cast<double>(f.size_bytes) / 1'073'741'824.0 * 0.0018;
    r.total_size_bytes += f.size_bytes;
  }
  for (const auto& s : startup) co2_startup += s.co2_savings_g;
  for (const auto& p : processes) {
    co2_processes += p.co2_savings_g;
    kwh_processes += p.watts * 8 / 1000;
  }
  const double kwh_startup = static_cast<double>(startup.size()) * 0.027;
  r.total_co2_savings_g = co2_files + co2_startup + co2_processes;
  r.total_energy_savings_kwh = std::round((kwh_startup + kwh_files + kwh_processes) * 1000) / 1000;
  r.files = std::move(files);
  r.startup = std::move(startup);
  r.processes = std::move(processes);
  r.system = std::move(system);
  r.scanned_at = std::move(scanned_at);
  return r;
}

ScanReadings unwired_scan_readings() {
  // Nothing is read until the program puts the machine's readers in place (app/agent_readings).
  ScanReadings r;
  r.processes = [](std::chrono::milliseconds) { return std::vector<ProcessReading>{}; };
  r.system = [] { return SystemReading{}; };
  r.cpu_tdp_watts = [] { return 0.0; };
  r.logical_cpus = [] { return 1u; };
  r.own_pids = [] { return std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpid())}; };
  return r;
}

void set_scan_readings(std::optional<ScanReadings> r) {
  auto& s = readings_slot();
  std::lock_guard lock(s.m);
  s.r = r ? std::make_shared<const ScanReadings>(std::move(*r)) : nullptr;
}

Result<AgentScanResult> run_agent_scan_internal(double g) {
  const auto r = readings();
  // The file filter is read (and would be handed to the file steps, which find nothing yet).
  (void)read_agent_state().file_filter;
  auto system = std::async(std::launch::async, [r] {
    try {
      return summarize_system(r->system());
    } catch (const std::exception&) {
      return unknown_summary();
    }
  });
  std::vector<AgentProcessCandidate> processes;
  try {
    processes = review_processes(r->processes(std::chrono::milliseconds(500)), r->cpu_tdp_watts(), r->logical_cpus(), g, r->own_pids());
  } catch (const std::exception&) {
    processes.clear();
  }
  AgentSystemSummary summary = system.get();
  AgentScanResult result = assemble_scan({}, {}, std::move(processes), std::move(summary), {});
  result.scanned_at = rfc3339::format_utc(clock::wall_now());
  return result;
}

Result<AgentScanResult> run_agent_scan(double g) {
  const bool usable = std::isfinite(g) && g > 0;
  auto cached = update_agent_state([&](AgentState& s, StateOrigin) {
    const std::optional<double> next = usable ? std::optional<double>(g) : std::nullopt;
    if (s.user_grid_intensity_g_per_kwh == next) return false;
    s.user_grid_intensity_g_per_kwh = next;
    return true;
  });
  if (!cached) std::fprintf(stderr, "[agent] failed to cache grid intensity: %s\n", cached.error().c_str());
  return run_agent_scan_internal(usable_grid_intensity(g));
}

}  // namespace velmo::agent
