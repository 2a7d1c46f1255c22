// The parallel folder walk against the one-thread walk: whole quick and full scans over fixture
// homes and over a generated tree with odd names, deep paths and links must give the same files, in
// the same order, with the same events; a stop leaves a prefix of that order and no thread behind.

#include "cleanup/file_scan.h"
#include "cleanup/folder_walk.h"
#include "fixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <chrono>
#include <future>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmo::cleanup {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

// --- Trees -----------------------------------------------------------------------------------------

// The quick-scan home of the event tests: a trash, 450 downloads, temp files with rule matches.
void quick_home(const TempTree& t) {
  t.file("home/.local/share/Trash/files/old.pdf", 100);
  t.file("home/.local/share/Trash/files/dir/inner.txt", 50);
  t.file("home/.local/share/Trash/info/old.pdf.trashinfo");
  for (int i = 0; i < 450; ++i) t.file("home/Downloads/f" + std::to_string(i), 10);
  t.file("system/tmp/session.tmp", 7);
  t.file("system/tmp/deps.d", 7);
  t.file("home/.cache/thumb.png", 3);
  t.dir("system/var/log");
}

// The full-scan home of the event tests: nested browser caches, a trash inside the data folder,
// links into the home cache, the program's own folders.
void full_home(const TempTree& t) {
  t.file("home/.local/share/Trash/files/gone.txt", 4);
  t.file("home/.config/app/conf", 2);
  t.file("home/.config/google-chrome/Default/Cache/data_1", 8);
  t.file("home/.config/google-chrome/Default/Code Cache/js/a", 8);
  t.file("home/.local/share/app/.cache/x", 1);
  t.file("home/Documents/report.odt", 16);
  t.file("home/.cache/cached.bin", 32);
  t.link("home/.config/CacheLink", t.root() / "home/.cache");
  t.link("home/.local/share/Trash/files/link-to-cache", t.root() / "home/.cache");
  t.file("home/.config/Velmo/agent_state.json");
  t.file("home/.local/share/velmo_data/daily_snapshots/2026-12-01.json");
  for (int i = 0; i < 40; ++i) t.file("home/Music/album" + std::to_string(i % 4) + "/track" + std::to_string(i), 100);
}

// Names a walk meets on real disks: spaces, control characters, quotes, bytes that are not UTF-8,
// direction marks, names of the longest allowed length, hidden names, names of pruned folders.
const std::vector<std::string> kOddNames = {
    "plain", "with space", "new\nline", "tab\there", "quote\"d", "back\\slash", "bad\xFF\xFE", "caf\xC3\xA9",
    "rtl\xE2\x80\xAEtxt.exe", "emoji\xF0\x9F\x8C\xBF", std::string(248, 'L'), ".hidden", "BUILD.D", "Notes.SES",
    "-dash", "percent%20", "$RECYCLE.BIN",
};

