#pragma once
// What the monitoring reads of the machine: processor ticks and model, memory, uptime, the process
// table, network counters, temperature sensors, power supplies and RAPL energy counters.
//
// Each reading is a pure parser of the kernel's text (`parse_*`, testable with captured text) and a
// thin reader over a root from Roots (`read_*`), so tests feed fixture trees. Readers never throw and
// never fail as a whole: what cannot be read is absent (nullopt, an empty list, or left out of a
// list). All readers block on file reads only (no tools, no sleeps): call them from worker threads,
// never the main thread. Nothing here keeps state except the two trackers, which belong to their
// caller's thread.

#include "platform/roots.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::readings {

// ---- Processor ----------------------------------------------------------------------------------

// One line of /proc/stat ("cpu" or "cpuN"), in clock ticks (USER_HZ). Guest time is inside user.
struct CpuTicks {
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  std::uint64_t busy() const { return user + nice + system + irq + softirq + steal; }
  std::uint64_t total() const { return busy() + idle + iowait; }
  bool operator==(const CpuTicks&) const = default;
};

// All CPUs together and each logical CPU ("cpu0", "cpu1", ...) in the kernel's order.
struct CpuTimes {
  CpuTicks all;
  std::vector<std::pair<std::string, CpuTicks>> per_cpu;
  bool operator==(const CpuTimes&) const = default;
};

// The "cpu" lines of /proc/stat; nullopt when the aggregate "cpu" line is missing or malformed.
std::optional<CpuTimes> parse_proc_stat(std::string_view text);
// {proc}/stat. nullopt when unreadable.
std::optional<CpuTimes> read_cpu_times(const Roots& roots);

// Busy share of the time between two readings of the same line, in percent (0 to 100). 0 when no
// tick passed or a counter went backwards (a CPU taken offline and back).
double usage_percent(const CpuTicks& before, const CpuTicks& after);

// The processor as /proc/cpuinfo describes it.
struct CpuInfo {
  std::vector<std::string> brands;  // "model name" of each logical CPU, in order; "" where absent
  unsigned logical = 0;             // number of "processor" entries
  unsigned physical_cores = 0;      // distinct (physical id, core id) pairs; 0 when unknown
  bool operator==(const CpuInfo&) const = default;
};

// Parses /proc/cpuinfo text. The brand is taken unchanged after "model name\t: " (no trimming
// inside, the line end removed), as the power table matches it byte for byte.
CpuInfo parse_cpuinfo(std::string_view text);
// {proc}/cpuinfo; when it gives no core ids, the physical cores are counted from
// {sys}/devices/system/cpu/cpuN/topology (package id, core id). Empty CpuInfo when unreadable.
CpuInfo read_cpu_info(const Roots& roots);

// ---- Memory and uptime --------------------------------------------------------------------------

// /proc/meminfo in bytes. `available` is MemAvailable, or MemFree + Buffers + Cached on kernels
// without it.
struct Memory {
  std::uint64_t total = 0, available = 0, free = 0, swap_total = 0, swap_free = 0;
  bool operator==(const Memory&) const = default;
};
// nullopt when MemTotal is missing.
std::optional<Memory> parse_meminfo(std::string_view text);
std::optional<Memory> read_memory(const Roots& roots);

// Seconds since boot, the first number of /proc/uptime; nullopt when missing or not a number.
std::optional<double> parse_uptime(std::string_view text);
std::optional<double> read_uptime(const Roots& roots);

// ---- Processes ----------------------------------------------------------------------------------

// The fields of /proc/PID/stat that the program uses, raw.
struct StatFields {
  std::string comm;  // between the first "(" and the last ")", bytes as the kernel gives them
  char state = '?';  // the state letter ("R", "S", "D", "Z", "I", ...), as given
  std::uint32_t ppid = 0;
  std::uint64_t utime = 0, stime = 0;  // clock ticks
  std::uint32_t num_threads = 0;
  std::uint64_t start_ticks = 0;  // clock ticks after boot
  std::uint64_t rss_pages = 0;    // resident pages
  bool operator==(const StatFields&) const = default;
};
// nullopt when there is no "(...)" or fewer fields than rss follow it, or a number does not parse.
std::optional<StatFields> parse_pid_stat(std::string_view text);

