// Agent benchmark.
//  1. The agent scan with about 1,000 extra idle processes: CPU time of run_agent_scan_internal
//     against `ps -eo pid,comm,%cpu,rss` run beside it, alternating, median of the paired ratios
//     (goal: at most 0.5), and its wall time beyond the 500 ms sampling wait.
//  2. The agent's background work over one simulated day on a fake clock with a real state file:
//     the three samplers' figures every 5 s, the minute sampler and the daily summary every minute,
//     the smart-alert check and the scheduler every hour. Counts the state file's writes (goal: at
//     most one per simulated minute plus the events: runs, alerts, the summary date).
// Runs in a temporary configuration folder; never touches the user's state.

#include "agent/agent_daily_summary.h"
#include "agent/agent_popup.h"
#include "agent/agent_scan.h"
#include "agent/agent_scheduler.h"
#include "agent/agent_smart_alerts.h"
#include "agent/agent_state.h"
#include "app/agent_readings.h"
#include "platform/clock.h"
#include "platform/roots.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using namespace velmo;

namespace {

// User plus system time in seconds. With RUSAGE_SELF it covers all threads of this process; with
// RUSAGE_CHILDREN it covers only children that have ended and been waited for.
double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Takes a copy because it sorts; the vector must not be empty. An even count gives the upper of
// the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<pid_t> spawn_idle(int n) {
  std::vector<pid_t> kids;
  for (int i = 0; i < n; ++i) {
    pid_t p = fork();
    if (p == 0) {
      // Has the kernel kill the child when its parent ends, so an aborted benchmark does not leave
      // a thousand processes behind.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // pause() returns after a handled signal, so the loop puts the child back to sleep; it uses
      // almost no CPU time and merely lengthens the process list.
      for (;;) pause();
    }
    // A failed fork returns -1 and must stay out of the list: kill(-1, SIGKILL) would later hit
    // every process the user may signal.
    if (p > 0) kids.push_back(p);
  }
  return kids;
}

// Measures ps as the growth of the children's CPU time around the waitpid. This holds as long as
// no other child is reaped in between, which is why the idle processes are waited for after the
// last round.
double run_ps() {
  const double before = cpu_seconds(RUSAGE_CHILDREN);
  pid_t p = fork();
  if (p == 0) {
    // Discards the listing, so that printing to a terminal neither slows ps nor mixes with the
    // figures.
    const int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execlp("ps", "ps", "-eo", "pid,comm,%cpu,rss", static_cast<char*>(nullptr));
    // Reached only if ps could not be started. _exit leaves without running the exit handlers and
    // buffer flushes copied from the parent.
    _exit(127);
  }
  int status = 0;
  waitpid(p, &status, 0);
  return cpu_seconds(RUSAGE_CHILDREN) - before;
}

int bench_scan(int rounds) {
  const auto kids = spawn_idle(1000);
  std::vector<double> ratios, extra_wall_ms;
  for (int i = 0; i < rounds; ++i) {
    // ps runs right before the scan in each round, so both halves of a pair see about the same
    // process list and machine load.
    const double ps = run_ps();
    const double before = cpu_seconds(RUSAGE_SELF);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = agent::run_agent_scan_internal(386);
    const auto wall = std::chrono::steady_clock::now() - t0;
    const double scan = cpu_seconds(RUSAGE_SELF) - before;
    // 2 tells a failed scan from a missed goal, which gives 1.
    if (!r) return 2;
    // The floor of one microsecond prevents a division by zero when the measured time of ps is 0.
    ratios.push_back(scan / std::max(ps, 1e-6));
    extra_wall_ms.push_back(std::chrono::duration<double, std::milli>(wall).count() - 500);
  }
  // Signals all of them first and waits afterwards, so they end side by side; the waits then
  // remove the zombies.
  for (pid_t k : kids) kill(k, SIGKILL);
  for (pid_t k : kids) waitpid(k, nullptr, 0);
  const double ratio = median(ratios);
  fmt::print("agent scan CPU / ps CPU (1,000 extra idle processes): median ratio {:.3f} (goal <= 0.5)\n", ratio);
  fmt::print("agent scan wall time beyond its 500 ms sampling wait: median {:.1f} ms\n", median(extra_wall_ms));
  return ratio <= 0.5 ? 0 : 1;
}

