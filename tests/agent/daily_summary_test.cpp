#include "agent/agent_daily_summary.h"
#include "agent/quiet_hours.h"
#include "automation_fixture.h"
#include "platform/local_date.h"
#include "platform/rfc3339.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmo::agent {
namespace {

using namespace testing_support;
namespace ds = agent_daily_summary;

// ---- Quiet hours and the target minute ----------------------------------------------------------

struct QuietCase {
  const char* id;
  const char* start;
  const char* end;
  const char* at;
  bool inside;
};
std::ostream& operator<<(std::ostream& os, const QuietCase& c) { return os << c.id; }
class QuietWindow : public testing::TestWithParam<QuietCase> {};

TEST_P(QuietWindow, StartInsideEndOutside) {
  const auto& c = GetParam();
  QuietHoursSettings q{true, c.start, c.end};
  EXPECT_EQ(quiet_hours_hold(q, *parse_hhmm_minutes(c.at)), c.inside);
  q.enabled = false;
  EXPECT_FALSE(quiet_hours_hold(q, *parse_hhmm_minutes(c.at))) << "switched off never holds";
}

const QuietCase kQuiet[] = {
    {"WrapStartInside", "20:00", "09:00", "20:00", true},
    {"WrapLateEvening", "20:00", "09:00", "23:30", true},
    {"WrapBeforeEnd", "20:00", "09:00", "08:59", true},
    {"WrapEndOutside", "20:00", "09:00", "09:00", false},
    {"WrapBeforeStart", "20:00", "09:00", "19:59", false},
    {"DayWindowStart", "09:00", "20:00", "09:00", true},
    {"DayWindowEnd", "09:00", "20:00", "20:00", false},
    {"EqualBoundsNever", "10:00", "10:00", "10:00", false},
    {"UnparsableEnd", "20:00", "25:00", "23:00", false},
    {"EmptyStart", "", "09:00", "08:00", false},
};
INSTANTIATE_TEST_SUITE_P(Table, QuietWindow, testing::ValuesIn(kQuiet),
                         [](const testing::TestParamInfo<QuietCase>& i) { return std::string(i.param.id); });

struct TargetCase {
  const char* id;
  const char* time;
  bool quiet_on;
  const char* start;
  const char* end;
  std::uint32_t target;
};
std::ostream& operator<<(std::ostream& os, const TargetCase& c) { return os << c.id; }
class SummaryTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(SummaryTarget, MovesOutOfQuietHours) {
  const auto& c = GetParam();
  NotificationSettings s;
  s.daily_summary.time = c.time;
  s.quiet_hours = {c.quiet_on, c.start, c.end};
  EXPECT_EQ(daily_summary_target(s), c.target);
}

const TargetCase kTargets[] = {
    {"MorningInsideMovesToEndPlusFive", "07:00", true, "20:00", "09:00", 9 * 60 + 5},
    {"EveningInsideMovesToNextMorning", "21:00", true, "20:00", "09:00", 9 * 60 + 5},
    {"OutsideStays", "09:15", true, "20:00", "09:00", 9 * 60 + 15},
    {"CappedAt2359", "23:00", true, "22:00", "23:58", 23 * 60 + 59},
    {"UnparsableTimeIs0915", "7 o'clock", true, "20:00", "09:00", 9 * 60 + 15},
    {"QuietOffNoMove", "07:00", false, "20:00", "09:00", 7 * 60},
    {"UnparsableQuietNoMove", "07:00", true, "20:00", "", 7 * 60},
};
INSTANTIATE_TEST_SUITE_P(Table, SummaryTarget, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<TargetCase>& i) { return std::string(i.param.id); });

// ---- Preview texts ------------------------------------------------------------------------------

clock::LocalParts day(int yearday, int weekday) {
  clock::LocalParts p;
  p.yearday = yearday;
  p.weekday = weekday;
  return p;
}

AgentState with_history(std::vector<AgentRunHistoryEntry> h) {
  AgentState s = default_state();
  s.history = std::move(h);
  return s;
}

