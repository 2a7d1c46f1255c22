/*
 * Checks the power scan in two halves: turning a set of readings into the JSON answer, and taking
 * those readings from a fixture tree. The first half feeds hand-made ScanReadings to scan_json, so
 * each wattage and total can be worked out on paper. The second calls measure with its wait, power
 * budget lookup and timer passed in, and the wait callback rewrites the counters so that no real
 * time has to pass.
 */
#include "monitor/deep_scan.h"

#include "fixture_tree.h"
#include "platform/json.h"

#include <gtest/gtest.h>

namespace velmo::deep_scan {
namespace {

using monitor_testing::FixtureTree;
using monitor_testing::stat_line;
using J = nlohmann::json;

constexpr std::uint64_t kGiB = 1ull << 30;

// 22 W of GPU over the fixed 25 W display and 3 W of fans: 50 W in all.
ScanReadings fifty_watts() {
  ScanReadings r;
  r.cpu_count = 4;
  r.cpu_name = "Test CPU";
  r.tdp_watts = 28;
  r.gpu_watts = 22;
  r.duration_ms = 1004;
  return r;
}

TEST(DeepScan, WorkedChainOfTotals) {
  auto j = J::parse(scan_json(fifty_watts(), 300));
  // 50 W is 0.05 kWh an hour, 1.2 a day and, over 365 days, 438 a year, costing 109.5 at 0.25
  // each. At 300 g per kWh that makes 15 g an hour and 360 a day. The CO2 month has 30 days and
  // the CO2 year twelve such months, so the year is 129.6 kg, not the 131.4 that 365 days would
  // give.
  EXPECT_EQ(j["totals"].dump(),
            R"({"annual_co2_kg":129.6,"annual_cost_eur":109.5,"annual_kwh":438.0,"co2_grams_per_hour":15.0,)"
            R"("daily_co2_grams":360.0,"daily_kwh":1.2,"joules_per_hour":180000.0,"kwh_per_hour":0.05,)"
            R"("monthly_co2_grams":10800.0,"total_watts":50.0})");
  auto zero = J::parse(scan_json(fifty_watts(), 0))["totals"];
  EXPECT_EQ(zero["annual_co2_kg"], 0.0);
  EXPECT_EQ(zero["monthly_co2_grams"], 0.0);
  EXPECT_EQ(zero["annual_kwh"], 438.0);
  EXPECT_EQ(zero["annual_cost_eur"], 109.5);
  // A negative carbon intensity keeps its sign and is not clamped to zero.
  auto negative = J::parse(scan_json(fifty_watts(), -300))["totals"];
  EXPECT_EQ(negative["co2_grams_per_hour"], -15.0);
}

TEST(DeepScan, WholeAnswerInKeyOrder) {
  ScanReadings r = fifty_watts();
  r.cpu_usage_percent = 25;  // 7 W of a 28 W budget
  r.memory_total = 16 * kGiB;
  r.memory_available = 12 * kGiB;  // 4 GiB used: 1.5 W
  r.disks = {{"/dev/nvme0n1p2", 500 * kGiB}, {"/dev/sda1", kGiB / 2}};
  r.gpu_watts = 0;  // 7 + 1.5 + 2 × 0.3 + 25 + 3 = 37.1 W
  // The process gets 50 % of 28 W shared over 4 CPUs, 3.5 W, plus 1 GiB at 0.375 W, making 3.875
  // W.
  r.processes = {{"code", 50, kGiB}};
  // Compared as raw text, because parsing into nlohmann::json would sort the keys and hide a
  // change of order. Rounding happens only on output: the year comes from 0.8904 kWh a day and
  // gives 325.0, where the printed 0.89 would give 324.85.
  EXPECT_EQ(scan_json(r, 400),
            R"({"components":{"cpu":{"cores":4,"name":"Test CPU","tdp_estimate":28.0,"usage_percent":25.0,"watts":7.0},)"
            R"("disks":[{"is_ssd":true,"name":"/dev/nvme0n1p2","size_gb":500.0,"watts":0.3},)"
            R"({"is_ssd":true,"name":"/dev/sda1","size_gb":0.5,"watts":0.3}],)"
            R"("display":{"brightness_percent":null,"watts":25.0},"fans":{"watts":3.0},"gpu":{"watts":0.0},)"
            R"("network":{"type":"none","watts":0.0},"ram":{"total_gb":16.0,"used_gb":4.0,"watts":1.5,"watts_per_gb":0.375}},)"
            R"("is_laptop":false,"scan_duration_ms":1004,"top_processes":[{"cpu_percent":50.0,"memory_mb":1024.0,)"
            R"("name":"code","watts":3.875}],"totals":{"annual_co2_kg":128.22,"annual_cost_eur":81.25,"annual_kwh":325.0,)"
            R"("co2_grams_per_hour":14.84,"daily_co2_grams":356.16,"daily_kwh":0.89,"joules_per_hour":133560.0,)"
            R"("kwh_per_hour":0.0371,"monthly_co2_grams":10684.8,"total_watts":37.1}})");
}

TEST(DeepScan, Boundaries) {
  struct Case {
    const char* name;
    double usage;
    std::uint64_t activity;
    double fans, disk;
  };
  // Both limits are strict: exactly 30 % and exactly 1000000 bytes stay on the lower figure. The
  // activity is one sum for the machine, yet it raises the wattage of each disk.
  const Case cases[] = {
      {"ThirtyPercentKeepsSlowFans", 30.0, 0, 3.0, 0.3},
      {"AboveThirtyPercent", 30.01, 0, 6.0, 0.3},
      {"ExactlyAMillionBytes", 0, 1'000'000, 3.0, 0.3},
      {"OneByteMore", 0, 1'000'001, 3.0, 1.03},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanReadings r = fifty_watts();
    r.cpu_usage_percent = c.usage;
    r.disk_activity_bytes = c.activity;
    r.disks = {{"/dev/a", kGiB}, {"/dev/b", kGiB}};
    auto j = J::parse(scan_json(r, 300));
    EXPECT_EQ(j["components"]["fans"]["watts"], c.fans);
    EXPECT_EQ(j["components"]["disks"][1]["watts"], c.disk);
    const double cpu = c.usage / 100 * 28;
    EXPECT_NEAR(j["totals"]["total_watts"].get<double>(),
                round_half_away(cpu + 2 * c.disk + 25 + c.fans + 22, 2), 1e-9);
  }
}

TEST(DeepScan, TopTenByWattsStable) {
  ScanReadings r = fifty_watts();
  // Loads cycle through 0, 10 and 20 %. Five entries tie at 20 % and four at 10 %, leaving one
  // place for the idle ones, which p0 takes as the earliest. The entry added last must follow p11,
  // so ties keep their input order.
  for (int i = 0; i < 12; ++i) r.processes.push_back({"p" + std::to_string(i), static_cast<double>(i % 3) * 10, 0});
  r.processes.push_back({"tie-first", 20, 0});
  auto top = J::parse(scan_json(r, 300))["top_processes"];
  ASSERT_EQ(top.size(), 10u);
  std::vector<std::string> names;
  for (const auto& p : top) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"p2", "p5", "p8", "p11", "tie-first", "p1", "p4", "p7", "p10", "p0"}));
  EXPECT_EQ(top[0]["watts"], 1.4);  // 20 % of 28 W over 4 CPUs

  ScanReadings none = fifty_watts();
  none.cpu_count = 0;
  none.cpu_name = "Unknown";
  none.processes = {{"lone", 10, kGiB}};
  auto j = J::parse(scan_json(none, 300));
  EXPECT_EQ(j["components"]["cpu"]["cores"], 0);
  EXPECT_TRUE(j["top_processes"][0]["watts"].is_null());  // no CPU to share the budget over
}

