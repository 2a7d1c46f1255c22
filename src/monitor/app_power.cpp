#include "monitor/app_power.h"

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/sysread.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <set>
#include <thread>
#include <fcntl.h>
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

std::optional<std::vector<AppPower>> attribute(const std::vector<AppTarget>& apps,
                                               const std::vector<ProcessSample>& processes, const Inputs& in,
                                               const CgroupReader& cgroup, const OwnerLookup& owners) {
  const float p_watts = in.cpu_watts;
  if (!(p_watts > 0)) return std::nullopt;
  const double watts = static_cast<double>(p_watts);
  const double cpus = in.logical_cpus > 0 ? static_cast<double>(in.logical_cpus) : 1.0;

  // The indexes: each application enters the first that fits; a later one wins a shared key.
  std::unordered_map<std::string, std::size_t> debian, flatpak, appimage;
  std::vector<std::pair<std::string, std::size_t>> snaps;
  std::vector<std::pair<std::string, std::size_t>> flatpak_order;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const std::string& loc = apps[i].install_location;
    if (loc.starts_with(kDebPrefix)) {
      debian[lower(apps[i].name)] = i;
    } else if (loc.starts_with(kSnapPrefix)) {
      snaps.emplace_back(lower("/snap/" + apps[i].name + "/"), i);
    } else if (loc.starts_with(kFlatpakPrefix)) {
      flatpak[loc.substr(kFlatpakPrefix.size())] = i;
    } else if (ends_with(lower(loc), ".appimage")) {
      appimage[lower(loc)] = i;
    }
  }
  for (const auto& [id, i] : flatpak) flatpak_order.emplace_back(id, i);
  std::sort(flatpak_order.begin(), flatpak_order.end());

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

  std::vector<double> power(apps.size(), 0.0), window(apps.size(), 0.0);
  std::vector<std::uint32_t> count(apps.size(), 0);
  for (std::size_t k = 0; k < processes.size(); ++k) {
    if (!owner_of[k]) continue;
    const std::size_t i = *owner_of[k];
    const double mw = processes[k].cpu_percent / 100.0 / cpus * watts * 1000.0;
    if (mw > 0) power[i] += mw;
    if (count[i] < 4294967295u) ++count[i];
    if (auto w = in.window_cpu.find(processes[k].pid); w != in.window_cpu.end()) window[i] += w->second;
  }
  std::vector<AppPower> out(apps.size());
  for (std::size_t i = 0; i < apps.size(); ++i) {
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

namespace detail {

std::optional<StatFields> parse_stat(std::string_view text) {
  // The name in parentheses may hold anything, ")" included: the fields start after the last ")".
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  std::vector<std::string_view> f;
  std::size_t i = 0;
  while (i < rest.size() && f.size() < 14) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (i > start) f.push_back(rest.substr(start, i - start));
    if (i < rest.size() && rest[i] == '\n') break;
  }
  // After the name: state, ppid, ..., utime (12th) and stime (13th).
  if (f.size() < 13) return std::nullopt;
  auto num = [](std::string_view s, std::uint64_t& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
  };
  std::uint64_t ppid = 0, ut = 0, st = 0;
  if (!num(f[1], ppid) || !num(f[11], ut) || !num(f[12], st)) return std::nullopt;
  return StatFields{static_cast<std::uint32_t>(ppid), ut + st};
}

}  // namespace detail

namespace {

struct Snapshot {
  clock::MonoTime at;
  std::unordered_map<std::uint32_t, detail::StatFields> stats;
};

// One open and one read per process, into a buffer on the stack: a snapshot reads every process.
std::optional<std::string> read_small(const std::string& path) {
  char buf[1024];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

Snapshot take_snapshot(const std::filesystem::path& proc) {
  Snapshot s;
  const std::string root = proc.native() + "/";
  for (const auto& entry : sysread::list_dir(proc)) {
    std::uint32_t pid = 0;
    auto [p, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
    if (ec != std::errc() || p != entry.data() + entry.size()) continue;
    const auto text = read_small(root + entry + "/stat");
    if (!text) continue;
    if (auto f = detail::parse_stat(*text)) s.stats.emplace(pid, *f);
  }
  s.at = clock::monotonic_now();
  return s;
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
  // The package look-up overlaps the measuring second, so the user waits for the second alone.
  if (!s->src.owners) return Measurement(std::move(s));
  for (const auto& [pid, f] : s->first.stats) {
    (void)f;
    if (auto exe = read_exe(s->src.proc, pid); exe && in_package_folders(*exe))
      for (auto& p : package_paths(*exe)) s->prefetched.insert(std::move(p));
  }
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

std::optional<std::vector<AppPower>> Measurement::finish(const std::vector<AppTarget>& apps) {
  State& s = *s_;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::monotonic_now() - s.first.at);
  const auto rest = std::max(std::chrono::milliseconds(0), std::chrono::milliseconds(1000) - elapsed);
  bool slept = true;
  if (rest.count() > 0) slept = s.src.sleep ? s.src.sleep(rest) : clock::sleep_for(rest);
  if (s.prefetch.joinable()) s.prefetch.join();
  if (!slept) return std::nullopt;
  const Snapshot second = take_snapshot(s.src.proc);

  const double seconds = std::chrono::duration<double>(second.at - s.first.at).count();
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::vector<ProcessSample> processes;
  processes.reserve(second.stats.size());
  for (const auto& [pid, f] : second.stats) {
    ProcessSample p;
    p.pid = pid;
    p.ppid = f.ppid;
    p.exe = read_exe(s.src.proc, pid);
    if (auto before = s.first.stats.find(pid);
        before != s.first.stats.end() && seconds > 0 && f.ticks >= before->second.ticks)
      p.cpu_percent = static_cast<double>(f.ticks - before->second.ticks) / ticks_per_second / seconds * 100.0;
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
  return attribute(apps, processes, s.in, cgroup, owners);
}

std::optional<std::vector<AppPower>> measure(const std::vector<AppTarget>& apps, const Sources& src) {
  auto m = Measurement::begin(src);
  if (!m) return std::nullopt;
  return m->finish(apps);
}

}  // namespace velmo::app_power
