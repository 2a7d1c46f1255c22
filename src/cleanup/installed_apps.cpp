#include "cleanup/installed_apps.h"

#include "cleanup/folder_walk.h"
#include "cleanup/software_text.h"
#include "platform/local_date.h"
#include "platform/process.h"
#include "platform/sysread.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <future>
#include <set>
#include <iterator>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::cleanup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDebPrefix = "/var/lib/dpkg/info/";
constexpr std::string_view kAptRemove = "apt remove ";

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

// One package listing with what every call reads of it prepared once: the rows in the tool's
// order, their positions largest first (equal sizes in order), the rows by lower-cased name for the
// census, and each row's JSON text up to its removal text (the fields no call changes), all in one
// run of text.
struct Listing {
  std::vector<detail::DpkgRow> rows;
  std::vector<std::uint32_t> by_size;
  std::vector<std::pair<std::string, std::uint32_t>> by_census_key;  // (lower-cased name, row), sorted
  std::string heads;
  std::vector<std::uint32_t> head_ends;  // where the head of each row ends in `heads`

  std::string_view head(std::size_t row) const {
    const std::uint32_t begin = row == 0 ? 0 : head_ends[row - 1];
    return std::string_view(heads).substr(begin, head_ends[row] - begin);
  }
  // The census count of every row.
  std::vector<std::uint32_t> counts(const ProcessCensus& census) const {
    std::vector<std::uint32_t> out(rows.size(), 0);
    const auto key_less = [](const std::pair<std::string, std::uint32_t>& e, const std::string& k) { return e.first < k; };
    for (const auto& [name, n] : census)
      for (auto it = std::lower_bound(by_census_key.begin(), by_census_key.end(), name, key_less);
           it != by_census_key.end() && it->first == name; ++it)
        out[it->second] = n;
    return out;
  }
};

struct ListingIndex {
  std::mutex mutex;
  fs::path dir;
  DbStamp stamp;
  std::shared_ptr<const Listing> kept;  // shared by the calls while the database is unchanged
};

std::vector<std::uint32_t> largest_first(const std::vector<detail::DpkgRow>& rows) {
  std::vector<std::uint32_t> order(rows.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&rows](std::uint32_t a, std::uint32_t b) { return rows[a].app.size_kb > rows[b].app.size_kb; });
  return order;
}

struct OwnerIndex {
  std::mutex mutex;
  std::condition_variable settled;  // a run ended: its paths are known or given up
  fs::path dir;
  DbStamp stamp;
  std::unordered_map<std::string, std::optional<std::string>> owners;
  std::set<std::string> in_flight;  // paths a running dpkg-query is asked about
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
  sysread::for_each_process(proc, "comm", [&census](const sysread::ProcessEntry&, std::string_view comm) {
    if (text::is_valid_utf8(comm)) ++census[detail::unicode_lower(text::trim(comm))];
  });
  return census;
}

std::string linux_install_date_from_mtime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return {};
  return local_date_text(st.st_mtim.tv_sec);
}

