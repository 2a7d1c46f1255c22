/*
 * Reads processor, memory, process, network, sensor, disk and energy figures from the proc and sys
 * trees under the given roots and turns them into plain structs. Parsers work on text alone, and
 * the readers fetch a file and hand its text to them. Missing or malformed input ends as nullopt,
 * an empty list or an unset field. Rates need two readings: the trackers keep the previous table
 * and return differences, so their first refresh yields zeros. StatFiles carries open descriptors
 * from one process reading to the next and belongs to one proc root at a time.
 */
#include "monitor/system_readings.h"

#include "platform/sysread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace velmo::readings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

// The result is a view into s and must not outlive the text behind it.
std::string_view trim(std::string_view s) {
  auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

// Calls `fn(line)` for every line of `text`, without its line end.
template <class Fn>
void each_line(std::string_view text, Fn&& fn) {
  // A line end at the very end of the text adds no empty line, while blank lines in between are
  // passed on: "a\n\nb\n" calls fn with "a", "" and "b". A return inside fn ends that line, not
  // the walk.
  while (!text.empty()) {
    auto nl = text.find('\n');
    fn(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Splits off the next blank-separated word of `s`.
std::string_view next_word(std::string_view& s) {
  // Moves s past the word it returns, so repeated calls walk through the fields. An empty result
  // means that no word is left, which callers use as their end test.
  auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) {
    s = {};
    return {};
  }
  s.remove_prefix(b);
  auto e = s.find_first_of(kBlanks);
  auto word = s.substr(0, e);
  s.remove_prefix(e == std::string_view::npos ? s.size() : e);
  return word;
}

// The whole word has to be the number: "12kB", "+5", an empty word and a value too large for T
// give nullopt, and so does "-1" for an unsigned T. Callers also use this as a filter for numeric
// names.
template <class T>
std::optional<T> number(std::string_view word) {
  T v{};
  if (word.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return v;
}

// A single path component taken from a kernel file or listing: never a way out of its folder.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// stat follows links, which matters because entries of the sysfs class folders are usually links
// to device folders.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Fields that an older kernel does not print stay 0, while one unreadable word discards the whole
// line. Reading stops after eight fields: the guest times that follow are already contained in
// user and nice and would count twice.
std::optional<CpuTicks> parse_cpu_fields(std::string_view rest) {
  std::uint64_t f[8] = {};
  int n = 0;
  for (; n < 8; ++n) {
    auto w = next_word(rest);
    if (w.empty()) break;
    auto v = number<std::uint64_t>(w);
    if (!v) return std::nullopt;
    f[n] = *v;
  }
  if (n < 4) return std::nullopt;  // user, nice, system, idle are there since the first kernels
  return CpuTicks{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

std::optional<std::int64_t> read_attr(const fs::path& dir, const char* name) { return sysread::read_int(dir / name); }

// A missing file and an empty one both give an empty string here, unlike read_attr, which keeps a
// missing number apart from 0.
std::string read_word(const fs::path& dir, const char* name) { return sysread::read_line(dir / name).value_or(""); }

}  // namespace

// ---- Processor ----------------------------------------------------------------------------------

std::optional<CpuTimes> parse_proc_stat(std::string_view text) {
  CpuTimes out;
  bool have_all = false;
  each_line(text, [&](std::string_view line) {
    if (!line.starts_with("cpu")) return;
    std::string_view rest = line;
    auto label = next_word(rest);
    auto ticks = parse_cpu_fields(rest);
    if (!ticks) return;
    // The bare "cpu" label is the sum over all processors, "cpu0" and so on are single ones. The
    // label is stored along with the ticks because processors that are offline have no line, so a
    // position in per_cpu is not a processor number.
    if (label == "cpu") {
      out.all = *ticks;
      have_all = true;
    } else if (label.size() > 3 && number<unsigned>(label.substr(3))) {
      out.per_cpu.emplace_back(std::string(label), *ticks);
    }
  });
  // Single processors without the summary line are not enough for a result.
  if (!have_all) return std::nullopt;
  return out;
}

std::optional<CpuTimes> read_cpu_times(const Roots& roots) {
  auto text = sysread::read_text(roots.proc / "stat");
  if (!text) return std::nullopt;
  return parse_proc_stat(*text);
}

// Share of busy ticks among all ticks between two readings. Busy going from 300 to 350 while the
// total goes from 1000 to 1200 gives 50 / 200, so 25 percent.
double usage_percent(const CpuTicks& before, const CpuTicks& after) {
  // Tick counts are unsigned, so a counter that stood still or went back has to be caught before
  // the subtraction, which would divide by zero or wrap to a huge number.
  if (after.total() <= before.total() || after.busy() < before.busy()) return 0;
  const double busy = static_cast<double>(after.busy() - before.busy());
  const double total = static_cast<double>(after.total() - before.total());
  return std::clamp(busy / total * 100.0, 0.0, 100.0);
}

CpuInfo parse_cpuinfo(std::string_view text) {
  CpuInfo info;
  // Pairs of package and core id. Hardware threads of one core repeat the same pair and count
  // once, while two packages may both have a core 0 and count twice.
  std::set<std::pair<std::string, std::string>> cores;
  std::string physical_id;
  bool in_entry = false;
  each_line(text, [&](std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    auto key = trim(line.substr(0, colon));
    auto value = line.substr(colon + 1);
    // One blank after the colon belongs to the file's layout; further blanks stay part of the
    // brand text.
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (key == "processor") {
      ++info.logical;
      // An empty brand is added at once, so brands has one element per logical processor even when
      // no model name follows.
      info.brands.emplace_back();
      // Without this an entry that has no package id would inherit the one of the processor before
      // it.
      physical_id.clear();
      in_entry = true;
    } else if (!in_entry) {
      // Lines ahead of the first "processor" line have no entry to belong to, and brands.back()
      // below would be called on an empty vector.
      return;
    } else if (key == "model name") {
      info.brands.back() = std::string(value);
    } else if (key == "physical id") {
      physical_id = std::string(trim(value));
    } else if (key == "core id") {
      // Uses the package id seen so far in this entry, so it relies on "physical id" standing
      // before "core id", as x86 kernels print them.
      cores.emplace(physical_id, std::string(trim(value)));
    }
  });
  info.physical_cores = static_cast<unsigned>(cores.size());
  return info;
}

CpuInfo read_cpu_info(const Roots& roots) {
  CpuInfo info;
  if (auto text = sysread::read_text(roots.proc / "cpuinfo", 4 * 1024 * 1024)) info = parse_cpuinfo(*text);
  // Also reached when cpuinfo could not be read at all; logical and brands then stay at their
  // defaults while the core count may still be found.
  if (info.physical_cores == 0) {
    // Kernels of some architectures print no core ids; the topology folders still tell.
    std::set<std::pair<std::int64_t, std::int64_t>> cores;
    const fs::path cpus = roots.sys / "devices/system/cpu";
    for (const auto& name : sysread::list_dir(cpus)) {
      // The same folder holds entries such as "cpufreq" and "cpuidle"; the number check leaves
      // just "cpu0", "cpu1" and the like.
      if (name.size() <= 3 || !name.starts_with("cpu") || !number<unsigned>(std::string_view(name).substr(3))) continue;
      const fs::path topo = cpus / name / "topology";
      auto package = sysread::read_int(topo / "physical_package_id");
      auto core = sysread::read_int(topo / "core_id");
      if (package && core) cores.emplace(*package, *core);
    }
    info.physical_cores = static_cast<unsigned>(cores.size());
  }
  return info;
}

// ---- Memory and uptime --------------------------------------------------------------------------

std::optional<Memory> parse_meminfo(std::string_view text) {
  // Optionals keep a missing line apart from a value of 0, which decides below whether available
  // memory is taken or estimated.
  std::optional<std::uint64_t> total, available, free, buffers, cached, swap_total, swap_free;
  each_line(text, [&](std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    auto key = line.substr(0, colon);
    std::string_view rest = line.substr(colon + 1);
    auto v = number<std::uint64_t>(next_word(rest));
    if (!v) return;
    std::uint64_t bytes = *v;
    // The unit is the second word: "16384 kB" becomes 16777216 bytes, and a number without this
    // unit is taken as it stands.
    if (next_word(rest) == "kB") bytes *= 1024;
    if (key == "MemTotal") total = bytes;
    else if (key == "MemAvailable") available = bytes;
    else if (key == "MemFree") free = bytes;
    else if (key == "Buffers") buffers = bytes;
    else if (key == "Cached") cached = bytes;
    else if (key == "SwapTotal") swap_total = bytes;
    else if (key == "SwapFree") swap_free = bytes;
  });
  if (!total) return std::nullopt;
  Memory m;
  m.total = *total;
  m.free = free.value_or(0);
  // Older kernels print no MemAvailable; free memory plus buffers and page cache stands in for it.
  // This needs m.free to be set first.
  m.available = available ? *available : m.free + buffers.value_or(0) + cached.value_or(0);
  // Keeps available at or below total, so that total minus available cannot wrap around. The swap
  // figures get the same bound below.
  m.available = std::min(m.available, m.total);
  m.swap_total = swap_total.value_or(0);
  m.swap_free = std::min(swap_free.value_or(0), m.swap_total);
  return m;
}

std::optional<Memory> read_memory(const Roots& roots) {
  auto text = sysread::read_text(roots.proc / "meminfo");
  if (!text) return std::nullopt;
  return parse_meminfo(*text);
}

std::optional<double> parse_uptime(std::string_view text) {
  auto v = number<double>(next_word(text));
  if (!v || !(*v >= 0) || *v > 1e12) return std::nullopt;  // also refuses NaN and inf
  return v;
}

std::optional<double> read_uptime(const Roots& roots) {
  auto text = sysread::read_text(roots.proc / "uptime", 4096);
  if (!text) return std::nullopt;
  return parse_uptime(*text);
}

// ---- Processes ----------------------------------------------------------------------------------

std::optional<StatFields> parse_pid_stat(std::string_view text) {
  // The name may hold blanks and parentheses of its own; only the last ")" closes it.
  auto open = text.find('(');
  auto close = text.rfind(')');
  // For "7 (a) b) S 1" the first "(" and the last ")" enclose "a) b", and the fields start at "S".
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  StatFields f;
  f.comm = std::string(text.substr(open + 1, close - open - 1));
  std::string_view rest = text.substr(close + 1);
  // Fields after the name, numbered as in proc(5): 3 state, 4 ppid, ... 14 utime, 15 stime,
  // 20 num_threads, 22 starttime, 24 rss.
  auto state = next_word(rest);
  if (state.size() != 1) return std::nullopt;
  f.state = state[0];
  // The walk must reach field 24, so a line cut short is refused as a whole. Fields without a case
  // are skipped unparsed, because some of them can be negative or are of no use here.
  for (int field = 4; field <= 24; ++field) {
    auto w = next_word(rest);
    if (w.empty()) return std::nullopt;
    switch (field) {
      case 4: {
        auto v = number<std::uint32_t>(w);
        if (!v) return std::nullopt;
        f.ppid = *v;
        break;
      }
      case 14:
      case 15: {
        auto v = number<std::uint64_t>(w);
        if (!v) return std::nullopt;
        (field == 14 ? f.utime : f.stime) = *v;
        break;
      }
      case 20: {
        auto v = number<std::uint32_t>(w);
        if (!v) return std::nullopt;
        f.num_threads = *v;
        break;
      }
      case 22: {
        auto v = number<std::uint64_t>(w);
        if (!v) return std::nullopt;
        f.start_ticks = *v;
        break;
      }
      case 24: {
        // Signed in the kernel's format; a negative count never describes resident memory.
        auto v = number<std::int64_t>(w);
        if (!v) return std::nullopt;
        f.rss_pages = *v > 0 ? static_cast<std::uint64_t>(*v) : 0;
        break;
      }
      default:
        break;
    }
  }
  return f;
}

// Walks the same line as parse_pid_stat but by raw pointers and without copying the name, which
// keeps the frequent times-only reading cheap. The two must agree on which lines they accept as
// complete.
std::optional<StatTimes> parse_stat_times(std::string_view text) {
  auto close = text.rfind(')');
  // With no "(" at all find gives npos, which is greater than any position, so this one comparison
  // refuses both a missing and a misplaced bracket.
  if (close == std::string_view::npos || text.find('(') > close) return std::nullopt;
  // Fields after the name, numbered as in proc(5): 3 state ... 14 utime, 15 stime, 22 starttime,
  // 24 rss (which must be there, as parse_pid_stat requires).
  const char* p = text.data() + close + 1;
  const char* const end = text.data() + text.size();
  std::uint64_t utime = 0, stime = 0, start = 0, threads = 0;
  for (int field = 3; field <= 24; ++field) {
    while (p < end && (*p == ' ' || *p == '\n')) ++p;
    const char* word = p;
    while (p < end && *p != ' ' && *p != '\n') ++p;
    // No word left before field 24: the line is incomplete.
    if (word == p) return std::nullopt;
    if (field == 3) {
      if (p - word != 1) return std::nullopt;
      continue;
    }
    const bool wanted = field == 14 || field == 15 || field == 20 || field == 22;
    // Other fields just have to be present; rss at 24 is therefore counted but not read as a
    // number.
    if (!wanted) continue;
    std::uint64_t v = 0;
    auto [stop, ec] = std::from_chars(word, p, v);
    if (ec != std::errc() || stop != p) return std::nullopt;
    (field == 14 ? utime : field == 15 ? stime : field == 20 ? threads : start) = v;
  }
  // Checked here because the value was parsed with 64 bits and the cast below would silently cut
  // it.
  if (threads > UINT32_MAX) return std::nullopt;
  return StatTimes{utime + stime, start, static_cast<std::uint32_t>(threads)};
}

// The Uid line lists several ids and the first is the real user id: "Uid:\t1000\t0\t0\t0" gives
// 1000.
std::optional<std::uint32_t> parse_status_uid(std::string_view text) {
  std::optional<std::uint32_t> uid;
  each_line(text, [&](std::string_view line) {
    if (uid || !line.starts_with("Uid:")) return;
    std::string_view rest = line.substr(4);
    uid = number<std::uint32_t>(next_word(rest));
  });
  return uid;
}

// Both counters are required, since half an answer would look like no traffic in the other
// direction. Keys are compared as whole words, so "cancelled_write_bytes:" is not mistaken for
// "write_bytes:".
std::optional<IoBytes> parse_pid_io(std::string_view text) {
  std::optional<std::uint64_t> read, written;
  each_line(text, [&](std::string_view line) {
    std::string_view rest = line;
    auto key = next_word(rest);
    if (key == "read_bytes:") read = number<std::uint64_t>(next_word(rest));
    else if (key == "write_bytes:") written = number<std::uint64_t>(next_word(rest));
  });
  if (!read || !written) return std::nullopt;
  return IoBytes{*read, *written};
}

// Resident pages minus shared ones, an estimate of what the process holds for itself: "9000 1500
// 400" gives 1100. The result is in pages, and callers multiply by page_size.
std::optional<std::uint64_t> parse_statm_own_pages(std::string_view text) {
  std::string_view rest = text;
  (void)next_word(rest);  // size
  const auto resident = number<std::uint64_t>(next_word(rest));
  const auto shared = number<std::uint64_t>(next_word(rest));
  if (!resident || !shared) return std::nullopt;
  // The bound at 0 protects the unsigned subtraction.
  return *resident > *shared ? *resident - *shared : 0;
}

// Asked once and then kept, as the value does not change while the system runs. Callers divide by
// it, so a failed query must not give 0 or less.
long clock_ticks_per_second() {
  static const long hz = [] {
    long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? v : 100;
  }();
  return hz;
}

long page_size() {
  static const long size = [] {
    long v = ::sysconf(_SC_PAGESIZE);
    return v > 0 ? v : 4096;
  }();
  return size;
}

namespace {

// The table is read many thousand files at a time, so its reads stay lean: each process folder is
// opened once and its files are opened relative to it, into one reused buffer.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is ruled out because two owners would close the same descriptor number twice, and by
  // then it may belong to another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The bytes of `name` inside the folder `dir` (at most `limit`), or nullopt. O_NONBLOCK: a FIFO
// planted in a fixture never blocks; the folder fd keeps the reads inside the process's folder.
std::optional<std::string_view> read_at(int dir, const char* name, std::string& buf, std::size_t limit) {
  // O_NOFOLLOW refuses a link in place of the file itself.
  Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  // The returned view points into buf, so it is valid until the next read with the same buffer.
  // Callers parse one file completely before they read the next.
  buf.resize(limit);
  std::size_t used = 0;
  // One read may return less than the file holds, so reading goes on until the end or the limit.
  // Text beyond the limit is dropped without a sign.
  while (used < limit) {
    ssize_t n = ::read(fd.get(), buf.data() + used, limit - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // ESRCH from a process that ended mid-read, EISDIR, EAGAIN of a FIFO
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return std::string_view(buf.data(), used);
}

// Turns ticks into seconds and pages into bytes. With 100 ticks per second, utime 200 and stime 50
// give 2.5 seconds; start_seconds counts from boot, the same scale as the uptime.
std::optional<ProcessEntry> stat_entry(std::string_view text, std::uint32_t id, std::uint32_t tgid) {
  auto f = parse_pid_stat(text);
  if (!f) return std::nullopt;
  const double hz = static_cast<double>(clock_ticks_per_second());
  ProcessEntry e;
  e.pid = id;
  e.tgid = tgid;
  e.name = std::move(f->comm);
  e.state = f->state;
  e.ppid = f->ppid;
  e.cpu_seconds = static_cast<double>(f->utime + f->stime) / hz;
  e.start_seconds = static_cast<double>(f->start_ticks) / hz;
  e.rss_bytes = f->rss_pages * static_cast<std::uint64_t>(page_size());
  return e;
}

std::optional<ProcessEntry> read_stat_entry(int dir, std::uint32_t id, std::uint32_t tgid, std::string& buf) {
  auto text = read_at(dir, "stat", buf, 8192);
  return text ? stat_entry(*text, id, tgid) : std::nullopt;
}

void read_io(int dir, ProcessEntry& e, std::string& buf) {
  if (auto io = read_at(dir, "io", buf, 4096)) e.io = parse_pid_io(*io);
}

std::string read_exe(int dir) {
  char target[4096];
  // readlinkat writes no terminating zero, so the string is built from the returned length. Kernel
  // threads and processes of other users usually give no target, hence an empty string.
  ssize_t n = ::readlinkat(dir, "exe", target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The numeric names in the folder `name` inside `dir`, ascending.
std::vector<std::uint32_t> numeric_entries(int dir, const char* name) {
  std::vector<std::uint32_t> out;
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return out;
  }
  while (const dirent* ent = ::readdir(d))
    if (auto v = number<std::uint32_t>(ent->d_name)) out.push_back(*v);
  ::closedir(d);
  // readdir promises no order, and the merge walk in read_processes_twice depends on ascending
  // ids.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

namespace detail {

// Lists the process ids first and then reads one folder after the other. A process that ends
// between the two steps is left out without an error; after_listing runs exactly in that gap. With
// threads asked for, they follow directly behind their process.
std::vector<ProcessEntry> read_processes(const Roots& roots, const ProcessQuery& query,
                                         const std::function<void()>& after_listing) {
  Fd proc(::open(roots.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return {};
  const std::vector<std::uint32_t> pids = numeric_entries(proc.get(), ".");
  if (after_listing) after_listing();

  // The details switch governs these three together; own_memory and threads work without it.
  const bool uid = query.details && query.uid, exe = query.details && query.exe, io = query.details && query.io;
  std::vector<ProcessEntry> out;
  out.reserve(pids.size());
  std::string buf;
  // Room for the ten digits of the largest 32-bit id and the closing zero.
  char name[16];
  for (auto pid : pids) {
    std::snprintf(name, sizeof name, "%u", pid);
    // The folder stays bound to the process it was opened for. If that process ends and its id is
    // given out again, reads through this descriptor fail instead of mixing fields of two
    // processes.
    Fd dir(::openat(proc.get(), name, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (dir.get() < 0) continue;
    auto e = read_stat_entry(dir.get(), pid, pid, buf);
    if (!e) continue;
    // Replaces the resident size taken from stat; when statm cannot be read or parsed, the stat
    // figure stays.
    if (query.own_memory)
      if (auto statm = read_at(dir.get(), "statm", buf, 256))
        if (auto pages = parse_statm_own_pages(*statm)) e->rss_bytes = *pages * static_cast<std::uint64_t>(page_size());
    if (uid)
      if (auto status = read_at(dir.get(), "status", buf, 16384)) e->uid = parse_status_uid(*status);
    if (io) read_io(dir.get(), *e, buf);
    if (exe) e->exe = read_exe(dir.get());
    // An index rather than a reference is kept, because adding threads to out may move its
    // elements.
    const std::size_t process_index = out.size();
    out.push_back(std::move(*e));
    if (!query.threads) continue;

    Fd task(::openat(dir.get(), "task", O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (task.get() < 0) continue;
    for (auto tid : numeric_entries(task.get(), ".")) {
      // The main thread carries the process's own id and is already in the list.
      if (tid == pid) continue;
      std::snprintf(name, sizeof name, "%u", tid);
      Fd tdir(::openat(task.get(), name, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
      if (tdir.get() < 0) continue;
      auto t = read_stat_entry(tdir.get(), tid, pid, buf);
      if (!t) continue;
      // Threads share their process's memory, owner and program; only their own time and io differ.
      const ProcessEntry& p = out[process_index];
      t->rss_bytes = p.rss_bytes;
      t->uid = p.uid;
      t->exe = p.exe;
      if (io) read_io(tdir.get(), *t, buf);
      out.push_back(std::move(*t));
    }
  }
  return out;
}

// Accepts the trailing newline of a sysfs file and one plus sign: " +12\n" gives 12, while "++12"
// and an empty text are refused.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  return number<std::uint64_t>(text);
}

}  // namespace detail

// Fills in owner and program afterwards for selected entries, so the costly files need not be read
// for the whole table. Threads are served from the folder of their process through tgid.
void read_details(const Roots& roots, std::vector<ProcessEntry*>& entries, bool uid, bool exe) {
  Fd proc(::open(roots.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return;
  std::string buf;
  char name[16];
  // Threads of one process come together: their process's folder is read once for all of them.
  std::uint32_t last = 0;
  std::optional<std::uint32_t> last_uid;
  std::string last_exe;
  // A separate flag is needed because 0, the starting value of last, could also be a real tgid in
  // the list.
  bool have_last = false;
  for (ProcessEntry* e : entries) {
    if (!have_last || e->tgid != last) {
      last = e->tgid;
      have_last = true;
      // Cleared before the folder is opened, so that a process which has ended gets no owner or
      // program from the one before it.
      last_uid.reset();
      last_exe.clear();
      std::snprintf(name, sizeof name, "%u", e->tgid);
      Fd dir(::openat(proc.get(), name, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
      if (dir.get() >= 0) {
        if (uid)
          if (auto status = read_at(dir.get(), "status", buf, 16384)) last_uid = parse_status_uid(*status);
        if (exe) last_exe = read_exe(dir.get());
      }
    }
    // Overwrites the entry even when nothing could be read; a detail not asked for is left as it
    // was.
    if (uid) e->uid = last_uid;
    if (exe) e->exe = last_exe;
  }
}

std::vector<ProcessEntry> read_processes(const Roots& roots, const ProcessQuery& query) {
  return detail::read_processes(roots, query, {});
}

namespace {

// Files a reader may keep open across readings: a quarter of the process's file limit, at most 4096,
// so that the program's other files never run short.
std::size_t held_file_budget() {
  rlimit rl{};
  // An unlimited or unknown limit counts as 1024, which gives a budget of 256. A limit of 1048576
  // would give 262144 and is cut to 4096.
  const std::size_t soft = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                               ? static_cast<std::size_t>(rl.rlim_cur)
                               : 1024;
  return std::min<std::size_t>(soft / 4, 4096);
}

}  // namespace

// The budget is taken once here; a later change of the process's file limit has no effect on this
// object.
StatFiles::StatFiles() : limit_(held_file_budget()) {}

StatFiles::~StatFiles() { close_all(); }

std::size_t StatFiles::open_count() const {
  std::size_t n = 0;
  for (const auto& h : held_) n += (h.stat_fd >= 0) + (h.sched_fd >= 0);
  return n;
}

namespace {

// Resetting to -1 makes a second call harmless, which read_process_times relies on when it closes
// a record whose files are already gone.
void close_held(StatFiles::Held& h) {
  if (h.stat_fd >= 0) ::close(h.stat_fd);
  if (h.sched_fd >= 0) ::close(h.sched_fd);
  h.stat_fd = h.sched_fd = -1;
}

// One read of a whole small /proc file at offset 0 (procfs produces it afresh on every read).
ssize_t read_whole(int fd, char* buf, std::size_t size) {
  // pread leaves the file position alone, so a descriptor that is kept open can be read again from
  // the start without seeking.
  ssize_t n;
  do {
    n = ::pread(fd, buf, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

int open_in(int dir_fd, std::uint32_t pid, const char* file) {
  // Ten digits, a slash and the closing zero leave room for a file name of up to 28 characters;
  // longer ones must not be passed.
  char rel[40];
  auto [end, ec] = std::to_chars(rel, rel + 20, pid);
  *end++ = '/';
  std::memcpy(end, file, std::strlen(file) + 1);
  return ::openat(dir_fd, rel, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

// The first number of a schedstat line: nanoseconds the task has run.
std::optional<std::uint64_t> read_run_ns(int fd) {
  char buf[128];
  const ssize_t n = read_whole(fd, buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(n));
  return number<std::uint64_t>(next_word(text));
}

}  // namespace

void StatFiles::close_all() {
  for (auto& h : held_) close_held(h);
  held_.clear();
}

// Returns start and processor times of the listed processes in pid order. With files given,
// descriptors from the last call are reused and an idle process costs one short schedstat read;
// with null, each file is opened and closed within the call.
std::vector<ProcessTimes> read_process_times(const Roots& roots, StatFiles* files) {
  std::vector<ProcessTimes> out;
  const int proc_fd = ::open(roots.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) {
    if (files) files->close_all();
    return out;
  }
  std::vector<std::uint32_t> pids;
  // closedir closes the descriptor it was given, so the stream gets a duplicate while proc_fd
  // stays usable for the opens below.
  if (DIR* dir = ::fdopendir(::dup(proc_fd))) {
    while (dirent* e = ::readdir(dir))
      if (auto pid = number<std::uint32_t>(e->d_name)) pids.push_back(*pid);
    ::closedir(dir);
  }
  // The walk below steps through this list and the held files side by side, which works because
  // both are in ascending order.
  std::sort(pids.begin(), pids.end());
  if (files) {
    // Held descriptors point into the former tree and would report its processes under the new
    // root.
    if (files->proc_root_ != roots.proc.native()) {
      files->close_all();
      files->proc_root_ = roots.proc.native();
    }
    files->stat_reads_ = 0;
  }
  std::vector<StatFiles::Held> kept;
  std::size_t kept_files = 0;
  auto held = files ? files->held_.begin() : std::vector<StatFiles::Held>::iterator{};
  out.reserve(pids.size());
  const double hz = static_cast<double>(clock_ticks_per_second());
  char buf[2048];  // a stat line is about 300 bytes; the name is at most 64
  for (auto pid : pids) {
    StatFiles::Held h;
    h.pid = pid;
    if (files) {
      // Files of processes no longer listed are closed as the sorted lists are walked together.
      while (held != files->held_.end() && held->pid < pid) close_held(*held++);
      // From here h owns the descriptors, and each way out of this round must either store it in
      // kept or close it.
      if (held != files->held_.end() && held->pid == pid) h = *held++;
    }
    // Two files are reserved per process even if just one gets opened, so the number of kept files
    // cannot exceed the limit.
    const bool can_keep = files && kept_files + 2 <= files->limit_;
    // A single-threaded process whose one thread has not run since the last reading: same times.
    std::optional<std::uint64_t> run_ns;
    if (h.sched_fd >= 0) {
      run_ns = read_run_ns(h.sched_fd);
      if (!run_ns) close_held(h);  // ended, or the pid belongs to another process now
    }
    // The thread count matters because this schedstat file covers the main thread alone; other
    // threads could have run without changing it. Equal run times then allow the stored times to
    // be returned without touching stat.
    if (run_ns && h.threads == 1 && *run_ns == h.run_ns && h.stat_fd >= 0) {
      out.push_back(h.times);
      if (can_keep) {
        kept.push_back(h);
        kept_files += 2;
      } else {
        close_held(h);
      }
      continue;
    }
    // Without a held file n becomes -1 and the branch below opens one.
    ssize_t n = h.stat_fd >= 0 ? read_whole(h.stat_fd, buf, sizeof buf) : -1;
    if (n <= 0) {
      // Not held, or held for a process that ended: open by name. The run time is read before the
      // stat line, so time run in between makes the next reading read stat again, never miss it.
      close_held(h);
      // The old value came from a descriptor that is now closed and must not be stored next to the
      // newly read times.
      run_ns.reset();
      // schedstat helps the next reading alone, so it is opened just when the record can be kept.
      if (can_keep && (h.sched_fd = open_in(proc_fd, pid, "schedstat")) >= 0) {
        run_ns = read_run_ns(h.sched_fd);
        if (!run_ns) close_held(h);
      }
      h.stat_fd = open_in(proc_fd, pid, "stat");
      if (h.stat_fd < 0) {
        close_held(h);
        continue;  // ended since the listing
      }
      n = read_whole(h.stat_fd, buf, sizeof buf);
    }
    if (files) ++files->stat_reads_;
    auto f = n > 0 ? parse_stat_times(std::string_view(buf, static_cast<std::size_t>(n))) : std::nullopt;
    if (!f) {
      close_held(h);
      continue;
    }
    h.times = ProcessTimes{pid, static_cast<double>(f->start_ticks) / hz, static_cast<double>(f->cpu_ticks) / hz};
    h.threads = f->num_threads;
    // Without a run time 0 is stored. Such a record has no schedstat descriptor, so the next
    // reading goes to stat and does not compare this 0.
    h.run_ns = run_ns.value_or(0);
    if (!run_ns && h.sched_fd >= 0) {
      ::close(h.sched_fd);
      h.sched_fd = -1;
    }
    out.push_back(h.times);
    if (can_keep) {
      kept.push_back(h);
      kept_files += 2;
    } else {
      close_held(h);
    }
  }
  // What remains in the old list has ids above the last one listed and has ended. Kept was filled
  // in pid order, so it can become the sorted list for the next call.
  if (files) {
    while (held != files->held_.end()) close_held(*held++);
    files->held_ = std::move(kept);
  }
  ::close(proc_fd);
  return out;
}

// Takes one table, runs between, then takes a second one. Descriptors from the first round are
// held across the gap, which saves opening them again and ties both readings to the same process.
// Processes that started or ended meanwhile appear in one of the two tables.
ProcessPair read_processes_twice(const Roots& roots, const std::function<void()>& between) {
  ProcessPair out;
  Fd proc(::open(roots.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) {
    // Runs even without a proc folder, so a wait or other work placed here still takes place.
    if (between) between();
    return out;
  }
  auto close_fd = [](int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  // The stat and io files of the first reading, sorted by pid, read again at the second; closed on
  // the way out, whatever ends the reading.
  struct Held {
    std::uint32_t pid = 0;
    int stat_fd = -1, io_fd = -1;
  };
  // Closing in the destructor also covers an exception thrown by between.
  struct HeldFiles {
    std::vector<Held> list;
    ~HeldFiles() {
      for (auto& h : list) {
        if (h.stat_fd >= 0) ::close(h.stat_fd);
        if (h.io_fd >= 0) ::close(h.io_fd);
      }
    }
  } kept;
  auto& held = kept.list;
  const std::size_t budget = held_file_budget();
  std::size_t files = 0;
  // Reads `file` of `pid` through `fd` when it is open and still answers (a process that ended
  // answers ESRCH, whatever took its pid since), else through a fresh open, which `fd` then keeps.
  std::string buf(8192, '\0');
  // All files share one buffer, so a returned view lasts until the next call. That is why stat is
  // turned into an entry before io is read.
  auto read_file = [&](int& fd, std::uint32_t pid, const char* file) -> std::optional<std::string_view> {
    ssize_t n = fd >= 0 ? read_whole(fd, buf.data(), buf.size()) : -1;
    // An empty file counts as an answer; a reopen follows just on an error or a descriptor that is
    // not open.
    if (n < 0) {
      close_fd(fd);
      fd = open_in(proc.get(), pid, file);
      if (fd < 0) return std::nullopt;
      n = read_whole(fd, buf.data(), buf.size());
    }
    if (n < 0) return std::nullopt;
    return std::string_view(buf.data(), static_cast<std::size_t>(n));
  };

  for (auto pid : numeric_entries(proc.get(), ".")) {
    Held h{pid};
    auto stat = read_file(h.stat_fd, pid, "stat");
    auto e = stat ? stat_entry(*stat, pid, pid) : std::nullopt;
    if (e) {
      if (auto io = read_file(h.io_fd, pid, "io")) e->io = parse_pid_io(*io);
      out.before.push_back(std::move(*e));
    }
    const std::size_t need = (h.stat_fd >= 0) + (h.io_fd >= 0);
    // Above the budget the files are closed at once, and the second round opens them again by
    // name.
    if (e && files + need <= budget) {
      files += need;
      held.push_back(h);
    } else {
      close_fd(h.stat_fd);
      close_fd(h.io_fd);
    }
  }

  if (between) between();

  auto next = held.begin();
  for (auto pid : numeric_entries(proc.get(), ".")) {
    while (next != held.end() && next->pid < pid) ++next;
    // Stands in for a process that has no held files. Its descriptors are closed at the end of the
    // round, while those of a held record stay with HeldFiles.
    Held none{pid};
    Held& h = next != held.end() && next->pid == pid ? *next : none;
    auto stat = read_file(h.stat_fd, pid, "stat");
    auto e = stat ? stat_entry(*stat, pid, pid) : std::nullopt;
    if (e) {
      // statm is read in this round alone, so rss_bytes in after excludes shared pages where it
      // could be read, while before holds the full resident size.
      int statm_fd = -1;
      if (auto statm = read_file(statm_fd, pid, "statm"))
        if (auto pages = parse_statm_own_pages(*statm)) e->rss_bytes = *pages * static_cast<std::uint64_t>(page_size());
      close_fd(statm_fd);
      if (auto io = read_file(h.io_fd, pid, "io")) e->io = parse_pid_io(*io);
      out.after.push_back(std::move(*e));
    }
    close_fd(none.stat_fd);
    close_fd(none.io_fd);
  }
  return out;
}

// Reduces full entries to the three values the calculation needs and passes them on.
std::vector<ProcessCpuTracker::Usage> ProcessCpuTracker::refresh(const std::vector<ProcessEntry>& table,
                                                                 double uptime_seconds) {
  std::vector<ProcessTimes> times;
  times.reserve(table.size());
  for (const auto& e : table) times.push_back(ProcessTimes{e.pid, e.start_seconds, e.cpu_seconds});
  return refresh(times, uptime_seconds);
}

// Compares the table with the one from the previous call and returns the results in the order of
// the input. At uptime 100 and then 102, a process going from 5 to 6 processor seconds used 50
// percent; several busy threads can bring a process above 100.
std::vector<ProcessCpuTracker::Usage> ProcessCpuTracker::refresh(const std::vector<ProcessTimes>& table,
                                                                 double uptime_seconds) {
  std::vector<Usage> out;
  out.reserve(table.size());
  const bool primed = previous_uptime_.has_value();
  const double interval = primed ? uptime_seconds - *previous_uptime_ : 0;
  auto by_pid = [](const ProcessTimes& a, const ProcessTimes& b) { return a.pid < b.pid; };
  for (const auto& e : table) {
    Usage u;
    u.pid = e.pid;
    auto prev = std::lower_bound(previous_.begin(), previous_.end(), e, by_pid);
    // The start time has to match as well, because an id can be given to a new process between two
    // calls.
    if (prev != previous_.end() && prev->pid == e.pid && prev->start_seconds == e.start_seconds) {
      // Guards against a processor time that went down, which would otherwise show as negative
      // usage.
      u.cpu_seconds_delta = std::max(0.0, e.cpu_seconds - prev->cpu_seconds);
    } else if (primed && e.start_seconds >= *previous_uptime_) {
      u.cpu_seconds_delta = e.cpu_seconds;  // born since the previous refresh: all its time is new
    }
    // A process older than the previous refresh but missing from that table keeps a delta of 0, as
    // it is unknown how much of its time is recent. An interval of 0 or less gives 0 instead of a
    // division.
    u.usage_percent = interval > 0 ? u.cpu_seconds_delta / interval * 100.0 : 0;
    out.push_back(u);
  }
  // Stored after the loop, since the loop still compares with the old table. The copy is sorted
  // below because the binary search above needs ascending ids.
  previous_ = table;
  // Tables of threads come grouped by process, not sorted by id.
  if (!std::is_sorted(previous_.begin(), previous_.end(), by_pid)) std::sort(previous_.begin(), previous_.end(), by_pid);
  previous_uptime_ = uptime_seconds;
  return out;
}

// ---- Network ------------------------------------------------------------------------------------

std::vector<NetCounters> parse_net_dev(std::string_view text) {
  std::vector<NetCounters> out;
  each_line(text, [&](std::string_view line) {
    // Split at the colon rather than at blanks, because the first number may follow it directly,
    // as in "eth0:123".
    auto colon = line.find(':');
    // The two heading lines are recognised by their "|" separators.
    if (colon == std::string_view::npos || line.find('|') != std::string_view::npos) return;
    auto name = trim(line.substr(0, colon));
    // The name later becomes part of a sysfs path in read_network.
    if (!plain_name(name)) return;
    std::string_view rest = line.substr(colon + 1);
    std::uint64_t f[16] = {};
    // All sixteen columns must be numbers or the line is dropped. Column 0 holds the received
    // bytes and column 8 the sent ones.
    for (auto& v : f) {
      auto n = number<std::uint64_t>(next_word(rest));
      if (!n) return;
      v = *n;
    }
    out.push_back(NetCounters{std::string(name), f[0], f[8], false});
  });
  return out;
}

std::vector<NetCounters> read_network(const Roots& roots) {
  auto text = sysread::read_text(roots.proc / "net/dev");
  if (!text) return {};
  auto list = parse_net_dev(*text);
  // Interfaces backed by hardware have a "device" entry; loopback and bridges have none.
  for (auto& c : list) c.physical = sysread::exists(roots.sys / "class/net" / c.name / "device");
  return list;
}

// Returns the bytes moved since the previous call. An interface seen for the first time reports 0,
// not its whole count since boot.
std::vector<NetworkTracker::Delta> NetworkTracker::refresh(const std::vector<NetCounters>& now) {
  std::vector<Delta> out;
  // Built afresh each time, so an interface that disappeared is forgotten and starts again at 0
  // when it returns.
  std::map<std::string, NetCounters, std::less<>> next;
  for (const auto& c : now) {
    Delta d{c.name, 0, 0, c.physical};
    if (auto it = previous_.find(c.name); it != previous_.end()) {
      // A counter below its previous value was reset: this tick moves nothing for it.
      d.rx = c.rx_bytes >= it->second.rx_bytes ? c.rx_bytes - it->second.rx_bytes : 0;
      d.tx = c.tx_bytes >= it->second.tx_bytes ? c.tx_bytes - it->second.tx_bytes : 0;
    }
    next[c.name] = c;
    out.push_back(std::move(d));
  }
  previous_ = std::move(next);
  return out;
}

// ---- Sensors ------------------------------------------------------------------------------------

std::vector<Temperature> read_temperatures(const Roots& roots) {
  std::vector<Temperature> out;
  const fs::path base = roots.sys / "class/hwmon";
  for (const auto& chip_dir : sysread::list_dir(base)) {
    const fs::path dir = base / chip_dir;
    // The set merges the input and label files of one sensor and puts sensor 2 before sensor 10,
    // which a listing sorted by name would not.
    std::set<unsigned> indices;
    for (const auto& file : sysread::list_dir(dir)) {
      std::string_view f(file);
      if (!f.starts_with("temp")) continue;
      auto us = f.find('_');
      if (us == std::string_view::npos) continue;
      auto kind = f.substr(us + 1);
      // A limit file alone does not make a sensor; limits are read later for the indices found
      // here.
      if (kind != "input" && kind != "label") continue;
      // For "temp12_input" the underscore is at 6, so two characters from position 4 give "12".
      // "temp_input" leaves an empty word and is skipped.
      if (auto n = number<unsigned>(f.substr(4, us - 4))) indices.insert(*n);
    }
    if (indices.empty()) continue;
    const std::string chip = read_word(dir, "name");
    auto millidegrees = [&](unsigned n, const char* kind) -> std::optional<double> {
      auto v = sysread::read_int(dir / ("temp" + std::to_string(n) + "_" + kind));
      if (!v) return std::nullopt;
      // The kernel reports thousandths of a degree: 45500 becomes 45.5.
      return static_cast<double>(*v) / 1000.0;
    };
    for (unsigned n : indices) {
      Temperature t;
      t.chip = chip;
      t.index = n;
      t.label = sysread::read_line(dir / ("temp" + std::to_string(n) + "_label")).value_or("");
      t.input_c = millidegrees(n, "input");
      t.max_c = millidegrees(n, "max");
      t.critical_c = millidegrees(n, "crit");
      t.highest_c = millidegrees(n, "highest");
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::vector<PowerSupply> read_power_supplies(const Roots& roots) {
  std::vector<PowerSupply> out;
  const fs::path base = roots.sys / "class/power_supply";
  for (const auto& name : sysread::list_dir(base)) {
    const fs::path dir = base / name;
    if (!is_folder(dir)) continue;
    PowerSupply p;
    p.name = name;
    p.type = read_word(dir, "type");
    p.scope = read_word(dir, "scope");
    p.status = read_word(dir, "status");
    // Drivers offer different sets of these files, some in energy and some in charge. Absent ones
    // stay unset, and the numbers are passed on in the kernel's own units.
    p.online = read_attr(dir, "online");
    p.capacity = read_attr(dir, "capacity");
    p.cycle_count = read_attr(dir, "cycle_count");
    p.energy_now = read_attr(dir, "energy_now");
    p.energy_full = read_attr(dir, "energy_full");
    p.energy_full_design = read_attr(dir, "energy_full_design");
    p.charge_now = read_attr(dir, "charge_now");
    p.charge_full = read_attr(dir, "charge_full");
    p.charge_full_design = read_attr(dir, "charge_full_design");
    p.voltage_now = read_attr(dir, "voltage_now");
    p.current_now = read_attr(dir, "current_now");
    p.power_now = read_attr(dir, "power_now");
    out.push_back(std::move(p));
  }
  return out;
}

// ---- Disks --------------------------------------------------------------------------------------

namespace {

// The mount table writes blanks, tabs, newlines and backslashes of paths as \ooo.
std::string decode_mount_field(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs three characters after the backslash; anything that is not three octal digits is
    // copied unchanged.
    if (s[i] == '\\' && i + 3 < s.size()) {
      auto oct = s.substr(i + 1, 3);
      if (oct.size() == 3 && std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // "\040" becomes 0, 4 * 8 and 0 put together, 32, which is a blank.
        out += static_cast<char>(((oct[0] - '0') << 6) | ((oct[1] - '0') << 3) | (oct[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool local_block_file_system(std::string_view source, std::string_view type) {
  // The prefix test also covers "fuseblk", whose source is a real device. A squashfs image is
  // read-only and full by nature, so its free space says nothing.
  return source.starts_with("/dev/") && !type.starts_with("fuse") && type != "squashfs";
}

}  // namespace

std::vector<Disk> parse_mounts(std::string_view text) {
  std::vector<Disk> mounts;
  each_line(text, [&](std::string_view line) {
    std::string_view rest = line;
    auto source = next_word(rest);
    auto point = next_word(rest);
    auto type = next_word(rest);
    // An empty type means the line had fewer than three words.
    if (type.empty() || !local_block_file_system(source, type)) return;
    // Decoded after the split, since a decoded blank inside a path would break the line into wrong
    // words.
    mounts.push_back(Disk{decode_mount_field(source), decode_mount_field(point), std::string(type), 0, 0});
  });
  std::vector<Disk> out;
  // The last mount at "/" is the one in sight; it leads, and its device is listed only there.
  auto root = std::find_if(mounts.rbegin(), mounts.rend(), [](const Disk& d) { return d.mount_point == "/"; });
  // One device may be mounted at several places; listing it once keeps its space from being
  // counted repeatedly. Apart from the root, the first mount in the table wins.
  std::set<std::string> seen;
  if (root != mounts.rend()) {
    out.push_back(*root);
    seen.insert(root->device);
  }
  for (const auto& d : mounts)
    if (seen.insert(d.device).second) out.push_back(d);
  return out;
}

std::vector<Disk> read_disks(const Roots& roots) {
  auto text = sysread::read_text(roots.proc / "mounts", 4 * 1024 * 1024);
  if (!text) return {};
  std::vector<Disk> out;
  for (auto& d : parse_mounts(*text)) {
    struct statvfs st {};
    // A mount point that cannot be queried is left out. The path is used as the table gives it,
    // without a root put in front.
    if (::statvfs(d.mount_point.c_str(), &st) != 0) continue;
    // Block counts are in units of f_frsize; f_bsize serves where that is 0. With 1000 blocks of
    // 4096 bytes the total is 4096000.
    const auto unit = static_cast<std::uint64_t>(st.f_frsize ? st.f_frsize : st.f_bsize);
    d.total = static_cast<std::uint64_t>(st.f_blocks) * unit;
    // f_bavail leaves out blocks reserved for the superuser, so total minus available includes
    // that reserve.
    d.available = static_cast<std::uint64_t>(st.f_bavail) * unit;
    out.push_back(std::move(d));
  }
  return out;
}

// ---- RAPL ---------------------------------------------------------------------------------------

std::vector<RaplZone> read_rapl_zones(const Roots& roots, std::string_view package) {
  std::vector<RaplZone> out;
  // The package path has to be relative, because joining an absolute path would replace the sys
  // root.
  const fs::path base = roots.sys / package;
  for (const auto& name : sysread::list_dir(base)) {
    const fs::path dir = base / name;
    if (!is_folder(dir)) continue;
    // Subfolders without a name file are no zones. The folder name is kept beside the zone's name
    // because read_rapl_energy_uj asks for it.
    auto zone_name = sysread::read_text(dir / "name", 4096);
    if (!zone_name) continue;
    out.push_back(RaplZone{name, std::string(trim(*zone_name))});
  }
  return out;
}

// Returns the running counter in microjoules as it stands. Power comes from the difference of two
// readings, and the caller has to allow for the counter starting over.
std::optional<std::uint64_t> read_rapl_energy_uj(const Roots& roots, std::string_view package, std::string_view dir) {
  // Refuses an empty name, "..", and names with a slash, so the path stays inside the package
  // folder.
  if (!plain_name(dir)) return std::nullopt;
  auto text = sysread::read_text(roots.sys / package / dir / "energy_uj", 4096);
  if (!text) return std::nullopt;
  return detail::parse_unsigned(*text);
}

}  // namespace velmo::readings
