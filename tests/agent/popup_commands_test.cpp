// The popup and the automation commands, called through the dispatcher the way the pages call them,
// with the popup window replaced by a recorder.
#include "agent/agent_daily_summary.h"
#include "agent/agent_popup.h"
#include "agent/agent_scan.h"
#include "agent/agent_smart_alerts.h"
#include "app/dispatcher.h"
#include "agent/automation_commands.h"
#include "automation_fixture.h"
#include "../support/dispatch_call.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmo::agent {
namespace {

using namespace testing_support;
namespace pop = agent_popup;

// ---- Placement (pure) ---------------------------------------------------------------------------

TEST(PopupPlacement, SixteenLogicalPixelsFromTheBottomRight) {
  // The expected numbers come from a popup of 280 by 260 logical pixels with a margin of 16, all
  // multiplied by the scale. At scale 1 on 1920x1080 that is 1920 - 280 - 16 = 1624 and 1080 - 260
  // - 16 = 804. At scale 2 on 3840x2160 it is 3840 - 560 - 32 = 3248 and 2160 - 520 - 32 = 1608.
  // The monitor's own origin is added last, so a second screen starting at 1920 gives 3544.
  struct Case {
    pop::Monitor m;
    pop::Point expected;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080, 1.0}, {1624, 804}},
      {{0, 0, 3840, 2160, 2.0}, {3248, 1608}},
      {{1920, 0, 1920, 1080, 1.0}, {3544, 804}},
      {{0, 0, 2880, 1620, 1.5}, {2880 - 420 - 24, 1620 - 390 - 24}},
      {{0, 0, 1920, 1080, 1.25}, {1920 - 350 - 20, 1080 - 325 - 20}},  // 162.5 and 20 round half away
  };
  for (const auto& c : cases) {
    const auto p = pop::bottom_right_position(c.m);
    // Pairs let one check cover both coordinates and print both when either is off.
    EXPECT_EQ(std::pair(p.x, p.y), std::pair(c.expected.x, c.expected.y)) << c.m.width << "x" << c.m.height << "@" << c.m.scale;
  }
}

// ---- Commands -----------------------------------------------------------------------------------

class AutomationCommands : public AutomationTest {
 protected:
  // gtest builds a new fixture object for every test, so the commands are bound to a fresh
  // dispatcher each time.
  app::Dispatcher d = test_dispatch::inline_dispatcher();

  void SetUp() override {
    AutomationTest::SetUp();
    bind_automation_commands(d);
  }
  // The popup state and both sets of readings are reached through free functions, not through the
  // fixture object, so they would carry over into the next test if they were not put back here.
  // Closing the popup also lets its watcher thread end.
  void TearDown() override {
    pop::close_popup();
    set_scan_readings(std::nullopt);
    agent_smart_alerts::set_readings(std::nullopt);
    AutomationTest::TearDown();
  }

  Outcome call(std::string_view name, const std::string& args = "{}") { return test_dispatch::call_once(d, name, args); }
};

TEST_F(AutomationCommands, TriggerShowPopupNowSendsTheFixedPayloadBeforeShowing) {
  // The counter belongs to the whole process and earlier tests have moved it on, so the test
  // compares with the value before the call and not with a fixed number.
  const auto gen = pop::SHOW_GEN.load();
  auto o = call("trigger_show_popup_now");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(o.value.is_null());
  // The order matters: the window is placed and given its payload while still hidden, so it never
  // appears in the wrong spot or with old text. The position is the one the placement table gives
  // for a 1920x1080 monitor at scale 1.
  EXPECT_EQ(popup.calls, (std::vector<std::string>{"move agent-popup 1624,804", "emit agent-popup popup-payload",
                                                   "show agent-popup", "focus agent-popup"}));
  ASSERT_EQ(popup.payloads_to_popup().size(), 1u);
  // Comparing the written text also fixes the order of the keys, the ".0" on whole-valued decimals
  // such as 184.0, the plain integer for the count, and that an unset mode is written as null and
  // not left out.
  EXPECT_EQ(dump_compact(popup.payloads_to_popup()[0]),
            R"({"title":"Quick check-in","body":"I spotted 12 cleanup opportunities. Worth a minute?","co2_g":184.0,"energy_wh":470.0,"annual_cost_eur":1.31,"findings_count":12,"mode":null})");
  EXPECT_TRUE(pop::POPUP_OPEN.load());
  EXPECT_EQ(pop::SHOW_GEN.load(), gen + 1);
}