namespace detail {

bool on_path(std::string_view program) {
  const char* env = std::getenv("PATH");
  const std::string_view path = env ? env : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    if (colon == std::string_view::npos) colon = path.size();
    const std::string dir(colon == start ? std::string_view(".") : path.substr(start, colon - start));
    const std::string candidate = dir + "/" + std::string(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
    start = colon + 1;
  }
  return false;
}

namespace {

void append_string(std::string& out, std::string_view s) {
  out += '"';
  // Runs of ordinary characters are copied whole; only quotes, backslashes and controls are escaped.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void append_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
  } else if (v == 0 && !std::signbit(v)) {
    out += '0';  // what the formatting below gives, for the most common figure by far
  } else {
    char buf[32];
    out.append(buf, fmt::format_to_n(buf, sizeof buf, "{}", v).out);
  }
}

void append_optional(std::string& out, const std::optional<double>& v) {
  if (v)
    append_number(out, *v);
  else
    out += "null";
}

void append_unsigned(std::string& out, std::uint64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The tab-separated fields of a listing's line, empty ones included.
std::vector<std::string_view> tab_fields(std::string_view line) {
  std::vector<std::string_view> f;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    f.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return f;
    start = tab + 1;
  }
}

// The fields from `name` to `uninstall_string`, without the closing brace: what no step after the
// sources changes.
void append_head(std::string& out, const InstalledApp& a) {
  // The texts are valid UTF-8 already: every source makes them so as it reads them.
  out += "{\"name\":";
  append_string(out, a.name);
  out += ",\"version\":";
  append_string(out, a.version);
  out += ",\"publisher\":";
  append_string(out, a.publisher);
  out += ",\"install_date\":";
  append_string(out, a.install_date);
  out += ",\"size_kb\":";
  append_unsigned(out, a.size_kb);
  out += ",\"install_location\":";
  append_string(out, a.install_location);
  out += ",\"uninstall_string\":";
  append_string(out, a.uninstall_string);
}

// The rest of the record after append_head, with this running-process count: the counts and power
// figures, and the closing brace.
void append_tail(std::string& out, const InstalledApp& a, std::uint32_t running_pid_count) {
  out += ",\"current_mw\":";
  append_optional(out, a.current_mw);
  out += ",\"running_pid_count\":";
  append_unsigned(out, running_pid_count);
  out += a.is_msix_uninstall ? ",\"is_msix_uninstall\":true,\"app_kind\":" : ",\"is_msix_uninstall\":false,\"app_kind\":";
  append_string(out, a.app_kind);
  out += ",\"window_avg_mw\":";
  append_optional(out, a.window_avg_mw);
  out += ",\"window_cpu_seconds\":";
  append_number(out, a.window_cpu_seconds);
  out += ",\"window_size_seconds\":";
  append_number(out, a.window_size_seconds);
  out += '}';
}

}  // namespace

void append_json(std::string& out, const InstalledApp& a) {
  append_head(out, a);
  append_tail(out, a, a.running_pid_count);
}

const char* const kDpkgFormat =
    "-f=${Package}\t${Version}\t${Installed-Size}\t${Maintainer}\t${Essential}\t${Section}\t${db:Status-Abbrev}\t"
    "${Architecture}\t${binary:Package}\n";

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

std::optional<DpkgRow> parse_dpkg_line(std::string_view line) {
  // The tool's output is nearly always valid already: then it is read where it lies. (A line feed
  // is never part of a longer sequence, so repairing a line alone repairs it as the whole would.)
  std::string repaired;
  if (!text::is_valid_utf8(line)) line = repaired = to_valid_utf8(line);
  constexpr std::size_t kFields = 9;
  std::array<std::string_view, kFields> f;
  std::size_t n = 0;
  for (std::size_t start = 0; n < kFields; ++n) {
    const std::size_t tab = line.find('\t', start);
    f[n] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (tab == std::string_view::npos) {
      ++n;
      break;
    }
    start = tab + 1;
  }
  // Packages removed with their configuration kept, half-installed or half-removed ones are not
  // installed applications.
  if (n < kFields || text::trim(f[6]) != "ii") return std::nullopt;
  DpkgRow row;
  row.app = blank(dpkg_kind(f[4], f[5]));
  row.app.name = f[0];
  row.app.version = f[1];
  row.app.publisher = f[3];
  row.app.size_kb = parse_installed_size(f[2]).value_or(0);
  row.app.install_location.reserve(kDebPrefix.size() + f[0].size());
  row.app.install_location.append(kDebPrefix).append(f[0]);
  row.app.uninstall_string.reserve(kAptRemove.size() + f[0].size());
  row.app.uninstall_string.append(kAptRemove).append(f[0]);
  row.arch = f[7];
  row.binary_name = f[8];
  return row;
}

std::vector<DpkgRow> parse_dpkg_listing(std::string_view output) {
  std::vector<DpkgRow> rows;
  const auto lines = text::lines(output, true);
  rows.reserve(lines.size());
  for (std::string_view line : lines)
    if (auto row = parse_dpkg_line(line)) rows.push_back(std::move(*row));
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
    const std::vector<std::string_view> f = tab_fields(line);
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
    g_listing.kept.reset();
    g_listing.dir.clear();
  }
  std::lock_guard lock(g_owners.mutex);
  g_owners.owners.clear();
  g_owners.dir.clear();
  g_owners.stamp = {};
}

}  // namespace detail

