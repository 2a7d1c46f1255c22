#include "monitor/app_power.h"

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/sysread.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <exception>
#include <set>
#include <thread>
#include <unordered_set>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace velmo::app_power {

namespace {

constexpr std::string_view kDebPrefix = "/var/lib/dpkg/info/";
constexpr std::string_view kSnapPrefix = "/snap/";
constexpr std::string_view kFlatpakPrefix = "flatpak: ";

// Unicode lower case, per character, so the process locale plays no part.
std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  const std::string valid = to_valid_utf8(text);
  for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == 0x130) {
      out += "i\xCC\x87";
      continue;
    }
    char buf[6];
    out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(g_unichar_tolower(c), buf)));
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string clean_exe(const std::string& exe) {
  std::string p = to_valid_utf8(exe);
  constexpr std::string_view kDeleted = " (deleted)";
  if (ends_with(p, kDeleted)) p.resize(p.size() - kDeleted.size());
  return p;
}

// The mount folder of an AppImage's files ("/tmp/.mount_NameXXXXXX/") that an executable lies in.
std::optional<std::string> appimage_mount(const std::string& exe) {
  const std::size_t m = exe.find("/.mount_");
  if (m == std::string::npos) return std::nullopt;
  const std::size_t end = exe.find('/', m + 1);
  if (end == std::string::npos) return std::nullopt;
  return exe.substr(0, end + 1);
}

// Packages install programs under these folders only; an executable elsewhere (a build folder, the
// home folder, /tmp) is never asked about, so new programs there cost no package look-up.
bool in_package_folders(std::string_view p) {
  for (std::string_view prefix : {"/usr/", "/bin/", "/sbin/", "/lib", "/opt/"})
    if (p.starts_with(prefix)) return true;
  return false;
}

}  // namespace

std::vector<std::string> package_paths(const std::string& exe) {
  const std::string p = clean_exe(exe);
  std::vector<std::string> out = {p};
  static const std::pair<std::string_view, std::string_view> kAliases[] = {
      {"/usr/bin/", "/bin/"}, {"/usr/sbin/", "/sbin/"}, {"/usr/lib/", "/lib/"}};
  for (const auto& [merged, old] : kAliases) {
    if (p.starts_with(merged)) {
      out.push_back(std::string(old) + p.substr(merged.size()));
      break;
    }
    if (p.starts_with(old)) {
      out.push_back(std::string(merged) + p.substr(old.size()));
      break;
    }
  }
  return out;
}

namespace detail {

struct AppIndex {
  std::size_t apps = 0;
  // Each application enters the first that fits; a later one wins a shared key.
  std::unordered_map<std::string, std::size_t> debian, flatpak, appimage;
  std::vector<std::pair<std::string, std::size_t>> snaps;
  std::vector<std::pair<std::string, std::size_t>> flatpak_order;
};

std::shared_ptr<const AppIndex> index_apps(const std::vector<AppTarget>& apps) {
  auto index = std::make_shared<AppIndex>();
  AppIndex& x = *index;
  x.apps = apps.size();
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const std::string& loc = apps[i].install_location;
    if (loc.starts_with(kDebPrefix)) {
      x.debian[lower(apps[i].name)] = i;
    } else if (loc.starts_with(kSnapPrefix)) {
      x.snaps.emplace_back(lower("/snap/" + apps[i].name + "/"), i);
    } else if (loc.starts_with(kFlatpakPrefix)) {
      x.flatpak[loc.substr(kFlatpakPrefix.size())] = i;
    } else if (ends_with(lower(loc), ".appimage")) {
      x.appimage[lower(loc)] = i;
    }
  }
  for (const auto& [id, i] : x.flatpak) x.flatpak_order.emplace_back(id, i);
  std::sort(x.flatpak_order.begin(), x.flatpak_order.end());
  return index;
}

// Whether a process with this executable link could be given to an application of the list: false
// only where no test of attribute() can match it, nor make it the parent that names an AppImage's
// mount.
bool may_match(const AppIndex& index, const std::optional<std::string>& link) {
  if (!index.flatpak.empty()) return true;  // the cgroup test needs no executable
  if (!link) return false;
  const std::string exe = clean_exe(*link);
  if (appimage_mount(exe) || (!index.debian.empty() && in_package_folders(exe))) return true;
  const std::string low = lower(exe);
  return index.appimage.count(low) != 0 ||
         std::any_of(index.snaps.begin(), index.snaps.end(), [&low](const auto& s) { return low.starts_with(s.first); });
}