// Only the CPU times and start of a stat line (utime + stime and start, in clock ticks), by a single
// scan: the history reads every process's stat every 5 s. Same acceptance as parse_pid_stat.
struct StatTimes {
  std::uint64_t cpu_ticks = 0;
  std::uint64_t start_ticks = 0;
  std::uint32_t num_threads = 0;
  bool operator==(const StatTimes&) const = default;
};
std::optional<StatTimes> parse_stat_times(std::string_view text);

// The real user id from /proc/PID/status ("Uid:" line, first number).
std::optional<std::uint32_t> parse_status_uid(std::string_view text);

// Bytes the process caused to be read from and written to storage (/proc/PID/io).
struct IoBytes {
  std::uint64_t read = 0, written = 0;
  bool operator==(const IoBytes&) const = default;
};
std::optional<IoBytes> parse_pid_io(std::string_view text);

// A process's own resident memory from /proc/PID/statm, in pages: resident less shared, the pages
// backed by files (program and library code, mapped files: the page cache, shared by every process
// that maps them) and shared memory. nullopt when malformed.
std::optional<std::uint64_t> parse_statm_own_pages(std::string_view text);

// One process (or, when asked for, one thread) of the table.
struct ProcessEntry {
  std::uint32_t pid = 0;   // the process id; for a thread entry, the thread id
  std::uint32_t tgid = 0;  // the owning process's id (== pid for a process entry)
  std::string name;        // comm, raw bytes (make valid UTF-8 before JSON)
  char state = '?';
  std::uint32_t ppid = 0;
  double cpu_seconds = 0;              // user + system time consumed, all its threads included
  double start_seconds = 0;            // seconds after boot at which it started
  std::uint64_t rss_bytes = 0;         // resident memory (its own only, when the query asks so)
  std::optional<std::uint32_t> uid;    // real user id; absent when status could not be read
  std::string exe;                     // target of the exe link; "" for kernel threads or no access
  std::optional<IoBytes> io;           // absent when /proc/PID/io cannot be read (another user's)
  bool operator==(const ProcessEntry&) const = default;
};

struct ProcessQuery {
  bool details = true;   // uid, exe and io; off reads only each stat file (the cheapest table)
  // With details on, each of the three can still be left out, so a list reads only what it shows.
  bool uid = true, exe = true, io = true;
  // Besides each process, every thread whose id differs from its process's id as an entry of its
  // own (from task/TID): its own name, state, CPU time and io, its process's memory, uid and exe.
  // The process's entry keeps the figures of the whole process.
  bool threads = false;
  // rss_bytes is the process's own resident memory (parse_statm_own_pages) rather than all of it, so
  // that the memory of many processes adds up to no more than the memory in use: a library's pages
  // are resident once however many processes map it. Kept as the stat file gives it where statm
  // cannot be read.
  bool own_memory = false;
};

// The process table under {proc}, sorted by pid, each process's threads right after it by thread
// id. A pid folder whose stat cannot be read or parsed (the process ended between the listing and
// the reading) is left out, and so is a thread whose stat cannot; nothing else drops an entry.
std::vector<ProcessEntry> read_processes(const Roots& roots, const ProcessQuery& query = {});

// The CPU times of one process: the cheapest reading of the table (its stat file only).
struct ProcessTimes {
  std::uint32_t pid = 0;
  double start_seconds = 0;  // seconds after boot at which it started
  double cpu_seconds = 0;    // user + system time consumed, all its threads included
  bool operator==(const ProcessTimes&) const = default;
};
// What the times table keeps between readings, so a reading every few seconds costs little per
// process: its stat and schedstat files stay open (one read each instead of a path lookup, an open,
// a read and a close), and a single-threaded process whose run time in schedstat has not moved
// keeps its previous times without its stat being read (its one thread ran for no time, so its
// CPU time cannot have changed). Keeps at most a quarter of the process's file limit (and at most
// 4096) open; processes beyond that are opened at each reading. Belongs to one caller's thread;
// closes its files when destroyed.
class StatFiles {
 public:
  StatFiles();
  ~StatFiles();
  StatFiles(const StatFiles&) = delete;
  StatFiles& operator=(const StatFiles&) = delete;
  // Files held open now.
  std::size_t open_count() const;
  // Stat files read by the latest reading (tests, benchmarks).
  std::size_t stat_reads() const { return stat_reads_; }