TEST_F(AutomationCommands, WindowOnNoMonitorUsesThePrimaryAndMissingPiecesFail) {
  // When the window does report a monitor, that one is used: 1920 + 1920 - 280 - 16 = 3544.
  popup.window_monitor = pop::Monitor{1920, 0, 1920, 1080, 1.0};
  ASSERT_TRUE(call("trigger_show_popup_now").ok);
  EXPECT_EQ(popup.calls.front(), "move agent-popup 3544,804");

  struct Case {
    const char* setup;
    const char* error;
  };
  // For the last four rows the setup word is handed to the recorder as the call to refuse, and the
  // command must pass that call's error on unchanged.
  for (const Case c : {Case{"no-monitor", "no monitor available"}, Case{"no-window", "popup window missing"},
                       Case{"emit", "emit refused"}, Case{"show", "show refused"}, Case{"focus", "focus refused"},
                       Case{"move", "move refused"}}) {
    SCOPED_TRACE(c.setup);
    // Each round first restores a working setup and then breaks one piece of it, so a failure
    // cannot be left over from the round before.
    popup.window_monitor.reset();
    popup.primary_monitor = pop::Monitor{0, 0, 1920, 1080, 1.0};
    popup.popup_exists = true;
    popup.fail_on.clear();
    // The showing at the top of the test, which succeeded, left the popup open. It has to be
    // closed here, or the check that POPUP_OPEN is false after a failure would not hold.
    pop::close_popup();
    const std::string setup = c.setup;
    if (setup == "no-monitor") popup.primary_monitor.reset();
    else if (setup == "no-window") popup.popup_exists = false;
    else popup.fail_on = setup;
    // Read after close_popup, so that only the failed showing could account for a difference.
    const auto gen = pop::SHOW_GEN.load();
    popup.events.clear();
    auto o = call("trigger_show_popup_now");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, c.error);
    EXPECT_FALSE(pop::POPUP_OPEN.load()) << "a failed showing changes neither value";
    EXPECT_EQ(pop::SHOW_GEN.load(), gen);
    // These three fail before the payload is sent. For a refused emit, show or focus the sending
    // has at least been tried, so nothing is claimed about the events there.
    if (setup == "no-monitor" || setup == "no-window" || setup == "move") {
      EXPECT_TRUE(popup.events.empty()) << "nothing sent";
    }
  }
}