class DeepScanTree : public FixtureTree {};

TEST_F(DeepScanTree, MeasuresOverTheSecond) {
  const double hz = static_cast<double>(readings::clock_ticks_per_second());
  // Converts seconds to clock ticks, as the tick rate depends on the system.
  const auto t = [&](double s) { return static_cast<unsigned long>(s * hz); };
  put("proc/stat", "cpu  0 0 0 0 0 0 0 0\ncpu0 0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0\n");
  put("proc/cpuinfo", "processor\t: 0\nmodel name\t: Brand X\nprocessor\t: 1\nmodel name\t: Brand X\n");
  put("proc/meminfo", "MemTotal: 4194304 kB\nMemAvailable: 2097152 kB\n");
  put("proc/10/stat", stat_line(10, "busy", "R", t(1), 0, 100, 1, 2));
  put("proc/10/io", "read_bytes: 100\nwrite_bytes: 0\n");
  // Has the same figures as its process, so counting threads as processes would show up as a third
  // entry.
  put("proc/10/task/11/stat", stat_line(11, "busy-thread", "R", t(1), 0, 100, 1, 2));
  put("proc/20/stat", stat_line(20, "writer", "S", t(1), 0, 100, 1));
  put("proc/20/io", "read_bytes: 0\nwrite_bytes: 0\n");
  std::string seen_brand;
  auto r = measure(
      roots_,
      [&] {
        // 1.5 seconds busy and 0.5 idle make 75 % over the two CPUs.
        put("proc/stat", "cpu  " + std::to_string(t(1.5)) + " 0 0 " + std::to_string(t(0.5)) +
                             " 0 0 0 0\ncpu0 0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0\n");
        put("proc/10/stat", stat_line(10, "busy", "R", t(2), 0, 100, 1, 2));
        // Only growth counts: 600100 - 100 here plus 400001 from the writer is 1000001 bytes.
        put("proc/10/io", "read_bytes: 600100\nwrite_bytes: 0\n");
        put("proc/20/io", "read_bytes: 0\nwrite_bytes: 400001\n");
      },
      [&](const std::string& brand) {
        seen_brand = brand;
        return 15.0;
      },
      1.5, [] { return std::uint64_t{1003}; });
  EXPECT_EQ(seen_brand, "Brand X");
  EXPECT_EQ(r.cpu_count, 2u);
  EXPECT_DOUBLE_EQ(r.cpu_usage_percent, 75.0);
  EXPECT_EQ(r.disk_activity_bytes, 1'000'001u);
  ASSERT_EQ(r.processes.size(), 2u);  // no thread entries
  EXPECT_EQ(r.processes[0].name, "busy");
  EXPECT_DOUBLE_EQ(r.processes[0].cpu_percent, 100.0);  // one CPU-second over one second
  EXPECT_EQ(r.processes[1].cpu_percent, 0.0);
  // 4194304 kB times 1024 is 2^32, one more than 32 bits can hold.
  EXPECT_EQ(r.memory_total, 4294967296u);
  EXPECT_EQ(r.duration_ms, 1003u);
  EXPECT_EQ(r.gpu_watts, 1.5);
  EXPECT_TRUE(r.disks.empty());
}

}  // namespace
}  // namespace velmo::deep_scan