namespace {

// The local dates of the file lists in the package database's "info" folder, by name without
// ".list"; a list that cannot be read (or dates from before 1970) is left out, as by
// linux_install_date_from_mtime.
std::unordered_map<std::string, std::string> file_list_dates(const fs::path& info) {
  std::unordered_map<std::string, std::string> dates;
  DIR* dir = ::opendir(info.c_str());
  if (!dir) return dates;
  constexpr std::string_view kList = ".list";
  std::time_t last_time = -1;
  std::string last_text;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name.size() <= kList.size() || !text::ends_with(name, kList)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0 || st.st_mtim.tv_sec < 0) continue;
    // Lists written by one installation share their second: the date is worked out once for them.
    if (st.st_mtim.tv_sec != last_time) {
      last_time = st.st_mtim.tv_sec;
      last_text = local_date_text(last_time);
    }
    dates.emplace(name.substr(0, name.size() - kList.size()), last_text);
  }
  ::closedir(dir);
  return dates;
}

// The listing of one `dpkg-query` run: rows, install dates, order, census keys and JSON heads.
// Nothing when the tool cannot be run or fails.
std::shared_ptr<const Listing> run_listing(const fs::path& dir) {
  // The tool's run is most of what the user waits for: the file lists' dates are read meanwhile,
  // and each line is made a row, dated and written as it arrives.
  auto dates_f = std::async(std::launch::async, file_list_dates, dir / "info");
  std::optional<std::unordered_map<std::string, std::string>> dates;
  auto listing = std::make_shared<Listing>();
  const auto take_line = [&](std::string_view line) {
    auto row = detail::parse_dpkg_line(line);
    if (!row) return;
    if (!dates) dates = dates_f.get();
    // A package installed for several architectures keeps its file list under "name:arch"; the
    // name dpkg gives it says which, so the first look usually finds the date.
    for (const std::string& stem : {row->binary_name, row->app.name, row->app.name + ":" + row->arch}) {
      if (stem.empty()) continue;
      if (auto it = dates->find(stem); it != dates->end()) {
        row->app.install_date = it->second;
        break;
      }
    }
    detail::append_head(listing->heads, row->app);
    listing->head_ends.push_back(static_cast<std::uint32_t>(listing->heads.size()));
    listing->rows.push_back(std::move(*row));
  };
  std::string partial;  // a line the pieces so far end within
  ProcessOptions options = parsed_output();
  options.on_out = [&](std::string_view piece) {
    for (std::size_t nl; (nl = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(nl + 1)) {
      std::string_view line = piece.substr(0, nl);
      if (!partial.empty()) line = partial.append(line);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      take_line(line);
      partial.clear();
    }
    partial.append(piece);
  };
  auto r = run_process({"dpkg-query", "-W", detail::kDpkgFormat}, options);
  if (!r || !r.value().success()) return nullptr;
  if (!partial.empty()) take_line(partial);
  const auto& rows = listing->rows;
  listing->by_size = largest_first(rows);
  listing->by_census_key.reserve(rows.size());
  for (std::uint32_t i = 0; i < rows.size(); ++i)
    listing->by_census_key.emplace_back(detail::unicode_lower(rows[i].app.name), i);
  std::sort(listing->by_census_key.begin(), listing->by_census_key.end());
  return listing;
}

// The listing kept for the database as it is now, or nothing (no run).
std::shared_ptr<const Listing> kept_listing(const fs::path& dir) {
  std::lock_guard lock(g_listing.mutex);
  if (!g_listing.kept || g_listing.dir != dir || !(g_listing.stamp == take_stamp(dir))) return nullptr;
  return g_listing.kept;
}

// The installed packages, from what is kept while the database is unchanged, else from one run.
// Nothing when the tool fails.
std::shared_ptr<const Listing> package_listing(const SoftwareEnv& env) {
  const fs::path dir = env.dpkg_dir();
  // Held across the run, so a call that overlaps one in progress waits for it and shares its rows.
  std::lock_guard lock(g_listing.mutex);
  const DbStamp now = take_stamp(dir);
  if (g_listing.dir != dir || !(g_listing.stamp == now) || !now.valid) {
    g_listing.kept.reset();
    g_listing.dir = dir;
    g_listing.stamp = now;
  }
  if (g_listing.kept) return g_listing.kept;
  auto listing = run_listing(dir);
  if (listing && now.valid && take_stamp(dir) == now) g_listing.kept = listing;
  return listing;
}

// One call's list. Package records are the kept rows themselves, with the call's census counts,
// unless records of their own are needed (the power figures fill the whole list, or the caller wants
// the records): then every record is in `owned`. Each entry says where its record is.
struct Gathered {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Entry {
    std::uint32_t position = kNone;  // in the listing's largest-first order, for a package
    std::uint32_t owned = kNone;     // its record in `owned`, when it has one
    std::uint32_t count = 0;         // its running-process count
  };
  std::shared_ptr<const Listing> packages;
  std::vector<InstalledApp> owned;
  std::vector<Entry> entries;  // in the list's final order

  const InstalledApp& record(const Entry& e) const {
    return e.owned != kNone ? owned[e.owned] : packages->rows[packages->by_size[e.position]].app;
  }
  // Room for the whole reply text: the kept heads, and about 200 bytes for each tail or record
  // written on the call.
  std::size_t text_size() const {
    std::size_t size = 2 + (packages ? packages->heads.size() : 0);
    for (const auto& e : entries) size += e.position == kNone ? 512 : 200;
    return size;
  }
};

// `reply`, when given, is made ready to receive the reply's text before the power measuring's wait
// ends: its memory is then already the process's when the text is written.
Gathered gather(const SoftwareEnv& env, const EnergyAttacher& attach, bool records, std::string* reply = nullptr) {
  // The power measuring runs its second while the sources are read.
  const EnergyFinish finish = attach ? attach() : EnergyFinish();
  // When dpkg-query has to run, the census and the other sources are read meanwhile on a second
  // thread; with the package rows kept there is nothing to wait for and one thread does it all.
  // The order of the list is the sources' order either way.
  struct Others {
    ProcessCensus census;
    std::vector<InstalledApp> snaps, flatpaks, appimages;
  };
  const auto read_others = [&env] {
    Others o;
    o.census = enumerate_linux_proc_names(env.proc);
    o.snaps = discover_snap_apps(o.census, env);
    o.flatpaks = discover_flatpak_apps(o.census);
    o.appimages = discover_appimage_apps(o.census, env);
    return o;
  };
  Gathered g;
  Others others;
  if ((g.packages = kept_listing(env.dpkg_dir()))) {
    others = read_others();
  } else {
    auto others_f = std::async(std::launch::async, read_others);
    g.packages = package_listing(env);
    others = others_f.get();
  }

  // The packages come largest first; the other sources follow in their order.
  const bool own_packages = records || finish;
  const std::size_t packages = g.packages ? g.packages->rows.size() : 0;
  const std::size_t total = packages + others.snaps.size() + others.flatpaks.size() + others.appimages.size();
  g.entries.reserve(total);
  g.owned.reserve(own_packages ? total : total - packages);
  if (packages) {
    const std::vector<std::uint32_t> counts = g.packages->counts(others.census);
    for (std::uint32_t k = 0; k < packages; ++k) {
      const std::uint32_t row = g.packages->by_size[k];
      Gathered::Entry& e = g.entries.emplace_back();
      e.position = k;
      e.count = counts[row];
      if (own_packages) {
        e.owned = static_cast<std::uint32_t>(g.owned.size());
        g.owned.emplace_back(g.packages->rows[row].app).running_pid_count = e.count;
      }
    }
  }
  std::vector<std::size_t> bounds = {0, g.entries.size()};
  for (auto* more : {&others.snaps, &others.flatpaks, &others.appimages}) {
    for (auto& a : *more) {
      Gathered::Entry& e = g.entries.emplace_back();
      e.owned = static_cast<std::uint32_t>(g.owned.size());
      e.count = a.running_pid_count;
      g.owned.push_back(std::move(a));
    }
    bounds.push_back(g.entries.size());
  }

  // Largest first; equal sizes keep the sources' order and each source's own order. The package
  // records arrive sorted, so each source is sorted on its own and the four are merged in order.
  // Only the power fields change from here on, so the order is settled before the attribution,
  // which sees the records in the sources' order.
  const auto larger = [&g](const Gathered::Entry& a, const Gathered::Entry& b) {
    return g.record(a).size_kb > g.record(b).size_kb;
  };
  const auto at = [&g](std::size_t i) { return g.entries.begin() + static_cast<std::ptrdiff_t>(i); };
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    if (!std::is_sorted(at(bounds[k]), at(bounds[k + 1]), larger)) std::stable_sort(at(bounds[k]), at(bounds[k + 1]), larger);
    if (k > 0) std::inplace_merge(at(0), at(bounds[k]), at(bounds[k + 1]), larger);
  }
  if (finish) {
    if (reply) {
      reply->resize(g.text_size());
      reply->clear();
    }
    finish(g.owned);
    // The counts are the records' now: the attribution may have replaced them.
    for (auto& e : g.entries)
      if (e.owned != Gathered::kNone) e.count = g.owned[e.owned].running_pid_count;
  }
  return g;
}

}  // namespace

