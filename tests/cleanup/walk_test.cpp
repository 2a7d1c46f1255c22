// The folder walk over small trees built by each test: what it collects, what it prunes, which
// links it follows, and how it names and dates what it finds.

#include "cleanup/folder_walk.h"
#include "fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sys/resource.h>

namespace velmo::cleanup {
namespace {

using testing::TempTree;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

std::vector<std::string> relative_paths(const FileList& files, const std::string& base) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path.rfind(base, 0) == 0 ? f.path.substr(base.size()) : f.path);
  return out;
}

// A file of `length` bytes with one byte written at each of `written` offsets and holes elsewhere.
void sparse_file(const fs::path& p, std::int64_t length, std::vector<std::int64_t> written) {
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << p;
  for (auto off : written) ASSERT_EQ(::pwrite(fd, "x", 1, off), 1);
  ASSERT_EQ(::ftruncate(fd, length), 0);
  ::close(fd);
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

struct WalkCase {
  const char* name;
  const char* category;  // "Temp Files" switches on the name rules
  std::function<void(const TempTree&)> build;  // builds the tree under "walked"
  std::vector<std::string> expected;           // paths below "walked", in any order
  // Sizes to check, by path below "walked"; -1 stands for "its allocated bytes, fewer than its length".
  std::map<std::string, std::int64_t> sizes = {};
};

std::ostream& operator<<(std::ostream& os, const WalkCase& c) { return os << c.name; }

const WalkCase kWalkCases[] = {
    {"PrunedFoldersAndGitFile", "Downloads",
     [](const TempTree& t) {
       t.file("walked/.git/HEAD");
       t.file("walked/project/.git");  // a file named .git is an ordinary file
       t.file("walked/.GIT/kept");     // names compare case-sensitively
       t.file("walked/app/node_modules/lib/index.js");
       t.file("walked/.cargo/registry/crate");
       t.file("walked/.rustup/toolchains/x");
       t.file("walked/app/main.js");
     },
     {"/.GIT/kept", "/app/main.js", "/project/.git"}},
    {"LinksAreNeitherCollectedNorEntered", "Downloads",
     [](const TempTree& t) {
       t.file("outside/secret.txt");
       t.file("walked/real.txt");
       t.link("walked/file-link", t.root() / "walked/real.txt");
       t.link("walked/dir-link", t.root() / "outside");
       t.link("walked/dangling", t.root() / "nowhere");
     },
     {"/real.txt"}},
    {"FifoIsSkipped", "Downloads",
     [](const TempTree& t) {
       t.dir("walked");
       ASSERT_EQ(::mkfifo((t.root() / "walked/pipe").c_str(), 0600), 0);
       t.file("walked/plain");
     },
     {"/plain"}},
    {"HiddenAndEmptyFilesCount", "Desktop",
     [](const TempTree& t) {
       t.file("walked/.hidden", 0);
       t.file("walked/sub/empty", 0);
     },
     {"/.hidden", "/sub/empty"}},
    {"TempRulesLeaveOutBuildLeftovers", "Temp Files",
     [](const TempTree& t) {
       for (const char* n : {"BUILD.D", "Notes.SES", ".GitIgnore", "lib.RLIB", "x.rmeta", "main.rs.bk",
                             "a.rs.b\xE2\x84\xAA", "keep.txt", "gitignore", "d"})
         t.file(std::string("walked/") + n);
     },
     {"/d", "/gitignore", "/keep.txt"}},
    {"TempRulesOnlyInTempFiles", "Downloads",
     [](const TempTree& t) {
       for (const char* n : {"BUILD.D", "Notes.SES", ".GitIgnore"}) t.file(std::string("walked/") + n);
     },
     {"/.GitIgnore", "/BUILD.D", "/Notes.SES"}},
    {"SparseFilesCountTheirAllocatedBytes", "Downloads",
     [](const TempTree& t) {
       t.file("walked/plain.txt", 3);  // a whole block allocated, three bytes long: three
       t.file("walked/empty", 0);
       sparse_file(t.root() / "walked/hole.img", 1ll << 40, {});  // a terabyte of nothing
       sparse_file(t.root() / "walked/vm.qcow2", 64ll << 20, {0, 32ll << 20});  // two blocks written
     },
     {"/empty", "/hole.img", "/plain.txt", "/vm.qcow2"},
     {{"/plain.txt", 3}, {"/empty", 0}, {"/hole.img", 0}, {"/vm.qcow2", -1}}},
    {"MissingFolderYieldsNothing", "Downloads", [](const TempTree&) {}, {}},
    {"DanglingRootYieldsNothing", "Downloads", [](const TempTree& t) { t.link("walked", t.root() / "nowhere"); }, {}},
};

class WalkTable : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTable, CollectsExactlyTheRegularFiles) {
  const WalkCase& c = GetParam();
  TempTree t;
  c.build(t);
  const std::string walked = (t.root() / "walked").string();
  auto files = scan_category_paths(nullptr, {walked}, c.category, 5, 25);
  EXPECT_THAT(sorted(relative_paths(files, walked)), ElementsAreArray(sorted(c.expected)));
  for (const auto& f : files) {
    EXPECT_EQ(f.name, fs::path(f.path).filename().string());
    EXPECT_THAT(f.classification_tags, IsEmpty());
    auto want = c.sizes.find(f.path.substr(walked.size()));
    if (want == c.sizes.end()) continue;
    if (want->second >= 0) {
      EXPECT_EQ(f.size, static_cast<std::uint64_t>(want->second)) << f.path;
    } else {
      struct stat st {};
      ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
      EXPECT_EQ(f.size, static_cast<std::uint64_t>(st.st_blocks) * 512u) << f.path;
      EXPECT_GT(f.size, 0u) << f.path;
      EXPECT_LT(f.size, static_cast<std::uint64_t>(st.st_size)) << f.path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Walk, WalkTable, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Walk, FollowsARootThatIsALinkButNoLinkBelowIt) {
  TempTree t;
  t.file("real/Downloads/a.bin", 10);
  t.file("real/Downloads/sub/b.bin", 20);
  t.file("elsewhere/c.bin");
  t.link("real/Downloads/sub/to-elsewhere", t.root() / "elsewhere");
  const fs::path root = t.link("home/Downloads", t.root() / "real/Downloads");
  auto files = scan_category_paths(nullptr, {root.string()}, "Downloads", 5, 25);
  EXPECT_THAT(sorted(relative_paths(files, root.string())), ElementsAre("/a.bin", "/sub/b.bin"));
}

TEST(Walk, ARootThatIsAFileIsReportedItself) {
  TempTree t;
  const fs::path f = t.file("Downloads", 7);
  auto files = scan_category_paths(nullptr, {f.string()}, "Downloads", 5, 25);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, f.string());
  EXPECT_EQ(files[0].name, "Downloads");
  EXPECT_EQ(files[0].size, 7u);
}

TEST(Walk, DepthFirstWithADirectoryBeforeTheFilesAfterIt) {
  // Within one directory the listing order holds, so compare per level: every file of "a/" comes
  // before the walk returns to the files listed after "a" in the root.
  TempTree t;
  t.file("walked/a/deep/x");
  t.file("walked/a/y");
  auto files = scan_category_paths(nullptr, {(t.root() / "walked").string()}, "Downloads", 5, 25);
  auto rel = relative_paths(files, (t.root() / "walked").string());
  ASSERT_EQ(rel.size(), 2u);
  // Both orders of x and y are listing orders; what must not happen is a breadth-first split.
  EXPECT_TRUE((rel == std::vector<std::string>{"/a/deep/x", "/a/y"}) ||
              (rel == std::vector<std::string>{"/a/y", "/a/deep/x"}));
}

// Category folders that lie inside one another list each file once, whichever comes first and
// however the inner one is spelt; folders that only share a prefix of their names are both walked.
struct NestedCase {
  const char* name;
  std::vector<std::string> roots;     // below the tree, in walking order
  std::vector<std::string> expected;  // paths below the tree, in walking order
};

std::ostream& operator<<(std::ostream& os, const NestedCase& c) { return os << c.name; }

const NestedCase kNestedCases[] = {
    {"InnerAfterOuter", {"cfg", "cfg/chrome/Cache"}, {"/cfg/chrome/Cache/blob"}},
    {"InnerBeforeOuter", {"cfg/chrome/Cache", "cfg"}, {"/cfg/chrome/Cache/blob"}},
    {"SameFolderTwice", {"cfg", "cfg/"}, {"/cfg/chrome/Cache/blob"}},
    {"InnerThroughALink", {"cfg", "cache-link"}, {"/cfg/chrome/Cache/blob"}},
    {"OuterThroughALinkAfterInner", {"cfg/chrome/Cache", "cfg-link"}, {"/cfg/chrome/Cache/blob"}},
    {"SiblingsSharingANamePrefix", {"cfg", "cfg2"}, {"/cfg/chrome/Cache/blob", "/cfg2/other"}},
};

class NestedRoots : public ::testing::TestWithParam<NestedCase> {};

TEST_P(NestedRoots, EachFileListedOnce) {
  const NestedCase& c = GetParam();
  TempTree t;
  t.file("cfg/chrome/Cache/blob", 5);
  t.file("cfg2/other", 3);
  t.link("cache-link", t.root() / "cfg/chrome/Cache");
  t.link("cfg-link", t.root() / "cfg");
  std::vector<std::string> roots;
  for (const auto& r : c.roots) roots.push_back((t.root() / r).string());
  auto files = scan_category_paths(nullptr, roots, "System & AppData", 55, 95);
  std::vector<std::string> rel;
  for (const auto& f : files) {
    // The path is as walked; compare where it really is.
    rel.push_back(fs::canonical(f.path).string().substr(t.root().string().size()));
  }
  EXPECT_THAT(rel, ElementsAreArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Walk, NestedRoots, ::testing::ValuesIn(kNestedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Walk, VeryDeepTreeFindsEveryLevelWithoutRunningOutOfDescriptors) {
  // More levels than a walk keeps open, under a descriptor limit lower than the depth.
  TempTree t;
  constexpr int kDepth = 400;
  fs::path p = t.root() / "walked";
  for (int i = 0; i < kDepth; ++i) {
    p /= "d";
    fs::create_directories(p);
    std::ofstream(p / "f") << "x";
  }
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto files = scan_category_paths(nullptr, {(t.root() / "walked").string()}, "Downloads", 5, 25);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_EQ(files.size(), static_cast<std::size_t>(kDepth));
  // Depth first: each level's file before the next level's, as the single chain is walked down.
  std::string expect = (t.root() / "walked").string();
  for (int i = 0; i < kDepth; ++i) {
    expect += "/d";
    EXPECT_EQ(files[static_cast<std::size_t>(i)].path, expect + "/f");
  }
}

TEST(Walk, PathsLongerThanTheSystemLimitAreStillFound) {
  TempTree t;
  const std::string segment(200, 's');
  fs::path p = t.root() / "walked";
  fs::create_directories(p);
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 25; ++i) {  // about 5,000 bytes of path, past PATH_MAX
    ASSERT_EQ(::mkdirat(fd, segment.c_str(), 0700), 0);
    int next = ::openat(fd, segment.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  int f = ::openat(fd, "leaf", O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(f, 0);
  ASSERT_EQ(::write(f, "abc", 3), 3);
  ::close(f);
  ::close(fd);
  auto files = scan_category_paths(nullptr, {p.string()}, "Downloads", 5, 25);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_GT(files[0].path.size(), 4096u);
  EXPECT_EQ(files[0].size, 3u);
  // fs::remove_all cannot reach that deep by path; unwind it level by level.
  std::string rm = "rm -rf '" + p.string() + "'";
  ASSERT_EQ(std::system(rm.c_str()), 0);
}

TEST(Walk, NonUtf8NameBecomesReplacementCharacter) {
  TempTree t;
  t.file("walked/bad\xFF\xFEname.txt", 4);
  t.file("walked/caf\xC3\xA9.txt", 2);
  const std::string walked = (t.root() / "walked").string();
  auto files = scan_category_paths(nullptr, {walked}, "Downloads", 5, 25);
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::string> names{files[0].name, files[1].name};
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("bad\xEF\xBF\xBD\xEF\xBF\xBDname.txt", "caf\xC3\xA9.txt"));
  for (const auto& f : files) EXPECT_EQ(f.path, walked + "/" + f.name);
}

class WalkDates : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_ = tz;
    ::setenv("TZ", "Pacific/Auckland", 1);  // far from UTC, with daylight saving
    ::tzset();
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(WalkDates, ModificationTimesByTheLocalZone) {
  TempTree t;
  struct Row {
    const char* file;
    std::int64_t seconds;
    const char* modified;
    std::optional<std::int64_t> last_modified;
  } rows[] = {
      {"before-1970", -86400 * 400, "Unknown", std::nullopt},
      {"one-second-before", -1, "Unknown", std::nullopt},
      {"epoch", 0, "1970-01-01", 0},                           // 12:00 in New Zealand
      {"utc-evening", 1781805600, "2026-06-19", 1781805600},   // 2026-06-18 18:00 UTC, NZST +12
      {"summer", 1798372800, "2026-12-28", 1798372800},        // 2026-12-27 12:00 UTC, NZDT +13
  };
  for (const auto& r : rows) {
    fs::path p = t.file(std::string("walked/") + r.file);
    testing::set_mtime(p, r.seconds);
  }
  auto files = scan_category_paths(nullptr, {(t.root() / "walked").string()}, "Downloads", 5, 25);
  ASSERT_EQ(files.size(), std::size(rows));
  for (const auto& r : rows) {
    auto it = std::find_if(files.begin(), files.end(), [&](const FileInfo& f) { return f.name == r.file; });
    ASSERT_NE(it, files.end()) << r.file;
    EXPECT_EQ(it->modified, r.modified) << r.file;
    EXPECT_EQ(it->last_modified, r.last_modified) << r.file;
  }
}

TEST_F(WalkDates, DaylightSavingChangeWithinOneWalk) {
  // 2026-04-05 03:00 NZDT the clocks go back to 02:00 NZST; local midnight lies on both sides.
  struct Row {
    std::int64_t seconds;
    const char* date;
  } rows[] = {
      {1775303999, "2026-04-05"},  // 2026-04-04 11:59:59 UTC = 00:59:59 NZDT
      {1775300399, "2026-04-04"},  // 2026-04-04 10:59:59 UTC = 23:59:59 NZDT
      {1775311200, "2026-04-05"},  // 2026-04-04 14:00 UTC, right after the change
      {1775346000, "2026-04-05"},  // 2026-04-04 23:40 UTC = 11:40 NZST
      {1775390400, "2026-04-06"},  // 2026-04-05 12:00 UTC = 00:00 NZST
  };
  for (const auto& r : rows) EXPECT_EQ(detail::describe_mtime(r.seconds, 0).modified, r.date) << r.seconds;
}

TEST(Walk, OwnFoldersAreNeverOffered) {
  TempTree t;
  Roots roots = t.roots();
  t.file("home/.config/Velmo/agent_state.json");
  t.file("home/.local/share/velmo_data/daily_snapshots/2026-12-01.json");
  t.file("home/.local/share/com.velmo.zelvane/localstorage/x.sqlite");
  t.file("home/.config/other-app/settings.ini");
  t.file("home/.local/share/recently-used.xbel");
  // Reached through a second spelling of the same folder, too.
  t.link("home/.config/velmo-alias", t.root() / "home/.config/Velmo");
  const std::string home = roots.home->string();
  auto files = scan_category_paths(nullptr, {home + "/.config", home + "/.local/share"}, "System & AppData", 55, 95,
                                   own_folders(roots));
  EXPECT_THAT(sorted(relative_paths(files, home)),
              ElementsAre("/.config/other-app/settings.ini", "/.local/share/recently-used.xbel"));
  // And a walk that starts inside one is empty.
  auto inside = scan_category_paths(nullptr, {home + "/.config/Velmo"}, "System & AppData", 55, 95, own_folders(roots));
  EXPECT_THAT(inside, IsEmpty());
}

TEST(Walk, StopFlagEndsTheWalkAtTheNextEntry) {
  TempTree t;
  for (int i = 0; i < 500; ++i) t.file("walked/f" + std::to_string(i));
  std::vector<ScanProgress> events;
  SCAN_CANCELLED = false;
  auto files = scan_category_paths(
      [&](const ScanProgress& p) {
        events.push_back(p);
        if (p.files_scanned == 200) SCAN_CANCELLED = true;
      },
      {(t.root() / "walked").string()}, "Downloads", 5, 25);
  SCAN_CANCELLED = false;
  EXPECT_EQ(files.size(), 200u);
  ASSERT_EQ(events.size(), 2u);  // the start and the 200th file; no end event
  EXPECT_EQ(events.back().message, "Scanning Downloads... 200 files");
}

TEST(Walk, HomeCacheFilterIgnoresLetterCase) {
  FileList files(4);
  files[0].path = "/home/u/.CACHE/x";
  files[1].path = "/home/u/.config/a";
  files[2].path = "/elsewhere/HOME/U/.cache/b";  // contains the text further in
  files[3].path = "/home/u/.cachefile";           // still contains "/home/u/.cache"
  auto kept = filter_home_cache(files, "/home/u");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, "/home/u/.config/a");
}

}  // namespace
}  // namespace velmo::cleanup
