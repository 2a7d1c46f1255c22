// The week of snapshots: which files the weekly view takes, the two boot-history parsers, and the
// backfill that only ever adds files.
#include "monitor/weekly_snapshots.h"

#include "../shell_services/fake_path.h"
#include "fixture_tree.h"
#include "platform/atomic_file.h"
#include "platform/local_date.h"
#include "tz_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace velmo::weekly_snapshots {
namespace {

using monitor_testing::ClockAt;
using monitor_testing::local_unix;
using monitor_testing::ScopedTz;
using snapshots::DailySnapshot;
namespace fs = std::filesystem;

std::string snapshot_text(const std::string& date, double hours = 1.5) {
  DailySnapshot s;
  s.date = date;
  s.uptime_hours = hours;
  s.snapshot_time = date + "T12:00:00+00:00";
  return snapshots::file_bytes(s);
}

std::int64_t day_of(const char* date) { return parse_date_days(date).value(); }

class WeekFolder : public monitor_testing::FixtureTree {
 protected:
  void SetUp() override {
    FixtureTree::SetUp();
    dir_ = snapshots::get_snapshots_dir(roots_).value();
  }
  void file(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  std::vector<std::string> dates(std::int64_t today) {
    auto week = read_week(dir_, today);
    EXPECT_TRUE(week) << week.error();
    std::vector<std::string> out;
    if (week)
      for (const auto& s : week.value()) out.push_back(s.date);
    return out;
  }
  fs::path dir_;
};

TEST_F(WeekFolder, TakesTheSevenDaysByFileNameAndSortsByRecord) {
  file("2025-03-07.json", snapshot_text("2025-03-07"));             // today
  file("2025-03-01.json", snapshot_text("2025-03-01"));             // six days ago
  file("2025-02-28.json", snapshot_text("2025-02-28"));             // seven days ago
  file("2025-03-08.json", snapshot_text("2025-03-08"));             // tomorrow
  file("notes.json", snapshot_text("2025-03-05"));                  // not a date
  file("2025-03-05.JSON", snapshot_text("2025-03-05"));             // extension case
  file("2025-03-05.txt", snapshot_text("2025-03-05"));
  file("2025-03-04.json", snapshot_text("2025-02-20"));             // in by name, sorted by record
  file("2025-03-03.json", "{\"date\": \"2025-03-03\", \"uptime");   // broken JSON
  file("2025-03-02.json", R"({"date":"2025-03-02","uptime_hours":1})");  // lacks keys
  file("2025-3-06.json", snapshot_text("2025-03-06"));              // not zero-padded
  file(".json", snapshot_text("2025-03-06"));
  EXPECT_EQ(dates(day_of("2025-03-07")), (std::vector<std::string>{"2025-02-20", "2025-03-01", "2025-03-07"}));
}

TEST_F(WeekFolder, EmptyFolderGivesEmptyList) {
  EXPECT_TRUE(dates(day_of("2025-03-07")).empty());
  auto week = read_week(dir_, day_of("2025-03-07"));
  ASSERT_TRUE(week);
  EXPECT_EQ(snapshots::compact_list(week.value()), "[]");
}

// One day that is no snapshot file never fails the other six: it is skipped, and left where it is.
TEST_F(WeekFolder, ADayThatIsNoFileIsSkippedAndLeftAlone) {
  const fs::path day = dir_ / "2025-03-06.json";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"folder", [&] { fs::create_directory(day); }},
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(day.c_str(), 0600), 0); }},
      {"link to a device", [&] { fs::create_symlink("/dev/zero", day); }},
      {"dangling link", [&] { fs::create_symlink(dir_ / "nowhere", day); }},
      {"nested 90,000 levels", [&] {
         file("2025-03-06.json", "{\"zz\": " + std::string(90000, '[') + std::string(90000, ']') + ", \"date\": \"x\"}");
       }},
  };
  file("2025-03-07.json", snapshot_text("2025-03-07"));
  file("2025-03-05.json", snapshot_text("2025-03-05"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(day);
    c.make();
    const auto type = fs::symlink_status(day).type();
    EXPECT_EQ(dates(day_of("2025-03-07")), (std::vector<std::string>{"2025-03-05", "2025-03-07"}));
    EXPECT_EQ(fs::symlink_status(day).type(), type);
  }
}

TEST_F(WeekFolder, HugeFileIsPassedOver) {
  file("2025-03-07.json", snapshot_text("2025-03-07"));
  {
    std::ofstream big(dir_ / "2025-03-06.json", std::ios::binary);
    big << "[";
    const std::string chunk(1 << 20, ' ');
    for (int i = 0; i < 17; ++i) big << chunk;
  }
  EXPECT_EQ(dates(day_of("2025-03-07")), (std::vector<std::string>{"2025-03-07"}));
}

