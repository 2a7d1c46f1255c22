// Benchmark of the monitoring reports with about 1,000 extra idle processes on the machine:
//  - the full process list against `ps -eo pid,comm,rss,etimes,stat,uid`, and the page's list of
//    the largest by memory (through the dispatcher, names of cut commands mended) against the same
//    `ps`, both in CPU time, alternating in one run, as the median of paired ratios;
//  - the CPU time of one System-view poll round: its report commands started together through the
//    dispatcher as the page starts them, and of each of them alone (no goal).
//
//   reports_bench [--idle N] [--rounds N]
//
// Prints one line per figure with its goal, and exits 1 when a goal is missed.

#include "app/dispatcher.h"
#include "monitor/processes.h"
#include "monitor/report_commands.h"
#include "platform/roots.h"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <ctime>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace velmo;

namespace {

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU clocks count to the nanosecond; getrusage of a running thread only to the scheduler tick.
double cpu_clock(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
double thread_cpu() { return cpu_clock(CLOCK_THREAD_CPUTIME_ID); }
double process_cpu() { return cpu_clock(CLOCK_PROCESS_CPUTIME_ID); }

// CPU time (user + system) of one run of `argv`, its output thrown away.
double tool_cpu(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", args[0]);
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage u{};
  ::wait4(pid, &status, 0, &u);
  return cpu_seconds(u);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// About `n` idle children, each asleep in pause() until killed.
std::vector<pid_t> start_idle(int n) {
  std::vector<pid_t> kids;
  for (int i = 0; i < n; ++i) {
    pid_t p = ::fork();
    if (p == 0) {
      for (;;) ::pause();
    }
    if (p > 0) kids.push_back(p);
  }
  return kids;
}

void stop_idle(const std::vector<pid_t>& kids) {
  for (pid_t p : kids) ::kill(p, SIGKILL);
  for (pid_t p : kids) ::waitpid(p, nullptr, 0);
}

Outcome call(const app::Dispatcher& d, std::string_view name) {
  Outcome got;
  d.dispatch(name, Json::object(), "main", [&](const Outcome& o) { got = o; });
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  int idle = 1000, rounds = 21;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--idle") == 0) idle = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  auto kids = start_idle(idle);
  std::printf("%zu extra idle processes\n", kids.size());
  const Roots roots = current_roots();
  app::Dispatcher dispatcher([](std::string, std::function<void()> fn) { fn(); });
  monitor::bind_report_commands(dispatcher);

  // Processes only.
  std::vector<double> ratios, ours_s, ps_s;
  std::size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    const double t0 = thread_cpu();
    bytes = processes::detailed_processes(roots).size();
    const double ours = thread_cpu() - t0;
    const double ps = tool_cpu({"ps", "-eo", "pid,comm,rss,etimes,stat,uid"});
    ours_s.push_back(ours);
    ps_s.push_back(ps);
    if (ps > 0) ratios.push_back(ours / ps);
  }
  const double process_ratio = median(ratios);
  std::printf("process list: %.2f ms CPU, ps -eo %.2f ms; median ratio %.2f (goal <= 0.50), %zu bytes\n",
              median(ours_s) * 1e3, median(ps_s) * 1e3, process_ratio, bytes);

  // The largest by memory: the page's command, through the dispatcher.
  ratios.clear();
  ours_s.clear();
  ps_s.clear();
  for (int r = 0; r < rounds; ++r) {
    const double t0 = thread_cpu();
    Outcome o = call(dispatcher, "get_running_processes");
    const double ours = thread_cpu() - t0;
    if (!o.ok) std::fprintf(stderr, "get_running_processes failed: %s\n", o.error.c_str());
    const double ps = tool_cpu({"ps", "-eo", "pid,comm,rss,etimes,stat,uid"});
    ours_s.push_back(ours);
    ps_s.push_back(ps);
    if (ps > 0) ratios.push_back(ours / ps);
  }
  const double running_ratio = median(ratios);
  std::printf("largest by memory (command): %.2f ms CPU, ps -eo %.2f ms; median ratio %.2f (goal <= 0.60)\n",
              median(ours_s) * 1e3, median(ps_s) * 1e3, running_ratio);

  // One poll round: the report commands the System view polls every 5 s, started together.
  const std::vector<std::string_view> poll = {"get_live_system_metrics", "get_live_processes", "get_system_health_score",
                                              "get_gpu_energy_status", "get_network_activity", "get_cpu_realtime_watts"};
  std::vector<double> round_cpu;
  const int poll_rounds = std::max(3, rounds / 3);
  for (int r = 0; r < poll_rounds; ++r) {
    const double t0 = process_cpu();
    std::vector<std::thread> calls;
    for (auto name : poll) calls.emplace_back([&, name] { (void)call(dispatcher, name); });
    for (auto& t : calls) t.join();
    round_cpu.push_back(process_cpu() - t0);
  }
  const double round_ms = median(round_cpu) * 1e3;
  std::printf("System view poll round (six commands): %.1f ms CPU (goal <= 200 ms; ratio to the goal %.2f)\n", round_ms,
              round_ms / 200.0);
  for (auto name : poll) {
    std::vector<double> each;
    for (int r = 0; r < poll_rounds; ++r) {
      const double t0 = thread_cpu();
      (void)call(dispatcher, name);
      each.push_back(thread_cpu() - t0);
    }
    std::printf("  %s alone: %.2f ms CPU\n", std::string(name).c_str(), median(each) * 1e3);
  }

  stop_idle(kids);
  const bool ok = process_ratio <= 0.5 && running_ratio <= 0.6 && round_ms <= 200;
  std::printf("%s\n", ok ? "all goals met" : "GOAL MISSED");
  return ok ? 0 : 1;
}