std::vector<InstalledApp> discover_dpkg_apps(const ProcessCensus& census, const SoftwareEnv& env) {
  std::vector<InstalledApp> out;
  const auto listing = package_listing(env);
  if (!listing) return out;
  const std::vector<std::uint32_t> counts = listing->counts(census);
  out.reserve(listing->rows.size());
  for (std::size_t i = 0; i < listing->rows.size(); ++i) {
    out.push_back(listing->rows[i].app);
    out.back().running_pid_count = counts[i];
  }
  return out;
}

std::vector<InstalledApp> discover_snap_apps(const ProcessCensus& census, const SoftwareEnv& env) {
  // A missing tool lists nothing; finding that out by PATH costs far less than a failed start.
  if (!detail::on_path("snap")) return {};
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
  if (!detail::on_path("flatpak")) return {};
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
  Gathered g = gather(env, attach, true);
  std::vector<InstalledApp> apps;
  apps.reserve(g.entries.size());
  for (const auto& e : g.entries) apps.push_back(std::move(g.owned[e.owned]));
  return apps;
}

std::string installed_apps_json(const std::vector<InstalledApp>& apps) {
  std::string out;
  out.reserve(apps.size() * 320 + 2);
  out += '[';
  for (std::size_t i = 0; i < apps.size(); ++i) {
    if (i) out += ',';
    detail::append_json(out, apps[i]);
  }
  out += ']';
  return out;
}

