// The monitoring commands as the page calls them: through the dispatcher, with the state file in a
// temporary configuration folder.
#include "agent/agent_state.h"
#include "app/dispatcher.h"
#include "monitor/commands.h"
#include "monitor/cpu_energy.h"
#include "monitor/device_health.h"

#include "fixture_tree.h"
#include "locale_guard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

namespace velmo::monitor {
namespace {

// The agent state in memory and the throttling flag are process-wide and outlive a test, so they
// are reset here to keep one test's values out of the next. The base SetUp runs first and the base
// TearDown last, so the fixture tree exists for the whole time the commands can use it.
class MonitorCommands : public monitor_testing::FixtureTree {
 protected:
  void SetUp() override {
    FixtureTree::SetUp();
    agent::detail::reset_memory();
    bind_commands(d_);
  }
  void TearDown() override {
    agent::detail::reset_memory();
    device_health::THROTTLING_NOW = false;
    FixtureTree::TearDown();
  }
  // The one reply of a call: ok and the value's compact text, or the error text.
  std::pair<bool, std::string> call(const std::string& name, const std::string& args = "{}") {
    int replies = 0;
    Outcome out;
    // The callback writes to locals of this function, which works only because the dispatcher's
    // runner executes the job before dispatch returns. The count catches a command that answers
    // twice or not at all.
    EXPECT_TRUE(d_.dispatch(name, Json::parse(args), "main", [&](const Outcome& o) {
      ++replies;
      out = o;
    }));
    EXPECT_EQ(replies, 1);
    return {out.ok, out.ok ? out.value_text() : out.error};
  }
  // Runs each job at once on the calling thread and ignores the name it is given. A runner that
  // queued the job would leave the callback in call() with dangling references.
  app::Dispatcher d_{[](std::string, std::function<void()> fn) { fn(); }};
};

TEST_F(MonitorCommands, FixedAnswersByteForByte) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* reply;
  };
  // The get_system_info reply is a JSON string holding two braces, not an object. The pid
  // 4294967295 is the largest 32-bit value and must still reach the command body; one more is
  // refused in the next test. Keep the sleep statistics row first, since the locale check below
  // refers to it by index.
  const Case cases[] = {
      {"get_sleep_hibernate_stats", "{}", true,
       R"({"total_sleep_hours":0.0,"total_shutdown_hours":0.0,"total_active_hours":0.0,"fast_startup_detected":false,)"
       R"("estimated_sleep_energy_kwh":0.0,"estimated_sleep_co2_grams":0.0,"estimated_yearly_waste_kwh":0.0,)"
       R"("estimated_yearly_waste_co2_kg":0.0})"},
      {"get_active_power_mode", "{}", true, R"("unknown")"},
      {"get_system_info", "{}", true, R"("{}")"},
      {"set_power_mode", R"({"mode":"performance"})", false, "set_power_mode is only supported on Windows"},
      {"kill_process", R"({"pid":1234})", false, "kill_process is only supported on Windows"},
      {"kill_process", R"({"pid":4294967295})", false, "kill_process is only supported on Windows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(call(c.command, c.args), std::make_pair(c.ok, std::string(c.reply)));
  }
  // German number format uses a decimal comma, and the reply must still contain 0.0, as a comma
  // would break the JSON.
  monitor_testing::GermanNumbers de;
  EXPECT_EQ(call("get_sleep_hibernate_stats").second, cases[0].reply);
}

TEST_F(MonitorCommands, BadArgumentsAreRefusedBeforeTheBody) {
  for (const char* args : {R"({})", R"({"pid":-1})", R"({"pid":1.5})", R"({"pid":"12"})", R"({"pid":4294967296})"}) {
    SCOPED_TRACE(args);
    auto [ok, error] = call("kill_process", args);
    EXPECT_FALSE(ok);
    // Getting any error other than the platform message shows that the arguments were rejected
    // before the body ran, and the next check wants the offending field named.
    EXPECT_NE(error, "kill_process is only supported on Windows");
    EXPECT_NE(error.find("pid"), std::string::npos) << error;
  }
  auto [ok, error] = call("set_power_mode", "{}");
  EXPECT_FALSE(ok);
  EXPECT_NE(error, "set_power_mode is only supported on Windows");
}

TEST_F(MonitorCommands, KillProcessLeavesTheProcessRunning) {
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  pid_t child = 0;
  // This has to be an ASSERT: with child still 0, the kill at the end would go to the test's own
  // process group.
  ASSERT_EQ(posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, nullptr), 0);
  EXPECT_EQ(call("kill_process", "{\"pid\":" + std::to_string(child) + "}"),
            std::make_pair(false, std::string("kill_process is only supported on Windows")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a signal to land
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. This is
  // the check that detects a kill, because signal 0 below also succeeds on a zombie. Both are
  // EXPECTs, so the child is still killed and reaped after a failure.
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child ended";
  EXPECT_EQ(::kill(child, 0), 0);
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
}

TEST_F(MonitorCommands, DeviceHealthWithoutStateFile) {
  EXPECT_EQ(call("get_device_health"),
            std::make_pair(true, std::string(R"({"age_years":null,"age_signal_source":null,"thermal_throttling_active":false,)"
                                             R"("thermal_throttling_minutes_30d":0,"uptime_hours_30d_avg":0.0,)"
                                             R"("ssd_smart_status":null,"ssd_wear_percent":null,"ssd_power_on_hours":null})")));
}

TEST_F(MonitorCommands, LiveCommandsReadTheStateAndTheLiveValues) {
  const std::string today = agent::today_local_date();
  auto r = agent::update_agent_state([&](agent::AgentState& s, agent::StateOrigin) {
    // The rows from 2000 count too, since the answers use the rows the state holds without
    // filtering by date: 95.625 + 4.375 = 100.0 joules, and (5.0 + 7.5) / 2 = 6.25 hours.
    s.daily_metrics.cpu_joules = {{today, 95.625}, {"2000-01-01", 4.375}};
    s.daily_metrics.uptime_hours = {{today, 5.0}, {"2000-01-01", 7.5}};
    return true;
  });
  ASSERT_TRUE(r) << r.error();
  // The live values are scaled integers: 19125 mW reads as 19.125 W, and 5000 as 50.0 %.
  cpu_energy::CURRENT_MILLIWATTS = 19125;
  cpu_energy::CURRENT_UTIL_BPS = 5000;
  device_health::THROTTLING_NOW = true;
  EXPECT_EQ(call("get_cpu_realtime_watts").second,
            R"({"current_watts":19.125,"utilization_pct":50.0,"accumulated_joules_today":95.625,"accumulated_joules_30d":100.0})");
  auto health = Json::parse(call("get_device_health").second);
  EXPECT_EQ(health["thermal_throttling_active"], true);
  EXPECT_EQ(health["uptime_hours_30d_avg"], 6.25);
  // TearDown resets only the throttling flag, so these two globals are put back here.
  cpu_energy::CURRENT_MILLIWATTS = 0;
  cpu_energy::CURRENT_UTIL_BPS = 0;
  auto net = Json::parse(call("get_network_activity").second);
  EXPECT_EQ(net["total_download_mb_today"], 0.0);
}

TEST(DeviceHealthAnswer, FiguresOfThirtyDays) {
  struct Case {
    const char* name;
    std::map<std::string, std::uint32_t> throttling;
    std::map<std::string, double> uptime;
    device_health::SsdMetrics ssd;
    bool throttling_now;
    const char* want;
  };
  // Uptime is averaged over the days that have an entry, and no entries give 0.0. One minute
  // prints as 0.016666668, the single-precision form of 1/60. Power-on hours turn into age at
  // 2191.5 hours a year, so 8766 gives 4.0, while 0 hours is reported but gives no age. Throttling
  // minutes of 4000000000 twice stop at 4294967295 instead of wrapping to 3705032704.
  const Case cases[] = {
      {"AverageOverDaysWithEntries", {{"2026-12-01", 3}, {"1999-01-01", 4}}, {{"2026-12-01", 5.0}, {"2026-12-02", 7.5}}, {}, false,
       R"({"age_years":null,"age_signal_source":null,"thermal_throttling_active":false,"thermal_throttling_minutes_30d":7,)"
       R"("uptime_hours_30d_avg":6.25,"ssd_smart_status":null,"ssd_wear_percent":null,"ssd_power_on_hours":null})"},
      {"SingleMinuteOfUptime", {}, {{"2026-12-01", 1.0 / 60}}, {}, true,
       R"({"age_years":null,"age_signal_source":null,"thermal_throttling_active":true,"thermal_throttling_minutes_30d":0,)"
       R"("uptime_hours_30d_avg":0.016666668,"ssd_smart_status":null,"ssd_wear_percent":null,"ssd_power_on_hours":null})"},
      {"AgeFromPowerOnHours", {}, {}, {device_health::SmartStatus::Warning, 12, 8766}, false,
       R"({"age_years":4.0,"age_signal_source":"ssd_usage","thermal_throttling_active":false,"thermal_throttling_minutes_30d":0,)"
       R"("uptime_hours_30d_avg":0.0,"ssd_smart_status":"warning","ssd_wear_percent":12,"ssd_power_on_hours":8766})"},
      {"ZeroHoursNoAge", {}, {}, {std::nullopt, std::nullopt, 0}, false,
       R"({"age_years":null,"age_signal_source":null,"thermal_throttling_active":false,"thermal_throttling_minutes_30d":0,)"
       R"("uptime_hours_30d_avg":0.0,"ssd_smart_status":null,"ssd_wear_percent":null,"ssd_power_on_hours":0})"},
      {"MinutesBeyondThirtyTwoBitsStayAtTheLargest", {{"2026-12-01", 4'000'000'000u}, {"2026-12-02", 4'000'000'000u}}, {}, {}, false,
       R"({"age_years":null,"age_signal_source":null,"thermal_throttling_active":false,"thermal_throttling_minutes_30d":4294967295,)"
       R"("uptime_hours_30d_avg":0.0,"ssd_smart_status":null,"ssd_wear_percent":null,"ssd_power_on_hours":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent::DailyMetrics m;
    m.throttling_minutes = c.throttling;
    m.uptime_hours = c.uptime;
    EXPECT_EQ(dump_compact(device_health::health_answer(m, c.throttling_now, c.ssd)), c.want);
  }
  EXPECT_EQ(device_health::read_ssd_metrics().power_on_hours, std::nullopt);
}

}  // namespace
}  // namespace velmo::monitor