std::optional<std::vector<AppPower>> attribute(const AppIndex& index, const std::vector<ProcessSample>& processes,
                                               const Inputs& in, const CgroupReader& cgroup,
                                               const OwnerLookup& owners) {
  const float p_watts = in.cpu_watts;
  if (!(p_watts > 0)) return std::nullopt;
  const double watts = static_cast<double>(p_watts);
  const double cpus = in.logical_cpus > 0 ? static_cast<double>(in.logical_cpus) : 1.0;
  const std::size_t app_count = index.apps;
  const auto& debian = index.debian;
  const auto& appimage = index.appimage;
  const auto& snaps = index.snaps;
  const auto& flatpak_order = index.flatpak_order;

  std::vector<std::optional<std::string>> exes(processes.size());
  for (std::size_t k = 0; k < processes.size(); ++k)
    if (processes[k].exe) exes[k] = clean_exe(*processes[k].exe);

  // An AppImage runs its program from a mount of its own files; the runtime process that serves
  // the mount keeps the AppImage file as its executable and is a child of the program it started.
  std::map<std::string, std::size_t> mounts;
  {
    std::unordered_map<std::uint32_t, std::size_t> by_pid;
    for (std::size_t k = 0; k < processes.size(); ++k) by_pid[processes[k].pid] = k;
    for (std::size_t k = 0; k < processes.size(); ++k) {
      if (!exes[k]) continue;
      const auto hit = appimage.find(lower(*exes[k]));
      if (hit == appimage.end()) continue;
      const auto parent = by_pid.find(processes[k].ppid);
      if (parent == by_pid.end() || !exes[parent->second]) continue;
      if (auto m = appimage_mount(*exes[parent->second])) mounts[*m] = hit->second;
    }
  }

  // Tests of the first three kinds; what is left goes to the package lookup in one batch.
  std::vector<std::optional<std::size_t>> owner_of(processes.size());
  std::vector<std::size_t> for_packages;
  for (std::size_t k = 0; k < processes.size(); ++k) {
    const auto& exe = exes[k];
    if (exe) {
      const std::string low = lower(*exe);
      for (const auto& [prefix, i] : snaps)
        if (low.starts_with(prefix)) {
          owner_of[k] = i;
          break;
        }
      if (owner_of[k]) continue;
      if (auto hit = appimage.find(low); hit != appimage.end()) {
        owner_of[k] = hit->second;
        continue;
      }
      if (auto m = appimage_mount(*exe)) {
        if (auto hit = mounts.find(*m); hit != mounts.end()) {
          owner_of[k] = hit->second;
          continue;
        }
      }
    }
    if (!flatpak_order.empty() && cgroup) {
      if (auto text = cgroup(processes[k].pid)) {
        for (const auto& [id, i] : flatpak_order)
          if (text->find("app-flatpak-" + id) != std::string::npos) {
            owner_of[k] = i;
            break;
          }
        if (owner_of[k]) continue;
      }
    }
    if (exe && !debian.empty() && in_package_folders(*exe)) for_packages.push_back(k);
  }
  if (!for_packages.empty() && owners) {
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (std::size_t k : for_packages)
      for (auto& p : package_paths(*exes[k]))
        if (seen.insert(p).second) paths.push_back(std::move(p));
    const auto found = owners(paths);
    for (std::size_t k : for_packages) {
      for (const auto& p : package_paths(*exes[k])) {
        const auto it = found.find(p);
        if (it == found.end() || !it->second) continue;
        if (auto d = debian.find(lower(*it->second)); d != debian.end()) owner_of[k] = d->second;
        break;
      }
    }
  }

  std::vector<double> power(app_count, 0.0), window(app_count, 0.0);
  std::vector<std::uint32_t> count(app_count, 0);
  for (std::size_t k = 0; k < processes.size(); ++k) {
    if (!owner_of[k]) continue;
    const std::size_t i = *owner_of[k];
    const double mw = processes[k].cpu_percent / 100.0 / cpus * watts * 1000.0;
    if (mw > 0) power[i] += mw;
    if (count[i] < 4294967295u) ++count[i];
    if (auto w = in.window_cpu.find(processes[k].pid); w != in.window_cpu.end()) window[i] += w->second;
  }
  std::vector<AppPower> out(app_count);
  for (std::size_t i = 0; i < app_count; ++i) {
    if (count[i] != 0) {
      out[i].running_pid_count = count[i];
      out[i].current_mw = power[i];
    }
    out[i].window_size_seconds = in.window_seconds;
    if (in.window_seconds > 0 && window[i] > 0) {
      out[i].window_cpu_seconds = window[i];
      out[i].window_avg_mw = window[i] / in.window_seconds / cpus * watts * 1000.0;
    }
  }
  return out;
}