// Each showing starts a watcher, so two showings in a row briefly leave two of them. The older one
// has to notice that it was replaced and end by itself, and closing the popup has to end the last
// one.
TEST_F(AutomationCommands, ShowingTwiceLeavesOneWatcherAndCloseEndsIt) {
  ASSERT_TRUE(call("trigger_show_popup_now").ok);
  ASSERT_TRUE(call("trigger_show_popup_now").ok);
  EXPECT_EQ(popup.payloads_to_popup().size(), 2u);
  // Watchers wake every 2 s (real time); after one period only the newest runs on.
  for (int i = 0; i < 60 && pop::running_watchers() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The loop above also stops when the count drops to 0, so the exact 1 proves that the newest
  // watcher was not ended along with the older one.
  EXPECT_EQ(pop::running_watchers(), 1);
  ASSERT_TRUE(call("close_popup").ok);
  EXPECT_FALSE(pop::POPUP_OPEN.load());
  EXPECT_EQ(popup.calls.back(), "hide agent-popup");
  // Sixty waits of 100 ms allow 6 s, three watcher periods, which leaves room for a slow machine.
  // The loop ends as soon as the count reaches 0, so the usual run is shorter.
  for (int i = 0; i < 60 && pop::running_watchers() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(pop::running_watchers(), 0);
  // Closing while hidden, or with no window at all, still answers null.
  popup.popup_exists = false;
  auto o = call("close_popup");
  EXPECT_TRUE(o.ok && o.value.is_null());
}

TEST_F(AutomationCommands, OpenMainAtAgentFocusesMainThenClosesThePopup) {
  ASSERT_TRUE(call("trigger_show_popup_now").ok);
  // Drops the calls made by the showing, so the list compared below holds only what this command
  // did.
  popup.calls.clear();
  auto o = call("popup_open_main_at_agent");
  ASSERT_TRUE(o.ok) << o.error;
  // The popup is hidden last, after the main window has been brought forward and told where to go.
  // A failure on the way therefore leaves the popup on screen, as the refused focus below shows.
  EXPECT_EQ(popup.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main", "emit main velmo:focusAgent",
                                                   "hide agent-popup"}));
  EXPECT_TRUE(popup.events.back().payload.is_null());
  EXPECT_FALSE(pop::POPUP_OPEN.load());

  // A refused focus leaves the popup open; a missing main window only closes it.
  ASSERT_TRUE(call("trigger_show_popup_now").ok);
  // Set only after the popup is shown, because showing it also makes a focus call and would fail
  // itself.
  popup.fail_on = "focus";
  o = call("popup_open_main_at_agent");
  EXPECT_EQ(o.error, "focus refused");
  EXPECT_TRUE(pop::POPUP_OPEN.load());
  popup.fail_on.clear();
  popup.main_exists = false;
  EXPECT_TRUE(call("popup_open_main_at_agent").ok);
  EXPECT_FALSE(pop::POPUP_OPEN.load());
}

struct PayloadCase {
  const char* id;
  const char* args;
  const char* error;  // nullptr: accepted
};
std::ostream& operator<<(std::ostream& os, const PayloadCase& c) { return os << c.id; }
// AutomationCommands already has gtest's Test as a base, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class ShowAgentPopupArgs : public AutomationCommands, public testing::WithParamInterface<PayloadCase> {};

// A row without an error must reach the popup exactly once with its title in place, whether the
// payload came as an object or as a list. A row with an error must stop while the arguments are
// read, before any window call.
TEST_P(ShowAgentPopupArgs, RefusedBeforeAnythingIsDone) {
  const auto& c = GetParam();
  auto o = call("show_agent_popup", c.args);
  if (!c.error) {
    EXPECT_TRUE(o.ok) << o.error;
    ASSERT_EQ(popup.payloads_to_popup().size(), 1u);
    EXPECT_EQ(popup.payloads_to_popup()[0]["title"], "T");
    return;
  }
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, c.error);
  EXPECT_TRUE(popup.calls.empty()) << "nothing placed, sent or shown";
}

