// The CPU and network samplers as they run in the program, on a loop of their own with a fake clock:
// an hour of 5-second ticks over a fixture /proc whose counters move at every sleep, with the daily
// figures going through the agent store (which reads the same clock) in a temporary configuration
// folder.
#include "agent/agent_state.h"
#include "monitor/cpu_energy.h"
#include "monitor/cpu_tdp.h"
#include "monitor/network_activity.h"
#include "monitor/sampler_thread.h"
#include "platform/clock.h"
#include "platform/local_date.h"

#include "fixture_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace velmo {
namespace {

namespace fs = std::filesystem;

class SamplerRun : public monitor_testing::FixtureTree {
 protected:
  void SetUp() override {
    FixtureTree::SetUp();
    agent::detail::reset_memory();
    cpu_tdp::detail::reset_cache();
    cpu_energy::sample_window().clear();
    network_activity::down_window().clear();
    network_activity::up_window().clear();
    put("proc/cpuinfo", "processor\t: 0\nmodel name\t: 12th Gen Intel(R) Core(TM) i7-12700H\n");  // 45 W
    write_counters();
  }
  void TearDown() override {
    agent::detail::reset_memory();
    cpu_tdp::detail::reset_cache();
    cpu_energy::CURRENT_MILLIWATTS = 0;
    cpu_energy::CURRENT_UTIL_BPS = 0;
    network_activity::CURRENT_DOWN_BPS = 0;
    network_activity::CURRENT_UP_BPS = 0;
    FixtureTree::TearDown();
  }
  void write_counters() {
    put("proc/stat", "cpu  " + std::to_string(busy_) + " 0 0 " + std::to_string(idle_) + " 0 0 0 0\n");
    put("proc/net/dev",
        "Inter-|   Receive |  Transmit\n face |bytes packets errs drop fifo frame compressed multicast|bytes\n"
        "    lo: " + std::to_string(rx_ * 3) + " 0 0 0 0 0 0 0 " + std::to_string(rx_ * 3) + " 0 0 0 0 0 0 0\n"
        "  eth0: " + std::to_string(rx_) + " 0 0 0 0 0 0 0 " + std::to_string(tx_) + " 0 0 0 0 0 0 0\n");
  }
  // Every sleep of 5 s: the CPUs half busy, 1.25 MB received and 50 kB sent on eth0.
  clock::Source moving_clock() {
    auto src = fake_.source();
    auto sleep = src.sleep_for;
    src.sleep_for = [this, sleep](std::chrono::milliseconds d) {
      busy_ += 250;
      idle_ += 250;
      rx_ += 1'250'000;
      tx_ += 50'000;
      write_counters();
      return sleep(d);
    };
    return src;
  }
  std::string today() const { return local_date_text(std::chrono::system_clock::to_time_t(fake_.wall())); }

  clock::FakeClock fake_{1'797'500'000};  // 2026-12-17 09:33 UTC
  std::uint64_t busy_ = 1000, idle_ = 1000, rx_ = 9'000'000'000, tx_ = 7;
};

TEST_F(SamplerRun, AnHourOfTicksAddsUpWithAtMostOneWriteAMinute) {
  mkdir("sys/class/net/eth0/device");
  clock::ScopedClock scoped(moving_clock());
  const std::string day = today();
  const auto writes_before = agent::detail::state_file_writes();

  sampler_thread::SamplerLoop loop;
  loop.add(network_activity::detail::make_job());
  loop.add(cpu_energy::detail::make_job());
  loop.run(720);  // 3600 s
  if (today() != day) GTEST_SKIP() << "the fake hour crossed midnight in this time zone";

  EXPECT_EQ(cpu_energy::CURRENT_MILLIWATTS.load(), 19125u);
  EXPECT_EQ(cpu_energy::CURRENT_UTIL_BPS.load(), 5000u);
  EXPECT_EQ(network_activity::CURRENT_DOWN_BPS.load(), 250'000u);
  EXPECT_EQ(network_activity::CURRENT_UP_BPS.load(), 10'000u);

  // Every reader sees the figures, written or not.
  const auto state = agent::read_agent_state();
  EXPECT_DOUBLE_EQ(state.daily_metrics.cpu_joules.at(day), 720 * 95.625);
  EXPECT_NEAR(state.daily_metrics.network_download_mb.at(day), 720 * 1.25, 1e-9);
  EXPECT_NEAR(state.daily_metrics.network_upload_mb.at(day), 720 * 0.05, 1e-9);
  const auto writes = agent::detail::state_file_writes() - writes_before;
  EXPECT_GE(writes, 59u);
  EXPECT_LE(writes, 62u);

  // The commands read the same.
  const Json cpu = cpu_energy::get_cpu_realtime_watts();
  EXPECT_EQ(cpu["current_watts"], 19.125);
  EXPECT_EQ(cpu["accumulated_joules_today"], 720 * 95.625);
  const Json net = network_activity::get_network_activity();
  EXPECT_EQ(net["current_download_mbps"], 2.0);
}

TEST_F(SamplerRun, BrokenReadingsKeepTheSamplersRunning) {
  clock::ScopedClock scoped(fake_.source());
  sampler_thread::SamplerLoop loop;
  loop.add(network_activity::detail::make_job());
  loop.add(cpu_energy::detail::make_job());
  put("proc/stat", "cpu  nonsense\n");
  put("proc/net/dev", "truncated");
  loop.run(3);
  EXPECT_EQ(cpu_energy::CURRENT_MILLIWATTS.load(), 0u);
  EXPECT_EQ(network_activity::CURRENT_DOWN_BPS.load(), 0u);
  const auto state = agent::read_agent_state();
  EXPECT_TRUE(state.daily_metrics.cpu_joules.empty());
  EXPECT_TRUE(state.daily_metrics.network_download_mb.empty());
  // Readable again: the next ticks measure from a fresh baseline.
  mkdir("sys/class/net/eth0/device");
  write_counters();
  loop.run(1);  // baseline for the network, first good reading for the CPU
  busy_ += 500;
  rx_ += 5'000'000;
  write_counters();
  loop.run(1);
  EXPECT_GT(cpu_energy::CURRENT_MILLIWATTS.load(), 0u);
  EXPECT_GT(network_activity::CURRENT_DOWN_BPS.load(), 0u);
}

TEST_F(SamplerRun, NonFiniteFiguresNeverReachTheStore) {
  clock::ScopedClock scoped(fake_.source());
  cpu_energy::record_sample(std::nanf(""), 5);
  cpu_energy::record_sample(-3, 5);
  cpu_energy::record_sample(10, 0);
  EXPECT_TRUE(agent::read_agent_state().daily_metrics.cpu_joules.empty());
  cpu_energy::record_sample(19.125f, 5);
  EXPECT_EQ(agent::read_agent_state().daily_metrics.cpu_joules.at(today()), 95.625);
}

}  // namespace
}  // namespace velmo
