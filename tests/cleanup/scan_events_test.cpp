// A whole quick or full scan over a fixture home: the exact progress events, stop requests at
// different moments, and the commands as the page calls them.

#include "app/dispatcher.h"
#include "cleanup/commands.h"
#include "cleanup/file_scan.h"
#include "fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace velmo::cleanup {
namespace {

using testing::TempTree;
using ::testing::ElementsAreArray;

struct Event {
  std::uint32_t progress;
  std::string message;
  std::uint32_t files;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "(" << e.progress << ", \"" << e.message << "\", " << e.files << ")";
}

// A home with 2 trashed files, 450 downloads, no desktop, and temp files in a fixture "/tmp" and
// the home cache, some of which the name rules leave out.
class QuickScan : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.file("home/.local/share/Trash/files/old.pdf", 100);
    t_.file("home/.local/share/Trash/files/dir/inner.txt", 50);
    t_.file("home/.local/share/Trash/info/old.pdf.trashinfo");
    for (int i = 0; i < 450; ++i) t_.file("home/Downloads/f" + std::to_string(i), 10);
    t_.file("system/tmp/session.tmp", 7);
    t_.file("system/tmp/deps.d", 7);
    t_.file("home/.cache/thumb.png", 3);
    t_.dir("system/var/log");
    SCAN_CANCELLED = false;
  }
  void TearDown() override { SCAN_CANCELLED = false; }

  ScanEnvironment env(std::function<void(const ScanProgress&)> also = nullptr) {
    return ScanEnvironment{t_.roots_with_system(), [this, also](const ScanProgress& p) {
                             events_.push_back({p.progress, p.message, p.files_scanned});
                             if (also) also(p);
                           }};
  }

  static std::vector<Event> complete_sequence() {
    return {{0, "Quick Scan starting...", 0},
            {0, "Scanning Junk (Recycle Bin)...", 0},
            {5, "Scanned Junk (Recycle Bin).", 2},
            {5, "Scanning Downloads...", 0},
            {5, "Scanning Downloads... 200 files", 200},
            {5, "Scanning Downloads... 400 files", 400},
            {25, "Scanned Downloads.", 450},
            {25, "Scanning Desktop...", 0},
            {35, "Scanned Desktop.", 0},
            {35, "Scanning Temp Files...", 0},
            {95, "Scanned Temp Files.", 2},
            {95, "Finalizing results...", 0},
            {100, "Quick Scan complete!", 454}};
  }

  TempTree t_;
  std::vector<Event> events_;
};

TEST_F(QuickScan, EventsOfACompleteScan) {
  auto r = run_file_scan(ScanKind::Quick, env());
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(events_, ElementsAreArray(complete_sequence()));
  const ScanResult& res = r.value();
  EXPECT_EQ(res.total_files, 454u);
  ASSERT_EQ(res.categories.size(), 3u);
  EXPECT_EQ(res.categories[0].name, "Downloads");  // 4500 bytes
  EXPECT_EQ(res.categories[1].name, "Junk (Recycle Bin)");
  EXPECT_EQ(res.categories[2].name, "Temp Files");
  EXPECT_EQ(res.categories[2].size_bytes, 10u);  // session.tmp and thumb.png; deps.d left out
}

TEST_F(QuickScan, StopBeforeTheScanIsIgnored) {
  request_scan_stop();
  auto r = run_file_scan(ScanKind::Quick, env());
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(events_, ElementsAreArray(complete_sequence()));
  EXPECT_EQ(r.value().total_files, 454u);
}

TEST_F(QuickScan, StopAtTheSecondEventLetsTheTrashListingFinish) {
  auto r = run_file_scan(ScanKind::Quick, env([this](const ScanProgress&) {
                           if (events_.size() == 2) request_scan_stop();
                         }));
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(events_, ElementsAreArray(std::vector<Event>{{0, "Quick Scan starting...", 0},
                                                           {0, "Scanning Junk (Recycle Bin)...", 0},
                                                           {5, "Scanned Junk (Recycle Bin).", 2},
                                                           {95, "Scan stopped", 0},
                                                           {100, "Scan stopped", 2}}));
  ASSERT_EQ(r.value().categories.size(), 1u);
  EXPECT_EQ(r.value().categories[0].name, "Junk (Recycle Bin)");
  EXPECT_EQ(r.value().total_size_bytes, 150u);
}