TEST_F(WeekFolder, MissingFolderIsNamed) {
  auto week = read_week(root_ / "nowhere", day_of("2025-03-07"));
  ASSERT_FALSE(week);
  EXPECT_EQ(week.error(), "Failed to read snapshots directory: No such file or directory");
}

TEST_F(WeekFolder, CommandAnswersCompactJsonForTheLocalWeek) {
  ScopedTz tz("Pacific/Auckland");
  // 2025-03-07T11:30Z is already the 8th in Auckland: the local date decides the window.
  ClockAt clock(1741343400 + 3600);
  file("2025-03-08.json", snapshot_text("2025-03-08", 3));
  file("2025-03-01.json", snapshot_text("2025-03-01"));
  auto text = get_weekly_snapshots();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text.value(),
            R"([{"date":"2025-03-08","uptime_hours":3.0,"total_memory_gb":0.0,"used_memory_gb":0.0,"top_apps":[],"top_background":[],"total_co2_grams":0.0,"snapshot_time":"2025-03-08T12:00:00+00:00"}])");
}

// ---- Boot history parsers -----------------------------------------------------------------------

struct BootListCase {
  const char* name;
  const char* text;
  std::vector<BootPeriod> periods;
};

class BootList : public testing::TestWithParam<BootListCase> {};

TEST_P(BootList, Periods) { EXPECT_EQ(parse_boot_list(GetParam().text), GetParam().periods); }

const BootListCase kBootLists[] = {
    {"TwoBoots",
     R"(  [{"index":-1,"boot_id":"a","first_entry":1000,"last_entry":5000},{"index":0,"boot_id":"b","first_entry":6000,"last_entry":9000}]
)",
     {{1000, 5000}, {6000, 9000}}},
    {"ZeroOrBackwardsGiveNothing",
     R"([{"first_entry":0,"last_entry":5000},{"first_entry":7000,"last_entry":7000},{"first_entry":8000,"last_entry":100},{"last_entry":9}])",
     {}},
    {"StringTimeSpoilsTheList", R"([{"first_entry":1000,"last_entry":5000},{"first_entry":"1","last_entry":5}])", {}},
    {"FractionSpoilsTheList", R"([{"first_entry":1000.5,"last_entry":5000}])", {}},
    {"BeyondSixtyFourBits", R"([{"first_entry":1000,"last_entry":18446744073709551615}])", {}},
    {"NotAnArray", R"({"first_entry":1000,"last_entry":5000})", {}},
    {"Garbage", "-- No entries --", {}},
    {"Empty", "", {}},
};
INSTANTIATE_TEST_SUITE_P(Journal, BootList, testing::ValuesIn(kBootLists),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LastOutput, LinesItUsesAndLinesItSkips) {
  ScopedTz tz("UTC");
  const std::int64_t now = 1741600000;
  const std::string text =
      "reboot   system boot  6.1.0-18-amd64   Mon Mar  3 08:02:11 2025 - Mon Mar  3 17:30:00 2025  (09:27)\n"
      "reboot   system boot  6.1.0-18-amd64   Tue Mar  4 08:00:00 2025 - crash                     (01:00)\r\n"
      "reboot   system boot  6.1.0-18-amd64   Wed Mar  5 08:00:00 2025   still running\n"
      "reboot   system boot  6.1.0-18-amd64   thu MAR 6 09:00:00 2025 - still running\n"
      "user     pts/0        host             Thu Mar  6 09:00:00 2025 - Thu Mar  6 10:00:00 2025  (01:00)\n"
      "reboot   garbage - Fri Mar  7 10:00:00 2025\n"
      "reboot   system boot  6.1.0   Fri Mar  7 10:00:00 2025 - Fri Mar  7 09:00:00 2025  (-01:00)\n"
      "reboot   system boot  6.1.0   Fri Mar 32 10:00:00 2025 - Sat Mar  8 09:00:00 2025\n"
      "reboot   system boot  6.1.0   Fri Foo  7 10:00:00 2025 - Sat Mar  8 09:00:00 2025\n"
      "\n"
      "wtmp begins Sat Mar  1 00:00:00 2025\n"
      "reboot   system boot  6.1.0   Sat Mar  8 10:00:00 2025 - Sat Mar  8 11:30:00 2025";  // no final newline
  const auto periods = parse_last_reboot_output(text, now);
  const std::vector<BootPeriod> want = {
      {local_unix(2025, 3, 3, 8, 2, 11) * 1'000'000, local_unix(2025, 3, 3, 17, 30) * 1'000'000},
      {local_unix(2025, 3, 6, 9, 0) * 1'000'000, now * 1'000'000},
      {local_unix(2025, 3, 8, 10, 0) * 1'000'000, local_unix(2025, 3, 8, 11, 30) * 1'000'000},
  };
  EXPECT_EQ(periods, want);
}