// Adjacent string literals are joined by the compiler, so P("7") becomes {"payload":7}. The macro
// is removed again after the table.
#define P(body) "{\"payload\":" body "}"
// Only mode may be missing or null, and since it is the seventh value a list of six is accepted
// while a list of five is not. The count must be written as an integer: 12.0 is refused although
// its value is whole, and 4294967296 is one more than 32 bits can hold. The other numbers take
// integers as well as decimals.
const PayloadCase kPayloads[] = {
    {"ModeMissing", P(R"({"title":"T","body":"B","co2_g":1,"energy_wh":2.5,"annual_cost_eur":0,"findings_count":3})"), nullptr},
    {"ModeNull", P(R"({"title":"T","body":"B","co2_g":1,"energy_wh":2,"annual_cost_eur":0,"findings_count":3,"mode":null})"), nullptr},
    {"ExtraKey", P(R"({"title":"T","body":"B","co2_g":1,"energy_wh":2,"annual_cost_eur":0,"findings_count":3,"x":1})"), nullptr},
    {"ArrayOfSix", P(R"(["T","B",1,2,3,4])"), nullptr},
    {"ArrayOfSeven", P(R"(["T","B",1,2,3,4,"smart_alert"])"), nullptr},
    {"CountNegative", P(R"({"title":"T","body":"B","co2_g":1,"energy_wh":2,"annual_cost_eur":0,"findings_count":-1})"),
     "invalid args `payload` for command `show_agent_popup`: field `findings_count`: expected a whole number from 0 to 4294967295, got the number -1"},
    {"CountFraction", P(R"({"title":"T","body":"B","co2_g":1,"energy_wh":2,"annual_cost_eur":0,"findings_count":1.5})"),
     "invalid args `payload` for command `show_agent_popup`: field `findings_count`: expected a whole number from 0 to 4294967295, got the number 1.5"},
    {"CountTwelvePointZero", P(R"({"title":"T","body":"B","co2_g":1,"energy_wh":2,"annual_cost_eur":0,"findings_count":12.0})"),
     "invalid args `payload` for command `show_agent_popup`: field `findings_count`: expected a whole number from 0 to 4294967295, got the number 12.0"},
    {"CountTooLarge", P(R"({"title":"T","body":"B","co2_g":1,"energy_wh":2,"annual_cost_eur":0,"findings_count":4294967296})"),
     "invalid args `payload` for command `show_agent_popup`: field `findings_count`: expected a whole number from 0 to 4294967295, got the number 4294967296"},
    {"TitleMissing", P(R"({"body":"B","co2_g":1,"energy_wh":2,"annual_cost_eur":0,"findings_count":1})"),
     "invalid args `payload` for command `show_agent_popup`: missing field `title`"},
    {"CostAsText", P(R"({"title":"T","body":"B","co2_g":1,"energy_wh":2,"annual_cost_eur":"1","findings_count":1})"),
     "invalid args `payload` for command `show_agent_popup`: field `annual_cost_eur`: expected a number, got the text \"1\""},
    {"ModeNumber", P(R"({"title":"T","body":"B","co2_g":1,"energy_wh":2,"annual_cost_eur":0,"findings_count":1,"mode":3})"),
     "invalid args `payload` for command `show_agent_popup`: field `mode`: expected a text, got the number 3"},
    {"ArrayOfFive", P(R"(["T","B",1,2,3])"),
     "invalid args `payload` for command `show_agent_popup`: expected an object (AgentPopupPayload) or a list of its 7 values, got a list of 5"},
    {"NotAnObject", P("7"), "invalid args `payload` for command `show_agent_popup`: expected an object (AgentPopupPayload), got the number 7"},
};
#undef P
INSTANTIATE_TEST_SUITE_P(Table, ShowAgentPopupArgs, testing::ValuesIn(kPayloads),
                         [](const testing::TestParamInfo<PayloadCase>& i) { return std::string(i.param.id); });

TEST_F(AutomationCommands, DailyPreviewAndTriggerAnswerTheirTexts) {
  ZoneGuard zone("UTC");
  // Zone and clock are both fixed, to 08:00 UTC on that day, so the answer does not depend on when
  // or where the test runs.
  start_clock(1748851200);  // a Monday
  auto p = call("agent_daily_preview", R"({"tone":"auto"})");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(dump_compact(p.value),
            R"({"kind":"first_run","title":"Ready when you are","body":"Run your first scan to see what I can find.","tile_line_1":"Ready when you are","tile_line_2":"Run your first scan to see what I can find.","tone":"friendly","template_index":0})");
  // A tone given by name is kept. "auto" and a missing tone both come out as "friendly" here, null
  // is accepted too, and a number is refused.
  EXPECT_EQ(call("agent_daily_preview", R"({"tone":"sarcastic"})").value["tone"], "sarcastic");
  EXPECT_EQ(call("agent_daily_preview").value["tone"], "friendly");
  EXPECT_FALSE(call("agent_daily_preview", R"({"tone":5})").ok);
  auto t = call("trigger_daily_summary_now", R"({"tone":null})");
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(t.value, "Run your first scan to see what I can find.");
  // Asking for the summary by hand leaves the stored date of the last daily summary unset.
  EXPECT_EQ(read_agent_state().last_daily_summary_date, std::nullopt);
}

