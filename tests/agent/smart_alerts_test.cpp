/*
 * Checks when a smart alert fires, which kind goes first and what is stored afterwards. The first
 * tests call the pure parts: the sample history, the uptime rule and the popup payload. The others
 * use a fixture that swaps the system readings for functions over its own fields, writes settings
 * to the state file and moves a fake clock, so the machine's real load and time play no part. The
 * usage histories are shared across tests and have to be emptied around each one. A test puts
 * settings and samples in place, starts the clock, runs a check or a loop, then reads the state
 * back.
 */
#include "agent/agent_smart_alerts.h"
#include "automation_fixture.h"
#include "platform/local_date.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace velmo::agent {
namespace {

using namespace testing_support;
namespace sa = agent_smart_alerts;

// ---- Histories and the uptime rule (pure) -------------------------------------------------------

struct HistoryCase {
  const char* id;
  std::vector<float> samples;
  bool fires;
};
std::ostream& operator<<(std::ostream& os, const HistoryCase& c) { return os << c.id; }
class SustainedLoad : public testing::TestWithParam<HistoryCase> {};

// The parentheses pick the count-and-value constructor; braces would mean a list of two elements.
std::vector<float> repeat(float v, int n) { return std::vector<float>(n, v); }
std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The history keeps the newest 15 samples, so in the rows with 16 the first sample is gone before
// the verdict is asked for.
TEST_P(SustainedLoad, FifteenSamplesAllAbove85) {
  sa::UsageHistory h;
  for (float s : GetParam().samples) h.append(s);
  EXPECT_EQ(h.sustained_high(), GetParam().fires);
  EXPECT_LE(h.size(), 15u);
}

// Each row sits one step from the limit. Exactly 85 does not count as above, and a NaN among
// fourteen samples of 90 blocks the alert just as a low sample would. A leading 10 followed by
// fifteen 86s has been pushed out and fires, while a trailing 10 is still inside the window and
// does not.
const HistoryCase kHistories[] = {
    {"FifteenAt86", repeat(86, 15), true},
    {"FourteenAt86", repeat(86, 14), false},
    {"OneExactly85", concat(repeat(86, 14), {85.0f}), false},
    {"OneNaN", concat({std::numeric_limits<float>::quiet_NaN()}, repeat(90, 14)), false},
    {"OldLowSampleDropped", concat({10.0f}, repeat(86, 15)), true},
    {"RecentLowSampleKept", concat(repeat(86, 15), {10.0f}), false},
};
// The ids become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, SustainedLoad, testing::ValuesIn(kHistories),
                         [](const testing::TestParamInfo<HistoryCase>& i) { return std::string(i.param.id); });