// A seeded tree of about 2,500 files in about 400 folders of varied depth below each of several
// category folders, with links of every kind, a fifo, pruned folders, sparse files, a chain 300
// folders deep and a path longer than the system's limit.
void generated_home(const TempTree& t) {
  std::mt19937 rng(20261217);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const char* bases[] = {"home/Downloads", "home/Documents", "home/.cache", "home/.config", "system/tmp"};
  for (const char* base : bases) {
    std::vector<fs::path> dirs{t.root() / base};
    fs::create_directories(dirs[0]);
    for (int d = 0; d < 80; ++d) {
      fs::path parent = dirs[pick(dirs.size())];
      fs::path dir = parent / (kOddNames[pick(kOddNames.size())] + "_" + std::to_string(d));
      fs::create_directories(dir);
      dirs.push_back(dir);
    }
    for (int f = 0; f < 500; ++f) {
      fs::path p = dirs[pick(dirs.size())] / (kOddNames[pick(kOddNames.size())] + "." + std::to_string(f));
      std::ofstream(p, std::ios::binary) << std::string(pick(300), 'x');
      testing::set_mtime(p, static_cast<std::int64_t>(rng() % 2000000000) - 100000000);
    }
    const fs::path b = t.root() / base;
    fs::create_symlink(b / "plain_0", b / "dir-link");
    fs::create_symlink(dirs.back(), dirs[1] / "link-to-last");
    fs::create_symlink(b / "nowhere", b / "dangling");
    fs::create_symlink(b / "loop", b / "loop");
    ::mkfifo((b / "fifo").c_str(), 0600);
    t.file(std::string(base) + "/node_modules/pkg/index.js");
    t.file(std::string(base) + "/proj/.git/HEAD");
    t.dir(std::string(base) + "/empty/deeper/still");
    int fd = ::open((b / "sparse.img").c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd >= 0) {
      (void)::pwrite(fd, "x", 1, 1 << 20);
      (void)::ftruncate(fd, 1ll << 32);
      ::close(fd);
    }
  }
  // A chain deeper than a walk keeps open, with a file at every level.
  fs::path p = t.root() / "home/Downloads/chain";
  for (int i = 0; i < 300; ++i) {
    p /= "d";
    fs::create_directories(p);
    std::ofstream(p / "f") << "x";
  }
  // A path past PATH_MAX, made one level at a time.
  fs::create_directories(t.root() / "home/Documents/long");
  int fd = ::open((t.root() / "home/Documents/long").c_str(), O_RDONLY | O_DIRECTORY);
  const std::string segment(200, 's');
  for (int i = 0; i < 25 && fd >= 0; ++i) {
    ::mkdirat(fd, segment.c_str(), 0700);
    int leaf = ::openat(fd, "leaf", O_CREAT | O_WRONLY, 0600);
    if (leaf >= 0) ::close(leaf);
    int next = ::openat(fd, segment.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
  t.file("home/.local/share/Trash/files/trashed/deep/x.bin", 9);
  t.dir("system/var/log");
}

// --- Comparison ------------------------------------------------------------------------------------

struct ScanRun {
  ScanResult result;
  std::vector<std::string> events;
};

ScanRun scan_with(unsigned threads, ScanKind kind, const TempTree& t) {
  detail::set_walk_threads(threads);
  ScanRun run;
  ScanEnvironment env{t.roots_with_system(), [&](const ScanProgress& p) {
                        run.events.push_back(std::to_string(p.progress) + " " + p.message + " " +
                                             std::to_string(p.files_scanned));
                      }};
  auto r = run_file_scan(kind, env);
  detail::set_walk_threads(0);
  EXPECT_TRUE(r.ok());
  if (r.ok()) run.result = std::move(r.value());
  return run;
}

std::string describe(const FileInfo& f) {
  return fmt::format("{} | {} | {} | {} | {}", f.path, f.name, f.size, f.modified,
                     f.last_modified ? std::to_string(*f.last_modified) : "null");
}

// Same categories with the same files in the same order; the first difference is reported.
::testing::AssertionResult same_scan(const ScanResult& want, const ScanResult& got) {
  if (want.categories.size() != got.categories.size())
    return ::testing::AssertionFailure() << want.categories.size() << " categories against " << got.categories.size();
  for (std::size_t c = 0; c < want.categories.size(); ++c) {
    const auto& a = want.categories[c];
    const auto& b = got.categories[c];
    if (a.name != b.name || a.file_count != b.file_count || a.size_bytes != b.size_bytes)
      return ::testing::AssertionFailure() << "category " << c << ": " << a.name << " (" << a.file_count << " files, "
                                           << a.size_bytes << " bytes) against " << b.name << " (" << b.file_count
                                           << ", " << b.size_bytes << ")";
    for (std::size_t i = 0; i < a.files.size(); ++i)
      if (describe(a.files[i]) != describe(b.files[i]))
        return ::testing::AssertionFailure() << a.name << " file " << i << ":\n  one thread: " << describe(a.files[i])
                                             << "\n  parallel:   " << describe(b.files[i]);
  }
  if (want.total_files != got.total_files || want.total_size_bytes != got.total_size_bytes)
    return ::testing::AssertionFailure() << "totals differ";
  return ::testing::AssertionSuccess();
}

struct TreeCase {
  const char* name;
  void (*build)(const TempTree&);
  std::size_t at_least;  // files the full scan must find, so an empty walk cannot pass
};

std::ostream& operator<<(std::ostream& os, const TreeCase& c) { return os << c.name; }

const TreeCase kTrees[] = {
    {"QuickScanHome", quick_home, 450},
    {"FullScanHome", full_home, 45},
    {"GeneratedOddNamesDeepPathsLinks", generated_home, 2000},
};

class ParallelWalk : public ::testing::TestWithParam<TreeCase> {
 protected:
  void SetUp() override { SCAN_CANCELLED = false; }
  void TearDown() override {
    detail::set_walk_threads(0);
    SCAN_CANCELLED = false;
    // fs::remove_all cannot reach below PATH_MAX by path.
    ASSERT_EQ(std::system(("rm -rf '" + t_.str() + "'/*").c_str()), 0);
  }
  TempTree t_;
};

TEST_P(ParallelWalk, SameFilesInTheSameOrderAsOneThread) {
  GetParam().build(t_);
  for (ScanKind kind : {ScanKind::Quick, ScanKind::Full}) {
    const ScanRun one = scan_with(1, kind, t_);
    if (kind == ScanKind::Full) {
      EXPECT_GE(one.result.total_files, GetParam().at_least);
    }
    for (unsigned threads : {2u, 4u, 8u}) {
      SCOPED_TRACE(fmt::format("{} scan, {} threads", kind == ScanKind::Quick ? "quick" : "full", threads));
      const ScanRun many = scan_with(threads, kind, t_);
      EXPECT_TRUE(same_scan(one.result, many.result));
      EXPECT_EQ(one.events, many.events);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, ParallelWalk, ::testing::ValuesIn(kTrees),
                         [](const auto& info) { return std::string(info.param.name); });

// Helper threads name themselves "velmo-walk". A joined thread can stay listed in /proc/self/task
// for a moment after the join returns (the kernel wakes the joiner before it reaps the task), so a
// loaded machine needs a short wait; a thread that really outlived its walk never leaves.
int walk_threads_left() {
  const auto count = [] {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char name[32] = {};
        const std::string comm = std::string("/proc/self/task/") + e->d_name + "/comm";
        const int fd = ::open(comm.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // reaped while listing
        const ssize_t got = ::read(fd, name, sizeof name - 1);
        ::close(fd);
        if (got > 0 && std::string_view(name, static_cast<std::size_t>(got)).starts_with("velmo-walk")) ++n;
      }
      ::closedir(d);
    }
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int n = count();
  while (n != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = count();
  }
  return n;
}

TEST(ParallelWalkStop, StopLeavesAPrefixOfTheOrderAndNoThreadBehind) {
  TempTree t;
  generated_home(t);
  const std::string downloads = (t.root() / "home/Downloads").string();
  detail::set_walk_threads(1);
  SCAN_CANCELLED = false;
  const FileList whole = scan_category_paths(nullptr, {downloads}, "Downloads", 5, 25);
  ASSERT_GT(whole.size(), 600u);
  for (std::uint32_t stop_at : {0u, 200u, 400u}) {
    detail::set_walk_threads(4);
    SCAN_CANCELLED = stop_at == 0;  // 0: asked to stop before the walk begins
    FileList part = scan_category_paths(
        [&](const ScanProgress& p) {
          if (stop_at && p.files_scanned == stop_at) SCAN_CANCELLED = true;
        },
        {downloads}, "Downloads", 5, 25);
    ASSERT_EQ(part.size(), stop_at);
    for (std::size_t i = 0; i < part.size(); ++i) ASSERT_EQ(part[i].path, whole[i].path) << i;
    EXPECT_EQ(walk_threads_left(), 0) << "a walk thread outlived its walk";
  }
  detail::set_walk_threads(0);
  SCAN_CANCELLED = false;
  ASSERT_EQ(std::system(("rm -rf '" + t.str() + "'/*").c_str()), 0);
}

bool no_path_twice(const ScanResult& r) {
  std::set<std::string> seen;
  for (const auto& c : r.categories)
    for (const auto& f : c.files)
      if (!seen.insert(f.path).second) return false;
  return true;
}

TEST(ParallelWalkBadInput, FoldersThatVanishMidWalkAreSkipped) {
  TempTree t;
  generated_home(t);
  detail::set_walk_threads(1);
  const FileList whole = scan_category_paths(nullptr, {(t.root() / "home/Documents").string()}, "Documents", 15, 40);
  std::set<std::string> all;
  for (const auto& f : whole) all.insert(f.path);
  detail::set_walk_threads(4);
  bool removed = false;
  const FileList part = scan_category_paths(
      [&](const ScanProgress& p) {
        if (p.files_scanned != 200 || removed) return;
        // Everything below Documents goes while the walk is in it, some of it already read ahead.
        removed = true;
        ASSERT_EQ(std::system(("rm -rf '" + (t.root() / "home/Documents").string() + "'/*").c_str()), 0);
      },
      {(t.root() / "home/Documents").string()}, "Documents", 15, 40);
  detail::set_walk_threads(0);
  ASSERT_TRUE(removed);
  EXPECT_GE(part.size(), 200u);
  std::set<std::string> seen;
  for (const auto& f : part) {
    EXPECT_TRUE(all.count(f.path)) << f.path;
    EXPECT_TRUE(seen.insert(f.path).second) << "listed twice: " << f.path;
  }
  EXPECT_EQ(walk_threads_left(), 0);
}

TEST(ParallelWalkBadInput, AStopClearedByANewScanLosesNoFile) {
  // The stop flag is shared: a scan that starts clears a stop meant for one already running. The
  // running walk's helpers may have cut directories short meanwhile; none of their files may go.
  TempTree t;
  generated_home(t);
  const std::string downloads = (t.root() / "home/Downloads").string();
  detail::set_walk_threads(1);
  SCAN_CANCELLED = false;
  const FileList whole = scan_category_paths(nullptr, {downloads}, "Downloads", 5, 25);
  detail::set_walk_threads(8);
  const FileList again = scan_category_paths(
      [&](const ScanProgress& p) {
        if (p.files_scanned != 200) return;
        SCAN_CANCELLED = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the helpers see it
        SCAN_CANCELLED = false;                                      // a new scan begins
      },
      {downloads}, "Downloads", 5, 25);
  detail::set_walk_threads(0);
  ASSERT_EQ(again.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(again[i].path, whole[i].path) << i;
  ASSERT_EQ(std::system(("rm -rf '" + t.str() + "'/*").c_str()), 0);
}

TEST(ParallelWalkBadInput, TwoScansAtOnceEachGiveTheWholeResult) {
  TempTree t;
  generated_home(t);
  SCAN_CANCELLED = false;
  const ScanRun alone = scan_with(1, ScanKind::Full, t);
  ASSERT_TRUE(no_path_twice(alone.result));
  detail::set_walk_threads(4);
  ScanEnvironment env{t.roots_with_system(), nullptr};
  auto first = std::async(std::launch::async, [&] { return run_file_scan(ScanKind::Full, env); });
  auto second = std::async(std::launch::async, [&] { return run_file_scan(ScanKind::Full, env); });
  auto a = first.get();
  auto b = second.get();
  detail::set_walk_threads(0);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(same_scan(alone.result, a.value()));
  EXPECT_TRUE(same_scan(alone.result, b.value()));
  ASSERT_EQ(std::system(("rm -rf '" + t.str() + "'/*").c_str()), 0);
}

}  // namespace
}  // namespace velmo::cleanup
