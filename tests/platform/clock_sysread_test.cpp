#include "platform/clock.h"
#include "platform/sysread.h"

#include "../support/zone_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmo {
namespace {

namespace fs = std::filesystem;

// A root holding one entry of each awkward kind the readers meet on real machines.
class SysRoot : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmo-sysread-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    write("value", "42\n");
    write("padded", "  -17 \n");
    write("empty", "");
    write("words", "not a number\n");
    write("two_lines", "first line  \nsecond\n");
    write("huge", std::string(3 * sysread::kDefaultLimit, 'x'));
    fs::create_directory(root_ / "folder_not_file");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    fs::create_symlink(root_ / "value", root_ / "link_to_value");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root_ / "link_to_device");
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& name, const std::string& text) { std::ofstream(root_ / name) << text; }
  fs::path root_;
};

TEST_F(SysRoot, ReadersAnswerNothingForEveryKindOfMissingFile) {
  struct Case {
    const char* name;
    std::optional<std::string> text, line;
    std::optional<std::int64_t> number;
  };
  const Case cases[] = {
      {"value", "42\n", "42", 42},
      {"padded", "  -17 \n", "-17", -17},
      {"empty", "", "", std::nullopt},
      {"words", "not a number\n", "not a number", std::nullopt},
      {"two_lines", "first line  \nsecond\n", "first line", std::nullopt},
      {"missing", std::nullopt, std::nullopt, std::nullopt},
      {"folder_not_file", std::nullopt, std::nullopt, std::nullopt},
      {"dangling", std::nullopt, std::nullopt, std::nullopt},
      {"link_to_value", "42\n", "42", 42},
      {"fifo", std::nullopt, std::nullopt, std::nullopt},
      {"link_to_device", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sysread::read_text(root_ / c.name), c.text);
    EXPECT_EQ(sysread::read_line(root_ / c.name), c.line);
    EXPECT_EQ(sysread::read_int(root_ / c.name), c.number);
  }
}

TEST_F(SysRoot, LargeFileIsCutAtTheLimit) {
  auto all = sysread::read_text(root_ / "huge");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), sysread::kDefaultLimit);
  EXPECT_EQ(sysread::read_text(root_ / "huge", 10)->size(), 10u);
}

TEST_F(SysRoot, ListingIsSortedAndEmptyWhenNotAFolder) {
  auto names = sysread::list_dir(root_);
  EXPECT_EQ(names, (std::vector<std::string>{"dangling", "empty", "fifo", "folder_not_file", "huge", "link_to_device",
                                             "link_to_value", "padded", "two_lines", "value", "words"}));
  EXPECT_TRUE(sysread::list_dir(root_ / "value").empty());
  EXPECT_TRUE(sysread::list_dir(root_ / "missing").empty());
  EXPECT_TRUE(sysread::list_dir("/velmo/no/such/root").empty());
  EXPECT_EQ(sysread::read_link(root_ / "dangling"), (root_ / "nowhere").string());
  EXPECT_EQ(sysread::read_link(root_ / "value"), std::nullopt);
  EXPECT_FALSE(sysread::exists(root_ / "dangling"));
  EXPECT_TRUE(sysread::exists(root_ / "link_to_value"));
}

TEST(SysreadParseInt, AcceptsOnlyAWholeNumber) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"0", 0},          {"+5", 5},           {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},  {"1.5", std::nullopt},
      {"12abc", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt}, {"--1", std::nullopt},
      {"7\n8", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(sysread::detail::parse_int(c.text), c.want) << c.text;
}

TEST(SysreadProc, AProcessThatEndsMidReadYieldsNothing) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  fs::path stat = fs::path("/proc") / std::to_string(child) / "stat";
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(sysread::read_text(stat), std::nullopt);  // reaped: the folder is gone
}

using testing_support::ZoneGuard;

TEST(LocalParts, SpringForwardInBerlinSkipsTheMissingHour) {
  ZoneGuard zone("Europe/Berlin");
  // 2025-03-30 01:59:59 CET is 00:59:59 UTC; one second later the clocks read 03:00:00 CEST.
  const std::time_t before = 1743296399;
  auto a = clock::local_parts(before);
  auto b = clock::local_parts(before + 1);
  EXPECT_EQ((std::tuple{a.year, a.month, a.day, a.hour, a.minute, a.second, a.dst, a.utc_offset_seconds}),
            (std::tuple{2025, 3, 30, 1, 59, 59, false, 3600L}));
  EXPECT_EQ((std::tuple{b.year, b.month, b.day, b.hour, b.minute, b.second, b.dst, b.utc_offset_seconds}),
            (std::tuple{2025, 3, 30, 3, 0, 0, true, 7200L}));
  EXPECT_EQ(b.weekday, 0);  // a Sunday
  EXPECT_EQ(b.yearday, 88);
}

TEST(LocalParts, FollowsAZoneChangedWhileRunning) {
  const std::time_t t = 1743296400;
  {
    ZoneGuard zone("UTC");
    EXPECT_EQ(clock::local_parts(t).hour, 1);
  }
  {
    ZoneGuard zone("Asia/Tokyo");
    EXPECT_EQ(clock::local_parts(t).hour, 10);
  }
}

TEST(FakeClockTest, SleepsAdvanceTimeAndTheScopeRestoresTheRealClock) {
  const auto real_before = clock::unix_seconds();
  {
    clock::FakeClock fake(1'000'000);
    clock::ScopedClock scope(fake.source());
    EXPECT_EQ(clock::unix_seconds(), 1'000'000);
    const auto m0 = clock::monotonic_now();
    for (int i = 0; i < 720; ++i) ASSERT_TRUE(clock::sleep_for(std::chrono::seconds(5)));  // an hour of ticks
    EXPECT_EQ(clock::unix_seconds(), 1'003'600);
    EXPECT_EQ(clock::monotonic_now() - m0, std::chrono::hours(1));
    EXPECT_EQ(fake.sleeps(), 720u);
    fake.set_wall(500);  // the user sets the clock back: monotonic time does not follow
    EXPECT_EQ(clock::unix_seconds(), 500);
    EXPECT_EQ(clock::monotonic_now() - m0, std::chrono::hours(1));
    fake.stop();
    EXPECT_FALSE(clock::sleep_for(std::chrono::seconds(1)));
  }
  EXPECT_GE(clock::unix_seconds(), real_before);
  EXPECT_LT(clock::unix_seconds() - real_before, 60);
}

TEST(FakeClockTest, ScopesNest) {
  clock::FakeClock outer(100), inner(200);
  clock::ScopedClock a(outer.source());
  {
    clock::ScopedClock b(inner.source());
    EXPECT_EQ(clock::unix_seconds(), 200);
  }
  EXPECT_EQ(clock::unix_seconds(), 100);
}

}  // namespace
}  // namespace velmo