TEST_F(QuickScan, StopDuringAFolderWalkKeepsWhatItFound) {
  auto r = run_file_scan(ScanKind::Quick, env([](const ScanProgress& p) {
                           if (p.files_scanned == 200 && p.message.find("Downloads") != std::string::npos)
                             request_scan_stop();
                         }));
  ASSERT_TRUE(r.ok());
  std::vector<Event> expected = complete_sequence();
  expected.resize(5);
  expected.push_back({95, "Scan stopped", 0});
  expected.push_back({100, "Scan stopped", 202});
  EXPECT_THAT(events_, ElementsAreArray(expected));
  ASSERT_EQ(r.value().categories.size(), 2u);
  EXPECT_EQ(r.value().categories[0].name, "Downloads");
  EXPECT_EQ(r.value().categories[0].file_count, 200u);
}

TEST_F(QuickScan, StopAfterTheLastCategoryStillSaysStopped) {
  auto r = run_file_scan(ScanKind::Quick, env([](const ScanProgress& p) {
                           if (p.message == "Scanned Temp Files.") request_scan_stop();
                         }));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(events_[events_.size() - 2], (Event{95, "Scan stopped", 0}));
  EXPECT_EQ(events_.back(), (Event{100, "Scan stopped", 454}));
  EXPECT_EQ(r.value().total_files, 454u);
}

TEST_F(QuickScan, WithoutAHomeFailsWithoutEventsAndKeepsTheFlag) {
  ScanEnvironment e = env();
  e.roots.home.reset();
  request_scan_stop();
  auto r = run_file_scan(ScanKind::Quick, e);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot determine home directory");
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(SCAN_CANCELLED.load());
}

TEST_F(QuickScan, StopFromAnotherThreadEndsAScanThatIsWalking) {
  // A folder large enough that the walk is still busy when the request comes.
  for (int i = 0; i < 3000; ++i) t_.file("home/Downloads/more/g" + std::to_string(i));
  // The walk, 200 files into the folder, holds until the other thread has asked for the stop; the
  // request is then honoured at the next walked entry, however slowly either thread runs.
  std::promise<void> walking, asked;
  auto walking_now = walking.get_future();
  auto stop_asked = asked.get_future().share();
  bool signalled = false;
  auto scan = std::async(std::launch::async, [&] {
    return run_file_scan(ScanKind::Quick, env([&](const ScanProgress& p) {
                           if (!signalled && p.files_scanned == 200) {
                             signalled = true;
                             walking.set_value();
                             stop_asked.wait();
                           }
                         }));
  });
  walking_now.wait();
  request_scan_stop();
  asked.set_value();
  auto r = scan.get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(events_.back().message, "Scan stopped");
  EXPECT_LT(r.value().total_files, 3454u);
}

TEST(FullScan, TrashedFileOnlyInJunkNestedFoldersOnceHomeCacheFiltered) {
  TempTree t;
  t.file("home/.local/share/Trash/files/gone.txt", 4);
  t.file("home/.config/app/conf", 2);
  t.file("home/.config/google-chrome/Default/Cache/data_1", 8);
  t.file("home/.local/share/app/.cache/x", 1);  // not the home cache: kept
  t.file("home/Documents/report.odt", 16);
  std::vector<Event> events;
  ScanEnvironment env{t.roots_with_system(), [&](const ScanProgress& p) {
                        events.push_back({p.progress, p.message, p.files_scanned});
                      }};
  // A link makes the home cache appear inside a walked folder, in a different letter case.
  t.file("home/.cache/cached.bin", 32);
  t.link("home/.config/CacheLink", t.root() / "home/.cache");
  t.link("home/.local/share/Trash/files/link-to-cache", t.root() / "home/.cache");
  auto r = run_file_scan(ScanKind::Full, env);
  ASSERT_TRUE(r.ok());
  std::map<std::string, std::uint32_t> counts;
  for (const auto& c : r.value().categories) counts[c.name] = c.file_count;
  EXPECT_EQ(counts["Junk (Recycle Bin)"], 1u);
  EXPECT_EQ(counts["Documents"], 1u);
  // .config/app/conf, the browser cache once (its folder lies inside .config, walked before it) and
  // .local/share/app/.cache/x; the trash below .local/share belongs to "Junk (Recycle Bin)" alone.
  EXPECT_EQ(counts["System & AppData"], 3u);
  std::uint64_t total = 0;
  for (const auto& c : r.value().categories) total += c.size_bytes;
  EXPECT_EQ(total, 4u + 2u + 8u + 1u + 16u + 32u);  // every file once: what cleaning them all frees
  EXPECT_EQ(counts["Temp Files"], 1u);  // the home cache itself
  EXPECT_EQ(events.front(), (Event{0, "Starting full scan...", 0}));
  EXPECT_EQ(events.back(), (Event{100, "Scan complete!", r.value().total_files}));
  std::vector<std::uint32_t> starts;
  for (const auto& e : events)
    if (e.message.rfind("Scanning ", 0) == 0 && e.files == 0) starts.push_back(e.progress);
  EXPECT_THAT(starts, ElementsAreArray({0u, 2u, 5u, 7u, 15u, 40u, 45u, 55u}));
}

