// Daily snapshots: the record built from a reading, its bytes, the local clock's edge days, the
// reader's strictness and writers racing on one day's file.
#include "monitor/snapshots.h"

#include "fixture_tree.h"
#include "monitor/system_readings.h"
#include "platform/atomic_file.h"
#include "tz_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmo::snapshots {
namespace {

using monitor_testing::ClockAt;
using monitor_testing::local_unix;
using monitor_testing::ScopedTz;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

clock::WallTime at(std::int64_t unix_s, std::int64_t nanos = 0) {
  return clock::WallTime(std::chrono::duration_cast<clock::WallTime::duration>(std::chrono::seconds(unix_s) +
                                                                               std::chrono::nanoseconds(nanos)));
}

ProcessLine proc(std::string name, double mib, std::optional<std::uint32_t> uid, double seconds = 60) {
  return ProcessLine{std::move(name), static_cast<std::uint64_t>(std::llround(mib * kMiB)), seconds, uid};
}

std::vector<std::string> names(const std::vector<AppSnapshot>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.name);
  return out;
}

TEST(SnapshotBytes, WorkedExampleByteForByte) {
  ScopedTz tz("UTC");
  Reading r;
  r.total_memory_bytes = 16ull * 1024 * kMiB;
  r.available_memory_bytes = 12ull * 1024 * kMiB - 256 * kMiB;
  r.uptime_seconds = 2.5 * 3600;  // up since 08:00
  r.processes = {proc("firefox", 1234.5, 1000, 3600.04), proc("Xorg", 512.3, 0, 9000)};
  const DailySnapshot s = build_snapshot(r, at(local_unix(2025, 3, 7, 10, 30), 123'000'000));
  EXPECT_EQ(file_bytes(s),
            R"({
  "date": "2025-03-07",
  "uptime_hours": 2.5,
  "total_memory_gb": 16.0,
  "used_memory_gb": 4.25,
  "top_apps": [
    {
      "name": "firefox",
      "product_name": "firefox",
      "memory_mb": 1234.5,
      "cpu_seconds": 3600.0,
      "co2_mg_per_day": 0.0,
      "instances": 1
    }
  ],
  "top_background": [
    {
      "name": "Xorg",
      "product_name": "Xorg",
      "memory_mb": 512.3,
      "cpu_seconds": 9000.0,
      "co2_mg_per_day": 0.0,
      "instances": 1
    }
  ],
  "total_co2_grams": 2.528493,
  "snapshot_time": "2025-03-07T10:30:00.123+00:00"
})");
}