TEST(LongUptime, FromFiveWholeDays) {
  struct Case {
    std::uint64_t seconds;
    const char* title;  // nullptr: no alert
  };
  // Five days are 5 * 86,400 = 432,000 seconds, so the first case is one second short. 950,399 is
  // one second short of eleven days and shows that the day count is rounded down to 10.
  for (const Case c : {Case{431'999, nullptr}, Case{432'000, "Your device has been running for 5 days"},
                       Case{950'399, "Your device has been running for 10 days"}}) {
    SCOPED_TRACE(c.seconds);
    auto a = sa::long_uptime_alert(c.seconds);
    ASSERT_EQ(a.has_value(), c.title != nullptr);
    if (a) {
      EXPECT_EQ(dump_compact(sa::to_json(*a)), std::string(R"({"kind":"long_uptime","title":")") + c.title +
                                                        R"(","subtitle":"A restart can free memory and improve performance."})");
    }
  }
}

TEST(PopupForm, ZerosAndSmartAlertMode) {
  // The subtitle becomes the popup's body, and the kind is not carried over: the payload marks
  // itself only through its mode.
  const auto p = sa::to_popup_payload({"high_cpu", "CPU has stayed high", "Closing unused apps may help responsiveness."});
  EXPECT_EQ(dump_compact(agent_popup::to_json(p)),
            R"({"title":"CPU has stayed high","body":"Closing unused apps may help responsiveness.","co2_g":0.0,"energy_wh":0.0,"annual_cost_eur":0.0,"findings_count":0,"mode":"smart_alert"})");
}

// ---- The check on a fake clock ------------------------------------------------------------------

class SmartAlerts : public AutomationTest {
 protected:
  // The readings may be called from several threads at once, as the last test does, so the
  // counters are atomic.
  std::atomic<int> uptime_reads{0};
  std::atomic<int> throttling_clears{0};
  std::atomic<std::uint64_t> uptime{0};
  // Not atomic: tests set it before sampling starts, and the usage callback only reads it.
  sa::UsageSample next_sample;

  void SetUp() override {
    AutomationTest::SetUp();
    // Samples left by an earlier test would count towards this test's window of 15.
    for (auto* h : {&sa::CPU_HISTORY(), &sa::RAM_HISTORY(), &sa::GPU_HISTORY()}) h->clear();
    sa::Readings r;
    r.usage = [this] { return next_sample; };
    r.uptime_seconds = [this] {
      ++uptime_reads;
      return std::optional<std::uint64_t>(uptime.load());
    };
    r.clear_throttling = [this] { ++throttling_clears; };
    sa::set_readings(r);
  }
  void TearDown() override {
    // The installed functions capture this fixture, so they must be taken out before it is
    // destroyed.
    sa::set_readings(std::nullopt);
    for (auto* h : {&sa::CPU_HISTORY(), &sa::RAM_HISTORY(), &sa::GPU_HISTORY()}) h->clear();
    AutomationTest::TearDown();
  }

  void settings(bool bypass, bool quiet_on = true, const char* start = "20:00", const char* end = "09:00") {
    AgentState s = default_state();
    // Without this marker the next read would run the statistics reset and write the file once
    // more.
    s.stats_reset_v1 = true;
    s.notification_settings.smart_alerts.bypass_quiet_hours = bypass;
    s.notification_settings.quiet_hours = {quiet_on, start, end};
    ASSERT_TRUE(write_agent_state(s));
  }

  void fill(sa::UsageHistory& h, float v) {
    // Fifteen samples replace the whole window, whatever it held before.
    for (int i = 0; i < 15; ++i) h.append(v);
  }

  // Runs one check and reduces the alert to its kind, so that a test can compare it with a name or
  // with nullopt. The default is the unforced check, which respects quiet hours and cooldowns.
  std::optional<std::string> kind(bool forced = false) {
    auto a = sa::run_smart_alert_checks(forced);
    return a ? std::optional<std::string>(a->kind) : std::nullopt;
  }
};

constexpr std::int64_t kMonday0000Utc = 1748822400;  // 2025-06-02 00:00 UTC

TEST_F(SmartAlerts, CooldownSkipsAKindForSixHours) {
  ZoneGuard zone("UTC");
  settings(true);
  fill(sa::CPU_HISTORY(), 90);
  const std::int64_t t = kMonday0000Utc + 12 * 3600;
  start_clock(t);
  EXPECT_EQ(kind(), "high_cpu");
  EXPECT_EQ(read_agent_state().smart_alert_cooldowns.last_high_cpu, t);
  // Six hours are 21,600 seconds. One second earlier the kind is still held back; at exactly six
  // hours it may fire again.
  fake->set_wall(t + 21'599);
  EXPECT_EQ(kind(), std::nullopt);
  fake->set_wall(t + 21'600);
  EXPECT_EQ(kind(), "high_cpu");
}

TEST_F(SmartAlerts, SeveralQualifyingKindsFireOneAtATimeInOrder) {
  ZoneGuard zone("UTC");
  settings(true);
  // 500,000 seconds are over the 432,000 needed for the uptime alert, so all four kinds qualify at
  // once.
  uptime = 500'000;
  fill(sa::RAM_HISTORY(), 95);
  fill(sa::CPU_HISTORY(), 95);
  fill(sa::GPU_HISTORY(), 95);
  start_clock(kMonday0000Utc + 12 * 3600);
  std::vector<std::string> fired;
  // The clock stands still, so each round finds the kinds that fired before in their cooldown and
  // moves on to the next. The fifth round has none left and must add nothing.
  for (int i = 0; i < 5; ++i)
    if (auto k = kind()) fired.push_back(*k);
  EXPECT_EQ(fired, (std::vector<std::string>{"long_uptime", "high_ram", "high_cpu", "high_gpu"}));
  const auto c = read_agent_state().smart_alert_cooldowns;
  EXPECT_TRUE(c.last_long_uptime && c.last_high_ram && c.last_high_cpu && c.last_high_gpu);
}

TEST_F(SmartAlerts, OnlyTheKindThatFiredIsStamped) {
  ZoneGuard zone("UTC");
  settings(true);
  uptime = 500'000;
  fill(sa::CPU_HISTORY(), 95);
  start_clock(kMonday0000Utc + 12 * 3600);
  // The check ends at the first kind that qualifies. The CPU history qualifies too, but must stay
  // unstamped or its alert would be lost for six hours.
  EXPECT_EQ(kind(), "long_uptime");
  const auto c = read_agent_state().smart_alert_cooldowns;
  EXPECT_TRUE(c.last_long_uptime);
  EXPECT_FALSE(c.last_high_cpu) << "high_cpu was never tested in that run";
}

struct QuietAlertCase {
  const char* id;
  const char* at;  // local time
  bool bypass;
  bool quiet_on;
  const char* start;
  const char* end;
  bool fires;
};
std::ostream& operator<<(std::ostream& os, const QuietAlertCase& c) { return os << c.id; }
class SmartAlertQuietHours : public SmartAlerts, public testing::WithParamInterface<QuietAlertCase> {};

TEST_P(SmartAlertQuietHours, HeldBackOnlyWithoutBypass) {
  ZoneGuard zone("UTC");
  const auto& c = GetParam();
  settings(c.bypass, c.quiet_on, c.start, c.end);
  fill(sa::CPU_HISTORY(), 95);
  // With the zone set to UTC, local time equals the offset from midnight: "23:30" gives 1,410
  // minutes, hence 84,600 seconds.
  start_clock(kMonday0000Utc + *parse_hhmm_minutes(c.at) * 60);
  EXPECT_EQ(kind().has_value(), c.fires);
}

// The range 20:00 to 09:00 runs over midnight; its start is quiet and its end is not. Equal bounds
// make an empty range, and a bound that cannot be parsed holds nothing back.
const QuietAlertCase kQuietAlerts[] = {
    {"LateEvening", "23:30", false, true, "20:00", "09:00", false},
    {"AtStart", "20:00", false, true, "20:00", "09:00", false},
    {"BeforeEnd", "08:59", false, true, "20:00", "09:00", false},
    {"AtEnd", "09:00", false, true, "20:00", "09:00", true},
    {"BeforeStart", "19:59", false, true, "20:00", "09:00", true},
    {"BypassLetsThrough", "23:30", true, true, "20:00", "09:00", true},
    {"QuietOff", "23:30", false, false, "20:00", "09:00", true},
    {"EqualBounds", "23:30", false, true, "20:00", "20:00", true},
    {"UnparsableEnd", "23:30", false, true, "20:00", "9am", true},
};
INSTANTIATE_TEST_SUITE_P(Table, SmartAlertQuietHours, testing::ValuesIn(kQuietAlerts),
                         [](const testing::TestParamInfo<QuietAlertCase>& i) { return std::string(i.param.id); });

TEST_F(SmartAlerts, ForcedCheckIgnoresQuietHoursAndCooldownsAndStamps) {
  ZoneGuard zone("UTC");
  settings(false);
  fill(sa::CPU_HISTORY(), 95);
  const std::int64_t night = kMonday0000Utc + 23 * 3600 + 30 * 60;
  start_clock(night);
  // A stamp one minute old puts the kind in its cooldown, so both obstacles stand in the way of
  // the unforced check.
  ASSERT_TRUE(stamp_smart_alert_cooldown(SmartAlertKind::HighCpu, night - 60));
  EXPECT_EQ(kind(false), std::nullopt) << "quiet hours and the cooldown hold the hourly check";
  auto forced = sa::trigger_check();
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->kind, "high_cpu");
  // The forced check replaces the older stamp with its own time, which starts the six hours anew.
  EXPECT_EQ(read_agent_state().smart_alert_cooldowns.last_high_cpu, night);
  ASSERT_EQ(popup.payloads_to_popup().size(), 1u);
  EXPECT_EQ(popup.payloads_to_popup()[0]["mode"], "smart_alert");
  // The next morning the hourly check still skips the kind until six hours after the forced one.
  settings(true);
  // This is 05:29:59, still within quiet hours. Bypass was switched on above so that only the
  // cooldown can explain the silence.
  fake->set_wall(night + 21'599);
  EXPECT_EQ(kind(), std::nullopt);
}

TEST_F(SmartAlerts, SwitchedOffAnswersNullWithoutTesting) {
  ZoneGuard zone("UTC");
  AgentState s = default_state();
  s.notification_settings.smart_alerts.enabled = false;
  ASSERT_TRUE(write_agent_state(s));
  // More than ten days of uptime would qualify, so the null answer comes from the switch. The zero
  // count below shows that the reading was not even taken.
  uptime = 900'000;
  start_clock(kMonday0000Utc + 12 * 3600);
  EXPECT_EQ(sa::trigger_check(), std::nullopt);
  EXPECT_EQ(uptime_reads.load(), 0);
  EXPECT_TRUE(popup.payloads_to_popup().empty());
}

TEST_F(SmartAlerts, AFailedStampStillShowsOnceNotEveryHour) {
  ZoneGuard zone("UTC");
  settings(true);
  fill(sa::CPU_HISTORY(), 95);
  const std::string before = file_text();
  // The size limit holds for a whole process, so it is set in a child and ends with it. Status 3
  // means the limit could not be set, 1 that the number of alerts was wrong.
  const int status = in_child([&] {
    if (!limit_file_size(64)) return 3;
    start_clock(kMonday0000Utc + 12 * 3600);
    int fired = 0;
    // The five checks run from 12:00 to 16:00, all within six hours of the first alert.
    for (int hour = 0; hour < 5; ++hour) {
      if (sa::run_smart_alert_checks(false)) ++fired;
      fake->advance(std::chrono::hours(1));
    }
    return fired == 1 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "the stamp held in memory keeps the alert quiet for six hours";
  EXPECT_EQ(file_text(), before);
}

TEST_F(SmartAlerts, SamplerAddsAMinuteOfUptimeAndClearsThrottlingWithAlertsOff) {
  ZoneGuard zone("UTC");
  AgentState s = default_state();
  s.notification_settings.smart_alerts.enabled = false;
  ASSERT_TRUE(write_agent_state(s));
  // The order is RAM, CPU, GPU: 50 stays under the limit of 85, while 97 and 88 are over it.
  next_sample = {50, 97, 88};
  const std::int64_t start = kMonday0000Utc + 8 * 3600;
  start_clock(start, [start](clock::FakeClock& f) {
    clock::Source src = f.source();
    auto sleep = src.sleep_for;
    // A sleep that would end later than 14 minutes after the start answers false, which ends the
    // loop. Samples are thus taken at minutes 0 to 14, fifteen in all, or 0.25 hours.
    src.sleep_for = [sleep, start](std::chrono::milliseconds d) {
      return clock::unix_seconds() + d.count() / 1000 <= start + 14 * 60 && sleep(d);
    };
    return src;
  });
  sa::run_sampler_loop();
  ASSERT_TRUE(flush_daily_figures());
  const AgentState after = read_agent_state();
  EXPECT_NEAR(after.daily_metrics.uptime_hours.at("2025-06-02"), 15.0 / 60.0, 1e-9) << "a sample at once, then every minute";
  EXPECT_EQ(throttling_clears.load(), 15);
  EXPECT_TRUE(sa::CPU_HISTORY().sustained_high());
  EXPECT_TRUE(sa::GPU_HISTORY().sustained_high());
  EXPECT_FALSE(sa::RAM_HISTORY().sustained_high());
}

TEST_F(SmartAlerts, NoGpuSourceLeavesTheGpuHistoryEmpty) {
  next_sample = {90, 90, std::nullopt};
  for (int i = 0; i < 20; ++i) sa::sample_system_usage();
  EXPECT_EQ(sa::GPU_HISTORY().size(), 0u);
  EXPECT_EQ(sa::CPU_HISTORY().size(), 15u);
}

TEST_F(SmartAlerts, CheckLoopFirstChecksAfterAMinuteThenHourly) {
  ZoneGuard zone("UTC");
  settings(true);
  const std::int64_t start = kMonday0000Utc + 12 * 3600;
  std::vector<std::int64_t> checks;
  sa::Readings r;
  r.usage = [] { return sa::UsageSample{}; };
  // A check reads the uptime, so noting the time here records when each check ran. An uptime of 0
  // raises no alert.
  r.uptime_seconds = [&checks] {
    checks.push_back(clock::unix_seconds());
    return std::optional<std::uint64_t>(0);
  };
  sa::set_readings(r);
  start_clock(start, [start](clock::FakeClock& f) {
    clock::Source src = f.source();
    auto sleep = src.sleep_for;
    src.sleep_for = [sleep, start](std::chrono::milliseconds d) {
      // After the check at 7,260 seconds the next would fall at 10,860, past the limit of 10,800,
      // so that sleep answers false and the loop ends.
      return clock::unix_seconds() + d.count() / 1000 <= start + 3 * 3600 && sleep(d);
    };
    return src;
  });
  sa::run_check_loop();
  EXPECT_EQ(checks, (std::vector<std::int64_t>{start + 60, start + 3660, start + 7260}));
}

// Many writers on one file at once: the sampler's minutes, alert stamps and summary dates. No
// change may be lost to another's write.
TEST_F(SmartAlerts, SamplerStampsAndSummaryDatesLoseNothingTogether) {
  ZoneGuard zone("UTC");
  start_clock(kMonday0000Utc + 10 * 3600);
  constexpr int kThreads = 4;
  constexpr int kSamples = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kSamples; ++i) {
        sa::sample_system_usage();
        if (i % 10 == 0) {
          // Each thread stamps a kind of its own. The last multiple of 10 below 150 is 140, so the
          // final stamp of each kind is 1,140.
          ASSERT_TRUE(stamp_smart_alert_cooldown(static_cast<SmartAlertKind>(t), 1'000 + i));
          ASSERT_TRUE(record_daily_summary_date("2025-06-02"));
          ASSERT_TRUE(flush_daily_figures());
        }
      }
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(flush_daily_figures());
  detail::reset_memory();  // what counts is the file
  const AgentState s = read_agent_state();
  // 4 * 150 samples of one minute make 10 hours. The tolerance allows for rounding in 600
  // additions of 1/60.
  EXPECT_NEAR(s.daily_metrics.uptime_hours.at("2025-06-02"), kThreads * kSamples / 60.0, 1e-6);
  EXPECT_EQ(s.smart_alert_cooldowns.last_long_uptime, 1'140);
  EXPECT_EQ(s.smart_alert_cooldowns.last_high_ram, 1'140);
  EXPECT_EQ(s.smart_alert_cooldowns.last_high_cpu, 1'140);
  EXPECT_EQ(s.smart_alert_cooldowns.last_high_gpu, 1'140);
  EXPECT_EQ(s.last_daily_summary_date, "2025-06-02");
}

}  // namespace
}  // namespace velmo::agent
