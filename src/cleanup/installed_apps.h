#pragma once
// Installed applications from four sources, in this order: Debian packages, snaps, flatpak
// applications and AppImage files, each with its size, install date, location, removal text, kind
// and running-process count. Everything here blocks (tool runs, folder reads): call it off the main
// thread.

#include "platform/json.h"
#include "platform/roots.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmo::cleanup {

// One installed application. JSON keys are the field names, in this order; a non-finite double is
// written as null.
struct InstalledApp {
  std::string name;
  std::string version;
  std::string publisher;
  std::string install_date;  // local "%Y-%m-%d", or empty
  std::uint64_t size_kb = 0;
  std::string install_location;
  std::string uninstall_string;
  std::optional<double> current_mw;  // milliwatts now; filled by the power attribution
  std::uint32_t running_pid_count = 0;
  bool is_msix_uninstall = false;
  std::string app_kind;  // "user_app", "system_app" or "runtime"
  std::optional<double> window_avg_mw;
  double window_cpu_seconds = 0;
  double window_size_seconds = 0;
};

Json to_json(const InstalledApp& app);

// Where the sources look. On the machine every root is the real one; tests point them at fixtures.
struct SoftwareEnv {
  std::optional<std::filesystem::path> home;  // the AppImage folders under it
  std::filesystem::path proc = "/proc";
  std::filesystem::path var = "/var";  // the package database is "lib/dpkg" below it
  // Prefixed to "/snap", "/opt" and "/usr/local/bin" for reading only: the texts of the records keep
  // the real paths.
  std::filesystem::path system_root;

  static SoftwareEnv from(const Roots& roots);
  std::filesystem::path dpkg_dir() const;
  // The folders searched for AppImage files, in search order.
  std::vector<std::filesystem::path> appimage_folders() const;
};

// Lower-cased process name ("/proc/N/comm") -> number of running processes bearing it.
using ProcessCensus = std::unordered_map<std::string, std::uint32_t>;
ProcessCensus enumerate_linux_proc_names(const std::filesystem::path& proc);

std::vector<InstalledApp> discover_dpkg_apps(const ProcessCensus& census, const SoftwareEnv& env);
std::vector<InstalledApp> discover_snap_apps(const ProcessCensus& census, const SoftwareEnv& env);
std::vector<InstalledApp> discover_flatpak_apps(const ProcessCensus& census);
std::vector<InstalledApp> discover_appimage_apps(const ProcessCensus& census, const SoftwareEnv& env);

// The local date of the path's modification time (links followed), or "" when it cannot be read.
std::string linux_install_date_from_mtime(const std::filesystem::path& path);

// Fills the power fields of the whole list in place.
using EnergyFinish = std::function<void(std::vector<InstalledApp>&)>;
// The power attribution (the monitoring side provides it): called before the sources are read, it
// may start measuring and returns what completes the list once it is built (empty: nothing to do).
using EnergyAttacher = std::function<EnergyFinish()>;

// The reply of get_installed_apps: all four sources, power attached, largest size first (stable).
std::vector<InstalledApp> get_installed_apps(const SoftwareEnv& env, const EnergyAttacher& attach);

// The list as the reply's compact JSON text, written directly (the list can hold thousands).
std::string installed_apps_json(const std::vector<InstalledApp>& apps);

// The reply of get_installed_apps as its JSON text: the bytes installed_apps_json gives for the list
// get_installed_apps returns, with the fields of the package records that no call changes written
// once per package listing instead of on every call.
std::string installed_apps_text(const SoftwareEnv& env, const EnergyAttacher& attach);

// Whether a package look-up may ask the database about paths not known yet, or answers from what
// is known alone (never waiting).
enum class OwnerQuery { AskTheDatabase, KnownOnly };

// The Debian packages owning each of `paths` (absolute executable paths), nothing where no
// installed package does. With KnownOnly a path whose owner is not known yet has no entry. One batched
// `dpkg-query --search` for the paths not yet known; answers are kept until the package database
// changes, and a path another call is already asking about waits for that call's run. Any thread.
std::map<std::string, std::optional<std::string>> dpkg_owners(const std::vector<std::string>& paths,
                                                              const SoftwareEnv& env,
                                                              OwnerQuery query = OwnerQuery::AskTheDatabase);

namespace detail {

// One package of the listing before the per-call census: the record, its architecture and the
// name its file list goes by ("libc6:amd64" for a package installed for several architectures).
struct DpkgRow {
  InstalledApp app;
  std::string arch;
  std::string binary_name;
};

// Whether `program` is an executable file in a folder of PATH. Any thread.
bool on_path(std::string_view program);

// Appends one record as compact JSON, keys in record order.
void append_json(std::string& out, const InstalledApp& app);

// The `-f` format of the package listing.
extern const char* const kDpkgFormat;

// Rows of `dpkg-query -W` output in kDpkgFormat; only installed ("ii") packages. Dates are left empty.
std::vector<DpkgRow> parse_dpkg_listing(std::string_view output);
// The row of one line of that output (without its line end), or nothing.
std::optional<DpkgRow> parse_dpkg_line(std::string_view line);
std::string dpkg_kind(std::string_view essential, std::string_view section);
std::optional<std::uint64_t> parse_installed_size(std::string_view field);

std::vector<InstalledApp> parse_snap_list(std::string_view output);
std::vector<InstalledApp> parse_flatpak_list(std::string_view output);
std::uint64_t flatpak_size_kb(std::string_view field);

// path -> first owning package of `dpkg-query --search` output (lower-cased, architecture dropped).
std::map<std::string, std::string> parse_dpkg_search(std::string_view output);

// The AppImage record of one file name in `folder` (nothing when the name does not qualify).
std::optional<InstalledApp> appimage_record(const std::filesystem::path& folder, std::string_view file_name);
std::string appimage_name(std::string_view file_name);

// Forgets every kept package answer (tests and benchmarks).
void reset_dpkg_index();

}  // namespace detail

}  // namespace velmo::cleanup