int bench_simulated_day() {
  agent_popup::WindowOps ops;
  ops.exists = [](const std::string&) { return true; };
  ops.window_monitor = [](const std::string&) { return std::optional<agent_popup::Monitor>(); };
  ops.primary_monitor = [] { return std::optional<agent_popup::Monitor>(agent_popup::Monitor{0, 0, 1920, 1080, 1}); };
  ops.move = [](const std::string&, agent_popup::Point) { return Result<void>(); };
  ops.emit = [](const std::string&, const std::string&, const Json&) { return Result<void>(); };
  // The four operations share one signature, so a single stub that reports success serves them
  // all.
  ops.show = ops.focus = ops.hide = ops.unminimize = [](const std::string&) { return Result<void>(); };
  agent_popup::set_window_ops(ops);
  agent_scheduler::Outlets out;
  int runs = 0;
  out.notify = [](const std::string&, const std::string&) { return Result<void>(); };
  // Counts emissions, and this count stands for the runs in the event total below.
  out.emit_all = [&runs](const std::string&, const Json&) {
    ++runs;
    return Result<void>();
  };
  agent_scheduler::set_outlets(out);
  agent_smart_alerts::Readings rd;
  rd.usage = [] { return agent_smart_alerts::UsageSample{50, 92, std::nullopt}; };  // busy CPU: alerts fire
  rd.uptime_seconds = [] { return std::optional<std::uint64_t>(600'000); };
  agent_smart_alerts::set_readings(rd);
  agent::ScanReadings sr;
  // Ignores the requested sampling time and answers at once, so the simulated day does not spend
  // real time waiting in each scan.
  sr.processes = [](std::chrono::milliseconds) {
    return std::vector<agent::ProcessReading>{{5, 1, "gimp", 50.0f, 500ull << 20}};
  };
  sr.system = [] { return agent::SystemReading{}; };
  sr.cpu_tdp_watts = [] { return 45.0; };
  sr.logical_cpus = [] { return 4u; };
  sr.own_pids = [] { return std::vector<std::uint32_t>{}; };
  // Replaces the readers wired in main, so the real scan has to be measured before this function
  // runs.
  agent::set_scan_readings(sr);

  agent::AgentState s = agent::default_state();
  s.stats_reset_v1 = true;
  s.schedule = "daily";
  s.user_grid_intensity_g_per_kwh = 386;
  s.notification_settings.quiet_hours.enabled = false;
  (void)agent::write_agent_state(s);

  clock::FakeClock fake(1'765'929'600);  // a midnight, UTC
  clock::ScopedClock scoped(fake.source());
  // Read after the initial state is written, so that write is not charged to the simulated day.
  const std::uint64_t writes_before = agent::detail::state_file_writes();
  int alerts = 0, summaries = 0;
  // 86,400 / 5 gives 17,280 steps. The tests on `second` below hit their marks because 60 and 3600
  // are multiples of 5.
  for (int step = 0; step < 86'400 / 5; ++step) {
    const int second = step * 5;
    agent::add_daily_figure(agent::DailyFigure::CpuJoules, 60.5);
    agent::add_daily_figure(agent::DailyFigure::GpuJoules, 12.25);
    agent::add_daily_figure(agent::DailyFigure::NetworkDownloadMb, 0.75);
    if (second % 60 == 0) {
      agent_smart_alerts::sample_system_usage();
      if (agent_daily_summary::check_and_notify() == agent_daily_summary::Tick::Shown) ++summaries;
    }
    if (second % 3600 == 0) (void)agent_scheduler::check_and_run();
    // Runs one minute past each hour, 24 times in all. At second 60 the usage samples of seconds 0
    // and 60 have already been taken.
    if (second % 3600 == 60 && agent_smart_alerts::run_smart_alert_checks(false)) ++alerts;
    // Advancing last makes step 0 happen exactly at midnight.
    fake.advance(std::chrono::seconds(5));
  }
  (void)agent::flush_daily_figures();
  // Taken after the flush, so figures still held in memory count with the write they cost.
  const std::uint64_t writes = agent::detail::state_file_writes() - writes_before;
  const int events = runs + alerts + summaries;
  fmt::print("background writes over a simulated day: {} ({:.3f} per simulated minute; {} runs, {} alerts, {} summaries)\n",
             writes, writes / 1440.0, runs, alerts, summaries);
  fmt::print("goal: at most {} (one per minute plus the events)\n", 1440 + events);
  agent_popup::close_popup();
  // Events raise the limit one for one: with 30 of them, 1,470 writes still pass and 1,471 fail.
  return writes <= static_cast<std::uint64_t>(1440 + events) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // An odd default gives the median a true middle value.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/velmo-bench-agent-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  Roots r = Roots::from_environment();
  r.home = root / "home";
  r.config_dir = root / "config";
  r.data_dir = root / "data";
  fs::create_directories(*r.home);
  // Must come before anything that touches the state, or the benchmark would work on the user's
  // own folders.
  override_roots(r);
  app::wire_agent_readings();  // the readers the program uses
  int status = bench_scan(rounds);
  // Combining with |= keeps both results: a failed scan (2) and too many writes (1) exit with 3.
  // The second part runs even when the first one failed.
  status |= bench_simulated_day();
  fs::remove_all(root);
  return status;
}