std::string installed_apps_text(const SoftwareEnv& env, const EnergyAttacher& attach) {
  std::string out;
  const Gathered g = gather(env, attach, false, &out);
  out.reserve(g.text_size());
  // Most records carry no power figure but the window's length, the same for all: their tails
  // differ only in the count, so each such form is written once (by append_tail itself) and copied.
  struct TailForm {
    std::string_view kind;
    double window;
    bool msix;
    std::string before_count, after_count;
  };
  std::vector<TailForm> forms;
  const auto form_of = [&forms](const InstalledApp& a) -> const TailForm* {
    if (a.current_mw || a.window_avg_mw || a.window_cpu_seconds != 0 || std::signbit(a.window_cpu_seconds))
      return nullptr;
    for (const auto& f : forms)
      if (f.kind == a.app_kind && f.msix == a.is_msix_uninstall &&
          std::memcmp(&f.window, &a.window_size_seconds, sizeof f.window) == 0)
        return &f;
    if (forms.size() >= 8) return nullptr;
    std::string tail;
    detail::append_tail(tail, a, 0);
    constexpr std::string_view kCount = "\"running_pid_count\":0";
    const std::size_t cut = tail.find(kCount) + kCount.size();
    return &forms.emplace_back(TailForm{a.app_kind, a.window_size_seconds, a.is_msix_uninstall,
                                        tail.substr(0, cut - 1), tail.substr(cut)});
  };
  out += '[';
  for (std::size_t i = 0; i < g.entries.size(); ++i) {
    const Gathered::Entry& e = g.entries[i];
    const InstalledApp& a = g.record(e);
    if (i) out += ',';
    if (e.position != Gathered::kNone)
      out += g.packages->head(g.packages->by_size[e.position]);
    else
      detail::append_head(out, a);
    if (const TailForm* f = form_of(a)) {
      out += f->before_count;
      detail::append_unsigned(out, e.count);
      out += f->after_count;
    } else {
      detail::append_tail(out, a, e.count);
    }
  }
  out += ']';
  return out;
}