TEST(LastOutput, TimesInASkippedOrRepeatedHourAreSkipped) {
  ScopedTz tz("Europe/Berlin");
  const std::string text =
      "reboot system boot 6.1 Sun Mar 31 02:30:00 2024 - Sun Mar 31 05:00:00 2024\n"   // 02:30 never happened
      "reboot system boot 6.1 Sun Oct 27 02:30:00 2024 - Sun Oct 27 05:00:00 2024\n"   // 02:30 happened twice
      "reboot system boot 6.1 Sun Oct 27 04:00:00 2024 - Sun Oct 27 05:00:00 2024\n";
  const auto periods = parse_last_reboot_output(text, 0);
  ASSERT_EQ(periods.size(), 1u);
  EXPECT_EQ(periods[0].end_us - periods[0].start_us, 3600LL * 1'000'000);
}

TEST(LastOutput, EnglishNamesWhateverTheLocale) {
  ScopedTz tz("UTC");
  const char* old = std::setlocale(LC_TIME, nullptr);
  const std::string saved = old ? old : "C";
  std::setlocale(LC_TIME, "de_DE.UTF-8");  // may not exist; the parser must not care either way
  auto t = parse_last_time({"Mon", "Mar", "3", "08:02:11", "2025"});
  std::setlocale(LC_TIME, saved.c_str());
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, 1740988931);
}

// ---- Backfill -----------------------------------------------------------------------------------

class Backfill : public monitor_testing::FixtureTree {
 protected:
  fs::path dir() { return root_ / "data/velmo_data/daily_snapshots"; }
  std::optional<DailySnapshot> day(const std::string& date) {
    auto text = read_file(dir() / (date + ".json"));
    if (!text) return std::nullopt;
    auto s = snapshots::parse_snapshot(text.value());
    EXPECT_TRUE(s) << date << ": " << s.error();
    return s ? std::optional(s.value()) : std::nullopt;
  }
  static std::int64_t us(std::int64_t unix_s) { return unix_s * 1'000'000; }
};

TEST_F(Backfill, BootOverMidnightSplitsAndOnlyMissingDaysAreWritten) {
  ScopedTz tz("Europe/Paris");
  const fs::path d = snapshots::get_snapshots_dir(roots_).value();
  const std::vector<BootPeriod> periods = {{us(local_unix(2025, 3, 3, 22, 0)), us(local_unix(2025, 3, 4, 2, 30))}};
  // The 3rd already has a file (even one with no uptime): it stays byte for byte.
  const std::string kept = snapshot_text("2025-03-03", 0.0);
  std::ofstream(d / "2025-03-03.json", std::ios::binary) << kept;
  EXPECT_EQ(backfill_days(d, periods, day_of("2025-03-07")), 1u);
  EXPECT_EQ(read_file(d / "2025-03-03.json").value(), kept);
  auto fourth = day("2025-03-04");
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->uptime_hours, 2.5);
  EXPECT_EQ(fourth->snapshot_time, "2025-03-04T00:00:00+01:00");
  EXPECT_EQ(read_file(d / "2025-03-04.json").value(), snapshots::file_bytes(*fourth));
  EXPECT_FALSE(day("2025-03-05")) << "a day without uptime gets no file";

  fs::remove(d / "2025-03-03.json");
  EXPECT_EQ(backfill_days(d, periods, day_of("2025-03-07")), 1u);
  EXPECT_EQ(day("2025-03-03")->uptime_hours, 2.0);
  EXPECT_EQ(backfill_days(d, periods, day_of("2025-03-07")), 0u) << "a second run adds nothing";
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(d)) ++entries;
  EXPECT_EQ(entries, 2) << "no temporary files left behind";
}

TEST_F(Backfill, ThirtyHourBootFillsAWholeDay) {
  ScopedTz tz("UTC");
  const fs::path d = snapshots::get_snapshots_dir(roots_).value();
  const std::vector<BootPeriod> periods = {{us(local_unix(2025, 3, 4, 20, 0)), us(local_unix(2025, 3, 6, 2, 0))}};
  EXPECT_EQ(backfill_days(d, periods, day_of("2025-03-07")), 3u);
  EXPECT_EQ(day("2025-03-04")->uptime_hours, 4.0);
  EXPECT_EQ(day("2025-03-05")->uptime_hours, 24.0);
  EXPECT_EQ(day("2025-03-06")->uptime_hours, 2.0);
}

