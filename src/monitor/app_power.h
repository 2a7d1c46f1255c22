#pragma once
// Per-application power: each running process is given to at most one installed application
// (snap folder, AppImage file or its runtime's mount, flatpak id in the cgroup, owning Debian
// package), and the CPU power now is shared out among the processes by their CPU use.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmo::app_power {

// What the attribution reads of one application.
struct AppTarget {
  std::string name;
  std::string install_location;
};

// One running process, measured over the sampling interval.
struct ProcessSample {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::optional<std::string> exe;  // the executable link's text; nothing when unreadable
  double cpu_percent = 0;          // of one logical CPU; above 100 for a process on several
};

// What the attribution gives one application. An unset member leaves the record's field as built.
struct AppPower {
  std::optional<std::uint32_t> running_pid_count;
  std::optional<double> current_mw;
  double window_size_seconds = 0;
  std::optional<double> window_cpu_seconds;
  std::optional<double> window_avg_mw;
};

struct Inputs {
  float cpu_watts = 0;        // CPU power now
  unsigned logical_cpus = 1;  // per-CPU shares are divided by this, so no part exceeds the whole
  double window_seconds = 0;  // seconds the CPU history covers (0 to 60)
  std::unordered_map<std::uint32_t, double> window_cpu;  // pid -> CPU seconds within the window
};

// "/proc/{pid}/cgroup" text of a process, or nothing.
using CgroupReader = std::function<std::optional<std::string>(std::uint32_t pid)>;
// The owning Debian package of each path (lower-cased), nothing where none; one call per batch.
using OwnerLookup =
    std::function<std::map<std::string, std::optional<std::string>>(const std::vector<std::string>& paths)>;

// The figures of every application, in list order; nothing when the CPU power is not above 0 (then
// no field changes). Pure apart from the two readers it is given; the owner lookup is called at
// most once, with every path that reaches the Debian test (executables under /usr, /bin, /sbin,
// /lib* and /opt, where packages put programs).
std::optional<std::vector<AppPower>> attribute(const std::vector<AppTarget>& apps,
                                               const std::vector<ProcessSample>& processes, const Inputs& inputs,
                                               const CgroupReader& cgroup, const OwnerLookup& owners);

// The paths under which a package may list an executable: the link text without " (deleted)",
// then its merged-/usr alias (/usr/bin and /bin, /usr/sbin and /sbin, /usr/lib and /lib).
std::vector<std::string> package_paths(const std::string& exe);

// Where the machine's figures come from; tests replace each.
struct Sources {
  std::filesystem::path proc = "/proc";
  std::function<float()> cpu_watts;                // the CPU power sampler's reading
  std::function<unsigned()> logical_cpus;          // online logical CPUs
  std::function<std::pair<double, std::unordered_map<std::uint32_t, double>>()> history;  // W and window
  std::function<bool(std::chrono::milliseconds)> sleep;  // the measuring interval
  OwnerLookup owners;
  // Answers from what is known without asking anyone; a path not known yet has no entry. When set,
  // only the first snapshot's executables not known yet are looked up, and that look-up is not
  // waited for: what it has not answered by the end of the second is left unattributed this time
  // and known the next.
  OwnerLookup known_owners;
};

// One measuring of the running processes over one second. `begin` takes the first snapshot, reads
// the executables and starts the package look-up of those running then; the caller may do other
// work while the second runs; `finish` indexes the list, waits for the rest of the second, takes
// the second snapshot and attributes. A process keeps the executable read in `begin` while its
// number names the same process (same start); on the machine's own /proc, one that no application
// of the list can be given is not read again while it runs. Processes that started within the
// second (a number taken over included) have no measured CPU use; their executables are looked up
// from the next measuring on, so no look-up runs after the wait. Blocking: off the main thread only.
class Measurement {
 public:
  // Nothing when the CPU power is not above 0: then no process is read and nothing waits.
  static std::optional<Measurement> begin(Sources sources);
  // `apps` is let go before the wait ends: only what is built from it is kept.
  std::optional<std::vector<AppPower>> finish(std::vector<AppTarget> apps);

  Measurement(Measurement&&) noexcept;
  Measurement& operator=(Measurement&&) noexcept;
  ~Measurement();

 private:
  struct State;
  explicit Measurement(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// begin and finish at once.
std::optional<std::vector<AppPower>> measure(const std::vector<AppTarget>& apps, const Sources& sources);

namespace detail {
// CPU ticks (user + system), parent and start of a "/proc/{pid}/stat" text.
struct StatFields {
  std::uint32_t ppid = 0;
  std::uint64_t ticks = 0;
  std::uint64_t start = 0;  // clock ticks after boot; 0 when the text stops before it
};
std::optional<StatFields> parse_stat(std::string_view text);

// The matching keys of a list of applications, built once per list (attribute builds them on every
// call): the Debian names, snap folders, flatpak ids and AppImage paths.
struct AppIndex;
std::shared_ptr<const AppIndex> index_apps(const std::vector<AppTarget>& apps);
// False only for an executable link (or none) that no test of attribute() can give to an
// application of the indexed list.
bool may_match(const AppIndex& index, const std::optional<std::string>& exe_link);
// attribute() over a list indexed beforehand.
std::optional<std::vector<AppPower>> attribute(const AppIndex& index, const std::vector<ProcessSample>& processes,
                                               const Inputs& inputs, const CgroupReader& cgroup,
                                               const OwnerLookup& owners);
}  // namespace detail

}  // namespace velmo::app_power
