// The agent state file and the one lock around it: reading with the set-aside of unusable files and
// the migrations, writing, the read-modify-write cycle, and what is kept in memory between writes.
#include "agent/agent_state.h"

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/local_date.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::agent {

namespace fs = std::filesystem;

namespace {

// ---- Lock -----------------------------------------------------------------------------------

std::mutex& state_lock() {
  // Never destroyed: a thread may still be inside a cycle when the process ends.
  static auto* m = new std::mutex;
  return *m;
}

thread_local int t_cycle_depth = 0;

// Holds the lock for one cycle; nested use on the same thread (a change that reads) does not relock.
class CycleLock {
 public:
  CycleLock() {
    if (t_cycle_depth++ == 0) state_lock().lock();
  }
  ~CycleLock() {
    if (--t_cycle_depth == 0) state_lock().unlock();
  }
  CycleLock(const CycleLock&) = delete;
  CycleLock& operator=(const CycleLock&) = delete;
};

std::atomic<std::uint64_t> g_writes{0};

// ---- Clock: the program's one clock, so tests can put a fake one in force ---------------------

clock::MonoTime mono_now() { return clock::monotonic_now(); }

std::time_t wall_now() { return static_cast<std::time_t>(clock::unix_seconds()); }

// ---- Memory: figures not yet written, and the values that must survive a failed write ----------

using FigureSlots = std::array<std::optional<double>, kDailyFigureCount>;
using Pending = std::map<std::string, FigureSlots>;  // local date -> figures

constexpr auto kFlushInterval = std::chrono::seconds(60);

struct Memory {
  std::mutex m;
  Pending pending;
  clock::MonoTime last_flush{};
  bool started = false;
  std::string last_figure_date;  // local date of the latest figure added
  std::optional<std::string> last_daily_summary_date;
  SmartAlertCooldowns cooldowns;
  std::optional<std::string> last_run;
};

Memory& memory() {
  static auto* mem = new Memory;
  return *mem;
}

void drop_line(const char* what, double value) {
  std::fprintf(stderr, "[agent] dropped a non-finite %s increment (%g)\n", what, value);
}

// Adds `from` into `into`, creating entries at 0; a sum that is not finite keeps the old value.
void add_figures(DailyMetrics& into, const Pending& from) {
  for (const auto& [date, slots] : from) {
    for (int i = 0; i < kDailyFigureCount; ++i) {
      if (!slots[i]) continue;
      const auto f = static_cast<DailyFigure>(i);
      double& entry = figure_map(into, f)[date];
      const double sum = entry + *slots[i];
      if (std::isfinite(sum))
        entry = sum;
      else
        drop_line(figure_key(f), *slots[i]);
    }
  }
}

Pending take_pending() {
  auto& mem = memory();
  std::lock_guard lock(mem.m);
  Pending out;
  out.swap(mem.pending);
  return out;
}

// Puts figures that could not be written back in front of those added meanwhile.
void restore_pending(Pending taken) {
  if (taken.empty()) return;
  auto& mem = memory();
  std::lock_guard lock(mem.m);
  for (auto& [date, slots] : mem.pending) {
    auto& old = taken[date];
    for (int i = 0; i < kDailyFigureCount; ++i)
      if (slots[i]) old[i] = old[i].value_or(0.0) + *slots[i];
  }
  mem.pending.swap(taken);
}

Pending copy_pending() {
  auto& mem = memory();
  std::lock_guard lock(mem.m);
  return mem.pending;
}

// Values kept in memory win over the file's: only this process writes the file, so the memory
// holds the newest of each.
void overlay_remembered(AgentState& s) {
  auto& mem = memory();
  std::lock_guard lock(mem.m);
  if (mem.last_daily_summary_date) s.last_daily_summary_date = mem.last_daily_summary_date;
  if (mem.last_run) s.last_run = mem.last_run;
  auto& c = s.smart_alert_cooldowns;
  if (mem.cooldowns.last_long_uptime) c.last_long_uptime = mem.cooldowns.last_long_uptime;
  if (mem.cooldowns.last_high_ram) c.last_high_ram = mem.cooldowns.last_high_ram;
  if (mem.cooldowns.last_high_cpu) c.last_high_cpu = mem.cooldowns.last_high_cpu;
  if (mem.cooldowns.last_high_gpu) c.last_high_gpu = mem.cooldowns.last_high_gpu;
}

// ---- File -----------------------------------------------------------------------------------

// Names the first double that JSON cannot carry.
std::optional<std::string> first_non_finite(const AgentState& s) {
  if (!std::isfinite(s.lifetime_co2_savings_g)) return "lifetime_co2_savings_g";
  if (!std::isfinite(s.lifetime_energy_savings_kwh)) return "lifetime_energy_savings_kwh";
  if (s.user_grid_intensity_g_per_kwh && !std::isfinite(*s.user_grid_intensity_g_per_kwh))
    return "user_grid_intensity_g_per_kwh";
  for (std::size_t i = 0; i < s.history.size(); ++i) {
    if (!std::isfinite(s.history[i].total_co2_savings_g)) return fmt::format("history[{}].total_co2_savings_g", i);
    if (!std::isfinite(s.history[i].total_energy_savings_kwh))
      return fmt::format("history[{}].total_energy_savings_kwh", i);
  }
  for (int i = 0; i < kDailyFigureCount; ++i) {
    const auto f = static_cast<DailyFigure>(i);
    for (const auto& [date, v] : figure_map(s.daily_metrics, f))
      if (!std::isfinite(v)) return fmt::format("daily_metrics.{}[{}]", figure_key(f), date);
  }
  return std::nullopt;
}

// A kill between a write's temporary file and its rename leaves the temporary file behind. At the
// first use of each state path in this process (under the lock, so no write of ours is in flight,
// and one instance only ever runs), whatever such writes left is removed.
void tidy_once(const fs::path& path) {
  static auto* tidied = new std::set<std::string>;  // guarded by the state lock
  if (!tidied->insert(path.native()).second) return;
  if (const std::size_t n = remove_leftover_temporaries(path))
    std::fprintf(stderr, "[agent] removed %zu temporary file%s left by an interrupted write of %s\n", n,
                 n == 1 ? "" : "s", path.c_str());
}

Result<void> write_unlocked(const AgentState& state) {
  const fs::path path = agent_state_path();
  tidy_once(path);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return make_error(fmt::format("Failed to create state dir: {}", ec.message()));
  if (auto bad = first_non_finite(state))
    return make_error(fmt::format("Failed to serialize state: {} is not a finite number", *bad));
  if (auto w = write_file_atomic(path, dump_pretty(to_json(state))); !w)
    return make_error(fmt::format("Failed to write state: {}", w.error()));
  g_writes.fetch_add(1, std::memory_order_relaxed);
  return {};
}

// Reads the file (no lock taken: the caller holds it) and runs the migrations.
LoadedState load_unlocked() {
  const fs::path path = agent_state_path();
  tidy_once(path);
  LoadedState out;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    out.state = default_state();
    if (err == ENOENT || err == ENOTDIR) {
      out.origin = StateOrigin::Missing;
    } else {
      // Whether a file is there is unknown: never write over what may be the user's state.
      out.origin = StateOrigin::Unreadable;
      std::fprintf(stderr, "[agent] cannot check %s (%s); using the defaults and leaving it alone\n", path.c_str(),
                   std::strerror(err));
    }
  } else {
    ReadFault fault = ReadFault::None;
    auto text = read_file(path, kOwnFileLimit, &fault);
    Result<AgentState> parsed = text ? parse_agent_state(text.value()) : Result<AgentState>(make_error(text.error()));
    if (parsed) {
      out.state = std::move(parsed.value());
      out.origin = StateOrigin::File;
    } else if (fault == ReadFault::Transient || fault == ReadFault::Missing) {
      // Out of descriptors or memory, or the file went meanwhile: nothing says the file is bad.
      out.state = default_state();
      out.origin = fault == ReadFault::Missing ? StateOrigin::Missing : StateOrigin::Unreadable;
      if (fault == ReadFault::Transient)
        std::fprintf(stderr, "[agent] cannot read %s now (%s); using the defaults and leaving it alone\n",
                     path.c_str(), text.error().c_str());
    } else {
      out.state = default_state();
      auto moved = set_aside_file(path, static_cast<long long>(wall_now()));
      if (moved) {
        out.origin = StateOrigin::SetAside;
        std::fprintf(stderr, "[agent] %s could not be read (%s); set aside as %s, starting from the defaults\n",
                     path.c_str(), parsed.error().c_str(), moved.value().c_str());
      } else {
        out.origin = StateOrigin::Unreadable;
        std::fprintf(stderr,
                     "[agent] %s could not be read (%s) nor set aside (%s); using the defaults and leaving it alone\n",
                     path.c_str(), parsed.error().c_str(), moved.error().c_str());
      }
    }
  }

  struct Migration {
    bool (*run)(AgentState&);
    const char* marker;
  };
  static constexpr Migration kMigrations[] = {
      {detail::migrate_stats_reset_v1, "stats_reset_v1"},
      {detail::migrate_notification_defaults_v1, "notification_defaults_v1"},
      {detail::migrate_notification_defaults_v2, "notification_defaults_v2"},
      {detail::migrate_notification_defaults_v3, "notification_defaults_v3"},
  };
  for (const auto& m : kMigrations) {
    if (!m.run(out.state) || out.origin == StateOrigin::Unreadable) continue;
    if (auto w = write_unlocked(out.state); !w)
      std::fprintf(stderr, "[agent] %s migration persist failed: %s\n", m.marker, w.error().c_str());
  }
  return out;
}

enum class CycleKind { Change, Flush };

Result<AgentState> run_cycle(const StateChange& change, CycleKind kind) {
  CycleLock lock;
  LoadedState loaded = load_unlocked();
  AgentState& state = loaded.state;
  const AgentState as_read = kind == CycleKind::Flush ? state : AgentState{};

  Pending taken = take_pending();
  const bool had_pending = !taken.empty();
  bool handed_back = false;
  auto hand_back = [&] {
    if (!handed_back) restore_pending(std::move(taken));
    handed_back = true;
  };
  struct Guard {
    std::function<void()> fn;
    ~Guard() { fn(); }
  } guard{hand_back};

  add_figures(state.daily_metrics, taken);
  overlay_remembered(state);

  bool write = false;
  if (kind == CycleKind::Flush) {
    prune_daily_metrics(state.daily_metrics, wall_now());
    write = had_pending || !(state == as_read);
  } else {
    write = change(state, loaded.origin);
  }
  if (!write) return state;
  if (loaded.origin == StateOrigin::Unreadable)
    return make_error(fmt::format("Failed to write state: {} could not be read and was left as it is",
                                  agent_state_path().native()));
  if (auto w = write_unlocked(state); !w) return make_error(w.error());
  handed_back = true;  // written: the figures are in the file now
  return state;
}

}  // namespace