std::optional<StatFields> parse_stat(std::string_view text) {
  // The name in parentheses may hold anything, ")" included: the fields start after the last ")".
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  std::array<std::string_view, 20> f;
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < rest.size() && n < f.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (i > start) f[n++] = rest.substr(start, i - start);
    if (i < rest.size() && rest[i] == '\n') break;
  }
  // After the name: state, ppid, ..., utime (12th), stime (13th) and the start (20th).
  if (n < 13) return std::nullopt;
  auto num = [](std::string_view s, std::uint64_t& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
  };
  std::uint64_t ppid = 0, ut = 0, st = 0;
  if (!num(f[1], ppid) || !num(f[11], ut) || !num(f[12], st)) return std::nullopt;
  StatFields out{static_cast<std::uint32_t>(ppid), ut + st, 0};
  if (n < 20 || !num(f[19], out.start)) out.start = 0;
  return out;
}

}  // namespace detail

std::optional<std::vector<AppPower>> attribute(const std::vector<AppTarget>& apps,
                                               const std::vector<ProcessSample>& processes, const Inputs& in,
                                               const CgroupReader& cgroup, const OwnerLookup& owners) {
  if (!(in.cpu_watts > 0)) return std::nullopt;
  return detail::attribute(*detail::index_apps(apps), processes, in, cgroup, owners);
}

