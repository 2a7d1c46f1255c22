#include "cleanup/installed_apps.h"

#include "cleanup/folder_walk.h"
#include "cleanup/software_text.h"
#include "platform/local_date.h"
#include "platform/process.h"
#include "platform/sysread.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <sys/stat.h>

namespace velmo::cleanup {

namespace fs = std::filesystem;

namespace {

fs::path under(const fs::path& root, std::string_view absolute) {
  if (root.empty()) return fs::path(absolute);
  return root / fs::path(absolute).relative_path();
}

InstalledApp blank(std::string kind) {
  InstalledApp a;
  a.app_kind = std::move(kind);
  return a;
}

std::uint32_t census_count(const ProcessCensus& census, std::string_view name) {
  const auto it = census.find(detail::unicode_lower(name));
  return it == census.end() ? 0 : it->second;
}

ProcessOptions parsed_output() {
  ProcessOptions o;
  o.c_locale = true;
  o.capture_stderr = false;
  return o;
}

// What tells that the package database has changed: the status file, the file lists and the
// journal of an unfinished change. A database with journal entries is mid-change: nothing read from
// it is kept.
struct DbStamp {
  bool valid = false;
  timespec status{}, info{}, updates{};
  off_t size = 0;
  ino_t ino = 0;
  bool operator==(const DbStamp& o) const {
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return valid == o.valid && same(status, o.status) && same(info, o.info) && same(updates, o.updates) &&
           size == o.size && ino == o.ino;
  }
};

DbStamp take_stamp(const fs::path& dir) {
  DbStamp s;
  struct stat st {};
  if (::stat((dir / "status").c_str(), &st) != 0) return s;
  s.status = st.st_mtim;
  s.size = st.st_size;
  s.ino = st.st_ino;
  if (::stat((dir / "info").c_str(), &st) == 0) s.info = st.st_mtim;
  if (::stat((dir / "updates").c_str(), &st) == 0) s.updates = st.st_mtim;
  for (const auto& name : sysread::list_dir(dir / "updates"))
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) return s;
  s.valid = true;
  return s;
}

struct ListingIndex {
  std::mutex mutex;
  fs::path dir;
  DbStamp stamp;
  bool kept = false;
  std::vector<detail::DpkgRow> rows;
};

struct OwnerIndex {
  std::mutex mutex;
  fs::path dir;
  DbStamp stamp;
  std::unordered_map<std::string, std::optional<std::string>> owners;
};

ListingIndex g_listing;
OwnerIndex g_owners;

// dpkg-query reads its arguments as patterns; a path holding pattern characters would name others.
bool is_plain_path(std::string_view p) {
  return !p.empty() && p.front() == '/' && p.find_first_of("*?[]\\") == std::string_view::npos;
}

}  // namespace

Json to_json(const InstalledApp& a) {
  auto opt = [](const std::optional<double>& v) -> Json {
    return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
  };
  auto num = [](double v) -> Json { return std::isfinite(v) ? Json(v) : Json(nullptr); };
  Json j = Json::object();
  j["name"] = a.name;
  j["version"] = a.version;
  j["publisher"] = a.publisher;
  j["install_date"] = a.install_date;
  j["size_kb"] = a.size_kb;
  j["install_location"] = a.install_location;
  j["uninstall_string"] = a.uninstall_string;
  j["current_mw"] = opt(a.current_mw);
  j["running_pid_count"] = a.running_pid_count;
  j["is_msix_uninstall"] = a.is_msix_uninstall;
  j["app_kind"] = a.app_kind;
  j["window_avg_mw"] = opt(a.window_avg_mw);
  j["window_cpu_seconds"] = num(a.window_cpu_seconds);
  j["window_size_seconds"] = num(a.window_size_seconds);
  return j;
}

SoftwareEnv SoftwareEnv::from(const Roots& roots) {
  SoftwareEnv env;
  env.home = roots.home;
  env.proc = roots.proc;
  env.var = roots.var;
  return env;
}

fs::path SoftwareEnv::dpkg_dir() const { return var / "lib" / "dpkg"; }

std::vector<fs::path> SoftwareEnv::appimage_folders() const {
  std::vector<fs::path> out = {under(system_root, "/opt"), under(system_root, "/usr/local/bin")};
  if (home) {
    out.push_back(*home / "Applications");
    out.push_back(*home / ".local" / "bin");
    out.push_back(*home / "AppImages");
  }
  return out;
}

ProcessCensus enumerate_linux_proc_names(const fs::path& proc) {
  ProcessCensus census;
  for (const auto& entry : sysread::list_dir(proc)) {
    if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto comm = sysread::read_text(proc / entry / "comm", 4096);
    if (!comm || !text::is_valid_utf8(*comm)) continue;
    ++census[detail::unicode_lower(text::trim(*comm))];
  }
  return census;
}

