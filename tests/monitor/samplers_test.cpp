#include "monitor/cpu_energy.h"
#include "monitor/cpu_tdp.h"
#include "monitor/gpu_energy.h"
#include "monitor/live_values.h"
#include "monitor/network_activity.h"
#include "monitor/sampler_thread.h"
#include "platform/clock.h"

#include "fixture_tree.h"
#include "locale_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmo {
namespace {

using monitor_testing::FixtureTree;
using monitor_testing::GermanNumbers;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- Publishing in sub-units ---------------------------------------------------------------------

TEST(SubUnits, RoundsHalvesAwayAndSaturates) {
  struct Case {
    float scaled;
    std::uint64_t want;
  };
  const Case cases[] = {
      {19125.0f, 19125}, {0.5f, 1},  {2.5f, 3}, {2.4999f, 2}, {0.0f, 0}, {-0.0f, 0}, {-3.7f, 0}, {kNaN, 0},
      {std::numeric_limits<float>::infinity(), UINT64_MAX}, {1e20f, UINT64_MAX}, {1.8446743e19f, 18446742974197923840ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scaled);
    EXPECT_EQ(live::to_sub_units(c.scaled), c.want);
  }
}

// ---- CPU power table -----------------------------------------------------------------------------

TEST(CpuTdp, FirstRowThenTheMobileAndDesktopRules) {
  struct Case {
    const char* model;
    cpu_tdp::PowerPair want;
  };
  const Case cases[] = {
      {"12th Gen Intel(R) Core(TM) i7-12700H", {45, 6}},       // its own row, before the desktop part
      {"12th Gen Intel(R) Core(TM) i7-12700K", {65, 6}},       // the desktop row "i7-12700"
      {"AMD Ryzen 5 5600U with Radeon Graphics", {65, 0}},     // a row beats the U rules
      {"AMD Ryzen 9 7945HX", {65, 6}},                         // no blank beside HX, no H or HS at the end
      {"AMD Ryzen 9 7945HX with Radeon Graphics", {45, 6}},    // "HX "
      {"Intel(R) Core(TM) Ultra 9 185H", {45, 6}},             // the final H before "Ultra"
      {"Intel(R) Core(TM) Ultra 7 165U", {15, 4}},             // "Ultra"
      {"Intel(R) Core(TM) i5-8250U CPU 1.60GHz", {65, 6}},     // nothing matches
      {"Intel(R) Celeron(R) N4020 CPU", {15, 4}},              // ends in U through "CPU"
      {"Apple M2 Pro", {20, 8}},
      {"ryzen 5 5600", {65, 6}},                               // case-sensitive
      {"", {65, 6}},
      {"Intel(R) Core(TM) i7-11800H @ 2.30GHz", {45, 0}},      // an iGPU budget of 0 from its row
      {"AMD Ryzen 7 7840HS", {45, 6}},
      {"Some Mobile 8845HS", {45, 6}},                         // ends with HS
      {"AMD Athlon Silver 3050U", {15, 4}},
      {"Vendor X H chip", {45, 6}},                            // " H "
      {"Vendor X U chip", {15, 4}},                            // " U "
      {"AMD Ryzen 9 7950X3D 16-Core Processor", {105, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(cpu_tdp::lookup_tdp(c.model), c.want);
  }
}

class CpuTdpTree : public FixtureTree {
 protected:
  void SetUp() override {
    FixtureTree::SetUp();
    cpu_tdp::detail::reset_cache();
  }
  void TearDown() override {
    cpu_tdp::detail::reset_cache();
    FixtureTree::TearDown();
  }
};

TEST_F(CpuTdpTree, MachinePairIsWorkedOutOnce) {
  put("proc/cpuinfo", "processor\t: 0\nmodel name\t: Apple M3 Max\n\nprocessor\t: 1\nmodel name\t: i9-14900\n");
  EXPECT_EQ(cpu_tdp::current_cpu_tdp(), (cpu_tdp::PowerPair{22, 10}));  // the first CPU's brand
  put("proc/cpuinfo", "processor\t: 0\nmodel name\t: i9-14900\n");
  EXPECT_EQ(cpu_tdp::current_cpu_tdp(), (cpu_tdp::PowerPair{22, 10}));  // not read again
}

TEST_F(CpuTdpTree, NoCpuListGivesTheDesktopPair) { EXPECT_EQ(cpu_tdp::current_cpu_tdp(), (cpu_tdp::PowerPair{65, 6})); }

// ---- CPU power sampler ----------------------------------------------------------------------------

struct CpuTickCase {
  const char* name;
  std::uint8_t tdp;
  double util;
  float watts;
  std::uint64_t mw, bps;
  double joules;
};

TEST(CpuTick, EstimateClampsAndPublishes) {
  const CpuTickCase cases[] = {
      {"HalfOf45", 45, 50, 19.125f, 19125, 5000, 95.625},
      {"AboveHundredClamped", 65, 140, 55.25f, 55250, 10000, 276.25},
      {"Idle", 45, 0, 0, 0, 0, 0},
      {"NegativeReading", 45, -20, 0, 0, 0, 0},
      {"NotANumber", 45, std::nan(""), 0, 0, 0, 0},
      {"ZeroTdp", 0, 80, 0, 0, 8000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cpu_energy::Window w;
    auto r = cpu_energy::tick(w, c.tdp, c.util);
    EXPECT_EQ(r.sample.watts, c.watts);
    EXPECT_EQ(r.milliwatts, c.mw);
    EXPECT_EQ(r.util_bps, c.bps);
    EXPECT_EQ(r.joules, c.joules);
  }
}

TEST(CpuTick, AverageOverTheLastFiveSamples) {
  cpu_energy::Window w;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cpu_energy::push_and_average(w, 10, 20), (cpu_energy::Sample{10, 20}));
  // The first 10 W sample leaves: (4 x 10 + 40) / 5.
  EXPECT_EQ(cpu_energy::push_and_average(w, 40, 70), (cpu_energy::Sample{16, 30}));
  // An idle tick enters the average and lowers it, though it records nothing.
  cpu_energy::Window v;
  (void)cpu_energy::tick(v, 45, 50);
  auto idle = cpu_energy::tick(v, 45, 0);
  EXPECT_EQ(idle.milliwatts, 9563u);  // 19.125 / 2 = 9.5625 W, half away from zero
  EXPECT_EQ(idle.util_bps, 2500u);
  EXPECT_EQ(idle.joules, 0);
}

TEST(CpuAnswer, NumbersInShortestFormInAnyLocale) {
  agent::DailyMetrics m;
  m.cpu_joules = {{"2026-12-16", 1000.5}, {"2026-12-17", 95.625}};
  const std::string want =
      R"({"current_watts":19.125,"utilization_pct":50.0,"accumulated_joules_today":95.625,"accumulated_joules_30d":1096.125})";
  EXPECT_EQ(dump_compact(cpu_energy::realtime_answer(m, "2026-12-17", 19125, 5000)), want);
  EXPECT_EQ(dump_compact(cpu_energy::realtime_answer({}, "2026-12-17", 23450, 3908)),
            R"({"current_watts":23.45,"utilization_pct":39.08,"accumulated_joules_today":0.0,"accumulated_joules_30d":0.0})");
  GermanNumbers de;
  if (!de.active()) GTEST_SKIP() << "no German locale could be put in force";
  EXPECT_EQ(dump_compact(cpu_energy::realtime_answer(m, "2026-12-17", 19125, 5000)), want);
  EXPECT_EQ(gpu_energy::parse_power_draw("23.45"), 23.45f);
}

class CpuMeter : public FixtureTree {};

TEST_F(CpuMeter, UtilisationBetweenReadingsOfTheSameBaseline) {
  cpu_energy::Meter m;
  EXPECT_EQ(m.measure(roots_), 0);  // nothing to read, no baseline
  put("proc/stat", "cpu  100 0 100 800 0 0 0 0\n");
  m.prime(roots_);
  put("proc/stat", "cpu  150 0 150 900 0 0 0 0\n");
  EXPECT_DOUBLE_EQ(m.measure(roots_), 50);
  put("proc/stat", "garbage\n");
  EXPECT_EQ(m.measure(roots_), 0);  // a bad reading is an idle tick and keeps the baseline
  put("proc/stat", "cpu  250 0 150 1000 0 0 0 0\n");
  EXPECT_DOUBLE_EQ(m.measure(roots_), 50);  // measured against the last good reading
}

// ---- Network activity sampler ---------------------------------------------------------------------

using Deltas = std::vector<readings::NetworkTracker::Delta>;

TEST(NetworkTick, RatesTotalsAndWindows) {
  struct Step {
    Deltas deltas;
    std::uint64_t down, up;
    bool record;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"FirstTickOfOnePointTwoFiveMegabytes", {{{{"eth0", 1'250'000, 0, true}}, 250'000, 0, true}}},
      {"IntegerMean", {{{{"eth0", 5, 0, true}}, 1, 0, true}, {{{"eth0", 10, 0, true}}, 1, 0, true}}},
      {"FourBytesRateZeroStillRecorded", {{{{"eth0", 4, 0, true}}, 0, 0, true}}},
      {"SixthTickPushesTheFirstOut",
       {{{{"eth0", 500, 0, true}}, 100, 0, true},
        {{{"eth0", 500, 0, true}}, 100, 0, true},
        {{{"eth0", 500, 0, true}}, 100, 0, true},
        {{{"eth0", 500, 0, true}}, 100, 0, true},
        {{{"eth0", 500, 0, true}}, 100, 0, true},
        {{{"eth0", 3000, 0, true}}, 200, 0, true}}},
      {"NoTrafficNoRecord", {{{{"eth0", 0, 0, true}}, 0, 0, false}}},
      {"TwoInterfacesAddUp", {{{{"eth0", 1000, 5, true}, {"wlan0", 2000, 0, true}}, 600, 1, true}}},
      {"VirtualInterfacesDoNotCount", {{{{"lo", 9000, 9000, false}, {"veth1", 500, 500, false}}, 0, 0, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    network_activity::Window down, up;
    for (const auto& s : c.steps) {
      auto r = network_activity::tick(down, up, s.deltas);
      EXPECT_EQ(r.down_bps, s.down);
      EXPECT_EQ(r.up_bps, s.up);
      EXPECT_EQ(r.record, s.record);
    }
  }
}

TEST(NetworkAnswer, MegabitsAndTodaysMegabytes) {
  agent::DailyMetrics m;
  m.network_download_mb = {{"2026-12-16", 9.0}, {"2026-12-17", 1.25}};
  m.network_upload_mb = {{"2026-12-17", 0.0}};
  const std::string want =
      R"({"current_download_mbps":2.0,"current_upload_mbps":0.1,"total_download_mb_today":1.25,"total_upload_mb_today":0.0})";
  EXPECT_EQ(dump_compact(network_activity::activity_answer(m, "2026-12-17", 250'000, 12'500)), want);
  GermanNumbers de;
  if (!de.active()) GTEST_SKIP() << "no German locale could be put in force";
  EXPECT_EQ(dump_compact(network_activity::activity_answer(m, "2026-12-17", 250'000, 12'500)), want);
}

// ---- GPU power ------------------------------------------------------------------------------------

TEST(GpuParse, PowerDrawFromTheToolsFirstLine) {
  struct Case {
    const char* out;
    std::optional<float> want;
  };
  const Case cases[] = {
      {"23.45", 23.45f}, {"12.5\n80.1", 12.5f}, {" 7.0 \r\n", 7.0f}, {"+3", 3.0f},   {"[N/A]", std::nullopt},
      {"[Not Supported]", std::nullopt},       {"", std::nullopt},   {"12.5 W", std::nullopt},
      {"nan", std::nullopt},                   {"inf", std::nullopt}, {"-4.0", std::nullopt}, {"\n12.5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(gpu_energy::parse_power_draw(c.out), c.want);
  }
}

TEST(GpuParse, ZoneOfTheIntegratedGpu) {
  using Z = std::vector<readings::RaplZone>;
  struct Case {
    const char* name;
    Z zones;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"UpperCaseGpu", {{"intel-rapl:0:0", "core"}, {"intel-rapl:0:1", "GPU"}}, "intel-rapl:0:1"},
      {"Uncore", {{"intel-rapl:0:0", "core"}, {"intel-rapl:0:1", "uncore"}}, "intel-rapl:0:1"},
      {"UncoreWithSuffixIsNot", {{"intel-rapl:0:1", "uncore0"}}, std::nullopt},
      {"FirstOfTwo", {{"a", "igpu"}, {"b", "uncore"}}, "a"},
      {"NoneAtAll", {{"intel-rapl:0:0", "core"}, {"intel-rapl:0:2", "dram"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gpu_energy::find_gpu_zone(c.zones), c.want);
  }
}

TEST(GpuTick, UtilisationPowerAndEnergy) {
  struct Case {
    const char* name;
    float watts, reference;
    std::uint64_t mw, bps;
    double joules;
  };
  const Case cases[] = {
      {"NvidiaShareOf60", 23.45f, 60, 23450, 3908, static_cast<double>(23.45f) * 5},
      {"NvidiaAboveReference", 75.0f, 60, 75000, 10000, 375},
      {"RaplAgainstBudget", 5.0f, 6, 5000, 8333, 25},
      {"BudgetOfZero", 5.0f, 0, 5000, 0, 25},
      {"NoPower", 0.0f, 60, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gpu_energy::Window w;
    auto r = gpu_energy::tick(w, {c.watts, gpu_energy::utilisation(c.watts, c.reference)});
    EXPECT_EQ(r.milliwatts, c.mw);
    EXPECT_EQ(r.util_bps, c.bps);
    EXPECT_EQ(r.joules, c.joules);
  }
  EXPECT_EQ(gpu_energy::rapl_watts(1'000'000, 3'500'000), 5.0f);
  EXPECT_EQ(gpu_energy::rapl_watts(3'500'000, 1'000'000), std::nullopt);  // wrapped
  EXPECT_EQ(gpu_energy::utilisation(kNaN, 60), 0.0f);
  // Power is averaged over 5 ticks, utilisation is the tick's own.
  gpu_energy::Window w;
  for (int i = 0; i < 5; ++i) (void)gpu_energy::tick(w, {10, 10});
  auto r = gpu_energy::tick(w, {40, 66.5f});
  EXPECT_EQ(r.milliwatts, 16000u);
  EXPECT_EQ(r.util_bps, 6650u);
}

TEST(GpuAnswer, SourceAndFigures) {
  agent::DailyMetrics m;
  m.gpu_joules = {{"2026-12-10", 50.0}};
  EXPECT_EQ(dump_compact(gpu_energy::status_answer(gpu_energy::Source::Unavailable, m, "2026-12-17", 0, 0)),
            R"({"source":"unavailable","current_watts":0.0,"utilization_pct":0.0,"accumulated_joules_today":0.0,"accumulated_joules_30d":50.0})");
  EXPECT_EQ(dump_compact(gpu_energy::status_answer(gpu_energy::Source::IntelIgpu, {}, "2026-12-17", 5000, 8333)),
            R"({"source":"intel_igpu","current_watts":5.0,"utilization_pct":83.33,"accumulated_joules_today":0.0,"accumulated_joules_30d":0.0})");
}

// ---- The shared sampler thread ----------------------------------------------------------------------

TEST(SamplerLoop, OneDeadlineForEveryJob) {
  velmo::clock::FakeClock fake(1'800'000'000);
  velmo::clock::ScopedClock scoped(fake.source());
  const auto t0 = fake.monotonic();
  std::vector<std::pair<std::string, double>> log;  // job, seconds since start
  auto at = [&] { return std::chrono::duration<double>(fake.monotonic() - t0).count(); };
  sampler_thread::SamplerLoop loop;
  auto job = [&](std::string tag, bool keep, bool at_once, bool throws) {
    sampler_thread::Job j;
    j.tag = tag;
    j.prime = [&log, &at, tag, keep] {
      log.emplace_back(tag + ":prime", at());
      return keep;
    };
    j.tick = [&log, &at, tag, throws] {
      log.emplace_back(tag, at());
      if (throws) throw std::runtime_error("sensor gone");
    };
    j.tick_at_once = at_once;
    return j;
  };
  loop.add(job("gpu", true, true, false));
  loop.add(job("none", false, true, false));  // no source: dropped after priming
  loop.add(job("cpu", true, false, true));    // fails every tick and keeps its place
  testing::internal::CaptureStderr();
  loop.run(3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cpu] sampling step failed: sensor gone\n");  // once
  using L = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(log, (L{{"gpu:prime", 0}, {"gpu", 0}, {"none:prime", 0}, {"cpu:prime", 0}, {"gpu", 5}, {"cpu", 5},
                    {"gpu", 10}, {"cpu", 10}, {"gpu", 15}, {"cpu", 15}}));
  EXPECT_EQ(fake.sleeps(), 3u);  // one wake-up per deadline for all jobs
}

TEST(SamplerLoop, OverrunSkipsMissedDeadlinesAndShutdownEnds) {
  velmo::clock::FakeClock fake(1'800'000'000);
  velmo::clock::ScopedClock scoped(fake.source());
  const auto t0 = fake.monotonic();
  std::vector<double> ticks;
  sampler_thread::SamplerLoop loop;
  sampler_thread::Job slow;
  slow.tag = "slow";
  slow.tick = [&] {
    ticks.push_back(std::chrono::duration<double>(fake.monotonic() - t0).count());
    if (ticks.size() == 1) fake.advance(std::chrono::milliseconds(7'000));  // a tool that hung
    if (ticks.size() == 3) fake.stop();
  };
  loop.add(slow);
  loop.run();  // returns once the clock is stopped
  EXPECT_EQ(ticks, (std::vector<double>{5, 15, 20}));
}

}  // namespace
}  // namespace velmo