TEST(FullScan, HomeCacheFilterDropsEntriesAfterTheirProgressCount) {
  // The filter works on the path text, in any letter case: a folder below ".config" that repeats
  // the home's path followed by "/.cache" matches it although it is not the home cache.
  TempTree t;
  const std::string root = t.root().string();
  t.file("home/.config" + root + "/home/.cache/x", 1);
  t.file("home/.config" + root + "/HOME/.Cache/y", 1);
  t.file("home/.config/kept", 1);
  std::vector<Event> events;
  ScanEnvironment env{t.roots_with_system(),
                      [&](const ScanProgress& p) { events.push_back({p.progress, p.message, p.files_scanned}); }};
  auto r = run_file_scan(ScanKind::Full, env);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().categories.size(), 1u);
  EXPECT_EQ(r.value().categories[0].name, "System & AppData");
  ASSERT_EQ(r.value().categories[0].file_count, 1u);
  EXPECT_EQ(r.value().categories[0].files[0].name, "kept");
  auto end = std::find_if(events.begin(), events.end(), [](const Event& e) { return e.message == "Scanned System & AppData."; });
  ASSERT_NE(end, events.end());
  EXPECT_EQ(end->files, 3u);
  EXPECT_EQ(events.back(), (Event{100, "Scan complete!", 1}));
}

// The commands as the page calls them, through the dispatcher with tasks run inline.
class ScanCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.file("home/Downloads/a.txt", 5);
    t_.dir("system");
    override_roots(t_.roots_with_system());
    override_scan_io(ScanIo{[this](const ScanProgress& p) {
                              events_.push_back({p.progress, p.message, p.files_scanned});
                            }});
    bind_commands(d_);
    SCAN_CANCELLED = false;
  }
  void TearDown() override {
    override_scan_io(std::nullopt);
    override_roots(std::nullopt);
    SCAN_CANCELLED = false;
  }
  Outcome call(const std::string& name, const Json& args = Json::object()) {
    Outcome out = Outcome::failure("no reply");
    int replies = 0;
    EXPECT_TRUE(d_.dispatch(name, args, "main", [&](const Outcome& o) {
      out = o;
      ++replies;
    }));
    EXPECT_EQ(replies, 1);
    // What the page receives: the reply's JSON text, however the command wrote it.
    if (out.ok) out.value = Json::parse(out.value_text());
    return out;
  }

  TempTree t_;
  std::vector<Event> events_;
  app::Dispatcher d_{[](std::string, std::function<void()> fn) { fn(); }};
};

TEST_F(ScanCommands, QuickScanRepliesWithTheResult) {
  auto o = call("quick_scan_files");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.value["total_files"], 1);
  EXPECT_EQ(o.value["categories"][0]["files"][0]["path"], t_.roots().home->string() + "/Downloads/a.txt");
  std::vector<std::string> keys;
  for (auto it = o.value.begin(); it != o.value.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAreArray({"total_files", "total_size_bytes", "total_size_gb", "co2_grams", "co2_kg", "categories"}));
  EXPECT_EQ(events_.back(), (Event{100, "Quick Scan complete!", 1}));
}

TEST_F(ScanCommands, FullScanNeedsAPathButDoesNotUseIt) {
  auto missing = call("scan_files");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("path"), std::string::npos);
  EXPECT_TRUE(events_.empty());
  auto o = call("scan_files", {{"path", "/nowhere/at/all"}});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.value["total_files"], 1);
}

TEST_F(ScanCommands, StopAndDefaultPath) {
  auto stop = call("stop_scan");
  EXPECT_TRUE(stop.ok);
  EXPECT_TRUE(stop.value.is_null());
  EXPECT_TRUE(SCAN_CANCELLED.load());
  auto home = call("get_default_scan_path");
  ASSERT_TRUE(home.ok);
  EXPECT_EQ(home.value, t_.roots().home->string());

  Roots no_home = t_.roots();
  no_home.home.reset();
  override_roots(no_home);
  auto none = call("get_default_scan_path");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, "Could not find home directory");
  auto scan = call("quick_scan_files");
  EXPECT_FALSE(scan.ok);
  EXPECT_EQ(scan.error, "Cannot determine home directory");
}

TEST_F(ScanCommands, OpenFileLocationIsForAnotherPlatform) {
  auto o = call("open_file_location", {{"path", "/tmp/x"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "open_file_location is only supported on Windows");
  auto bad = call("open_file_location");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error, "open_file_location is only supported on Windows");
}

}  // namespace
}  // namespace velmo::cleanup
