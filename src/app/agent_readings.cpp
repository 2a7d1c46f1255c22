#include "app/agent_readings.h"

#include "agent/agent_scan.h"
#include "agent/agent_smart_alerts.h"
#include "monitor/cpu_tdp.h"
#include "monitor/device_health.h"
#include "monitor/gpu_energy.h"
#include "monitor/system_readings.h"
#include "platform/clock.h"
#include "platform/roots.h"
#include "platform/sysread.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace velmo::app {

namespace {

// The busy processes of an interval, with their names, parents and memory, and every ancestor of
// theirs (so the scan can tell the program's own processes). Two readings of the times table 500 ms
// apart, the stat files kept open in between; the full stat only for the processes that matter.
std::vector<agent::ProcessReading> busy_processes(std::chrono::milliseconds interval) {
  const Roots roots = current_roots();
  readings::StatFiles files;
  readings::ProcessCpuTracker tracker;
  (void)tracker.refresh(readings::read_process_times(roots, &files), readings::read_uptime(roots).value_or(0));
  clock::sleep_for(interval);
  const auto times = readings::read_process_times(roots, &files);
  const auto usage = tracker.refresh(times, readings::read_uptime(roots).value_or(0));

  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<agent::ProcessReading> out;
  std::set<std::uint32_t> seen;
  auto read_one = [&](std::uint32_t pid, float cpu) -> std::optional<agent::ProcessReading> {
    auto text = sysread::read_text(roots.proc / std::to_string(pid) / "stat", 4096);
    if (!text) return std::nullopt;
    auto f = readings::parse_pid_stat(*text);
    if (!f) return std::nullopt;
    return agent::ProcessReading{pid, f->ppid, f->comm, cpu, f->rss_pages * static_cast<std::uint64_t>(page > 0 ? page : 4096)};
  };
  for (const auto& u : usage) {
    // Only a process above the review's CPU limit can be a candidate.
    const float cpu = static_cast<float>(u.usage_percent);
    if (!(cpu > 5.0f) || !seen.insert(u.pid).second) continue;
    auto p = read_one(u.pid, cpu);
    if (!p) continue;  // ended meanwhile
    std::uint32_t parent = p->ppid;
    out.push_back(std::move(*p));
    for (int depth = 0; depth < 64 && parent > 1 && seen.insert(parent).second; ++depth) {
      auto a = read_one(parent, 0);
      if (!a) break;
      parent = a->ppid;
      out.push_back(std::move(*a));
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

// Local block-device file systems (a device under /dev), each mount point once, with their space.
std::vector<agent::DiskReading> disks(const Roots& roots) {
  std::vector<agent::DiskReading> out;
  const std::string mounts = sysread::read_text(roots.proc / "self" / "mounts").value_or("");
  std::set<std::string> seen;
  for (std::size_t i = 0; i < mounts.size();) {
    const std::size_t end = std::min(mounts.find('\n', i), mounts.size());
    const std::string line = mounts.substr(i, end - i);
    i = end + 1;
    const auto sp = line.find(' ');
    if (sp == std::string::npos || line.rfind("/dev/", 0) != 0) continue;
    const auto sp2 = line.find(' ', sp + 1);
    const std::string mount = line.substr(sp + 1, sp2 - sp - 1);
    // An escaped name (\040 for a blank) is left out rather than misread.
    if (mount.find('\\') != std::string::npos || !seen.insert(mount).second) continue;
    struct statvfs st {};
    if (::statvfs(mount.c_str(), &st) != 0) continue;
    out.push_back({mount, static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize, static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize});
  }
  return out;
}

agent::SystemReading system_reading() {
  const Roots roots = current_roots();
  agent::SystemReading s;
  if (auto m = readings::read_memory(roots)) {
    s.memory_total = m->total;
    s.memory_available = m->available;
  }
  s.disks = disks(roots);
  for (const auto& t : readings::read_temperatures(roots)) s.sensors.push_back({t.label, t.input_c});
  s.uptime_seconds = readings::read_uptime(roots).value_or(0);
  return s;
}

agent_smart_alerts::UsageSample usage_sample() {
  const Roots roots = current_roots();
  agent_smart_alerts::UsageSample s;
  if (auto m = readings::read_memory(roots); m && m->total > 0) {
    const double used = m->available > m->total ? 0.0 : static_cast<double>(m->total - m->available);
    s.ram_percent = static_cast<float>(used / static_cast<double>(m->total) * 100.0);
  }
  const auto first = readings::read_cpu_times(roots);
  clock::sleep_for(std::chrono::milliseconds(250));
  const auto second = readings::read_cpu_times(roots);
  if (first && second) s.cpu_percent = static_cast<float>(readings::usage_percent(first->all, second->all));
  if (gpu_energy::source() != gpu_energy::Source::Unavailable)
    s.gpu_percent = static_cast<float>(gpu_energy::CURRENT_UTIL_BPS.load()) / 100.0f;
  return s;
}

}  // namespace

void wire_agent_readings() {
  agent::ScanReadings scan;
  scan.processes = busy_processes;
  scan.system = system_reading;
  scan.cpu_tdp_watts = [] { return static_cast<double>(cpu_tdp::current_cpu_tdp().tdp_w); };
  scan.logical_cpus = [] {
    const unsigned n = readings::read_cpu_info(current_roots()).logical;
    if (n > 0) return n;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
  };
  scan.own_pids = [] { return std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpid())}; };
  agent::set_scan_readings(std::move(scan));

  agent_smart_alerts::Readings alerts;
  alerts.usage = usage_sample;
  alerts.uptime_seconds = []() -> std::optional<std::uint64_t> {
    const auto up = readings::read_uptime(current_roots());
    if (!up || !std::isfinite(*up) || *up < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*up);
  };
  alerts.clear_throttling = [] { device_health::THROTTLING_NOW.store(false); };
  agent_smart_alerts::set_readings(std::move(alerts));
}

}  // namespace velmo::app
