#include "app/dispatcher.h"
#include "monitor/commands.h"
#include "monitor/cpu_history.h"
#include "platform/clock.h"
#include "shell/shell.h"

#include "fixture_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmo::cpu_history {
namespace {

using namespace std::chrono_literals;
using Samples = std::vector<std::pair<std::uint32_t, double>>;

clock::MonoTime t(double seconds) {
  return clock::MonoTime(std::chrono::duration_cast<clock::MonoTime::duration>(std::chrono::duration<double>(1000 + seconds)));
}

TEST(CpuHistoryData, SamplesFromUsage) {
  std::vector<readings::ProcessCpuTracker::Usage> usage = {{1, 2.5, 50}, {2, 0, 0}, {3, 10, 200}};
  EXPECT_EQ(tick_samples(usage, 5.0), (Samples{{1, 2.5}, {3, 10.0}}));  // 0 % adds no sample
}

TEST(CpuHistoryData, WindowBoundariesAndRetention) {
  CpuHistoryInner h;
  h.started_at = t(0);
  EXPECT_EQ(window_seconds(h, t(30)), 30);
  EXPECT_EQ(window_seconds(h, t(600)), 60);
  EXPECT_EQ(window_seconds(CpuHistoryInner{}, t(600)), 0);

  // Process 7 at a steady 50 % for 13 ticks: the thirteenth sample drops the oldest.
  for (int i = 1; i <= 13; ++i) merge_tick(h, {{7, 2.5}}, {7}, t(5.0 * i));
  ASSERT_EQ(h.per_pid.at(7).size(), kMaxSamples);
  EXPECT_EQ(h.per_pid.at(7).front().at, t(10));
  EXPECT_EQ(aggregate(h, t(65)).at(7), 30.0);  // 12 samples, all within 60 s
  EXPECT_EQ(h.last_sample_at, t(65));

  // At t=70 the sample taken at t=10 is exactly 60 s old and still counts; at t=70.001 it does not.
  EXPECT_EQ(aggregate(h, t(70)).at(7), 30.0);
  EXPECT_EQ(aggregate(h, t(70.001)).at(7), 27.5);
}

TEST(CpuHistoryData, EndedProcessesLeaveAfterTheWindow) {
  CpuHistoryInner h;
  merge_tick(h, {{1, 1.0}, {2, 4.0}}, {1, 2}, t(5));
  // Process 2 ends; 30 s later it is still in the aggregate with its sample.
  merge_tick(h, {{1, 1.0}}, {1}, t(35));
  EXPECT_EQ(aggregate(h, t(35)), (std::map<std::uint32_t, double>{{1, 2.0}, {2, 4.0}}));
  // Its newest sample is exactly 60 s old at t=65: kept.
  merge_tick(h, {}, {1}, t(65));
  EXPECT_TRUE(h.per_pid.count(2));
  // 61 s after it, the entry is gone, queue and all; a listed process without new samples stays.
  merge_tick(h, {}, {1}, t(66));
  EXPECT_FALSE(h.per_pid.count(2));
  EXPECT_TRUE(h.per_pid.count(1));
  // A process that never used the CPU is never in the aggregate.
  merge_tick(h, {}, {1, 9}, t(70));
  EXPECT_FALSE(aggregate(h, t(70)).count(9));
}

TEST(CpuHistoryData, UnstartedHistoryIsEmpty) {
  CpuHistory h;
  EXPECT_TRUE(h.aggregate_window().empty());
  EXPECT_EQ(h.window_seconds_available(), 0);
}

// The sampler body over a fixture /proc whose counters move while it sleeps.
class CpuHistoryRun : public monitor_testing::FixtureTree {
 protected:
  void write() {
    const double hz = static_cast<double>(readings::clock_ticks_per_second());
    put("proc/uptime", std::to_string(uptime_) + " 0\n");
    put("proc/10/stat", monitor_testing::stat_line(10, "busy", "R", busy_ticks_, 0, 1, 10));
    put("proc/11/stat", monitor_testing::stat_line(11, "idle", "S", 3, 0, 1, 10));
    if (short_lived_)
      put("proc/12/stat", monitor_testing::stat_line(12, "brief", "R", static_cast<unsigned long>(hz), 0,
                                                      static_cast<unsigned long>((uptime_ - 2) * hz), 10));
    else
      std::filesystem::remove_all(path("proc/12"));
  }
  clock::FakeClock fake_{1'800'000'000};
  double uptime_ = 1000;
  unsigned long busy_ticks_ = 0;
  bool short_lived_ = false;
};

TEST_F(CpuHistoryRun, TicksOnTheInjectedClock) {
  const auto hz = static_cast<unsigned long>(readings::clock_ticks_per_second());
  write();
  auto src = fake_.source();
  auto sleep = src.sleep_for;
  int round = 0;
  src.sleep_for = [&](std::chrono::milliseconds d) {
    ++round;
    uptime_ += 5;
    busy_ticks_ += hz * 5 / 2;     // 50 % of one CPU
    short_lived_ = round == 2;     // a process born and gone within the second interval
    write();
    return sleep(d);
  };
  clock::ScopedClock scoped(src);
  CpuHistory h;
  h.run_sampler(4);
  // Four intervals of 2.5 CPU-seconds for the busy one; the short-lived one counts its whole second.
  const auto agg = h.aggregate_window();
  EXPECT_DOUBLE_EQ(agg.at(10), 10.0);
  EXPECT_DOUBLE_EQ(agg.at(12), 1.0);
  EXPECT_FALSE(agg.count(11));
  EXPECT_EQ(h.window_seconds_available(), 20);
  EXPECT_EQ(fake_.sleeps(), 4u);
}

TEST_F(CpuHistoryRun, MissingUptimeSkipsTheTick) {
  clock::ScopedClock scoped(fake_.source());
  CpuHistory h;
  h.run_sampler(2);
  EXPECT_TRUE(h.aggregate_window().empty());
  EXPECT_EQ(h.window_seconds_available(), 10);
}

// The real thread runs in a child process of this test binary: in this one, other tests put fake
// clocks in force that a live history thread would sleep on.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    n += comm == name;
  }
  return n;
}