TEST(SnapshotBytes, EmptyListsAndNonFiniteValues) {
  DailySnapshot s;
  s.date = "2025-03-07";
  s.total_co2_grams = std::nan("");
  s.snapshot_time = "2025-03-07T00:00:00+01:00";
  const std::string bytes = file_bytes(s);
  EXPECT_NE(bytes.find("\"top_apps\": [],"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\"total_co2_grams\": null,"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.back(), '}');
}

TEST(SnapshotLists, SelectionSplitAndOrder) {
  ScopedTz tz("UTC");
  Reading r;
  r.uptime_seconds = 3600;
  r.processes = {
      proc("tiny", 9.99, 1000),   proc("edge", 10.0, 1000),  proc("sys999", 50, 999), proc("nouid", 40, std::nullopt),
      proc("chrome", 100, 1000),  proc("chrome", 300, 1000), proc("chrome", 200, 1000),
      proc("bad\xff name", 20, 0), proc("tie-a", 30, 1000),   proc("tie-b", 30, 1000),
  };
  const DailySnapshot s = build_snapshot(r, at(local_unix(2025, 3, 7, 12, 0)));
  EXPECT_EQ(names(s.top_apps), (std::vector<std::string>{"chrome", "chrome", "chrome", "tie-a", "tie-b", "edge"}));
  EXPECT_EQ(names(s.top_background), (std::vector<std::string>{"sys999", "nouid", "bad\xef\xbf\xbd name"}));
  ASSERT_EQ(s.top_apps.size(), 6u);
  EXPECT_EQ(s.top_apps[0].memory_mb, 300.0);
  EXPECT_EQ(s.top_apps[2].memory_mb, 100.0);
  for (const auto& a : s.top_apps) {
    EXPECT_EQ(a.product_name, a.name);
    EXPECT_EQ(a.instances, 1u);
    EXPECT_EQ(a.co2_mg_per_day, 0.0);
  }
}

TEST(SnapshotLists, TopTenOfTwentyFiveLargestFirst) {
  ScopedTz tz("UTC");
  Reading r;
  for (int i = 1; i <= 25; ++i) r.processes.push_back(proc("p" + std::to_string(i), 10.0 * i, 1000 + i));
  const DailySnapshot s = build_snapshot(r, at(local_unix(2025, 3, 7, 12, 0)));
  ASSERT_EQ(s.top_apps.size(), 10u);
  EXPECT_EQ(s.top_apps.front().name, "p25");
  EXPECT_EQ(s.top_apps.back().name, "p16");
  EXPECT_TRUE(s.top_background.empty());
}

struct UptimeCase {
  const char* name;
  const char* tz;
  int y;
  unsigned mo, d;
  int h, mi;
  double uptime_seconds;
  double hours;
};

class SnapshotUptime : public testing::TestWithParam<UptimeCase> {};

TEST_P(SnapshotUptime, HoursOfTheLocalDay) {
  const auto& c = GetParam();
  ScopedTz tz(c.tz);
  Reading r;
  r.uptime_seconds = c.uptime_seconds;
  r.processes = {proc("app", 500, 1000)};
  // Now = the given wall time; on a day whose midnight is skipped, the time itself still exists.
  const DailySnapshot s = build_snapshot(r, at(local_unix(c.y, c.mo, c.d, c.h, c.mi)));
  EXPECT_EQ(s.uptime_hours, c.hours);
  if (c.hours == 0.0) {
    EXPECT_EQ(s.total_co2_grams, 0.0);
  }
  EXPECT_LE(s.uptime_hours, 24.0);
}

const UptimeCase kUptimeCases[] = {
    {"BootedYesterday", "UTC", 2025, 3, 7, 9, 15, 30 * 3600, 9.25},
    {"BootedThisMorning", "UTC", 2025, 3, 7, 10, 30, 2.5 * 3600, 2.5},
    {"JustAfterMidnight", "Europe/Berlin", 2025, 3, 7, 0, 0, 5000, 0.0},
    {"SkippedMidnightSantiago", "America/Santiago", 2024, 9, 8, 10, 0, 100 * 3600, 0.0},
    {"RepeatedMidnightHavana", "America/Havana", 2024, 11, 3, 10, 0, 100 * 3600, 0.0},
    {"LongDayCappedAt24", "Europe/Berlin", 2024, 10, 27, 23, 30, 100 * 3600, 24.0},
    {"ShortDayCountsRealSeconds", "Europe/Berlin", 2024, 3, 31, 12, 0, 100 * 3600, 11.0},
};
INSTANTIATE_TEST_SUITE_P(Days, SnapshotUptime, testing::ValuesIn(kUptimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SnapshotCo2, ComesFromTheUptimeBeforeItIsRounded) {
  ScopedTz tz("UTC");
  Reading r;
  r.uptime_seconds = 2.5 * 3600 + 15;  // 2.504166... h, written as 2.5
  r.processes = {proc("app", 500, 1000)};
  const DailySnapshot s = build_snapshot(r, at(local_unix(2025, 3, 7, 10, 30)));
  EXPECT_EQ(s.uptime_hours, 2.5);
  // 500 MB at 0.15 W per 100 MB, for the day's real hours, at 0.386 g per Wh.
  EXPECT_DOUBLE_EQ(s.total_co2_grams, ((500 / 100.0) * 0.15) * (9015 / 3600.0) * 0.386);
  EXPECT_NE(s.total_co2_grams, ((500 / 100.0) * 0.15) * 2.5 * 0.386);
}

struct TimeCase {
  const char* name;
  const char* tz;
  std::int64_t unix_s;
  std::uint32_t nanos;
  const char* text;
};

class Rfc3339 : public testing::TestWithParam<TimeCase> {};

TEST_P(Rfc3339, LocalOffsetAndFraction) {
  const auto& c = GetParam();
  ScopedTz tz(c.tz);
  EXPECT_EQ(rfc3339_local(c.unix_s, c.nanos), c.text);
}

// 1741343525 = 2025-03-07T10:32:05Z.
const TimeCase kTimeCases[] = {
    {"UtcIsPlusZero", "UTC", 1741343525, 0, "2025-03-07T10:32:05+00:00"},
    {"Millis", "Europe/Paris", 1741343525, 123'000'000, "2025-03-07T11:32:05.123+01:00"},
    {"Micros", "Europe/Paris", 1741343525, 123'456'000, "2025-03-07T11:32:05.123456+01:00"},
    {"Nanos", "Europe/Paris", 1741343525, 1, "2025-03-07T11:32:05.000000001+01:00"},
    {"HalfHourEast", "Asia/Kolkata", 1741343525, 0, "2025-03-07T16:02:05+05:30"},
    {"HalfHourWest", "America/St_Johns", 1741343525, 0, "2025-03-07T07:02:05-03:30"},
};
INSTANTIATE_TEST_SUITE_P(Zones, Rfc3339, testing::ValuesIn(kTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SnapshotTime, UnderUtcTheOffsetIsNumeric) {
  ScopedTz tz("UTC");
  const DailySnapshot s = build_snapshot(Reading{}, at(1741343525, 500'000'000));
  EXPECT_EQ(s.snapshot_time, "2025-03-07T10:32:05.500+00:00");
  EXPECT_EQ(s.date, "2025-03-07");
}

TEST(SnapshotReader, RoundTripAndStrictness) {
  ScopedTz tz("UTC");
  Reading r;
  r.total_memory_bytes = 8ull * 1024 * kMiB;
  r.processes = {proc("a", 20, 1000), proc("b", 30, 0)};
  const DailySnapshot s = build_snapshot(r, at(local_unix(2025, 3, 7, 10, 30)));
  auto back = parse_snapshot(file_bytes(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back.value(), s);

  const std::string line = R"({"name":"a","product_name":"a","memory_mb":1,"cpu_seconds":2,"co2_mg_per_day":0,"instances":1})";
  auto doc = [&](std::string apps, std::string extra = "") {
    return R"({"date":"2025-03-07","uptime_hours":1,"total_memory_gb":2,"used_memory_gb":1,"top_apps":[)" + apps +
           R"(],"top_background":[],"total_co2_grams":0,"snapshot_time":"x")" + extra + "}";
  };
  EXPECT_TRUE(parse_snapshot(doc(line)));
  EXPECT_TRUE(parse_snapshot(doc(line, R"(,"foreign":{"x":[1]})")));
  struct Bad {
    const char* why;
    std::string text;
  } bad[] = {
      {"missing top_background", R"({"date":"d","uptime_hours":1,"total_memory_gb":2,"used_memory_gb":1,"top_apps":[],"total_co2_grams":0,"snapshot_time":"x"})"},
      {"null float", R"({"date":"d","uptime_hours":null,"total_memory_gb":2,"used_memory_gb":1,"top_apps":[],"top_background":[],"total_co2_grams":0,"snapshot_time":"x"})"},
      {"date not text", R"({"date":20250307,"uptime_hours":1,"total_memory_gb":2,"used_memory_gb":1,"top_apps":[],"top_background":[],"total_co2_grams":0,"snapshot_time":"x"})"},
      {"negative instances", doc(R"({"name":"a","product_name":"a","memory_mb":1,"cpu_seconds":2,"co2_mg_per_day":0,"instances":-1})")},
      {"instances beyond 32 bits", doc(R"({"name":"a","product_name":"a","memory_mb":1,"cpu_seconds":2,"co2_mg_per_day":0,"instances":4294967296})")},
      {"fractional instances", doc(R"({"name":"a","product_name":"a","memory_mb":1,"cpu_seconds":2,"co2_mg_per_day":0,"instances":1.5})")},
      {"line lacks product_name", doc(R"({"name":"a","memory_mb":1,"cpu_seconds":2,"co2_mg_per_day":0,"instances":1})")},
      {"not an object", "[]"},
      {"broken", doc(line).substr(0, 40)},
  };
  for (const auto& b : bad) EXPECT_FALSE(parse_snapshot(b.text)) << b.why;
}

TEST(SnapshotReader, WholeNumbersComeBackWithAFraction) {
  auto s = parse_snapshot(
      R"({"date":"2025-03-07","uptime_hours":3,"total_memory_gb":2,"used_memory_gb":1,"top_apps":[],"top_background":[],"total_co2_grams":0,"snapshot_time":"x"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(compact_list({s.value()}),
            R"([{"date":"2025-03-07","uptime_hours":3.0,"total_memory_gb":2.0,"used_memory_gb":1.0,"top_apps":[],"top_background":[],"total_co2_grams":0.0,"snapshot_time":"x"}])");
}

class SnapshotFiles : public monitor_testing::FixtureTree {};

TEST_F(SnapshotFiles, FolderIsMadeAndItsErrorsAreNamed) {
  auto dir = get_snapshots_dir(roots_);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir.value(), root_ / "data" / "velmo_data" / "daily_snapshots");
  EXPECT_TRUE(fs::is_directory(dir.value()));
  EXPECT_TRUE(get_snapshots_dir(roots_)) << "an existing folder is no error";

  Roots none = roots_;
  none.data_dir.clear();
  EXPECT_EQ(get_snapshots_dir(none).error(), "Could not find user data directory");

  Roots blocked = roots_;
  put("blocked", "a file where the data folder should be");
  blocked.data_dir = root_ / "blocked";
  auto err = get_snapshots_dir(blocked);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "Failed to create snapshots directory: Not a directory");
}

TEST_F(SnapshotFiles, GatherReadsTheMachineAndWritesTodaysFile) {
  ScopedTz tz("UTC");
  ClockAt clock(local_unix(2025, 3, 7, 10, 30));
  const long page = readings::page_size();
  const long hz = readings::clock_ticks_per_second();
  put("proc/meminfo", "MemTotal:       16777216 kB\nMemFree:  1000 kB\nMemAvailable:   12320768 kB\n");
  put("proc/uptime", "9000.00 1000.00\n");
  put("proc/101/stat", monitor_testing::stat_line(101, "firefox", "S", 10, 5, 0, 1234 * kMiB / page));
  put("proc/101/status", "Name:\tfirefox\nUid:\t1000\t1000\t1000\t1000\n");
  put("proc/102/stat", monitor_testing::stat_line(102, "sshd", "S", 10, 5, 3000 * hz, 50 * kMiB / page));
  put("proc/102/status", "Name:\tsshd\nUid:\t0\t0\t0\t0\n");
  put("proc/103/stat", monitor_testing::stat_line(103, "small", "S", 1, 1, 0, 2 * kMiB / page));

  auto r = gather_and_save_snapshot();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), "Snapshot saved for 2025-03-07");
  auto text = read_file(root_ / "data/velmo_data/daily_snapshots/2025-03-07.json");
  ASSERT_TRUE(text);
  auto s = parse_snapshot(text.value());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s.value().uptime_hours, 2.5);
  EXPECT_EQ(s.value().total_memory_gb, 16.0);
  EXPECT_EQ(s.value().used_memory_gb, 4.25);
  ASSERT_EQ(s.value().top_apps.size(), 1u);
  EXPECT_EQ(s.value().top_apps[0].memory_mb, 1234.0);
  EXPECT_EQ(s.value().top_apps[0].cpu_seconds, 9000.0);  // started at boot: its age, not its CPU time
  ASSERT_EQ(s.value().top_background.size(), 1u);
  EXPECT_EQ(s.value().top_background[0].cpu_seconds, 6000.0);

  // A second save the same day replaces the file whole.
  put("proc/uptime", "9900.00 1000.00\n");
  clock.fake().advance(std::chrono::minutes(15));
  ASSERT_TRUE(gather_and_save_snapshot());
  auto again = parse_snapshot(read_file(root_ / "data/velmo_data/daily_snapshots/2025-03-07.json").value());
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value().uptime_hours, 2.75);
  EXPECT_EQ(fs::directory_iterator(root_ / "data/velmo_data/daily_snapshots")->path().filename(), "2025-03-07.json");
}