std::map<std::string, std::optional<std::string>> dpkg_owners(const std::vector<std::string>& paths,
                                                              const SoftwareEnv& env, OwnerQuery query) {
  const fs::path dir = env.dpkg_dir();
  std::map<std::string, std::optional<std::string>> answer;
  std::unique_lock lock(g_owners.mutex);
  const DbStamp now = take_stamp(dir);
  if (g_owners.dir != dir || !(g_owners.stamp == now) || !now.valid) {
    g_owners.owners.clear();
    g_owners.dir = dir;
    g_owners.stamp = now;
  }
  std::vector<std::string> to_run, to_wait;
  for (const auto& p : paths) {
    if (answer.count(p)) continue;
    if (auto it = g_owners.owners.find(p); it != g_owners.owners.end()) {
      answer[p] = it->second;
    } else if (!is_plain_path(p)) {
      answer[p] = std::nullopt;  // never asked about: no package answers for a pattern
    } else if (query == OwnerQuery::AskTheDatabase) {
      answer[p] = std::nullopt;
      (g_owners.in_flight.count(p) ? to_wait : to_run).push_back(p);
    }
  }
  if (to_run.empty() && to_wait.empty()) return answer;

  // The run goes without the lock, so readers of what is known never wait for it; a caller asking
  // about a path another caller's run is asking about waits for that run instead of starting one.
  for (const auto& p : to_run) g_owners.in_flight.insert(p);
  std::map<std::string, std::string> found;
  bool all_ran = true;
  if (!to_run.empty()) {
    lock.unlock();
    constexpr std::size_t kSlice = 512;
    for (std::size_t i = 0; i < to_run.size(); i += kSlice) {
      std::vector<std::string> argv = {"dpkg-query", "--search"};
      argv.insert(argv.end(), to_run.begin() + static_cast<std::ptrdiff_t>(i),
                  to_run.begin() + static_cast<std::ptrdiff_t>(std::min(to_run.size(), i + kSlice)));
      auto r = run_process(argv, parsed_output());
      // Status 1 only says that some paths belong to no package.
      if (!r || r.value().timed_out || (r.value().exit_code != 0 && r.value().exit_code != 1)) {
        all_ran = false;
        continue;
      }
      found.merge(detail::parse_dpkg_search(r.value().out));
    }
    const bool keep = all_ran && now.valid && take_stamp(dir) == now;
    lock.lock();
    for (const auto& p : to_run) {
      std::optional<std::string> owner;
      if (auto it = found.find(p); it != found.end()) owner = it->second;
      answer[p] = owner;
      if (keep && g_owners.dir == dir) g_owners.owners[p] = owner;
      g_owners.in_flight.erase(p);
    }
    g_owners.settled.notify_all();
  }
  for (const auto& p : to_wait) {
    g_owners.settled.wait_for(lock, std::chrono::seconds(15), [&] { return !g_owners.in_flight.count(p); });
    if (auto it = g_owners.owners.find(p); it != g_owners.owners.end()) answer[p] = it->second;
  }
  return answer;
}

}  // namespace velmo::cleanup
