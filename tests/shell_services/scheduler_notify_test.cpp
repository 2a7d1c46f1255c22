// The scheduler's desktop notification through the real D-Bus client, to a fake notification
// service on a private bus.
#include "../agent/automation_fixture.h"
#include "agent/agent_scan.h"
#include "agent/agent_scheduler.h"
#include "fake_notifications.h"
#include "private_bus.h"
#include "shell/notifications.h"

#include <gtest/gtest.h>

namespace velmo::agent {
namespace {

using namespace testing_support;
using velmo::testing_support::FakeNotificationServer;
using velmo::testing_support::private_session_bus;
namespace sch = agent_scheduler;

// Replaces the scan's inputs and the scheduler's outlets with process-wide overrides, while
// notifications still go through the real client. Events land in the recorder, so a test can
// compare what the desktop was told with what the app was told.
class ScheduledRunNotification : public AutomationTest {
 protected:
  std::vector<Json> events;

  void SetUp() override {
    if (private_session_bus().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    AutomationTest::SetUp();
    ScanReadings r;
    r.processes = [](std::chrono::milliseconds) {
      return std::vector<ProcessReading>{{5, 1, "gimp", 50.0f, 300ull << 20}, {6, 1, "blender", 20.0f, 300ull << 20},
                                         {7, 1, "darktable", 10.0f, 300ull << 20}};
    };
    r.system = [] { return SystemReading{}; };
    r.cpu_tdp_watts = [] { return 45.0; };
    // With one CPU the percentages apply to the full 45 W: 50 % is 22.5 W, 20 % is 9 W and 10 % is
    // 4.5 W.
    r.logical_cpus = [] { return 1u; };
    r.own_pids = [] { return std::vector<std::uint32_t>{}; };
    set_scan_readings(r);
    // The real notification client; only the event goes to a recorder.
    sch::Outlets o;
    // The 1500 ms limit bounds how long a service that never answers can hold up a test.
    o.notify = [](const std::string& s, const std::string& b) { return shell::notify(s, b, std::chrono::milliseconds(1500)); };
    // Captures this fixture, so the outlet must not outlive it; TearDown takes it out again.
    o.emit_all = [this](const std::string& e, const Json& p) -> Result<void> {
      events.push_back(Json{{"event", e}, {"payload", p}});
      return {};
    };
    sch::set_outlets(o);
    AgentState s = default_state();
    s.stats_reset_v1 = true;
    s.schedule = "daily";
    s.user_grid_intensity_g_per_kwh = 386;
    ASSERT_TRUE(write_agent_state(s));
    start_clock(1'748'822'400);
  }
  void TearDown() override {
    sch::set_outlets(std::nullopt);
    set_scan_readings(std::nullopt);
    AutomationTest::TearDown();
  }
};

TEST_F(ScheduledRunNotification, OneNotifyWithTheFindingsAndTheirCo2) {
  FakeNotificationServer server(private_session_bus(), false);
  ASSERT_TRUE(server.owns_name());
  EXPECT_EQ(sch::check_and_run(), sch::Check::Ran);
  EXPECT_EQ(server.calls(), 1);
  EXPECT_EQ(server.summary, "Velmo Agent ran");
  // 45 W at 80 % in all: 36 W for eight hours at 386 g/kWh is 111.168 g.
  EXPECT_EQ(server.body, "Found 3 opportunities, 111 g CO2 discoverable");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "velmo:agentRunComplete");
  EXPECT_EQ(events[0]["payload"]["processes"].size(), 3u);
  EXPECT_EQ(sch::check_and_run(), sch::Check::NotDue) << "the recorded run makes the next check not due";
  // Still one call, so the check that was not due sent no second notification.
  EXPECT_EQ(server.calls(), 1);
}

TEST_F(ScheduledRunNotification, NoServiceOrOneThatHangsPrintsTheLineAndStillEmits) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "hanging service" : "no service");
    // Lives for one pass only. In the first pass it stays empty, so nobody owns the service name
    // on the bus.
    std::optional<FakeNotificationServer> server;
    if (silent) server.emplace(private_session_bus(), true);
    detail::reset_memory();
    // The first pass records a run, and a recorded run makes the next check not due. Clearing it
    // lets the second pass run as well.
    AgentState s = read_agent_state();
    s.last_run.reset();
    ASSERT_TRUE(write_agent_state(s));
    events.clear();
    testing::internal::CaptureStderr();
    // The hanging service never answers: the run returns only because it gives up at its limit.
    EXPECT_EQ(sch::check_and_run(), sch::Check::Ran);
    // Also ends the capture, which the next pass needs because gtest allows only one stderr
    // capture at a time.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Scheduled agent scan notification failed: "), std::string::npos) << err;
    EXPECT_EQ(events.size(), 1u) << "the event goes out whatever the notification did";
  }
}

}  // namespace
}  // namespace velmo::agent
