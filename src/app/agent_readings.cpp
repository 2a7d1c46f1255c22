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

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <set>

namespace velmo::app {

namespace {

// CPU ticks (user + system) of a /proc/PID/stat text; nullopt when it does not read.
std::optional<std::uint64_t> stat_ticks(std::string_view text) {
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After the name: state is field 3, utime 14 and stime 15.
  std::size_t i = close + 1;
  std::uint64_t utime = 0, stime = 0;
  for (int field = 3; field <= 15; ++field) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\n') ++i;
    if (i == start) return std::nullopt;
    if (field == 14 || field == 15) {
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(text.data() + start, text.data() + i, v);
      if (ec != std::errc() || p != text.data() + i) return std::nullopt;
      (field == 14 ? utime : stime) = v;
    }
  }
  return utime + stime;
}

// The busy processes of an interval, with their names, parents and memory, and every ancestor of
// theirs (so the scan can tell the program's own processes). The stat files are opened once,
// relative to the /proc folder, read at the start and again after the interval, and closed: the
// scan reads the whole table twice, so every system call per process counts. A process that starts
// within the interval has no first reading and counts as idle.
std::vector<agent::ProcessReading> busy_processes(std::chrono::milliseconds interval) {
  const Roots roots = current_roots();
  struct Open {
    std::uint32_t pid;
    int fd;
    std::uint64_t ticks;
  };
  std::vector<Open> open;
  rlimit rl{};
  const std::size_t fd_budget =
      ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? static_cast<std::size_t>(rl.rlim_cur) / 4 : 256;
  std::size_t kept = 0;
  char buf[1024];
  DIR* dir = ::opendir(roots.proc.c_str());
  if (!dir) return {};
  const int dfd = ::dirfd(dir);
  auto read_at = [&](int fd) -> std::optional<std::string_view> {
    ssize_t n;
    do n = ::pread(fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    return std::string_view(buf, static_cast<std::size_t>(n));
  };
  while (const dirent* e = ::readdir(dir)) {
    std::uint32_t pid = 0;
    const std::size_t len = std::strlen(e->d_name);
    auto [p, ec] = std::from_chars(e->d_name, e->d_name + len, pid);
    if (ec != std::errc() || p != e->d_name + len || len > 10) continue;
    char path[24];
    std::memcpy(path, e->d_name, len);
    std::memcpy(path + len, "/stat", 6);
    const int fd = ::openat(dfd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) continue;
    const auto text = read_at(fd);
    const auto ticks = text ? stat_ticks(*text) : std::nullopt;
    // Beyond a quarter of the file limit a file is closed and opened again for the second reading.
    const bool keep = ticks && kept < fd_budget;
    if (!keep) ::close(fd);
    if (!ticks) continue;
    open.push_back({pid, keep ? fd : -1, *ticks});
    if (keep) ++kept;
  }

  clock::sleep_for(interval);

  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double seconds = std::max(0.001, static_cast<double>(interval.count()) / 1000.0);
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<agent::ProcessReading> out;
  for (const Open& o : open) {
    int fd = o.fd;
    if (fd < 0) {
      char path[24];
      auto [end, ec] = std::to_chars(path, path + 12, o.pid);
      std::memcpy(end, "/stat", 6);
      fd = ::openat(dfd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) continue;  // ended meanwhile
    }
    const auto text = read_at(fd);
    ::close(fd);
    if (!text) continue;  // ended meanwhile
    const auto ticks = stat_ticks(*text);
    if (!ticks || *ticks < o.ticks) continue;
    const auto cpu = static_cast<float>(static_cast<double>(*ticks - o.ticks) / ticks_per_second / seconds * 100.0);
    // Only a process above the review's CPU limit can be a candidate.
    if (!(cpu > 5.0f)) continue;
    if (auto f = readings::parse_pid_stat(*text))
      out.push_back({o.pid, f->ppid, f->comm, cpu, f->rss_pages * static_cast<std::uint64_t>(page > 0 ? page : 4096)});
  }
  // Their ancestors, read once each.
  std::set<std::uint32_t> seen;
  for (const auto& p : out) seen.insert(p.pid);
  const std::size_t busy = out.size();
  for (std::size_t i = 0; i < busy; ++i) {
    std::uint32_t parent = out[i].ppid;
    for (int depth = 0; depth < 64 && parent > 1 && seen.insert(parent).second; ++depth) {
      const auto text = sysread::read_text(roots.proc / std::to_string(parent) / "stat", 4096);
      const auto f = text ? readings::parse_pid_stat(*text) : std::nullopt;
      if (!f) break;
      out.push_back({parent, f->ppid, f->comm, 0.0f, f->rss_pages * static_cast<std::uint64_t>(page > 0 ? page : 4096)});
      parent = f->ppid;
    }
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

// The monitoring's local disks ("/" first, each device once), with the space the scan weighs.
std::vector<agent::DiskReading> disks(const Roots& roots) {
  std::vector<agent::DiskReading> out;
  for (auto& d : readings::read_disks(roots)) out.push_back({std::move(d.mount_point), d.total, d.available});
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
