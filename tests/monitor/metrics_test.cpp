/*
 * Checks the JSON texts built for system metrics and temperatures. The first tests pass hand-made
 * samples to metrics_json and temperatures_json and compare the complete output, including what is
 * written when readings are missing. The MetricsTree test runs the whole path instead: files in a
 * fixture tree are read, the pause callback advances the CPU counters, and the resulting text is
 * parsed and checked.
 */
#include "monitor/metrics.h"

#include "fixture_tree.h"
#include "platform/json.h"

#include <gtest/gtest.h>

namespace velmo::metrics {
namespace {

using monitor_testing::FixtureTree;

// Puts all busy ticks into user and leaves the other counters alone, so usage is simply busy /
// (busy + idle). The total is passed separately and need not equal the sum of the cores.
readings::CpuTimes times(std::uint64_t busy, std::uint64_t idle, std::vector<std::pair<std::uint64_t, std::uint64_t>> cores) {
  readings::CpuTimes t;
  t.all.user = busy;
  t.all.idle = idle;
  for (std::size_t i = 0; i < cores.size(); ++i) {
    readings::CpuTicks c;
    c.user = cores[i].first;
    c.idle = cores[i].second;
    t.per_cpu.emplace_back("cpu" + std::to_string(i), c);
  }
  return t;
}

TEST(Metrics, WholeAnswerWithSortedKeys) {
  MetricsSample s;
  // With zeros before, the later counters are themselves the differences. The cores add up to 249
  // busy ticks but the total says 250, so 31.3 shows that overall usage comes from the total; the
  // cores would give 31.125, shown as 31.1.
  s.cpu_before = times(0, 0, {{0, 0}, {0, 0}});
  // 12.25 % on cpu0 (49 of 400 ticks), 50 % on cpu1, 31.25 % together.
  s.cpu_after = times(250, 550, {{49, 351}, {200, 200}});
  s.cpu_info.brands = {"Intel(R) Core(TM) i7-1165G7 @ 2.80GHz", "x"};
  s.cpu_info.physical_cores = 4;
  s.memory = readings::Memory{17'179'869'184, 6'442'450'944, 0, 0, 0};
  // The second disk has a size of zero, so its usage must be a plain 0 and not the result of a
  // division. Its mount point holds a byte that is not valid UTF-8, which is written as the
  // replacement character EF BF BD.
  s.disks = {{"/dev/nvme0n1p2", "/", "ext4", 500ull << 30, 125ull << 30}, {"/dev/sdb1", "/mnt/\xff", "vfat", 0, 0}};
  s.networks = {{"eth0", 1000, 2000, true}};
  s.uptime_seconds = 3600;
  EXPECT_EQ(metrics_json(s),
            R"({"battery":null,"cpu":{"cores":2,"name":"Intel(R) Core(TM) i7-1165G7 @ 2.80GHz","per_core":)"
            R"([{"name":"cpu0","usage":12.3},{"name":"cpu1","usage":50.0}],"physical_cores":4,"usage_percent":31.3},)"
            R"("cpu_cores":[12.3,50.0],"disks":[{"available_gb":125.0,"mount_point":"/","name":"/dev/nvme0n1p2",)"
            R"("total_gb":500.0,"usage_percent":75.0,"used_gb":375.0},{"available_gb":0.0,"mount_point":"/mnt/)"
            "\xEF\xBF\xBD"
            R"(","name":"/dev/sdb1","total_gb":0.0,"usage_percent":0,"used_gb":0.0}],"memory":{"available_gb":6.0,)"
            R"("total_gb":16.0,"usage_percent":62.5,"used_gb":10.0},"networks":[{"name":"eth0","received_bytes":1000,)"
            R"("transmitted_bytes":2000}],"uptime_seconds":3600})");
}

TEST(Metrics, NothingReadable) {
  // An empty sample still yields every key, so a reader of the answer need not test for missing
  // ones.
  EXPECT_EQ(metrics_json({}),
            R"({"battery":null,"cpu":{"cores":0,"name":"Unknown","per_core":[],"physical_cores":0,"usage_percent":0.0},)"
            R"("cpu_cores":[],"disks":[],"memory":{"available_gb":0.0,"total_gb":0.0,"usage_percent":0,"used_gb":0.0},)"
            R"("networks":[],"uptime_seconds":0})");
}

