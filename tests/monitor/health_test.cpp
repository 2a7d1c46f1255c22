/*
 * Checks how machine readings turn into health bands, a score from 0 to 100 and the JSON answer.
 * The Bands tests pin the limits and the JSON forms of a band. The Score tests pass hand-built
 * samples to score_answer, often starting from healthy(), and compare numbers, bands and the full
 * text. The HealthSampleTree tests cover the step before that: sample_health reads a fixture tree,
 * and its pause callback changes the CPU counters between the two readings.
 */
#include "monitor/health_thresholds.h"

#include "fixture_tree.h"
#include "platform/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmo::health_thresholds {
namespace {

using monitor_testing::FixtureTree;

// The band comes from the unrounded reading: 70.04 would print as 70.0 but is already above the
// limit of 70, so it is Moderate, while exactly 70.0 and 85.0 stay in the lower band.
TEST(Bands, PercentLimitsAreInclusive) {
  struct Case {
    const char* name;
    double pct, healthy, moderate;
    HealthBand want;
  };
  // NaN compares false with both limits, so it gets its own row. Critical is wanted, which keeps
  // an unusable reading from passing as healthy.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"RamAtHealthyLimit", 70.0, 70, 85, HealthBand::Healthy},
      {"RamJustAbove", 70.04, 70, 85, HealthBand::Moderate},
      {"RamAtModerateLimit", 85.0, 70, 85, HealthBand::Moderate},
      {"RamAboveModerate", 85.01, 70, 85, HealthBand::Critical},
      {"CpuAtHealthyLimit", 50.0, 50, 80, HealthBand::Healthy},
      {"DiskFull", 100.0, 75, 90, HealthBand::Critical},
      {"NotANumber", nan, 70, 85, HealthBand::Critical},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(band_for_pct(c.pct, c.healthy, c.moderate), c.want);
  }
  // Uptime limits are inclusive as well, in whole hours: 72 is still healthy and 120 still
  // moderate, and one hour more changes the band.
  EXPECT_EQ(band_for_uptime_hours(72), HealthBand::Healthy);
  EXPECT_EQ(band_for_uptime_hours(73), HealthBand::Moderate);
  EXPECT_EQ(band_for_uptime_hours(120), HealthBand::Moderate);
  EXPECT_EQ(band_for_uptime_hours(121), HealthBand::Critical);
}