TEST_F(AutomationCommands, SmartAlertCheckAnswersTheAlertOrNull) {
  agent_smart_alerts::Readings r;
  r.usage = [] { return agent_smart_alerts::UsageSample{}; };
  // 432,000 s is 5 times 86,400 s, which gives the 5 days in the title. The usage sample is left
  // at its defaults, so the uptime is what raises the alert.
  r.uptime_seconds = [] { return std::optional<std::uint64_t>(432'000); };
  agent_smart_alerts::set_readings(r);
  start_clock(1748851200);
  auto o = call("trigger_smart_alert_check");
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.value["kind"], "long_uptime");
  EXPECT_EQ(o.value["title"], "Your device has been running for 5 days");
  // The clock has not moved since the first check, yet the alert is raised again, as the logged
  // popup failure shows. A check by hand is thus not held back by the alert just given.
  popup.fail_on = "show";
  testing::internal::CaptureStderr();
  o = call("trigger_smart_alert_check");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[smart-alerts] manual trigger popup failed: show refused\n"), std::string::npos);
  EXPECT_TRUE(o.ok) << "a popup failure is not the caller's error";
  // One minute of uptime is nothing to report, so the answer is null. The recorder still refuses
  // to show, which does not matter without an alert.
  r.uptime_seconds = [] { return std::optional<std::uint64_t>(60); };
  agent_smart_alerts::set_readings(r);
  EXPECT_TRUE(call("trigger_smart_alert_check").value.is_null());
}

TEST_F(AutomationCommands, RunAgentScanRefusesAMissingOrTextIntensityAndRepliesAnObject) {
  EXPECT_EQ(call("run_agent_scan", "{}").error,
            "invalid args `gridIntensityGCo2PerKwh` for command `run_agent_scan`: command run_agent_scan missing required key gridIntensityGCo2PerKwh");
  // A number inside quotes is refused and not converted.
  EXPECT_FALSE(call("run_agent_scan", R"({"gridIntensityGCo2PerKwh":"386"})").ok);
  // Fixed readings replace the real machine: a single process with 500 << 20 bytes, which is 500
  // MiB, on one logical CPU. The scan then always has a candidate whose savings can be checked.
  ScanReadings r;
  r.processes = [](std::chrono::milliseconds) { return std::vector<ProcessReading>{{5, 1, "gimp", 60.0f, 500ull << 20}}; };
  r.system = [] { return SystemReading{}; };
  r.cpu_tdp_watts = [] { return 45.0; };
  r.logical_cpus = [] { return 1u; };
  r.own_pids = [] { return std::vector<std::uint32_t>{}; };
  set_scan_readings(r);
  // The values are spliced in as JSON numbers. Multiplying by -1 would make the savings negative
  // and by 0 would make them zero, so the positive result shows that such an intensity is not used
  // as it stands.
  for (const char* g : {"1e9", "-1", "0"}) {
    SCOPED_TRACE(g);
    auto o = call("run_agent_scan", std::string(R"({"gridIntensityGCo2PerKwh":)") + g + "}");
    ASSERT_TRUE(o.ok) << o.error;
    ASSERT_TRUE(o.value.is_object());
    const double co2 = o.value["total_co2_savings_g"].get<double>();
    EXPECT_TRUE(std::isfinite(co2) && co2 > 0) << co2;
  }
  // A product beyond the largest double is written as null, never as a negative or a crash.
  auto o = call("run_agent_scan", R"({"gridIntensityGCo2PerKwh":1e308})");
  // 1e308 still fits in a double, so the argument itself is accepted and the overflow happens only
  // in the calculation.
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(o.value["total_co2_savings_g"].is_null());
}

}  // namespace
}  // namespace velmo::agent