// ---- Public operations ------------------------------------------------------------------------

LoadedState load_agent_state() {
  CycleLock lock;
  LoadedState loaded = load_unlocked();
  add_figures(loaded.state.daily_metrics, copy_pending());
  overlay_remembered(loaded.state);
  return loaded;
}

AgentState read_agent_state() { return load_agent_state().state; }

Result<void> write_agent_state(const AgentState& state) {
  CycleLock lock;
  return write_unlocked(state);
}

Result<AgentState> update_agent_state(const StateChange& change) { return run_cycle(change, CycleKind::Change); }

Result<AgentState> write_agent_run(const AgentScanResult& result) {
  return update_agent_state([&](AgentState& s, StateOrigin) {
    {
      // Remembered inside the cycle, so two runs recorded at once leave the memory and the file
      // agreeing on the later one; remembered before the write, so a failed write never repeats
      // the scan at the next tick.
      auto& mem = memory();
      std::lock_guard lock(mem.m);
      mem.last_run = result.scanned_at;
    }
    AgentRunHistoryEntry e;
    e.scanned_at = result.scanned_at;
    e.total_co2_savings_g = result.total_co2_savings_g;
    e.total_energy_savings_kwh = result.total_energy_savings_kwh;
    e.total_size_bytes = result.total_size_bytes;
    e.candidate_count = result.files.size() + result.startup.size() + result.processes.size();
    s.history.push_back(std::move(e));
    if (s.history.size() > kHistoryLimit)
      s.history.erase(s.history.begin(), s.history.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
    s.last_run = result.scanned_at;
    if (s.lifetime_runs != std::numeric_limits<std::uint64_t>::max()) ++s.lifetime_runs;
    auto add = [](double& total, double amount, const char* what) {
      const double sum = total + amount;
      if (std::isfinite(sum))
        total = sum;
      else
        drop_line(what, amount);
    };
    add(s.lifetime_co2_savings_g, result.total_co2_savings_g, "lifetime_co2_savings_g");
    add(s.lifetime_energy_savings_kwh, result.total_energy_savings_kwh, "lifetime_energy_savings_kwh");
    return true;
  });
}

void add_daily_figure(DailyFigure figure, double amount) {
  if (!std::isfinite(amount)) {
    drop_line(figure_key(figure), amount);
    return;
  }
  const std::string today = local_date_text(wall_now());
  bool due = false;
  {
    auto& mem = memory();
    std::lock_guard lock(mem.m);
    const auto now = mono_now();
    if (!mem.started) {
      mem.started = true;
      mem.last_flush = now;
    }
    auto& slot = mem.pending[today][static_cast<int>(figure)];
    const double sum = slot.value_or(0.0) + amount;
    if (!std::isfinite(sum)) {
      drop_line(figure_key(figure), amount);
      return;
    }
    slot = sum;
    // The date changed since the last figure and figures of the old date are pending. Only the
    // change itself triggers a write: when that write fails, the retry waits for the minute.
    const bool date_changed = today != mem.last_figure_date && mem.pending.size() > 1;
    mem.last_figure_date = today;
    due = date_changed || now - mem.last_flush >= kFlushInterval;
    if (due) mem.last_flush = now;  // claimed: no other thread flushes within this minute
  }
  if (due) {
    if (auto r = flush_daily_figures(); !r)
      std::fprintf(stderr, "[agent] daily figures persist failed: %s\n", r.error().c_str());
  }
}

Result<void> flush_daily_figures() {
  auto r = run_cycle({}, CycleKind::Flush);
  if (!r) return make_error(r.error());
  return {};
}

Result<void> stamp_smart_alert_cooldown(SmartAlertKind kind, std::int64_t unix_seconds) {
  {
    auto& mem = memory();
    std::lock_guard lock(mem.m);
    cooldown_of(mem.cooldowns, kind) = unix_seconds;
  }
  auto r = update_agent_state([&](AgentState& s, StateOrigin) {
    cooldown_of(s.smart_alert_cooldowns, kind) = unix_seconds;
    return true;
  });
  if (!r) return make_error(r.error());
  return {};
}

Result<void> record_daily_summary_date(const std::string& date) {
  {
    auto& mem = memory();
    std::lock_guard lock(mem.m);
    mem.last_daily_summary_date = date;
  }
  auto r = update_agent_state([&](AgentState& s, StateOrigin) {
    s.last_daily_summary_date = date;
    return true;
  });
  if (!r) return make_error(r.error());
  return {};
}

void prepare_for_exit() {
  if (auto r = flush_daily_figures(); !r)
    std::fprintf(stderr, "[agent] daily figures persist at quit failed: %s\n", r.error().c_str());
  // Kept until the process is gone: a cycle that starts now waits instead of being cut mid-write.
  if (t_cycle_depth == 0) state_lock().lock();
  ++t_cycle_depth;
}

std::string today_local_date() { return local_date_text(wall_now()); }

namespace detail {

std::uint64_t state_file_writes() { return g_writes.load(std::memory_order_relaxed); }

void reset_memory() {
  auto& mem = memory();
  std::lock_guard lock(mem.m);
  mem.pending.clear();
  mem.started = false;
  mem.last_figure_date.clear();
  mem.last_daily_summary_date.reset();
  mem.cooldowns = {};
  mem.last_run.reset();
}

}  // namespace detail

}  // namespace velmo::agent