  struct Held {
    std::uint32_t pid = 0;
    int stat_fd = -1;
    int sched_fd = -1;                 // -1 when the kernel has no schedstat or it could not be read
    std::uint64_t run_ns = 0;          // schedstat's run time at the latest stat reading
    std::uint32_t threads = 0;         // num_threads at the latest stat reading
    ProcessTimes times;                // as read then
  };

 private:
  friend std::vector<ProcessTimes> read_process_times(const Roots& roots, StatFiles* files);
  void close_all();
  std::string proc_root_;    // the root the files were opened under
  std::vector<Held> held_;   // sorted by pid
  std::size_t limit_ = 0;    // files, not processes
  std::size_t stat_reads_ = 0;
};

// Every process's times under {proc}, sorted by pid; one read per process (with `files`, which
// keeps them open between calls) and no allocation per process. A process whose stat cannot be
// read or parsed is left out.
std::vector<ProcessTimes> read_process_times(const Roots& roots, StatFiles* files = nullptr);

// Two readings of the process table, `between` run between them (the live list's half second):
// each process's stat and io at both, and its own resident memory (as ProcessQuery::own_memory) at
// the second only; no owner, program or threads. The first reading keeps each process's stat and io
// files open for the second, which then costs a read per file rather than a lookup, an open and a
// close (within the same budget of files as StatFiles; processes beyond it are opened again). A
// process that ended in between is not in `after`, and one that started is only there.
struct ProcessPair {
  std::vector<ProcessEntry> before, after;  // each sorted by pid
};
ProcessPair read_processes_twice(const Roots& roots, const std::function<void()>& between);

// Fills in the owner (`uid`) and the program (`exe`) of entries read without them, from their
// process's folder (a thread's from its process's), so a list that keeps few of many entries reads
// these only for the kept ones. An entry whose process has ended keeps them absent ("" for exe).
void read_details(const Roots& roots, std::vector<ProcessEntry*>& entries, bool uid, bool exe);

// Per-process CPU use between two tables, in percent of one logical CPU (may exceed 100), with the
// CPU-seconds consumed in between. Belongs to one caller's thread.
class ProcessCpuTracker {
 public:
  struct Usage {
    std::uint32_t pid = 0;
    double cpu_seconds_delta = 0;  // CPU-seconds consumed since the previous refresh
    double usage_percent = 0;      // delta / interval * 100
  };
  // Compares `table` (read at `uptime_seconds`, in any order) with the previous refresh. The first
  // refresh answers 0 for everyone. A process first seen now counts all its CPU time when it
  // started after the previous refresh, else 0 (no baseline). A pid reused by a new process
  // (another start time) counts as new. A counter that went backwards counts 0. Entries in the
  // table's order.
  std::vector<Usage> refresh(const std::vector<ProcessTimes>& table, double uptime_seconds);
  std::vector<Usage> refresh(const std::vector<ProcessEntry>& table, double uptime_seconds);

 private:
  std::vector<ProcessTimes> previous_;  // sorted by id
  std::optional<double> previous_uptime_;
};

// ---- Network ------------------------------------------------------------------------------------

// The running byte counters of one interface.
struct NetCounters {
  std::string name;
  std::uint64_t rx_bytes = 0, tx_bytes = 0;
  bool physical = false;  // has {sys}/class/net/NAME/device (a real adapter, not lo, veth, bridge)
  bool operator==(const NetCounters&) const = default;
};
// /proc/net/dev: every interface in the file's order (`physical` false). Malformed lines skipped.
std::vector<NetCounters> parse_net_dev(std::string_view text);
// {proc}/net/dev with `physical` from {sys}. Empty when unreadable.
std::vector<NetCounters> read_network(const Roots& roots);

// Bytes each interface moved since the previous refresh. An interface first seen gives its
// counters as a baseline and moves 0; a counter that went down (a reset, a re-created interface)
// moves 0 and becomes the new baseline; an interface that is gone is forgotten. Belongs to one
// caller's thread.
class NetworkTracker {
 public:
  struct Delta {
    std::string name;
    std::uint64_t rx = 0, tx = 0;
    bool physical = false;
  };
  std::vector<Delta> refresh(const std::vector<NetCounters>& now);

 private:
  std::map<std::string, NetCounters, std::less<>> previous_;
};

// ---- Sensors ------------------------------------------------------------------------------------

