#include "agent/agent_scan.h"
#include "agent/agent_scheduler.h"
#include "automation_fixture.h"
#include "platform/rfc3339.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmo::agent {
namespace {

using namespace testing_support;
namespace sch = agent_scheduler;

constexpr std::uint64_t MiB = 1024 * 1024;

// ---- The process review -------------------------------------------------------------------------

ProcessReading proc(std::uint32_t pid, std::string name, float cpu, std::uint64_t rss, std::uint32_t ppid = 1) {
  return ProcessReading{pid, ppid, std::move(name), cpu, rss};
}

TEST(ProcessReview, WorkedExample) {
  const auto c = review_processes({proc(42, "msedge", 50.0f, 300 * MiB)}, 45, 1, 386, {});
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].name, "Microsoft Edge");
  EXPECT_EQ(c[0].raw_name, "msedge");
  EXPECT_DOUBLE_EQ(c[0].watts, 22.5);
  EXPECT_NEAR(c[0].co2_savings_g, 69.48, 1e-9);
  EXPECT_EQ(c[0].reason, "Using 50.0% CPU and 300 MB RAM in background");
  EXPECT_EQ(c[0].recommended_action, "Review and close if unused");
  const auto r = assemble_scan({}, {}, c, summarize_system({}), "t");
  EXPECT_DOUBLE_EQ(r.total_energy_savings_kwh, 0.18);
  EXPECT_NEAR(r.total_co2_savings_g, 69.48, 1e-9);
}

struct ReviewCase {
  const char* id;
  ProcessReading p;
  bool candidate;
};
std::ostream& operator<<(std::ostream& os, const ReviewCase& c) { return os << c.id; }
class ReviewThreshold : public testing::TestWithParam<ReviewCase> {};

TEST_P(ReviewThreshold, MoreThanFivePercentAndMoreThan100MiB) {
  const auto& c = GetParam();
  EXPECT_EQ(review_processes({c.p}, 45, 1, 386, {}).size(), c.candidate ? 1u : 0u);
}

const ReviewCase kReview[] = {
    {"FivePercentExactly", proc(1, "worker", 5.0f, 300 * MiB), false},
    {"Exactly100MiBLow", proc(1, "worker", 50.0f, 104'857'600), false},
    {"Exactly100MiBHigh", proc(1, "worker", 50.0f, 105'906'175), false},
    {"JustAbove", proc(1, "worker", 5.1f, 101 * MiB), true},
    {"First101MiBByte", proc(1, "worker", 6.0f, 105'906'176), true},
    {"ExplorerAnyCase", proc(1, "Explorer.EXE", 50.0f, 300 * MiB), false},
    {"SystemAnyCase", proc(1, "SYSTEM", 50.0f, 300 * MiB), false},
    {"SystemdIsNotSystem", proc(1, "systemd", 50.0f, 300 * MiB), true},
    {"NaNCpu", proc(1, "worker", std::numeric_limits<float>::quiet_NaN(), 300 * MiB), false},
};
INSTANTIATE_TEST_SUITE_P(Table, ReviewThreshold, testing::ValuesIn(kReview),
                         [](const testing::TestParamInfo<ReviewCase>& i) { return std::string(i.param.id); });

TEST(ProcessReview, HighestCpuFirstStable) {
  const auto c = review_processes({proc(1, "a", 12.5f, 200 * MiB), proc(2, "b", 80.0f, 200 * MiB), proc(3, "c", 5.5f, 200 * MiB),
                                   proc(4, "d", 12.5f, 200 * MiB)},
                                  45, 1, 386, {});
  std::vector<std::uint32_t> order;
  for (const auto& x : c) order.push_back(x.pid);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1, 4, 3}));
}

TEST(ProcessReview, ShareOfTheWholeProcessorAndNeverOurOwnProcesses) {
  const std::uint32_t self = 500;
  const auto c = review_processes({proc(self, "velmo", 90.0f, 400 * MiB), proc(501, "WebKitWebProcess", 90.0f, 400 * MiB, self),
                                   proc(502, "WebKitNetworkProcess", 40.0f, 200 * MiB, 501), proc(600, "game", 200.0f, 900 * MiB)},
                                  40, 8, 386, {self});
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].pid, 600u);
  EXPECT_DOUBLE_EQ(c[0].watts, 10.0) << "200 % of one CPU on eight CPUs is a quarter of 40 W";
}