std::string linux_install_date_from_mtime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return {};
  return local_date_text(st.st_mtim.tv_sec);
}

namespace detail {

const char* const kDpkgFormat =
    "-f=${Package}\t${Version}\t${Installed-Size}\t${Maintainer}\t${Essential}\t${Section}\t${db:Status-Abbrev}\t"
    "${Architecture}\n";

std::optional<std::uint64_t> parse_installed_size(std::string_view f) {
  if (!f.empty() && f.front() == '+') f.remove_prefix(1);
  if (f.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  if (ec != std::errc() || p != f.data() + f.size()) return std::nullopt;
  return v;
}

std::string dpkg_kind(std::string_view essential, std::string_view section) {
  const std::string_view e = text::trim(essential);
  if (e.size() == 3 && (e[0] | 0x20) == 'y' && (e[1] | 0x20) == 'e' && (e[2] | 0x20) == 's') return "system_app";
  const std::string s = unicode_lower(section);
  if (s.starts_with("libs") || s.find("libdevel") != std::string::npos || s == "kernel" || s.starts_with("oldlibs") ||
      s.find("debug") != std::string::npos)
    return "runtime";
  return "user_app";
}

std::vector<DpkgRow> parse_dpkg_listing(std::string_view output) {
  std::vector<DpkgRow> rows;
  const std::string text = to_valid_utf8(output);
  for (std::string_view line : text::lines(text, true)) {
    std::vector<std::string_view> f;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      f.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (f.size() < 8) continue;
    // Packages removed with their configuration kept, half-installed or half-removed ones are not
    // installed applications.
    if (text::trim(f[6]) != "ii") continue;
    DpkgRow row;
    row.app = blank(dpkg_kind(f[4], f[5]));
    row.app.name = f[0];
    row.app.version = f[1];
    row.app.publisher = f[3];
    row.app.size_kb = parse_installed_size(f[2]).value_or(0);
    row.app.install_location = fmt::format("/var/lib/dpkg/info/{}", f[0]);
    row.app.uninstall_string = fmt::format("apt remove {}", f[0]);
    row.arch = f[7];
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<InstalledApp> parse_snap_list(std::string_view output) {
  static const std::vector<std::string_view> kRuntimes = {"core",   "bare",   "snapd",  "core16",
                                                          "core18", "core20", "core22", "core24"};
  std::vector<InstalledApp> out;
  const std::string text = to_valid_utf8(output);
  const auto ls = text::lines(text, true);
  for (std::size_t i = 1; i < ls.size(); ++i) {
    const auto c = text::words(ls[i]);
    if (c.size() < 5) continue;
    const bool runtime = std::find(kRuntimes.begin(), kRuntimes.end(), c[0]) != kRuntimes.end();
    InstalledApp a = blank(runtime ? "runtime" : "user_app");
    a.name = c[0];
    a.version = c[1];
    std::string_view pub = c[4];
    while (text::ends_with(pub, "\u2713")) pub.remove_suffix(3);
    while (text::ends_with(pub, "*")) pub.remove_suffix(1);
    a.publisher = pub;
    a.install_location = fmt::format("/snap/{}/current", a.name);
    a.uninstall_string = fmt::format("snap remove {}", a.name);
    out.push_back(std::move(a));
  }
  return out;
}

std::uint64_t flatpak_size_kb(std::string_view field) {
  std::string_view t = text::trim(field);
  double mult = 0;
  auto last2 = [&](std::string_view a) { return t.size() >= 2 && t.substr(t.size() - 2) == a; };
  if (last2("GB") || last2("gb")) {
    mult = 1048576;
  } else if (last2("MB") || last2("mb")) {
    mult = 1024;
  } else if (last2("kB") || last2("KB") || last2("kb")) {
    mult = 1;
  }
  if (mult != 0) {
    t.remove_suffix(2);
  } else if (!t.empty() && (t.back() == 'B' || t.back() == 'b')) {
    mult = 1.0 / 1024;
    t.remove_suffix(1);
  } else {
    return 0;
  }
  std::string num(text::trim(t));
  if (num.find('.') != std::string::npos && num.find(',') != std::string::npos) {
    num.erase(std::remove(num.begin(), num.end(), '.'), num.end());
    std::replace(num.begin(), num.end(), ',', '.');
  } else if (num.find(',') != std::string::npos) {
    std::replace(num.begin(), num.end(), ',', '.');
  }
  std::string_view n = num;
  if (!n.empty() && n.front() == '+') n.remove_prefix(1);
  if (n.empty() || n.front() == '+') return 0;
  double v = 0;
  auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
  if (ec == std::errc::result_out_of_range) {
    v = n.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  } else if (ec != std::errc() || p != n.data() + n.size()) {
    return 0;
  }
  const double r = std::round(v * mult);
  if (std::isnan(r) || r <= 0) return 0;
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::vector<InstalledApp> parse_flatpak_list(std::string_view output) {
  std::vector<InstalledApp> out;
  const std::string text = to_valid_utf8(output);
  for (std::string_view line : text::lines(text, true)) {
    std::vector<std::string_view> f;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      f.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (f.size() < 5) continue;
    const bool runtime = f[1].find(".Platform") != std::string_view::npos || f[1].find(".Sdk") != std::string_view::npos;
    InstalledApp a = blank(runtime ? "runtime" : "user_app");
    a.name = f[0];
    a.version = f[2];
    a.publisher = f[4];
    a.size_kb = flatpak_size_kb(f[3]);
    a.install_location = fmt::format("flatpak: {}", f[1]);
    a.uninstall_string = fmt::format("flatpak uninstall {}", f[1]);
    out.push_back(std::move(a));
  }
  return out;
}

std::string appimage_name(std::string_view n) {
  while (text::ends_with(n, ".AppImage")) n.remove_suffix(9);
  while (text::ends_with(n, ".appimage")) n.remove_suffix(9);
  return std::string(n);
}

std::optional<InstalledApp> appimage_record(const fs::path& folder, std::string_view file_name) {
  if (!text::is_valid_utf8(file_name)) return std::nullopt;
  const std::string lower = unicode_lower(file_name);
  if (lower.size() < 9 || !text::ends_with(lower, ".appimage")) return std::nullopt;
  const fs::path path = folder / std::string(file_name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  InstalledApp a = blank("user_app");
  a.name = appimage_name(file_name);
  a.publisher = "Unknown";
  a.install_location = to_valid_utf8(path.native());
  a.install_date = st.st_mtim.tv_sec >= 0 ? local_date_text(st.st_mtim.tv_sec) : std::string();
  a.size_kb = static_cast<std::uint64_t>(st.st_size) >> 10;
  a.uninstall_string = "rm " + text::quoted(path.native());
  return a;
}

std::map<std::string, std::string> parse_dpkg_search(std::string_view output) {
  std::map<std::string, std::string> out;
  const std::string text = to_valid_utf8(output);
  for (std::string_view line : text::lines(text, true)) {
    if (line.starts_with("diversion by ") || line.starts_with("local diversion")) continue;
    const std::size_t sep = line.find(": ");
    if (sep == std::string_view::npos) continue;
    std::string_view pkgs = line.substr(0, sep);
    const std::string path(line.substr(sep + 2));
    pkgs = pkgs.substr(0, pkgs.find(','));
    pkgs = pkgs.substr(0, pkgs.find(':'));
    const std::string pkg = unicode_lower(text::trim(pkgs));
    if (pkg.empty()) continue;
    out.emplace(path, pkg);
  }
  return out;
}

void reset_dpkg_index() {
  {
    std::lock_guard lock(g_listing.mutex);
    g_listing.kept = false;
    g_listing.rows.clear();
    g_listing.dir.clear();
  }
  std::lock_guard lock(g_owners.mutex);
  g_owners.owners.clear();
  g_owners.dir.clear();
}

}  // namespace detail

std::vector<InstalledApp> discover_dpkg_apps(const ProcessCensus& census, const SoftwareEnv& env) {
  const fs::path dir = env.dpkg_dir();
  std::vector<detail::DpkgRow> rows;
  {
    // Held across the run, so a call that overlaps one in progress waits for it and shares its rows.
    std::lock_guard lock(g_listing.mutex);
    const DbStamp now = take_stamp(dir);
    if (g_listing.dir != dir || !(g_listing.stamp == now) || !now.valid) {
      g_listing.kept = false;
      g_listing.rows.clear();
      g_listing.dir = dir;
      g_listing.stamp = now;
    }
    if (g_listing.kept) {
      rows = g_listing.rows;
    } else {
      auto r = run_process({"dpkg-query", "-W", detail::kDpkgFormat}, parsed_output());
      if (!r || !r.value().success()) return {};
      rows = detail::parse_dpkg_listing(r.value().out);
      for (auto& row : rows) {
        row.app.install_date = linux_install_date_from_mtime(dir / "info" / (row.app.name + ".list"));
        // Packages of a foreign (or every) architecture keep their file list under "name:arch".
        if (row.app.install_date.empty() && !row.arch.empty())
          row.app.install_date = linux_install_date_from_mtime(dir / "info" / (row.app.name + ":" + row.arch + ".list"));
      }
      if (now.valid && take_stamp(dir) == now) {
        g_listing.rows = rows;
        g_listing.kept = true;
      }
    }
  }
  std::vector<InstalledApp> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    row.app.running_pid_count = census_count(census, row.app.name);
    out.push_back(std::move(row.app));
  }
  return out;
}

std::vector<InstalledApp> discover_snap_apps(const ProcessCensus& census, const SoftwareEnv& env) {
  auto r = run_process({"snap", "list", "--color=never"}, parsed_output());
  if (!r || !r.value().success()) return {};
  auto apps = detail::parse_snap_list(r.value().out);
  for (auto& a : apps) {
    a.install_date = linux_install_date_from_mtime(under(env.system_root, a.install_location));
    a.running_pid_count = census_count(census, a.name);
  }
  return apps;
}

std::vector<InstalledApp> discover_flatpak_apps(const ProcessCensus& census) {
  auto r = run_process({"flatpak", "list", "--app", "--columns=name,application,version,size,origin"}, parsed_output());
  if (!r || !r.value().success()) return {};
  auto apps = detail::parse_flatpak_list(r.value().out);
  for (auto& a : apps) a.running_pid_count = census_count(census, a.name);
  return apps;
}

std::vector<InstalledApp> discover_appimage_apps(const ProcessCensus& census, const SoftwareEnv& env) {
  std::vector<InstalledApp> out;
  for (const auto& folder : env.appimage_folders()) {
    for (const auto& name : sysread::list_dir(folder)) {
      auto a = detail::appimage_record(folder, name);
      if (!a) continue;
      a->running_pid_count = census_count(census, a->name);
      out.push_back(std::move(*a));
    }
  }
  return out;
}

std::vector<InstalledApp> get_installed_apps(const SoftwareEnv& env, const EnergyAttacher& attach) {
  const ProcessCensus census = enumerate_linux_proc_names(env.proc);
  std::vector<InstalledApp> apps = discover_dpkg_apps(census, env);
  auto append = [&apps](std::vector<InstalledApp> more) {
    apps.insert(apps.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  append(discover_snap_apps(census, env));
  append(discover_flatpak_apps(census));
  append(discover_appimage_apps(census, env));
  if (attach) attach(apps);
  std::stable_sort(apps.begin(), apps.end(), [](const InstalledApp& a, const InstalledApp& b) { return a.size_kb > b.size_kb; });
  return apps;
}

std::map<std::string, std::optional<std::string>> dpkg_owners(const std::vector<std::string>& paths,
                                                              const SoftwareEnv& env) {
  const fs::path dir = env.dpkg_dir();
  std::map<std::string, std::optional<std::string>> answer;
  std::lock_guard lock(g_owners.mutex);
  const DbStamp now = take_stamp(dir);
  if (g_owners.dir != dir || !(g_owners.stamp == now) || !now.valid) {
    g_owners.owners.clear();
    g_owners.dir = dir;
    g_owners.stamp = now;
  }
  std::vector<std::string> unknown;
  for (const auto& p : paths) {
    if (answer.count(p)) continue;
    if (auto it = g_owners.owners.find(p); it != g_owners.owners.end()) {
      answer[p] = it->second;
    } else if (!is_plain_path(p)) {
      answer[p] = std::nullopt;
    } else {
      answer[p] = std::nullopt;
      unknown.push_back(p);
    }
  }
  if (unknown.empty()) return answer;

  // One run for every path not known yet (in slices that stay far below the argument limit).
  constexpr std::size_t kSlice = 512;
  bool all_ran = true;
  std::map<std::string, std::string> found;
  for (std::size_t i = 0; i < unknown.size(); i += kSlice) {
    std::vector<std::string> argv = {"dpkg-query", "--search"};
    argv.insert(argv.end(), unknown.begin() + static_cast<std::ptrdiff_t>(i),
                unknown.begin() + static_cast<std::ptrdiff_t>(std::min(unknown.size(), i + kSlice)));
    auto r = run_process(argv, parsed_output());
    // Status 1 only says that some paths belong to no package.
    if (!r || r.value().timed_out || (r.value().exit_code != 0 && r.value().exit_code != 1)) {
      all_ran = false;
      continue;
    }
    found.merge(detail::parse_dpkg_search(r.value().out));
  }
  const bool keep = all_ran && now.valid && take_stamp(dir) == now;
  for (const auto& p : unknown) {
    std::optional<std::string> owner;
    if (auto it = found.find(p); it != found.end()) owner = it->second;
    answer[p] = owner;
    if (keep) g_owners.owners[p] = owner;
  }
  return answer;
}

}  // namespace velmo::cleanup