// One temperature input of a hwmon chip, in degrees Celsius.
struct Temperature {
  std::string chip;                 // the chip's "name" file ("coretemp", "nvme", "acpitz"); "" if none
  std::string label;                // tempN_label; "" when the chip gives none
  unsigned index = 0;               // the N of tempN_*
  std::optional<double> input_c;    // tempN_input; absent when missing or unreadable
  std::optional<double> max_c;      // tempN_max
  std::optional<double> critical_c; // tempN_crit
  std::optional<double> highest_c;  // tempN_highest: the highest the chip has recorded, where it keeps one
  bool operator==(const Temperature&) const = default;
};
// Every {sys}/class/hwmon/hwmonN in name order and, in each, every N that has a tempN_input or a
// tempN_label file, by N. A chip without temperature files gives nothing.
std::vector<Temperature> read_temperatures(const Roots& roots);

// One entry of {sys}/class/power_supply, its attributes as the kernel gives them (µWh, µAh, µV,
// µA, µW); absent where the file is missing or not a number.
struct PowerSupply {
  std::string name;    // folder name ("BAT0", "AC", "hidpp_battery_0")
  std::string type;    // "Battery", "Mains", "USB", ...
  std::string scope;   // "System", "Device" or "" when absent
  std::string status;  // "Charging", "Discharging", "Full", "Not charging", "Unknown" or ""
  std::optional<std::int64_t> online, capacity, cycle_count;
  std::optional<std::int64_t> energy_now, energy_full, energy_full_design;
  std::optional<std::int64_t> charge_now, charge_full, charge_full_design;
  std::optional<std::int64_t> voltage_now, current_now, power_now;
  bool operator==(const PowerSupply&) const = default;
};
// Every entry in name order.
std::vector<PowerSupply> read_power_supplies(const Roots& roots);

// ---- Disks --------------------------------------------------------------------------------------

// One mounted local file system.
struct Disk {
  std::string device;       // the mount source, "/dev/nvme0n1p2"
  std::string mount_point;  // octal escapes of the mount table decoded; raw bytes
  std::string fs_type;
  std::uint64_t total = 0;      // bytes
  std::uint64_t available = 0;  // bytes an unprivileged user may still write
  bool operator==(const Disk&) const = default;
};

// The local block-device file systems of a mount table ({proc}/mounts text), each device once:
// sources under /dev/ only, so no network share, pseudo file system or overlay; no FUSE mount and no
// squashfs image. The file system mounted at "/" comes first, the rest in mount order; a device
// mounted twice is listed at its first mount point ("/" when it is the root device). Sizes are 0.
std::vector<Disk> parse_mounts(std::string_view text);
// parse_mounts of {proc}/mounts with the sizes from statvfs; a mount point that cannot be measured
// is left out. Never touches a network mount, so it never hangs on one.
std::vector<Disk> read_disks(const Roots& roots);

// ---- RAPL ---------------------------------------------------------------------------------------

// The RAPL package zone the GPU reading looks in, relative to the sys root.
inline constexpr std::string_view kRaplPackage = "class/powercap/intel-rapl/intel-rapl:0";

// One sub-zone of a RAPL zone.
struct RaplZone {
  std::string dir;   // the entry's folder name ("intel-rapl:0:1")
  std::string name;  // its "name" file, trimmed, as given ("uncore", "core", "dram")
};
// The folders (links followed) inside {sys}/`package` that have a readable "name", in listing
// order. Empty when the package cannot be listed (no RAPL, or no access).
std::vector<RaplZone> read_rapl_zones(const Roots& roots, std::string_view package = kRaplPackage);

// A zone's energy counter in µJ; nullopt when missing, unreadable (root only since Linux 5.10) or
// not an unsigned decimal (an optional leading "+" allowed).
std::optional<std::uint64_t> read_rapl_energy_uj(const Roots& roots, std::string_view package, std::string_view dir);

// ---- Machine constants --------------------------------------------------------------------------

// Kernel clock ticks per second (USER_HZ) and the page size, read once.
long clock_ticks_per_second();
long page_size();

namespace detail {
// Reads the table as read_processes does, calling `after_listing` between listing the pid folders
// and reading them (tests make a process vanish there).
std::vector<ProcessEntry> read_processes(const Roots& roots, const ProcessQuery& query,
                                         const std::function<void()>& after_listing);
// The unsigned decimal of RAPL counters and similar attribute files; pure.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
}  // namespace detail

}  // namespace velmo::readings