TEST_F(SnapshotFiles, WriteFailureIsNamed) {
  ScopedTz tz("UTC");
  mkdir("data/velmo_data/daily_snapshots/2025-03-07.json/inside");  // a folder where the file goes
  DailySnapshot s;
  s.date = "2025-03-07";
  auto r = write_snapshot(root_ / "data/velmo_data/daily_snapshots", s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to write snapshot: ", 0), 0u) << r.error();
}

TEST_F(SnapshotFiles, RacingWritersNeverLeaveAMixedFile) {
  const fs::path dir = get_snapshots_dir(roots_).value();
  // Two snapshots of one day that differ in length and content, so a mix of them cannot parse as
  // either one.
  DailySnapshot a, b;
  a.date = b.date = "2025-03-07";
  a.snapshot_time = "2025-03-07T10:00:00+01:00";
  b.snapshot_time = "2025-03-07T11:00:00+01:00";
  for (int i = 0; i < 10; ++i) a.top_apps.push_back({"writer-a-" + std::to_string(i), "writer-a", 100.5, 1, 0, 1});
  b.top_background.push_back({"writer-b", "writer-b", 20.0, 2, 0, 1});
  b.uptime_hours = 7.25;

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, broken{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto text = read_file(dir / "2025-03-07.json");
      if (!text) continue;  // not written yet
      auto s = parse_snapshot(text.value());
      ++reads;
      if (!s || !(s.value() == a || s.value() == b)) ++broken;
    }
  });
  auto writer = [&](const DailySnapshot& s) {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(write_snapshot(dir, s));
  };
  std::thread wa(writer, std::cref(a)), wb(writer, std::cref(b));
  wa.join();
  wb.join();
  done = true;
  reader.join();
  EXPECT_EQ(broken.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0);
  auto last = parse_snapshot(read_file(dir / "2025-03-07.json").value());
  ASSERT_TRUE(last);
  EXPECT_TRUE(last.value() == a || last.value() == b);
  int leftovers = 0;
  for (const auto& e : fs::directory_iterator(dir)) leftovers += e.path().filename() != "2025-03-07.json";
  EXPECT_EQ(leftovers, 0) << "temporary files left behind";
}

}  // namespace
}  // namespace velmo::snapshots