// The child: begin_cpu_sampling twice through the dispatcher, then one named thread must run; it
// ends by the program's quit, or by a plain exit() that runs static destructors while the thread
// sleeps. Exit status 0 only when everything held.
TEST(CpuHistoryThread, Child) {
  const char* how = std::getenv("VELMO_CPU_HISTORY_CHILD");
  if (!how) GTEST_SKIP() << "runs only as the child of the tests below";
  app::Dispatcher d([](std::string, std::function<void()> fn) { fn(); });
  monitor::bind_commands(d);
  for (int i = 0; i < 2; ++i) {
    std::string reply;
    d.dispatch("begin_cpu_sampling", Json::object(), "main", [&](const Outcome& o) { reply = o.value_text(); });
    if (reply != "null") ::_exit(2);
  }
  int n = 0;
  for (int i = 0; i < 200 && (n = threads_named(kThreadName)) == 0; ++i) std::this_thread::sleep_for(10ms);
  if (n != 1) ::_exit(3);
  if (std::string(how) == "exit") std::exit(0);
  shell::exit_process(0);
}

int run_child(const char* how) {
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=CpuHistoryThread.Child"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  env_store.emplace_back(std::string("VELMO_CPU_HISTORY_CHILD=") + how);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(CpuHistoryThread, StartedTwiceRunsOneNamedThreadAndQuitsWithStatusZero) {
  EXPECT_EQ(std::string(kThreadName).size(), 15u);
  for (const char* how : {"quit", "exit"}) {
    SCOPED_TRACE(how);
    const int status = run_child(how);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: begin_cpu_sampling did not answer null; 3: not exactly one thread";
  }
}

}  // namespace
}  // namespace velmo::cpu_history