TEST_F(Backfill, OverlappingPeriodsAreCappedAt24) {
  ScopedTz tz("UTC");
  const fs::path d = snapshots::get_snapshots_dir(roots_).value();
  const BootPeriod whole{us(local_unix(2025, 3, 4, 0, 0)), us(local_unix(2025, 3, 5, 0, 0))};
  EXPECT_EQ(backfill_days(d, {whole, whole}, day_of("2025-03-07")), 1u);
  EXPECT_EQ(day("2025-03-04")->uptime_hours, 24.0);
}

TEST_F(Backfill, RepeatedLocalMidnightPassesTheDayOver) {
  ScopedTz tz("America/Havana");
  const fs::path d = snapshots::get_snapshots_dir(roots_).value();
  // Up from the 1st to the 5th: the 3rd's midnight happens twice and has no one instant.
  const std::vector<BootPeriod> periods = {{us(local_unix(2024, 11, 1, 12, 0)), us(local_unix(2024, 11, 5, 12, 0))}};
  EXPECT_EQ(backfill_days(d, periods, day_of("2024-11-05")), 4u);
  EXPECT_FALSE(day("2024-11-03"));
  EXPECT_EQ(day("2024-11-02")->uptime_hours, 24.0);
  EXPECT_EQ(day("2024-11-04")->uptime_hours, 24.0);
  EXPECT_EQ(day("2024-11-02")->snapshot_time, "2024-11-02T00:00:00-04:00");
  EXPECT_EQ(day("2024-11-04")->snapshot_time, "2024-11-04T00:00:00-05:00");
}

TEST_F(Backfill, AnythingAtThePathStays) {
  ScopedTz tz("UTC");
  const fs::path d = snapshots::get_snapshots_dir(roots_).value();
  fs::create_symlink(root_ / "missing-target", d / "2025-03-06.json");  // dangling link
  fs::create_directory(d / "2025-03-05.json");
  const std::vector<BootPeriod> periods = {{us(local_unix(2025, 3, 5, 8, 0)), us(local_unix(2025, 3, 6, 20, 0))}};
  EXPECT_EQ(backfill_days(d, periods, day_of("2025-03-07")), 0u);
  EXPECT_TRUE(fs::is_symlink(d / "2025-03-06.json"));
  EXPECT_FALSE(fs::exists(root_ / "missing-target"));
  EXPECT_TRUE(fs::is_directory(d / "2025-03-05.json"));
}

TEST_F(Backfill, PublishNeverReplacesAFileThatAppearedMeanwhile) {
  const fs::path target = root_ / "2025-03-07.json";
  std::ofstream(target) << "full snapshot";
  bool existed = false;
  EXPECT_FALSE(publish_file_new(target, "backfill", 0644, &existed));
  EXPECT_TRUE(existed);
  EXPECT_EQ(read_file(target).value(), "full snapshot");
}

// The command with fake boot-history tools first on PATH.
class BackfillCommand : public testing_support::FakePath {
 protected:
  void SetUp() override {
    FakePath::SetUp();
    tree_.SetUpTree();
  }
  void TearDown() override {
    tree_.TearDownTree();
    FakePath::TearDown();
  }
  struct Tree : monitor_testing::FixtureTree {
    using FixtureTree::put;
    using FixtureTree::root_;
    void TestBody() override {}
    void SetUpTree() { SetUp(); }
    void TearDownTree() { TearDown(); }
  } tree_;
  fs::path snapdir() { return tree_.root_ / "data/velmo_data/daily_snapshots"; }
  std::optional<double> hours(const std::string& date) {
    auto text = read_file(snapdir() / (date + ".json"));
    if (!text) return std::nullopt;
    return snapshots::parse_snapshot(text.value()).value().uptime_hours;
  }
};

