#include "agent/agent_scan.h"

#include "agent/agent_state.h"
#include "agent/friendly_names.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/rfc3339.h"
#include "platform/roots.h"
#include "platform/sysread.h"
#include "platform/unicode_text.h"

#include <fmt/format.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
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

// Band limits of the health summary: at or below the first healthy, at or below the second moderate.
HealthBand band(double value, double healthy, double moderate) {
  if (value <= healthy) return HealthBand::Healthy;
  if (value <= moderate) return HealthBand::Moderate;
  return HealthBand::Critical;
}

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

// ---- Readings over /proc and /sys ---------------------------------------------------------------

struct ProcStat {
  std::uint32_t ppid = 0;
  std::string comm;
  std::uint64_t ticks = 0;
  std::uint64_t rss_pages = 0;
};

std::optional<ProcStat> parse_stat(std::string_view text) {
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcStat s;
  s.comm = std::string(text.substr(open + 1, close - open - 1));
  // Fields after the name, counted from 3 (state).
  std::string_view f[22];
  std::size_t count = 0;
  std::size_t i = close + 1;
  while (i < text.size() && count < 22) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\n') ++j;
    if (j > i) f[count++] = text.substr(i, j - i);
    i = j;
  }
  if (count < 22) return std::nullopt;
  auto num = [](std::string_view v, auto& out) {
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc() && p == v.data() + v.size();
  };
  std::uint64_t utime = 0, stime = 0;
  if (!num(f[1], s.ppid) || !num(f[11], utime) || !num(f[12], stime) || !num(f[21], s.rss_pages)) return std::nullopt;
  s.ticks = utime + stime;
  return s;
}

// The process table, by ascending pid. Read with one openat and one read per process: the scan reads
// the whole table twice, so every system call per process counts.
std::vector<std::pair<std::uint32_t, ProcStat>> read_table(const Roots& roots) {
  std::vector<std::pair<std::uint32_t, ProcStat>> out;
  DIR* dir = ::opendir(roots.proc.c_str());
  if (!dir) return out;
  const int dfd = ::dirfd(dir);
  char path[32];
  char buf[1024];
  while (const dirent* e = ::readdir(dir)) {
    std::uint32_t pid = 0;
    const std::size_t len = std::strlen(e->d_name);
    auto [p, ec] = std::from_chars(e->d_name, e->d_name + len, pid);
    if (ec != std::errc() || p != e->d_name + len || len > 10) continue;
    std::memcpy(path, e->d_name, len);
    std::memcpy(path + len, "/stat", 6);
    const int fd = ::openat(dfd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) continue;  // the process ended between the listing and the reading
    if (auto st = parse_stat(std::string_view(buf, static_cast<std::size_t>(n)))) out.emplace_back(pid, std::move(*st));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::uint64_t meminfo_kb(std::string_view text, std::string_view key) {
  const auto at = text.find(key);
  if (at == std::string_view::npos) return 0;
  std::size_t i = at + key.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::uint64_t v = 0;
  std::from_chars(text.data() + i, text.data() + text.size(), v);
  return v;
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
  if (!s.r) s.r = std::make_shared<const ScanReadings>(proc_scan_readings());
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
  const double whole_hours = std::round(s.uptime_hours);
  s.ram_band = band(s.ram_used_percent, 70, 85);
  s.disk_band = band(s.disk_used_percent, 75, 90);
  s.uptime_band = band(whole_hours, 72, 120);
  if (s.uptime_band == HealthBand::Critical || s.ram_used_percent > 85 || s.disk_used_percent > 90)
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

ScanReadings proc_scan_readings() {
  ScanReadings r;
  r.processes = [](std::chrono::milliseconds interval) {
    const Roots roots = current_roots();
    const auto before = read_table(roots);
    clock::sleep_for(interval);
    const auto after = read_table(roots);
    const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    const double seconds = std::max(0.001, interval.count() / 1000.0);
    std::vector<ProcessReading> out;
    out.reserve(after.size());
    for (const auto& [pid, s] : after) {
      ProcessReading p;
      p.pid = pid;
      p.ppid = s.ppid;
      p.name = s.comm;
      p.rss_bytes = static_cast<std::uint64_t>(static_cast<double>(s.rss_pages) * page);
      auto it = std::lower_bound(before.begin(), before.end(), pid, [](const auto& e, std::uint32_t v) { return e.first < v; });
      if (it != before.end() && it->first == pid && s.ticks >= it->second.ticks)
        p.cpu_percent = static_cast<float>(static_cast<double>(s.ticks - it->second.ticks) / ticks_per_second / seconds * 100.0);
      out.push_back(std::move(p));
    }
    return out;
  };
  r.system = [] {
    const Roots roots = current_roots();
    SystemReading s;
    const std::string meminfo = sysread::read_text(roots.proc / "meminfo").value_or("");
    s.memory_total = meminfo_kb(meminfo, "MemTotal:") * 1024;
    s.memory_available = meminfo_kb(meminfo, "MemAvailable:") * 1024;
    // Local block-device file systems, each mount point once.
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
      if (!seen.insert(mount).second || mount.find('\\') != std::string::npos) continue;
      struct statvfs st{};
      if (::statvfs(mount.c_str(), &st) != 0) continue;
      s.disks.push_back({mount, static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize,
                         static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize});
    }
    for (const auto& chip : sysread::list_dir(roots.sys / "class" / "hwmon")) {
      const auto dir = roots.sys / "class" / "hwmon" / chip;
      for (const auto& f : sysread::list_dir(dir)) {
        if (f.rfind("temp", 0) != 0 || f.size() < 11 || f.compare(f.size() - 6, 6, "_input") != 0) continue;
        const std::string base = f.substr(0, f.size() - 6);
        SensorReading sensor;
        sensor.label = sysread::read_line(dir / (base + "_label")).value_or(sysread::read_line(dir / "name").value_or(""));
        if (auto milli = sysread::read_int(dir / f)) sensor.celsius = static_cast<double>(*milli) / 1000.0;
        s.sensors.push_back(std::move(sensor));
      }
    }
    if (auto up = sysread::read_text(roots.proc / "uptime")) {
      double v = 0;
      if (std::from_chars(up->data(), up->data() + up->size(), v).ec == std::errc()) s.uptime_seconds = v;
    }
    return s;
  };
  // Until the processor power table is wired in, the scan assumes a typical laptop budget.
  r.cpu_tdp_watts = [] { return 45.0; };
  r.logical_cpus = [] {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
  };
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