namespace {

struct Snapshot {
  clock::MonoTime at;  // when the walk began: the samples of two walks lie one interval apart
  struct Process {
    detail::StatFields stat;
    std::uint64_t inode = 0;  // of its /proc folder, as listed
  };
  std::unordered_map<std::uint32_t, Process> processes;
};

std::optional<std::uint32_t> pid_of(std::string_view name) {
  std::uint32_t pid = 0;
  auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  return ec == std::errc() && p == name.data() + name.size() ? std::optional<std::uint32_t>(pid) : std::nullopt;
}

// `skip` (when given) names processes left unread.
Snapshot take_snapshot(const std::filesystem::path& proc,
                       const std::function<bool(const sysread::ProcessEntry&)>& skip = {}) {
  Snapshot s;
  s.at = clock::monotonic_now();
  sysread::for_each_process(
      proc, "stat",
      [&s](const sysread::ProcessEntry& e, std::string_view text) {
        const auto pid = pid_of(e.name);
        if (!pid || text.empty()) return;
        if (auto f = detail::parse_stat(text)) s.processes.emplace(*pid, Snapshot::Process{*f, e.inode});
      },
      skip);
  return s;
}

// Whether `proc` is the kernel's own process folder. There each process's folder is listed with an
// inode number of its own: a number taken over by a new process is listed with a new inode (the
// kernel drops the old entry when the old process is reaped), so an unchanged inode is the same
// process, known without reading it.
bool is_kernel_proc(const std::filesystem::path& proc) {
  struct statfs fs {};
  return ::statfs(proc.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

std::optional<std::string> read_exe(const std::filesystem::path& proc, std::uint32_t pid) {
  char buf[4096];
  const std::string link = proc.native() + "/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

struct Measurement::State {
  Sources src;
  Inputs in;
  Snapshot first;
  // The executables of the first snapshot's processes, read while the second runs.
  std::unordered_map<std::uint32_t, std::optional<std::string>> exes;
  bool same_by_inode = false;
  // Those of them that no application can be given: while they run they are not read again.
  std::unordered_set<std::uint32_t> unmatchable;
  std::thread prefetch;
  std::set<std::string> prefetched;
  ~State() {
    if (prefetch.joinable()) prefetch.join();
  }
};

Measurement::Measurement(std::unique_ptr<State> s) : s_(std::move(s)) {}
Measurement::Measurement(Measurement&&) noexcept = default;
Measurement& Measurement::operator=(Measurement&&) noexcept = default;
Measurement::~Measurement() = default;

std::optional<Measurement> Measurement::begin(Sources src) {
  auto s = std::make_unique<State>();
  s->in.cpu_watts = src.cpu_watts ? src.cpu_watts() : 0.0f;
  if (!(s->in.cpu_watts > 0)) return std::nullopt;
  s->in.logical_cpus = src.logical_cpus ? src.logical_cpus() : 1;
  s->src = std::move(src);
  s->first = take_snapshot(s->src.proc);
  // The executables are read within the second; after it, only processes that are new (or whose
  // number now belongs to another process) have theirs read.
  s->exes.reserve(s->first.processes.size());
  for (const auto& [pid, p] : s->first.processes) {
    (void)p;
    s->exes.emplace(pid, read_exe(s->src.proc, pid));
  }
  s->same_by_inode = is_kernel_proc(s->src.proc);
  // The package look-up overlaps the measuring second, so the user waits for the second alone.
  if (!s->src.owners) return Measurement(std::move(s));
  for (const auto& [pid, exe] : s->exes)
    if (exe && in_package_folders(*exe))
      for (auto& p : package_paths(*exe)) s->prefetched.insert(p);
  std::vector<std::string> paths(s->prefetched.begin(), s->prefetched.end());
  if (s->src.known_owners) {
    // Usually every executable is known from earlier calls: then no look-up runs at all.
    const auto known = s->src.known_owners(paths);
    std::erase_if(paths, [&known](const std::string& p) { return known.count(p) != 0; });
  }
  if (paths.empty()) return Measurement(std::move(s));
  s->prefetch = std::thread([owners = s->src.owners, paths = std::move(paths)] {
    try {
      (void)owners(paths);
    } catch (const std::exception& e) {
      // Nothing escapes a thread: the executables simply stay unknown until the next call.
      std::fprintf(stderr, "[app-power] package look-up failed: %s\n", e.what());
    }
  });
  // The user's wait is the measuring second alone: a slow look-up finishes for the next call.
  if (s->src.known_owners) s->prefetch.detach();
  return Measurement(std::move(s));
}

std::optional<std::vector<AppPower>> Measurement::finish(std::vector<AppTarget> apps) {
  State& s = *s_;
  // What depends on the list alone is done within the second: the indexes, and which processes
  // no application can be given (they need not be read again while they run).
  const auto index = detail::index_apps(apps);
  apps = {};
  if (s.same_by_inode)
    for (const auto& [pid, exe] : s.exes)
      if (!detail::may_match(*index, exe)) s.unmatchable.insert(pid);
  // The rest of the second to the nearest millisecond, so the wait does not outlast it on average.
  const auto rest = std::max(std::chrono::milliseconds(0), std::chrono::round<std::chrono::milliseconds>(
                                                               std::chrono::seconds(1) - (clock::monotonic_now() - s.first.at)));
  bool slept = true;
  if (rest.count() > 0) slept = s.src.sleep ? s.src.sleep(rest) : clock::sleep_for(rest);
  if (s.prefetch.joinable()) s.prefetch.join();
  if (!slept) return std::nullopt;
  // A process still running that no application can be given changes no figure: it is left out.
  const Snapshot second = take_snapshot(s.src.proc, [&s](const sysread::ProcessEntry& e) {
    if (s.unmatchable.empty()) return false;
    const auto pid = pid_of(e.name);
    if (!pid || !s.unmatchable.count(*pid)) return false;
    const auto before = s.first.processes.find(*pid);
    return before != s.first.processes.end() && before->second.inode == e.inode;
  });

  const double seconds = std::chrono::duration<double>(second.at - s.first.at).count();
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::vector<ProcessSample> processes;
  processes.reserve(second.processes.size());
  for (const auto& [pid, seen] : second.processes) {
    const detail::StatFields& f = seen.stat;
    ProcessSample p;
    p.pid = pid;
    p.ppid = f.ppid;
    // The same process when its number and start are the same: its executable is the one read
    // within the second, and its CPU use is measured. A number taken over by a new process counts
    // as a process started within the second.
    const auto before = s.first.processes.find(pid);
    const bool same = before != s.first.processes.end() && before->second.stat.start == f.start;
    const auto known = same ? s.exes.find(pid) : s.exes.end();
    p.exe = known != s.exes.end() ? known->second : read_exe(s.src.proc, pid);
    if (same && seconds > 0 && f.ticks >= before->second.stat.ticks)
      p.cpu_percent = static_cast<double>(f.ticks - before->second.stat.ticks) / ticks_per_second / seconds * 100.0;
    processes.push_back(std::move(p));
  }
  std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });

  if (s.src.history) {
    auto [w, map] = s.src.history();
    s.in.window_seconds = w;
    s.in.window_cpu = std::move(map);
  }
  const CgroupReader cgroup = [proc = s.src.proc](std::uint32_t pid) {
    return sysread::read_text(proc / std::to_string(pid) / "cgroup", 64 * 1024);
  };
  OwnerLookup owners;
  if (s.src.known_owners) {
    owners = s.src.known_owners;
  } else if (s.src.owners) {
    owners = [&s](const std::vector<std::string>& paths) {
      std::vector<std::string> known;
      std::map<std::string, std::optional<std::string>> out;
      for (const auto& p : paths) {
        if (s.prefetched.count(p))
          known.push_back(p);
        else
          out[p] = std::nullopt;
      }
      if (!known.empty())
        for (auto& [path, owner] : s.src.owners(known)) out[path] = std::move(owner);
      return out;
    };
  }
  return detail::attribute(*index, processes, s.in, cgroup, owners);
}

std::optional<std::vector<AppPower>> measure(const std::vector<AppTarget>& apps, const Sources& src) {
  auto m = Measurement::begin(src);
  if (!m) return std::nullopt;
  return m->finish(apps);
}

}  // namespace velmo::app_power