TEST_F(BackfillCommand, JournalFirstWithItsArguments) {
  ScopedTz tz("UTC");
  ClockAt clock(local_unix(2025, 3, 7, 12, 0));
  const std::int64_t a = local_unix(2025, 3, 6, 8, 0) * 1'000'000, b = local_unix(2025, 3, 6, 18, 0) * 1'000'000;
  tool("journalctl", "echo \"$@\" > " + (dir_ / "journal-args").string() + "\necho \"LC_ALL=$LC_ALL\" >> " +
                         (dir_ / "journal-args").string() + "\necho '[{\"index\":0,\"first_entry\":" +
                         std::to_string(a) + ",\"last_entry\":" + std::to_string(b) + "}]'\necho noise >&2");
  tool("last", "echo called > " + (dir_ / "last-called").string());
  auto n = backfill_weekly_uptime();
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(n.value(), 1u);
  EXPECT_EQ(hours("2025-03-06"), 10.0);
  EXPECT_EQ(read("journal-args"), "--list-boots --output=json --since=7 days ago\nLC_ALL=C\n");
  EXPECT_FALSE(fs::exists(dir_ / "last-called"));
  EXPECT_EQ(backfill_weekly_uptime().value(), 0u);
}

struct FallbackCase {
  const char* name;
  const char* journal_body;
};

class JournalFallback : public BackfillCommand, public testing::WithParamInterface<FallbackCase> {};

TEST_P(JournalFallback, LastIsAsked) {
  ScopedTz tz("UTC");
  ClockAt clock(local_unix(2025, 3, 7, 12, 0));
  tool("journalctl", GetParam().journal_body);
  tool("last", "printf '%s\\n' \"$*\" > " + (dir_ / "last-args").string() +
                   "\n/bin/cat <<'EOF'\nreboot   system boot  6.1.0   Thu Mar  6 22:00:00 2025 - Fri Mar  7 02:30:00 2025  (04:30)\n"
                   "reboot   system boot  6.1.0   Fri Mar  7 03:00:00 2025 - crash\nEOF");
  auto n = backfill_weekly_uptime();
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(n.value(), 2u);
  EXPECT_EQ(hours("2025-03-06"), 2.0);
  EXPECT_EQ(hours("2025-03-07"), 2.5);
  EXPECT_EQ(read("last-args"), "reboot -F --since 7 days ago\n");
}

const FallbackCase kFallbacks[] = {
    {"FailingStatus", "echo '[{\"first_entry\":1,\"last_entry\":2}]'; exit 1"},
    {"NotJson", "echo 'No journal files were found.'"},
    {"NoUsableBoot", "echo '[{\"first_entry\":0,\"last_entry\":5}]'"},
};
INSTANTIATE_TEST_SUITE_P(Journal, JournalFallback, testing::ValuesIn(kFallbacks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackfillCommand, NoHistoryAnswersZeroAndCreatesNothing) {
  ScopedTz tz("UTC");
  ClockAt clock(local_unix(2025, 3, 7, 12, 0));
  tool("journalctl", "exit 1");
  tool("last", "echo 'wtmp begins Sat Mar  1 00:00:00 2025'");
  EXPECT_EQ(backfill_weekly_uptime().value(), 0u);
  EXPECT_FALSE(fs::exists(tree_.root_ / "data/velmo_data"));
}

TEST_F(BackfillCommand, MissingToolsAnswerZero) {
  ScopedTz tz("UTC");
  EXPECT_EQ(backfill_weekly_uptime().value(), 0u);
}

TEST_F(BackfillCommand, HungToolIsKilledAndTheOtherAsked) {
  ScopedTz tz("UTC");
  ClockAt clock(local_unix(2025, 3, 7, 12, 0));
  tool("journalctl", "/bin/sleep 600; touch " + (dir_ / "journalctl-ended").string());
  tool("last", "echo 'reboot system boot 6.1 Fri Mar  7 01:00:00 2025 - Fri Mar  7 03:00:00 2025'");
  BootSources sources;
  // Long enough for `last` to answer on a loaded machine; the hung tool is killed at it.
  sources.timeout = std::chrono::seconds(3);
  auto n = backfill_weekly_uptime(sources);
  EXPECT_FALSE(fs::exists(dir_ / "journalctl-ended")) << "the hung tool was waited for";
  ASSERT_TRUE(n);
  EXPECT_EQ(n.value(), 1u);
  EXPECT_EQ(hours("2025-03-07"), 2.0);
}

TEST_F(BackfillCommand, SnapshotFolderErrorIsAnsweredWhenThereIsHistory) {
  ScopedTz tz("UTC");
  ClockAt clock(local_unix(2025, 3, 7, 12, 0));
  tool("journalctl", "exit 1");
  tool("last", "echo 'reboot system boot 6.1 Fri Mar  7 01:00:00 2025 - Fri Mar  7 03:00:00 2025'");
  tree_.put("data/velmo_data", "a file, not a folder");
  auto n = backfill_weekly_uptime();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "Failed to create snapshots directory: Not a directory");
}

}  // namespace
}  // namespace velmo::weekly_snapshots