TEST(Bands, ReaderTakesTheNameOrItsObjectForm) {
  struct Case {
    const char* text;
    std::optional<HealthBand> want;
  };
  // Accepted are the exact lower-case name, or an object with that name as its sole key and null
  // as its value. Other capitals, a second key, a non-null value or another JSON type must give an
  // error.
  const Case cases[] = {
      {R"("healthy")", HealthBand::Healthy},
      {R"("critical")", HealthBand::Critical},
      {R"({"moderate":null})", HealthBand::Moderate},
      {R"("warning")", std::nullopt},
      {R"("Healthy")", std::nullopt},
      {R"({"healthy":1})", std::nullopt},
      {R"({"healthy":null,"moderate":null})", std::nullopt},
      {R"({"Moderate":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(1)", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(["healthy"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from Critical means the healthy and moderate rows pass only if read_value really
    // writes the band.
    HealthBand b = HealthBand::Critical;
    std::string err = read_value(Json::parse(c.text), b);
    EXPECT_EQ(err.empty(), c.want.has_value()) << err;
    if (c.want) {
      EXPECT_EQ(b, *c.want);
    }
  }
  EXPECT_EQ(dump_compact(to_json(HealthBand::Moderate)), R"("moderate")");
}

// Every reading healthy, disk and GPU present.
HealthSample healthy() {
  HealthSample s;
  s.disk_known = true;
  s.disk_used_pct = 40;
  s.cpu_pct = 10;
  s.ram_used_pct = 40;
  s.uptime_secs = 3600;
  return s;
}

TEST(Score, WorkedValues) {
  struct Case {
    const char* name;
    HealthSample sample;
    std::optional<double> gpu;
    std::uint32_t score;
    const char* score_band;
    const char* overall_band;
  };
  // Each call changes a fresh copy of the healthy sample, so a row names just the readings that
  // differ and no change leaks into the next row.
  auto with = [](auto change) {
    HealthSample s = healthy();
    change(s);
    return s;
  };
  // The score is a weighted mean in which healthy counts 100, moderate 60 and critical 20. RAM
  // weighs 0.20, so RAM moderate gives 0.80 * 100 + 0.20 * 60 = 92. Without a disk its weight
  // grows to 0.20 / 0.75, about 0.267, which gives 89.3 and so 89. Caps then apply: one critical
  // band holds the score at 70 or less, however good the rest is. The overall band is simply the
  // worst one present.
  const Case cases[] = {
      {"AllHealthy", healthy(), 10.0, 100, "healthy", "healthy"},
      {"RamModerate", with([](auto& s) { s.ram_used_pct = 80; }), 10.0, 92, "healthy", "moderate"},
      {"RamAndCpuModerateCappedAt85", with([](auto& s) { s.ram_used_pct = 80, s.cpu_pct = 60; }), 10.0, 85, "good",
       "moderate"},
      {"UptimeCriticalCappedAt70", with([](auto& s) { s.uptime_secs = 121 * 3600; }), 10.0, 70, "moderate",
       "critical"},
      {"UptimeCriticalRamModerate", with([](auto& s) { s.uptime_secs = 121 * 3600, s.ram_used_pct = 80; }), 10.0, 70,
       "moderate", "critical"},
      {"AllCritical",
       with([](auto& s) { s.uptime_secs = 200 * 3600, s.disk_used_pct = 95, s.ram_used_pct = 95, s.cpu_pct = 95; }),
       95.0, 20, "needs_attention", "critical"},
      {"GpuModerateCounts", healthy(), 60.0, 94, "healthy", "moderate"},
      // Without a disk the others share its weight: RAM moderate weighs 0.20 / 0.75.
      {"NoDiskRamModerate", with([](auto& s) { s.disk_known = false, s.ram_used_pct = 80; }), 10.0, 89, "good",
       "moderate"},
      // Without disk and GPU: 0.20 / 0.60.
      {"NoDiskNoGpuRamModerate", with([](auto& s) { s.disk_known = false, s.ram_used_pct = 80; }), std::nullopt, 87,
       "good", "moderate"},
      // A full disk that is not listed decides nothing.
      {"UnlistedDiskIgnored", with([](auto& s) { s.disk_known = false, s.disk_used_pct = 99; }), std::nullopt, 100,
       "healthy", "healthy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = score_answer(c.sample, c.gpu);
    EXPECT_EQ(j["overall_score"], c.score);
    EXPECT_EQ(j["score_band"], c.score_band);
    EXPECT_EQ(j["overall_band"], c.overall_band);
  }
}

TEST(Score, RoundingOfTheScoreAndItsBand) {
  struct Case {
    double raw, cap;
    std::uint32_t score;
    const char* band;
  };
  // The cap applies first, then the result is rounded and kept within 0 to 100: 92 under a cap of
  // 85 gives 85, and 180 under a cap of 200 still ends at 100. The band follows the rounded score,
  // so 89.5 becomes 90 and healthy, while 89.49 becomes 89 and good.
  const Case cases[] = {{89.5, 100, 90, "healthy"}, {89.49, 100, 89, "good"},       {74.5, 100, 75, "good"},
                        {59.5, 100, 60, "moderate"}, {59.4, 100, 59, "needs_attention"}, {92, 85, 85, "good"},
                        {-3, 100, 0, "needs_attention"}, {180, 200, 100, "healthy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(detail::overall_score(c.raw, c.cap), c.score);
    EXPECT_STREQ(detail::score_band(c.score), c.band);
  }
}

TEST(Score, AnswerTextKeyOrderNullsAndRoundedReadings) {
  HealthSample s;
  s.disk_known = false;
  s.cpu_pct = 12.25;             // shown to one decimal, halves away from zero
  s.ram_used_pct = 70.04;        // shows 70.0 but is already moderate
  s.uptime_secs = 72 * 3600 + 59 * 60 + 57;  // whole hours 72: healthy, shown as 73.0
  // Comparing the whole text pins the key order too, which lookups by key would miss. With disk
  // and GPU absent, RAM weighs 0.20 / 0.60, so the score is 100 - 40 / 3, about 86.7, shown as 87.
  EXPECT_EQ(dump_compact(score_answer(s, std::nullopt)),
            R"({"overall_score":87,"score_band":"good","overall_band":"moderate","cpu_band":"healthy",)"
            R"("ram_band":"moderate","gpu_band":null,"disk_band":null,"uptime_band":"healthy",)"
            R"("cpu_usage_percent":12.3,"ram_usage_percent":70.0,"gpu_usage_percent":null,)"
            R"("disk_usage_percent":null,"uptime_hours":73.0,"thresholds":{"ram_healthy_max_pct":70.0,)"
            R"("ram_moderate_max_pct":85.0,"cpu_healthy_max_pct":50.0,"cpu_moderate_max_pct":80.0,)"
            R"("gpu_healthy_max_pct":50.0,"gpu_moderate_max_pct":80.0,"disk_healthy_max_pct":75.0,)"
            R"("disk_moderate_max_pct":90.0,"uptime_healthy_max_hours":72,"uptime_moderate_max_hours":120}})");
}

TEST(Score, UptimeBandUsesWholeHours) {
  struct Case {
    std::uint64_t secs;
    const char* band;
  };
  // Minutes are dropped before the limit is applied. 262'799 s is one second short of 73 hours, so
  // it counts as 72 and stays healthy; 435'599 s is one second short of 121 hours and stays
  // moderate.
  const Case cases[] = {{72 * 3600 + 59 * 60, "healthy"},
                        {73 * 3600, "moderate"},
                        {120 * 3600 + 59 * 60, "moderate"},
                        {121 * 3600, "critical"},
                        {262'799, "healthy"},
                        {435'599, "moderate"},
                        {435'600, "critical"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secs);
    HealthSample s = healthy();
    s.uptime_secs = c.secs;
    EXPECT_EQ(score_answer(s, std::nullopt)["uptime_band"], c.band);
  }
}

TEST(Score, GpuUnavailableIsNullWhateverItsUtilisation) {
  // The caller passes nullopt for an unavailable source even when the live figure is not zero.
  Json j = score_answer(healthy(), std::nullopt);
  EXPECT_TRUE(j["gpu_band"].is_null());
  EXPECT_TRUE(j["gpu_usage_percent"].is_null());
  Json k = score_answer(healthy(), 81.25);
  EXPECT_EQ(k["gpu_band"], "critical");
  EXPECT_EQ(k["gpu_usage_percent"], 81.3);
  // The GPU weighs 0.15, so the mean alone would be 0.85 * 100 + 0.15 * 20 = 88; the cap for a
  // critical band brings it down to 70.
  EXPECT_EQ(k["overall_score"], 70);
}

class HealthSampleTree : public FixtureTree {};

TEST_F(HealthSampleTree, ReadsTheMachineAcrossThePause) {
  put("proc/stat", "cpu  100 0 100 800 0 0 0 0\ncpu0 100 0 100 800 0 0 0 0\n");
  put("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 250 kB\n");
  put("proc/uptime", "262799.99 100.0\n");
  mkdir("mnt/root");
  // The mount point is a real folder in the temporary tree, so its usage depends on the machine
  // running the test. That is why the disk checks below accept the whole range from 0 to 100.
  put("proc/mounts", "/dev/sda1 " + path("mnt/root").string() + " ext4 rw 0 0\n");
  int pauses = 0;
  HealthSample s = sample_health(roots_, [&] {
    ++pauses;
    // 300 busy ticks out of 400.
    put("proc/stat", "cpu  300 0 200 900 0 0 0 0\ncpu0 300 0 200 900 0 0 0 0\n");
  });
  EXPECT_EQ(pauses, 1);
  EXPECT_DOUBLE_EQ(s.cpu_pct, 75.0);
  EXPECT_DOUBLE_EQ(s.ram_used_pct, 75.0);
  EXPECT_EQ(s.uptime_secs, 262799u);
  EXPECT_TRUE(s.disk_known);
  EXPECT_GE(s.disk_used_pct, 0.0);
  EXPECT_LE(s.disk_used_pct, 100.0);
}

// The tree holds no files here. Missing readings become zeros instead of an error, and disk_known
// stays false so that the score leaves the disk out rather than counting it as empty.
TEST_F(HealthSampleTree, NothingReadableGivesZerosAndNoDisk) {
  HealthSample s = sample_health(roots_, {});
  EXPECT_EQ(s.cpu_pct, 0);
  EXPECT_EQ(s.ram_used_pct, 0);
  EXPECT_EQ(s.uptime_secs, 0u);
  EXPECT_FALSE(s.disk_known);
}

}  // namespace
}  // namespace velmo::health_thresholds
