/*
 * Drives the monitor's report commands end to end: each test sends a command by name through a
 * dispatcher and checks the JSON that comes back against proc and sys files written into the
 * fixture tree. Replies are captured synchronously, because the dispatcher is given an executor
 * that runs work inline. The search path, the clock, the GPU energy source and the live GPU
 * figures outlast a single test, so set-up replaces or resets them and tear-down must undo that.
 */
#include "monitor/report_commands.h"

#include "app/dispatcher.h"
#include "fixture_tree.h"
#include "monitor/cpu_tdp.h"
#include "monitor/gpu_energy.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmo::monitor {
namespace {

using monitor_testing::FixtureTree;
using monitor_testing::stat_line;

// The report commands through the dispatcher, over a fixture machine, on a fake clock (the half
// second of the live readings passes at once) and with a search path holding no tools.
class ReportCommands : public FixtureTree {
 protected:
  void SetUp() override {
    FixtureTree::SetUp();
    mkdir("bin");
    const char* old = std::getenv("PATH");
    // Copied before setenv below, which may invalidate the pointer; getenv also returns null for
    // an unset variable, and a std::string must not be built from null.
    old_path_ = old ? old : "";
    ::setenv("PATH", path("bin").c_str(), 1);
    clock_ = std::make_unique<clock::ScopedClock>(fake_.source());
    gpu_energy::detail::reset_source();  // detected afresh over this fixture: no tool, no RAPL
    bind_report_commands(dispatcher_);
    put("proc/stat", "cpu  10 0 10 80 0 0 0 0\ncpu0 10 0 10 80 0 0 0 0\n");
    put("proc/cpuinfo", "processor\t: 0\nmodel name\t: Fixture CPU\n");
    // Half of the memory is available, which gives the 50.0 percent use expected by the health
    // score test.
    put("proc/meminfo", "MemTotal: 2097152 kB\nMemAvailable: 1048576 kB\n");
    put("proc/uptime", "100.0 50.0\n");
    // 4096 pages of 4 KiB make the 16 MB that get_detailed_processes must report, and state S must
    // come out as "Sleep".
    put("proc/7/stat", stat_line(7, "fixture", "S", 10, 10, 100, 4096));
    put("sys/class/power_supply/BAT1/type", "Battery\n");
    put("sys/class/power_supply/BAT1/capacity", "64\n");
    put("sys/class/power_supply/BAT1/status", "Discharging\n");
  }
  void TearDown() override {
    gpu_energy::CURRENT_UTIL_BPS = 0;
    gpu_energy::CURRENT_MILLIWATTS = 0;
    gpu_energy::detail::reset_source();
    clock_.reset();
    ::setenv("PATH", old_path_.c_str(), 1);
    FixtureTree::TearDown();
  }
  // The callback writes to locals by reference, which works because the reply arrives before
  // dispatch returns. Exactly one reply is required, for failures as well as successes.
  Outcome call(std::string_view name, const Json& args = Json::object()) {
    Outcome got;
    int replies = 0;
    EXPECT_TRUE(dispatcher_.dispatch(name, args, "main", [&](const Outcome& o) {
      ++replies;
      got = o;
    }));
    EXPECT_EQ(replies, 1);
    return got;
  }

  clock::FakeClock fake_{1'760'000'000};
  // Declared after fake_, so it is destroyed first and never outlives the clock it draws on.
  std::unique_ptr<clock::ScopedClock> clock_;
  app::Dispatcher dispatcher_{[](std::string, std::function<void()> fn) { fn(); }};
  std::string old_path_;
};

TEST_F(ReportCommands, EachAnswersItsShape) {
  struct Case {
    const char* command;
    bool text;             // the answer is a string holding JSON
    const char* pointer;   // a member of the (parsed) answer
    Json want;
  };
  const Case cases[] = {
      {"get_battery_report", false, "/charge_percent", 64.0},
      {"get_battery_info", false, "/status", "Discharging"},
      {"get_running_processes", true, "/0/Name", "fixture"},
      {"get_detailed_processes", true, "/0/MemoryMB", 16.0},
      {"get_live_processes", true, "/0/status", "Sleep"},
      {"get_live_system_metrics", true, "/cpu/name", "Fixture CPU"},
      {"get_component_temperatures", true, "", Json::array()},
      {"get_storage_breakdown", false, "", Json::array()},  // no du reachable: nothing measured
      {"get_gpu_info", false, "/source", "unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome o = call(c.command);
    ASSERT_TRUE(o.ok) << o.error;
    Json answer = o.value;
    if (c.text) {
      ASSERT_TRUE(answer.is_string());
      answer = Json::parse(answer.get<std::string>());
    }
    // An empty pointer selects the whole answer, which is how the empty-array cases compare
    // everything.
    EXPECT_EQ(answer.at(Json::json_pointer(c.pointer)), c.want);
  }
}

TEST_F(ReportCommands, LiveReadingsWaitHalfASecondOnTheProgramClock) {
  const auto before = fake_.monotonic();
  ASSERT_TRUE(call("get_live_processes").ok);
  ASSERT_TRUE(call("get_live_system_metrics").ok);
  // Two commands at 500 ms each; fake time moves only when slept on, so the sum can be exact.
  EXPECT_EQ(fake_.monotonic() - before, std::chrono::milliseconds(1000));
}

TEST_F(ReportCommands, HealthScoreLeavesAnUnavailableGpuOut) {
  mkdir("mnt/root");
  put("proc/mounts", "/dev/vda " + path("mnt/root").string() + " ext4 rw 0 0\n");
  gpu_energy::CURRENT_UTIL_BPS = 9000;  // a live figure without a source counts for nothing
  Outcome o = call("get_system_health_score");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(o.value["gpu_band"].is_null());
  EXPECT_TRUE(o.value["gpu_usage_percent"].is_null());
  EXPECT_EQ(o.value["ram_usage_percent"], 50.0);
  EXPECT_EQ(o.value["ram_band"], "healthy");
  EXPECT_FALSE(o.value["disk_band"].is_null());
  // 100 seconds is about 0.03 hours, which is reported as 0.0.
  EXPECT_EQ(o.value["uptime_hours"], 0.0);
  // Sorted keys would put disk_band first, so this also pins that members keep their insertion
  // order.
  EXPECT_EQ(o.value.begin().key(), "overall_score");
}

TEST_F(ReportCommands, DeepScanAtTheGivenIntensity) {
  gpu_energy::CURRENT_MILLIWATTS = 2500;
  const auto before = fake_.monotonic();
  Outcome o = call("run_deep_energy_scan", {{"carbonIntensityGco2Kwh", 300}});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(fake_.monotonic() - before, std::chrono::seconds(1));  // the measuring second
  auto j = Json::parse(o.value.get<std::string>());
  EXPECT_EQ(j["components"]["cpu"]["name"], "Fixture CPU");
  EXPECT_EQ(j["components"]["cpu"]["tdp_estimate"], static_cast<double>(cpu_tdp::lookup_tdp("Fixture CPU").tdp_w));
  // 2500 milliwatts, set above, reported in watts.
  EXPECT_EQ(j["components"]["gpu"]["watts"], 2.5);
  EXPECT_EQ(j["scan_duration_ms"], 1000);
  EXPECT_EQ(j["top_processes"][0]["name"], "fixture");
  EXPECT_FALSE(call("run_deep_energy_scan").ok);  // the intensity is required
  EXPECT_FALSE(call("run_deep_energy_scan", {{"carbonIntensityGco2Kwh", "high"}}).ok);
}

}  // namespace
}  // namespace velmo::monitor