TEST(ProcessReview, NamesAreValidUtf8AndFallBackToTheRawName) {
  const auto c = review_processes({proc(1, "bad\xff", 50.0f, 300 * MiB), proc(2, "", 40.0f, 300 * MiB)}, 45, 1, 386, {});
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].raw_name, "bad\xEF\xBF\xBD");
  EXPECT_EQ(c[1].name, "");
  EXPECT_EQ(c[1].raw_name, "");
}

TEST(ScanTotals, EnergyRoundedToThreeDecimalsAndEmptyScan) {
  AgentProcessCandidate a, b;
  a.watts = 10.06;
  b.watts = 0.9;
  EXPECT_DOUBLE_EQ(assemble_scan({}, {}, {a, b}, {}, "t").total_energy_savings_kwh, 0.088);
  const auto empty = assemble_scan({}, {}, {}, summarize_system({}), "2025-01-01T00:00:00.000000000+00:00");
  const Json j = to_json(empty);
  EXPECT_EQ(dump_compact(j["files"]), "[]");
  EXPECT_EQ(dump_compact(j["startup"]), "[]");
  EXPECT_EQ(dump_compact(j["processes"]), "[]");
  EXPECT_EQ(j["total_co2_savings_g"], 0.0);
  EXPECT_EQ(j["total_energy_savings_kwh"], 0.0);
  EXPECT_EQ(j["total_size_bytes"], 0);
}

// ---- The system summary -------------------------------------------------------------------------

struct SummaryCase {
  const char* id;
  SystemReading r;
  const char* overall;
  HealthBand ram, disk, uptime;
  std::optional<double> temp;
};
std::ostream& operator<<(std::ostream& os, const SummaryCase& c) { return os << c.id; }
class SystemSummary : public testing::TestWithParam<SummaryCase> {};