TEST(Temperatures, LabelsAndMissingReadings) {
  // A sensor without a label is named temp plus its index, and an empty chip name leaves no
  // leading space. Without a recorded highest value, max_c falls back to the current temperature,
  // and it is null when that is missing too.
  std::vector<readings::Temperature> sensors = {
      {"coretemp", "Package id 0", 1, 45.5, 100.0, 105.0, 71.0},  // the chip's limit is no reading
      {"acpitz", "", 1, 27.8, std::nullopt, std::nullopt, std::nullopt},
      {"nvme", "Composite", 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "", 3, 30.0, std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(temperatures_json(sensors),
            R"([{"label":"coretemp Package id 0","max_c":71.0,"temperature_c":45.5},)"
            R"({"label":"acpitz temp1","max_c":27.8,"temperature_c":27.8},)"
            R"({"label":"nvme Composite","max_c":null,"temperature_c":null},)"
            R"({"label":"temp3","max_c":30.0,"temperature_c":30.0}])");
  EXPECT_EQ(temperatures_json({}), "[]");
}

class MetricsTree : public FixtureTree {};

TEST_F(MetricsTree, CommandBodiesReadTheTree) {
  put("proc/stat", "cpu  0 0 0 100 0 0 0 0\ncpu0 0 0 0 100 0 0 0 0\n");
  put("proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU\ncore id\t: 0\n");
  put("proc/meminfo", "MemTotal: 2097152 kB\nMemAvailable: 1048576 kB\n");
  put("proc/uptime", "59.9 1.0\n");
  put("proc/net/dev", "Inter-|   Receive\n face |bytes\n    lo: 10 0 0 0 0 0 0 0 20 0 0 0 0 0 0 0\n");
  mkdir("mnt/d");
  // The tmpfs line must be skipped, which leaves one disk in the answer.
  put("proc/mounts", "/dev/vdb " + path("mnt/d").string() + " ext4 rw 0 0\ntmpfs /tmp tmpfs rw 0 0\n");
  put("sys/class/hwmon/hwmon0/name", "k10temp\n");
  put("sys/class/hwmon/hwmon0/temp1_label", "Tctl\n");
  put("sys/class/hwmon/hwmon0/temp1_input", "51250\n");
  put("sys/class/hwmon/hwmon0/temp2_label", "Tccd1\n");  // a sensor without a reading
  // The callback runs between the two CPU readings. Busy grows by 30 and idle by 70, so usage is
  // 30 / 100 = 30 %.
  auto j = nlohmann::json::parse(live_system_metrics(roots_, [&] {
    put("proc/stat", "cpu  30 0 0 170 0 0 0 0\ncpu0 30 0 0 170 0 0 0 0\n");
  }));
  EXPECT_EQ(j["cpu"]["name"], "Test CPU");
  EXPECT_EQ(j["cpu"]["usage_percent"], 30.0);
  EXPECT_EQ(j["cpu_cores"], nlohmann::json::array({30.0}));
  EXPECT_EQ(j["memory"]["usage_percent"], 50.0);
  EXPECT_EQ(j["uptime_seconds"], 59);
  ASSERT_EQ(j["disks"].size(), 1u);
  EXPECT_EQ(j["disks"][0]["name"], "/dev/vdb");
  EXPECT_EQ(j["networks"][0]["received_bytes"], 10);
  // The input of 51250 is in thousandths of a degree. Temperatures keep both decimals, 51.25,
  // unlike the usage figures, which are rounded to one.
  EXPECT_EQ(component_temperatures(roots_),
            R"([{"label":"k10temp Tctl","max_c":51.25,"temperature_c":51.25},)"
            R"({"label":"k10temp Tccd1","max_c":null,"temperature_c":null}])");
}

}  // namespace
}  // namespace velmo::metrics