struct TokenCase {
  const char* id;
  double co2, kwh;
  int d;  // day of the year, 1-366
  const char* co2_text;
  const char* energy_text;
  const char* eq_text;
  const char* money_text;
};
std::ostream& operator<<(std::ostream& os, const TokenCase& c) { return os << c.id; }
class TokenTexts : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenTexts, RoundAndChooseUnits) {
  const auto& c = GetParam();
  const auto ctx = ds::detail::token_context(with_history({run_entry(3, c.co2, c.kwh)}), c.d);
  EXPECT_EQ(ctx.co2, c.co2_text);
  EXPECT_EQ(ctx.energy, c.energy_text);
  EXPECT_EQ(ctx.eq, c.eq_text);
  EXPECT_EQ(ctx.money, c.money_text);
  EXPECT_EQ(ctx.eq_or_money, c.d % 2 == 1 ? ctx.money : ctx.eq);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const TokenCase kTokens[] = {
    {"GramsRoundUpToThousand", 999.6, 1, 5, "1000 g", "1.0 kWh", "5 km of driving", "roughly EUR3 in electricity over a year"},
    {"Kilograms", 1500, 2.34, 10, "1.50 kg", "2.3 kWh", "8 km of driving", "roughly EUR8 in electricity over a year"},
    {"NegativeGrams", -5, 0.0004, 10, "0 g", "0 Wh", "0 km of driving", "less than EUR1 in electricity over a year"},
    {"NaNGrams", kNaN, kNaN, 10, "0 g", "0 Wh", "0 km of driving", "less than EUR1 in electricity over a year"},
    {"WattHoursRoundToThousand", 10, 0.9996, 10, "10 g", "1000 Wh", "0 km of driving", "roughly EUR3 in electricity over a year"},
    {"SmallYearlyMoney", 10, 0.2, 10, "10 g", "200 Wh", "0 km of driving", "less than EUR1 in electricity over a year"},
    {"DrivingRow", 500, 1, 5, "500 g", "1.0 kWh", "3 km of driving", "roughly EUR3 in electricity over a year"},
    // 192 g per km: 1824 g is 9.5 km exactly (10, halves away from zero), 1823 g just below it; a
    // rate of 190 or 191 g would make both 10, one of 193 g both 9.
    {"DrivingAtHalfAKilometre", 1824, 1, 5, "1.82 kg", "1.0 kWh", "10 km of driving", "roughly EUR3 in electricity over a year"},
    {"DrivingJustBelowHalf", 1823, 1, 5, "1.82 kg", "1.0 kWh", "9 km of driving", "roughly EUR3 in electricity over a year"},
    {"StreamingRow", 500, 1, 4, "500 g", "1.0 kWh", "1667 streaming minutes", "roughly EUR3 in electricity over a year"},
    {"CoffeeOnFirstJanuary", 500, 1, 1, "500 g", "1.0 kWh", "24 cups of coffee", "roughly EUR3 in electricity over a year"},
};
INSTANTIATE_TEST_SUITE_P(Table, TokenTexts, testing::ValuesIn(kTokens),
                         [](const testing::TestParamInfo<TokenCase>& i) { return std::string(i.param.id); });

struct PreviewCase {
  const char* id;
  std::vector<std::uint64_t> counts;  // oldest first; each run 500 g, 1 kWh
  std::optional<std::string> tone;
  int yearday, weekday;
  ds::DailyPreview expected;
};
std::ostream& operator<<(std::ostream& os, const PreviewCase& c) { return os << c.id; }
class Preview : public testing::TestWithParam<PreviewCase> {};

TEST_P(Preview, PicksKindToneTemplateAndTiles) {
  const auto& c = GetParam();
  std::vector<AgentRunHistoryEntry> h;
  for (auto n : c.counts) h.push_back(run_entry(n));
  EXPECT_EQ(ds::to_json(ds::build_preview(with_history(h), c.tone, day(c.yearday, c.weekday))), ds::to_json(c.expected));
}

const char* kFirstBody = "Run your first scan to see what I can find.";
const PreviewCase kPreviews[] = {
    {"FirstRun", {}, std::nullopt, 40, 5, {"first_run", "Ready when you are", kFirstBody, "Ready when you are", kFirstBody, "friendly", 0}},
    {"FirstRunKeepsTone", {}, "concrete", 40, 5, {"first_run", "Ready when you are", kFirstBody, "Ready when you are", kFirstBody, "concrete", 0}},
    {"AllClear", {3, 0}, std::nullopt, 40, 5,
     {"all_clear", "All clear", "Nothing to clean up right now. Great work.", "All clear", "Nothing to clean up right now. Great work.", "friendly", 0}},
    // 1 January 2025, a Wednesday: concrete tone, index 1, the money sentence capitalised.
    {"FirstJanuary", {4}, std::nullopt, 0, 3,
     {"ready", "Reclaim wasted energy", "Potential savings on your device:", "4 items ready to clean",
      "Roughly EUR3 in electricity over a year", "concrete", 1}},
    // 31 December 2024 (day 366 of a leap year), a Tuesday: friendly, index 0, coffee.
    {"LeapYearLastDay", {1}, std::nullopt, 365, 2,
     {"ready", "Reduce your carbon emissions", "We found the following potential savings:", "1 items ready to clean",
      "Like 24 cups of coffee", "friendly", 0}},
    // Day 153 (odd, index 0), a Monday.
    {"MondayFriendly", {2}, std::nullopt, 152, 1,
     {"ready", "Reduce your carbon emissions", "We found the following potential savings:", "2 items ready to clean",
      "Roughly EUR3 in electricity over a year", "friendly", 0}},
    // Day 155 (odd, index 2), a Thursday.
    {"ThursdayConcrete", {2}, std::nullopt, 154, 4,
     {"ready", "Cut your digital footprint", "These wins are available now:", "2 items ready to clean",
      "Roughly EUR3 in electricity over a year", "concrete", 2}},
    // Day 158 (even, index 2, LED hours), a Sunday.
    {"SundayCurious", {2}, std::nullopt, 157, 0,
     {"ready", "Quiet wins available", "Velmo noticed these savings for you:", "2 items ready to clean",
      "Like 100 LED bulb hours", "curious", 2}},
    {"CuriousOnMonday", {2}, "curious", 152, 1,
     {"ready", "Worth a quick check?", "Some potential savings showed up:", "2 items ready to clean",
      "Roughly EUR3 in electricity over a year", "curious", 0}},
    {"CapitalisedToneUsesFriendly", {2}, "Curious", 152, 1,
     {"ready", "Reduce your carbon emissions", "We found the following potential savings:", "2 items ready to clean",
      "Roughly EUR3 in electricity over a year", "Curious", 0}},
};
INSTANTIATE_TEST_SUITE_P(Table, Preview, testing::ValuesIn(kPreviews),
                         [](const testing::TestParamInfo<PreviewCase>& i) { return std::string(i.param.id); });

TEST(PreviewTone, AutoEmptyAndNullMeanTheWeekday) {
  for (const char* arg : {R"(null)", R"("")", R"("auto")"}) EXPECT_EQ(ds::detail::tone_argument(Json::parse(arg)), std::nullopt) << arg;
  EXPECT_EQ(ds::detail::tone_argument(Json("Curious")), "Curious");
}

struct ComparisonCase {
  const char* id;
  std::vector<std::uint64_t> counts;
  const char* expected;  // nullptr: the {EQ_OR_MONEY} text
};
std::ostream& operator<<(std::ostream& os, const ComparisonCase& c) { return os << c.id; }
class Comparison : public testing::TestWithParam<ComparisonCase> {};

TEST_P(Comparison, AgainstYesterdayAndTheWeek) {
  const auto& c = GetParam();
  std::vector<AgentRunHistoryEntry> h;
  for (auto n : c.counts) h.push_back(run_entry(n));
  const auto ctx = ds::detail::token_context(with_history(h), 10);
  EXPECT_EQ(ctx.comparison, c.expected ? std::string(c.expected) : ctx.eq_or_money);
  EXPECT_EQ(ds::render_template("{N} found, {COMPARISON}.", ctx), std::to_string(c.counts.back()) + " found, " + ctx.comparison + ".");
}

const ComparisonCase kComparisons[] = {
    {"OneRun", {4}, nullptr},
    {"MoreThanYesterday", {3, 5}, "more than yesterday"},
    {"FewerThanYesterdayTwoRuns", {5, 3}, nullptr},
    {"AboveWeeklyAverage", {2, 4, 4}, "more than your weekly average"},
    {"BelowUsual", {6, 4, 4}, "below your usual"},
    {"EqualAverage", {4, 4, 4}, nullptr},
    {"OnlySevenBeforeCount", {100, 1, 1, 1, 1, 1, 1, 1, 1}, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Table, Comparison, testing::ValuesIn(kComparisons),
                         [](const testing::TestParamInfo<ComparisonCase>& i) { return std::string(i.param.id); });

TEST(RenderTemplate, CapitalisesSentencesButNotAfterDigits) {
  ds::TokenContext ctx;
  ctx.n = "3";
  ctx.co2 = "1.50 kg";
  EXPECT_EQ(ds::render_template("hello world. it works! 3 apps? yes", ctx), "Hello world. It works! 3 apps? Yes");
  EXPECT_EQ(ds::render_template("{N} items. {CO2} saved. ärger!", ctx), "3 items. 1.50 kg saved. Ärger!");
  EXPECT_EQ(ds::render_template("straße", ctx), "Straße");
  EXPECT_EQ(ds::render_template("ß is first", ctx), "SS is first");
}

// ---- The task on a fake clock -------------------------------------------------------------------

class DailySummaryTask : public AutomationTest {
 protected:
  // Seeds the state file: quiet hours, summary time, and one recent run with findings.
  void seed(const std::string& time, bool quiet_on, const std::string& scanned_at, std::uint64_t findings = 4) {
    AgentState s = default_state();
    s.stats_reset_v1 = true;  // settled: no migration clears the history
    s.notification_settings.daily_summary.time = time;
    s.notification_settings.quiet_hours.enabled = quiet_on;
    s.history = {run_entry(findings, 184, 0.47, scanned_at)};
    ASSERT_TRUE(write_agent_state(s));
  }

  // Runs the task's loop from now until `end` (Unix seconds), a tick every simulated minute.
  void run_until(std::int64_t start, std::int64_t end) {
    start_clock(start, [end](clock::FakeClock& f) {
      clock::Source s = f.source();
      auto sleep = s.sleep_for;
      s.sleep_for = [&f, sleep, end](std::chrono::milliseconds d) {
        if (clock::unix_seconds() + d.count() / 1000 > end) return false;
        return sleep(d);
      };
      return s;
    });
    ds::run_loop();
  }

  std::vector<std::string> shown_local_times() {
    std::vector<std::string> out;
    for (const auto& e : popup.popup_events()) {
      auto p = clock::local_parts(e.at);
      out.push_back(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", p.year, p.month, p.day, p.hour, p.minute));
    }
    return out;
  }
};

TEST_F(DailySummaryTask, OncePerLocalDateAcrossTheSpringChange) {
  ZoneGuard zone("Europe/Berlin");
  seed("02:30", false, "2025-03-28T10:00:00+00:00");
  run_until(1743246000, 1743415200);  // 2025-03-29 12:00 to 2025-03-31 12:00 local
  // 02:30 does not exist on 30 March: the first minute after it is 03:00.
  EXPECT_EQ(shown_local_times(), (std::vector<std::string>{"2025-03-29 12:00", "2025-03-30 03:00", "2025-03-31 02:30"}));
  EXPECT_EQ(read_agent_state().last_daily_summary_date, "2025-03-31");
}

TEST_F(DailySummaryTask, OncePerLocalDateAcrossTheAutumnChange) {
  ZoneGuard zone("Europe/Berlin");
  seed("02:30", false, "2025-10-24T10:00:00+00:00");
  run_until(1761386400, 1761562800);  // 2025-10-25 12:00 to 2025-10-27 12:00 local
  // The hour from 02:00 comes twice on 26 October: the summary comes in the first one only.
  const auto shown = shown_local_times();
  EXPECT_EQ(shown, (std::vector<std::string>{"2025-10-25 12:00", "2025-10-26 02:30", "2025-10-27 02:30"}));
  ASSERT_EQ(popup.popup_events().size(), 3u);
  EXPECT_EQ(popup.popup_events()[1].at, 1761438600) << "the first 02:30, still summer time (00:30 UTC)";
}

struct ShiftCase {
  const char* id;
  const char* time;
  std::int64_t start;
  std::vector<std::string> shown;
};
std::ostream& operator<<(std::ostream& os, const ShiftCase& c) { return os << c.id; }
class SummaryShift : public DailySummaryTask, public testing::WithParamInterface<ShiftCase> {};

TEST_P(SummaryShift, WaitsForTheEndOfQuietHours) {
  ZoneGuard zone("Europe/Berlin");
  const auto& c = GetParam();
  seed(c.time, true, "2025-06-01T10:00:00+00:00");
  run_until(c.start, c.start + 36 * 3600);
  EXPECT_EQ(shown_local_times(), c.shown);
}

const ShiftCase kShifts[] = {
    // 07:00 lies in the default quiet hours (20:00-09:00): the summary comes at 09:05.
    {"MorningMovesTo0905", "07:00", 1748836800, {"2025-06-02 09:05", "2025-06-03 09:05"}},
    // 21:00 moves to 09:05, already past at 20:30, and quiet hours hold it until the next morning.
    {"EveningWaitsForNextMorning", "21:00", 1748889000, {"2025-06-03 09:05"}},
    // Started after the target outside quiet hours: at once.
    {"LateStartShowsAtOnce", "09:15", 1748851200, {"2025-06-02 10:00", "2025-06-03 09:15"}},
};
INSTANTIATE_TEST_SUITE_P(Table, SummaryShift, testing::ValuesIn(kShifts),
                         [](const testing::TestParamInfo<ShiftCase>& i) { return std::string(i.param.id); });

TEST_F(DailySummaryTask, EightDaysOldRunIsNotShownButTheDayIsRecorded) {
  ZoneGuard zone("UTC");
  const std::int64_t now = 1748851200;  // 2025-06-02 08:00 UTC
  struct Case {
    std::int64_t age;
    ds::Tick tick;
  };
  for (const Case c : {Case{691'199, ds::Tick::Shown}, Case{691'200, ds::Tick::Stale}}) {
    SCOPED_TRACE(c.age);
    seed("00:00", false, rfc3339::format_utc(std::chrono::system_clock::from_time_t(now - c.age)));
    detail::reset_memory();
    AgentState s = read_agent_state();
    s.last_daily_summary_date.reset();
    ASSERT_TRUE(write_agent_state(s));
    const auto before = popup.popup_events().size();
    start_clock(now);
    EXPECT_EQ(ds::check_and_notify(), c.tick);
    EXPECT_EQ(popup.popup_events().size() - before, c.tick == ds::Tick::Shown ? 1u : 0u);
    EXPECT_EQ(read_agent_state().last_daily_summary_date, "2025-06-02");
    EXPECT_EQ(ds::check_and_notify(), ds::Tick::AlreadyDone);
  }
}

TEST_F(DailySummaryTask, PayloadCarriesTheLastRunsFigures) {
  ZoneGuard zone("UTC");
  seed("00:00", false, "2025-06-02T07:00:00+00:00", 7);
  start_clock(1748851200);
  ASSERT_EQ(ds::check_and_notify(), ds::Tick::Shown);
  const auto payloads = popup.payloads_to_popup();
  ASSERT_EQ(payloads.size(), 1u);
  const Json& p = payloads[0];
  EXPECT_EQ(p["co2_g"], 184.0);
  EXPECT_DOUBLE_EQ(p["energy_wh"].get<double>(), 470.0);
  EXPECT_DOUBLE_EQ(p["annual_cost_eur"].get<double>(), 0.47 * 0.28 * 12);
  EXPECT_EQ(p["findings_count"], 7);
  EXPECT_TRUE(p["mode"].is_null());
  EXPECT_TRUE(popup.calls.front().rfind("move agent-popup 1624,804", 0) == 0) << popup.calls.front();
}

TEST_F(DailySummaryTask, AFailedShowIsNotRetriedThatDay) {
  ZoneGuard zone("UTC");
  seed("00:00", false, "2025-06-02T07:00:00+00:00");
  popup.fail_on = "show";
  start_clock(1748851200);
  EXPECT_EQ(ds::check_and_notify(), ds::Tick::ShowFailed);
  fake->advance(std::chrono::minutes(1));
  EXPECT_EQ(ds::check_and_notify(), ds::Tick::AlreadyDone);
  EXPECT_EQ(popup.payloads_to_popup().size(), 1u);
}

TEST_F(DailySummaryTask, AFailedWriteRepeatsNothing) {
  ZoneGuard zone("UTC");
  seed("00:00", false, "2025-06-02T07:00:00+00:00");
  const std::string before = file_text();
  popup.fail_on = "focus";  // the popup is tried (emit and show) but no watcher starts in the child
  const int status = in_child([&] {
    if (!limit_file_size(64)) return 3;
    start_clock(1748851200);
    int shown = 0;
    for (int minute = 0; minute < 30; ++minute) {
      if (ds::check_and_notify() == ds::Tick::ShowFailed) ++shown;
      fake->advance(std::chrono::minutes(1));
    }
    return shown == 1 && popup.payloads_to_popup().size() == 1 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "one attempt in thirty minutes although every write failed";
  EXPECT_EQ(file_text(), before) << "the limit must really have stopped the write";
}

TEST_F(DailySummaryTask, SwitchedOffOrEmptyHistoryShowsNothing) {
  ZoneGuard zone("UTC");
  start_clock(1748858400);  // 10:00, past the default 09:15
  AgentState s = default_state();
  s.notification_settings.daily_summary.enabled = false;
  ASSERT_TRUE(write_agent_state(s));
  EXPECT_EQ(ds::check_and_notify(), ds::Tick::Disabled);
  s.notification_settings.daily_summary.enabled = true;
  s.notification_settings.quiet_hours.enabled = false;
  ASSERT_TRUE(write_agent_state(s));
  EXPECT_EQ(ds::check_and_notify(), ds::Tick::NotReady);
  EXPECT_EQ(read_agent_state().last_daily_summary_date, "2025-06-02");
  EXPECT_TRUE(popup.payloads_to_popup().empty());
}

TEST_F(DailySummaryTask, FireNowShowsAtOnceAndRecordsNothing) {
  ZoneGuard zone("UTC");
  start_clock(1748851200);
  auto body = ds::fire_now(std::nullopt);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body.value(), kFirstBody);
  const auto payloads = popup.payloads_to_popup();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(dump_compact(payloads[0]),
            R"({"title":"Ready when you are","body":"Run your first scan to see what I can find.","co2_g":0.0,"energy_wh":0.0,"annual_cost_eur":0.0,"findings_count":0,"mode":null})");
  EXPECT_EQ(read_agent_state().last_daily_summary_date, std::nullopt);
  popup.fail_on = "emit";
  auto failed = ds::fire_now(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "emit refused");
}

}  // namespace
}  // namespace velmo::agent