SystemReading reading(double ram_pct, double disk_pct, double uptime_h, std::vector<SensorReading> sensors = {}) {
  SystemReading r;
  r.memory_total = 1'000'000'000;
  r.memory_available = static_cast<std::uint64_t>(std::llround(1'000'000'000 * (1 - ram_pct / 100)));
  r.disks = {{"/", 1'000'000, static_cast<std::uint64_t>(std::llround(1'000'000 * (1 - disk_pct / 100)))}};
  r.uptime_seconds = uptime_h * 3600;
  r.sensors = std::move(sensors);
  return r;
}

TEST_P(SystemSummary, BandsAndOverallHealth) {
  const auto& c = GetParam();
  const auto s = summarize_system(c.r);
  EXPECT_EQ(s.overall_health, c.overall);
  EXPECT_EQ(s.ram_band, c.ram);
  EXPECT_EQ(s.disk_band, c.disk);
  EXPECT_EQ(s.uptime_band, c.uptime);
  EXPECT_EQ(s.cpu_temp_c, c.temp);
  EXPECT_DOUBLE_EQ(s.uptime_hours, c.r.uptime_seconds / 3600);
  EXPECT_EQ(s.battery_health_percent, std::nullopt);
}

using B = HealthBand;
const SummaryCase kSummaries[] = {
    {"AllGood", reading(50, 50, 10), "good", B::Healthy, B::Healthy, B::Healthy, std::nullopt},
    {"Uptime72_4", reading(50, 50, 72.4), "good", B::Healthy, B::Healthy, B::Healthy, std::nullopt},
    {"Uptime72_5", reading(50, 50, 72.5), "warning", B::Healthy, B::Healthy, B::Moderate, std::nullopt},
    {"Uptime120_6", reading(50, 50, 120.6), "critical", B::Healthy, B::Healthy, B::Critical, std::nullopt},
    {"Ram70", reading(70.0, 50, 10), "good", B::Healthy, B::Healthy, B::Healthy, std::nullopt},
    {"Ram70_1", reading(70.1, 50, 10), "warning", B::Moderate, B::Healthy, B::Healthy, std::nullopt},
    {"Ram85_1", reading(85.1, 50, 10), "critical", B::Critical, B::Healthy, B::Healthy, std::nullopt},
    {"Disk91", reading(50, 91, 10), "critical", B::Healthy, B::Critical, B::Healthy, std::nullopt},
    {"HotPackageNotAcpitz", reading(50, 50, 10, {{"Package id 0", 85.0}, {"acpitz", 95.0}, {"Core 1", std::nullopt}}),
     "warning", B::Healthy, B::Healthy, B::Healthy, 85.0},
    {"NaNSensorIgnored", reading(50, 50, 10, {{"CPU", std::numeric_limits<double>::quiet_NaN()}, {"core 0", 41.5}}), "good",
     B::Healthy, B::Healthy, B::Healthy, 41.5},
};
INSTANTIATE_TEST_SUITE_P(Table, SystemSummary, testing::ValuesIn(kSummaries),
                         [](const testing::TestParamInfo<SummaryCase>& i) { return std::string(i.param.id); });

TEST(SystemSummaryDisk, RootFirstElseTheLargestDisk) {
  SystemReading r;
  r.disks = {{"/home", 1000, 900}, {"/data", 4000, 1000}, {"/mnt", 4000, 3000}};
  EXPECT_DOUBLE_EQ(summarize_system(r).disk_used_percent, 25.0) << "the later of two equal disks";
  r.disks.push_back({"/", 100, 50});
  EXPECT_DOUBLE_EQ(summarize_system(r).disk_used_percent, 50.0);
  r.disks = {{"/", 100, 500}};
  EXPECT_DOUBLE_EQ(summarize_system(r).disk_used_percent, 0.0) << "more available than total counts as empty";
  EXPECT_EQ(summarize_system({}).ram_used_percent, 0.0);
}

// ---- Scans with fake readings -------------------------------------------------------------------

ScanReadings fake_readings(std::vector<ProcessReading> table) {
  ScanReadings r;
  r.processes = [table](std::chrono::milliseconds) { return table; };
  r.system = [] { return reading(40, 40, 5); };
  r.cpu_tdp_watts = [] { return 45.0; };
  r.logical_cpus = [] { return 1u; };
  r.own_pids = [] { return std::vector<std::uint32_t>{}; };
  return r;
}

class AgentScan : public AutomationTest {
 protected:
  void SetUp() override {
    AutomationTest::SetUp();
    set_scan_readings(fake_readings({proc(7, "msedge", 50.0f, 300 * MiB), proc(8, "worker", 10.0f, 200 * MiB),
                                     proc(9, "pulseaudio", 20.0f, 150 * MiB)}));
  }
  void TearDown() override {
    set_scan_readings(std::nullopt);
    sch::set_outlets(std::nullopt);
    AutomationTest::TearDown();
  }
};

TEST_F(AgentScan, GridIntensityIsCachedOnlyWhenUsableAndTheScanFallsBack) {
  struct Case {
    double g;
    std::optional<double> cached;
    double co2_of_first;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case c : {Case{500, 500.0, 22.5 * 8 * 500 / 1000}, Case{0, std::nullopt, 22.5 * 8 * 386 / 1000},
                       Case{-10, std::nullopt, 22.5 * 8 * 386 / 1000}, Case{inf, std::nullopt, 22.5 * 8 * 386 / 1000},
                       Case{std::nan(""), std::nullopt, 22.5 * 8 * 386 / 1000}}) {
    SCOPED_TRACE(c.g);
    auto r = run_agent_scan(c.g);
    ASSERT_TRUE(r);
    EXPECT_EQ(read_agent_state().user_grid_intensity_g_per_kwh, c.cached);
    ASSERT_EQ(r.value().processes.size(), 3u);
    EXPECT_NEAR(r.value().processes[0].co2_savings_g, c.co2_of_first, 1e-9);
    for (const auto& p : r.value().processes) EXPECT_GT(p.co2_savings_g, 0) << "never negative savings";
    EXPECT_TRUE(rfc3339::parse(r.value().scanned_at)) << r.value().scanned_at;
  }
  EXPECT_EQ(read_agent_state().history.size(), 0u) << "the command records nothing";
}

TEST_F(AgentScan, AFailingSystemReadingGivesTheUnknownSummary) {
  ScanReadings r = fake_readings({});
  r.system = []() -> SystemReading { throw std::runtime_error("sensor gone"); };
  set_scan_readings(r);
  auto res = run_agent_scan_internal(386);
  ASSERT_TRUE(res);
  EXPECT_EQ(res.value().system, unknown_summary());
  EXPECT_EQ(res.value().system.overall_health, "unknown");
}

// ---- The scheduler ------------------------------------------------------------------------------

using Clock = std::chrono::system_clock;
Clock::time_point at(std::int64_t unix) { return Clock::from_time_t(unix); }

TEST(SchedulerDue, DailyWeeklyManualAndOddLastRuns) {
  const std::int64_t now = 1'750'000'000;
  auto ago = [&](std::int64_t s) { return std::optional<std::string>(rfc3339::format_utc(at(now - s))); };
  struct Case {
    const char* schedule;
    std::optional<std::string> last;
    bool due;
  };
  const Case cases[] = {
      {"manual", std::nullopt, false},
      {"manual", ago(1000 * 3600), false},
      {"daily", ago(23 * 3600 + 59 * 60), false},
      {"daily", ago(24 * 3600), true},
      {"weekly", ago(167 * 3600 + 59 * 60), false},
      {"weekly", ago(168 * 3600), true},
      {"Weekly", ago(24 * 3600), true},
      {"anything", ago(24 * 3600), true},
      {"daily", std::nullopt, true},
      {"daily", std::string("yesterday"), true},
      {"daily", ago(-3600), false},
      {"daily", std::string("2025-06-14T17:06:40+02:00"), true},  // 24 h before, written with an offset
      {"daily", std::string("2025-06-15T16:26:40+02:00"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.schedule) + " " + c.last.value_or("<none>"));
    EXPECT_EQ(sch::scan_due(c.schedule, c.last, at(now)), c.due);
  }
}

TEST(SchedulerText, Co2Text) {
  struct Case {
    double g;
    const char* text;
  };
  for (const Case c : {Case{0, "0 g CO2"}, Case{-5, "0 g CO2"}, Case{std::nan(""), "0 g CO2"}, Case{0.4, "0 g CO2"},
                       Case{12.4, "12 g CO2"}, Case{999.5, "1000 g CO2"}, Case{1000, "1.00 kg CO2"}, Case{1500, "1.50 kg CO2"},
                       Case{25000, "25.00 kg CO2"}, Case{std::numeric_limits<double>::infinity(), "0 g CO2"}})
    EXPECT_EQ(sch::format_co2_g(c.g), c.text) << c.g;
}

class Scheduler : public AgentScan {
 protected:
  std::vector<std::pair<std::string, std::string>> notes;
  std::vector<Json> events;
  bool notify_fails = false;

  void SetUp() override {
    AgentScan::SetUp();
    sch::Outlets o;
    o.notify = [this](const std::string& s, const std::string& b) -> Result<void> {
      notes.emplace_back(s, b);
      if (notify_fails) return make_error("no notification service");
      return {};
    };
    o.emit_all = [this](const std::string& e, const Json& p) -> Result<void> {
      if (e == "velmo:agentRunComplete") events.push_back(p);
      return {};
    };
    sch::set_outlets(o);
  }

  void schedule(const std::string& s, std::optional<std::string> last_run = std::nullopt,
                std::optional<double> grid = 300.0) {
    AgentState st = default_state();
    st.stats_reset_v1 = true;
    st.schedule = s;
    st.last_run = std::move(last_run);
    st.user_grid_intensity_g_per_kwh = grid;
    ASSERT_TRUE(write_agent_state(st));
  }

  // Runs the scheduler's loop from `start` until the clock would pass `end`.
  void run_until(std::int64_t start, std::int64_t end) {
    start_clock(start, [end](clock::FakeClock& f) {
      clock::Source s = f.source();
      auto sleep = s.sleep_for;
      s.sleep_for = [sleep, end](std::chrono::milliseconds d) { return clock::unix_seconds() + d.count() / 1000 <= end && sleep(d); };
      return s;
    });
    sch::run_loop();
  }

  std::vector<std::int64_t> run_times() {
    std::vector<std::int64_t> out;
    for (const auto& e : events) out.push_back(Clock::to_time_t(*rfc3339::parse(e["scanned_at"].get<std::string>())));
    return out;
  }
};

constexpr std::int64_t T0 = 1'748'822'400;  // 2025-06-02 00:00 UTC

TEST_F(Scheduler, DailyRunsExactlyEvery24HoursOverThreeDays) {
  schedule("daily");
  run_until(T0, T0 + 3 * 86'400 - 1);
  EXPECT_EQ(run_times(), (std::vector<std::int64_t>{T0, T0 + 86'400, T0 + 2 * 86'400}));
  const AgentState s = read_agent_state();
  EXPECT_EQ(s.lifetime_runs, 3u);
  ASSERT_EQ(s.history.size(), 3u);
  EXPECT_EQ(s.history.back().candidate_count, 3u);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].first, "Velmo Agent ran");
  EXPECT_EQ(notes[0].second, "Found 3 opportunities, " + sch::format_co2_g(events[0]["total_co2_savings_g"].get<double>()) + " discoverable");
}

TEST_F(Scheduler, WeeklyRunsEvery168Hours) {
  schedule("weekly");
  run_until(T0, T0 + 15 * 86'400);
  EXPECT_EQ(run_times(), (std::vector<std::int64_t>{T0, T0 + 168 * 3600, T0 + 336 * 3600}));
}

TEST_F(Scheduler, FutureLastRunWaitsUntil24HoursAfterIt) {
  schedule("daily", rfc3339::format_utc(at(T0 + 3600)));
  run_until(T0, T0 + 2 * 86'400);
  EXPECT_EQ(run_times(), (std::vector<std::int64_t>{T0 + 25 * 3600}));
}

TEST_F(Scheduler, UnparsableLastRunRunsOnceThenTheRecordedRunCounts) {
  schedule("daily", std::string("not a time"));
  run_until(T0, T0 + 10 * 3600);
  EXPECT_EQ(run_times(), (std::vector<std::int64_t>{T0}));
}

TEST_F(Scheduler, ManualNeverRuns) {
  schedule("manual");
  run_until(T0, T0 + 10 * 86'400);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(notes.empty());
}

TEST_F(Scheduler, NoCachedIntensityFallsBackWithOneLine) {
  for (std::optional<double> grid : {std::optional<double>(), std::optional<double>(0.0)}) {
    schedule("daily", std::nullopt, grid);
    detail::reset_memory();
    events.clear();
    start_clock(T0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sch::check_and_run(), sch::Check::Ran);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[agent-scheduler] no cached grid intensity, falling back to 386 g CO2/kWh\n"), std::string::npos) << err;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NEAR(events[0]["processes"][0]["co2_savings_g"].get<double>(), 22.5 * 8 * 386 / 1000, 1e-9);
    scoped.reset();
    fake.reset();
  }
}

TEST_F(Scheduler, FailedNotificationStillEmits) {
  schedule("daily");
  notify_fails = true;
  start_clock(T0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sch::check_and_run(), sch::Check::Ran);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Scheduled agent scan notification failed: no notification service\n"), std::string::npos) << err;
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(Scheduler, AFailedWriteDoesNotBringAScanEveryHour) {
  schedule("daily");
  const std::string before = file_text();
  const int status = in_child([&] {
    if (!limit_file_size(64)) return 3;
    run_until(T0, T0 + 5 * 3600);
    return events.size() == 1 && notes.size() == 1 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "the run held in memory counts as the last run";
  EXPECT_EQ(file_text(), before);
}

TEST_F(Scheduler, StartSchedulerStartsTheTaskOnce) {
  schedule("daily");
  start_clock(T0, [](clock::FakeClock& f) {
    clock::Source s = f.source();
    auto sleep = s.sleep_for;
    s.sleep_for = [sleep](std::chrono::milliseconds d) { return clock::unix_seconds() + d.count() / 1000 <= T0 + 86'400 && sleep(d); };
    return s;
  });
  ASSERT_FALSE(sch::SCHEDULER_STARTED.load());
  sch::start_scheduler();
  sch::start_scheduler();
  EXPECT_TRUE(sch::SCHEDULER_STARTED.load());
  // The task runs on its own thread through its simulated day and ends at the clock's horizon; the
  // fixture takes the clock and the store away only after that. The limit is liveness only: the
  // day takes milliseconds.
  ASSERT_TRUE(sch::wait_until_stopped(std::chrono::minutes(2))) << "the scheduler's loop did not end";
  EXPECT_EQ(read_agent_state().lifetime_runs, 2u) << "a run at once and one 24 h later";
  EXPECT_EQ(events.size(), 2u);
}

}  // namespace
}  // namespace velmo::agent
