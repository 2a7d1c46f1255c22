// Moving to the trash (real GIO inside a fixture home), deleting for good, and removing Windows
// recycle-bin entries: what goes, what stays, and the failure texts.

#include "cleanup/folder_walk.h"
#include "cleanup/trash.h"
#include "fixture.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo::cleanup {
namespace {

using testing::ChildRun;
using testing::run_in_child;
using testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// symlink_status looks at the entry itself, so a link whose target is gone still counts as
// present. fs::exists would follow the link and report false, which would pass for a deletion.
bool exists_no_follow(const fs::path& p) { return fs::symlink_status(p).type() != fs::file_type::not_found; }

// Counts files and folders directly inside dir, without descending. A folder that does not exist
// counts as 0, so a trash that was never created can be checked like an empty one, where
// directory_iterator would throw.
std::size_t entries_in(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// GLib reads HOME and the XDG folders once per process: if anything had read them before the fork,
// the child would trash into the real home. Refuse to go on unless GLib sees the fixture.
void require_fixture_dirs(const fs::path& home, const fs::path& data) {
  // Both sides are compared as path text, so the fixture must spell its folders just as the
  // environment gave them to GLib. The throw comes before the caller's first move.
  if (fs::path(g_get_home_dir()) != home || fs::path(g_get_user_data_dir()) != data)
    throw std::runtime_error(std::string("GLib uses ") + g_get_home_dir() + " and " + g_get_user_data_dir());
}

// Runs in a child whose HOME (and XDG_DATA_HOME when given) point into the fixture, as GIO reads
// them once per process. Moves a file to the trash, lists the trash, then "cleans" the listed item.
Json trash_round_trip(const TempTree& t, const std::optional<fs::path>& xdg_data) {
  // Every observation goes into one JSON object instead of being asserted here, because the parent
  // process cannot see the child's memory and makes the assertions itself.
  Json j;
  const fs::path home = t.root() / "home";
  const fs::path file = t.file("home/Downloads/report.pdf", 1234);
  Roots roots = t.roots();
  // The roots must name the same data folder as XDG_DATA_HOME: GIO picks its trash from the
  // environment, while the listing and cleaning calls are given roots. If the two differed, the
  // file would land in one trash and be looked for in another.
  if (xdg_data) roots.data_dir = *xdg_data;
  // This must stay ahead of the move below, which is the first step that could touch a trash
  // outside the fixture.
  require_fixture_dirs(home, roots.data_dir);
  override_roots(roots);
  const fs::path trash = roots.data_dir / "Trash";

  j["move"] = move_to_recycle_bin({file.string()}, roots);
  j["source_left"] = exists_no_follow(file);
  // A trashed item consists of two parts, its content under files and a .trashinfo record under
  // info. They are counted separately so that an orphan on either side shows up.
  j["files_after_move"] = entries_in(trash / "files");
  j["info_after_move"] = entries_in(trash / "info");
  Json listed = Json::array();
  for (const auto& f : enumerate_recycle_bin_items(roots)) listed.push_back({{"path", f.path}, {"size", f.size}});
  j["listed"] = listed;
  std::vector<FileInfo> events_files;
  std::vector<std::string> messages;
  // The scan is run as well as the plain enumeration, so that both ways of reading the trash are
  // checked against the same single item. The callback keeps just the message texts.
  auto scanned = scan_recycle_bin([&](const ScanProgress& p) { messages.push_back(p.message); }, "Junk (Recycle Bin)", 0,
                                  5, roots);
  j["scan_messages"] = messages;
  j["scanned"] = scanned.size();
  // With nothing listed there is no path to clean, so the three keys below stay absent. The parent
  // stops at its assertion on the size of "listed" before it would read them.
  if (!listed.empty()) {
    // Cleaning the listed item again must free it, not shuffle it inside the trash.
    j["clean"] = move_to_recycle_bin({listed[0]["path"].get<std::string>()}, roots);
    j["files_after_clean"] = entries_in(trash / "files");
    j["info_after_clean"] = entries_in(trash / "info");
  }
  return j;
}

// The parameter says whether XDG_DATA_HOME is set. False makes GLib fall back to .local/share
// under HOME, true sends the trash to a separate folder.
class GioTrash : public ::testing::TestWithParam<bool> {};

TEST_P(GioTrash, TrashedFileIsListedAndCleaningRemovesItAndItsInfo) {
  const bool with_xdg = GetParam();
  TempTree t;
  t.dir("home");
  const fs::path xdg = t.root() / "xdg-data";
  // In the default case an XDG_DATA_HOME inherited from the test run must not reach the child, or
  // require_fixture_dirs would throw. GIO_USE_VFS=local keeps GIO on its built-in local file
  // handling instead of a desktop service.
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", (t.root() / "home").string()},
      {"XDG_DATA_HOME", with_xdg ? std::optional<std::string>(xdg.string()) : std::nullopt},
      {"GIO_USE_VFS", "local"},
  };
  // The string returned by the lambda comes back as run.output. GLib has to see its environment
  // for the first time inside this child, so no GLib folder lookup belongs in the parent before
  // this call.
  ChildRun run = run_in_child(env, [&] {
    return dump_compact(trash_round_trip(t, with_xdg ? std::optional<fs::path>(xdg) : std::nullopt));
  });
  // Fatal on purpose: after a failed child the output need not be JSON, and parsing it would hide
  // the child's own message.
  ASSERT_EQ(run.status, 0) << run.output;
  Json j = Json::parse(run.output);
  const fs::path trash = (with_xdg ? xdg : t.root() / "home/.local/share") / "Trash";
  // move_to_recycle_bin returns one line for each path that failed, so an empty array means
  // success. The same holds for "clean" below.
  EXPECT_EQ(j["move"], Json::array()) << j.dump();
  EXPECT_FALSE(j["source_left"].get<bool>());
  EXPECT_EQ(j["files_after_move"], 1);
  EXPECT_EQ(j["info_after_move"], 1);
  ASSERT_EQ(j["listed"].size(), 1u) << j.dump();
  // The fixture's trash starts out empty, so no name clash makes GIO rename the item.
  EXPECT_EQ(j["listed"][0]["path"], (trash / "files/report.pdf").string());
  EXPECT_EQ(j["listed"][0]["size"], 1234);
  EXPECT_EQ(j["scanned"], 1);
  EXPECT_EQ(j["scan_messages"], Json({"Scanning Junk (Recycle Bin)...", "Scanned Junk (Recycle Bin)."}));
  EXPECT_EQ(j["clean"], Json::array());
  EXPECT_EQ(j["files_after_clean"], 0);
  EXPECT_EQ(j["info_after_clean"], 0);
  // Nothing was trashed into the other location.
  const fs::path other = (with_xdg ? t.root() / "home/.local/share" : xdg) / "Trash";
  // This location may not exist at all, which entries_in reports as 0.
  EXPECT_EQ(entries_in(other / "files"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Trash, GioTrash, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithXdgDataHome" : "DefaultDataDir"; });

// Five paths go in and four lines come out: the good path sits in the middle of the list and must
// still be trashed.
TEST(GioTrashFailures, EachPathHasItsOwnLine) {
  TempTree t;
  t.dir("home");
  ChildRun run = run_in_child({{"HOME", (t.root() / "home").string()}, {"XDG_DATA_HOME", std::nullopt}, {"GIO_USE_VFS", "local"}},
                              [&] {
                                require_fixture_dirs(t.root() / "home", t.root() / "home/.local/share");
                                const fs::path ok = t.file("home/Desktop/a.txt");
                                // The same file is reachable as home/real/b.txt and as
                                // home/linked/b.txt. The call gets the second spelling, and
                                // "target_left" then shows that the refusal left the real file
                                // alone.
                                const fs::path real = t.file("home/real/b.txt");
                                t.link("home/linked", real.parent_path());
                                Roots roots = t.roots();
                                auto failures = move_to_recycle_bin(
                                    {"relative/a.txt", (t.root() / "home/missing.txt").string(), ok.string(),
                                     (t.root() / "home/linked/b.txt").string(),
                                     (t.root() / "home/Desktop/bad\xEF\xBF\xBD.txt").string()},
                                    roots);
                                Json j;
                                j["failures"] = failures;
                                j["ok_left"] = exists_no_follow(ok);
                                j["target_left"] = exists_no_follow(real);
                                return dump_compact(j);
                              });
  ASSERT_EQ(run.status, 0) << run.output;
  Json j = Json::parse(run.output);
  const std::string home = (t.root() / "home").string();
  // Failures keep the order of the input, and a success adds no line. The link path is therefore
  // fourth in the input but has index 2 here.
  ASSERT_EQ(j["failures"].size(), 4u) << j.dump();
  EXPECT_EQ(j["failures"][0], "relative/a.txt: path is not absolute");
  // rfind with position 0 tests for a prefix. Just the path and the colon are fixed, which leaves
  // the reason's wording open.
  EXPECT_EQ(j["failures"][1].get<std::string>().rfind(home + "/missing.txt: ", 0), 0u);
  EXPECT_EQ(j["failures"][2], home + "/linked/b.txt: path passes through a symbolic link");
  // The bytes EF BF BD are themselves valid UTF-8 for U+FFFD. A folder scan puts that character in
  // place of bytes it cannot decode, so a path holding it may not be the file's real name and is
  // refused.
  EXPECT_EQ(j["failures"][3], home + "/Desktop/bad\xEF\xBF\xBD.txt: path is not valid UTF-8");
  EXPECT_FALSE(j["ok_left"].get<bool>());
  EXPECT_TRUE(j["target_left"].get<bool>());
}

// delete_permanently over one fixture: every kind of path in one call, so one bad path is seen
// not to stop the others.
TEST(DeletePermanently, TableOfPathsInOneCall) {
  // Ten paths give seven failures and three removals: the link, the first "twice" and the absolute
  // spelling of plain.txt. That last one comes late in the list, after its relative spelling was
  // refused, so it also shows that earlier failures do not end the run.
  TempTree t;
  Roots roots = t.roots();
  const std::string home = roots.home->string();
  const fs::path plain = t.file("home/Downloads/plain.txt");
  const fs::path folder = t.dir("home/Downloads/folder");
  t.file("home/Downloads/folder/inside.txt");
  const fs::path target = t.file("home/Documents/target.txt");
  const fs::path link = t.link("home/Downloads/link.txt", target);
  const fs::path real_dir = t.dir("elsewhere");
  t.file("elsewhere/deep.txt");
  t.link("home/Downloads/dirlink", real_dir);
  const fs::path twice = t.file("home/Downloads/twice.txt");
  const fs::path blank = t.file("home/Downloads/blank.txt");

  std::vector<std::string> paths = {
      "Downloads/plain.txt",                    // relative
      home + "/Downloads/missing.txt",          // missing
      folder.string(),                          // a folder
      link.string(),                            // a link: it goes, its target stays
      home + "/Downloads/dirlink/deep.txt",     // through a symlinked folder
      twice.string(),
      twice.string(),                           // the same path twice
      blank.string() + " ",                     // trailing blank kept in the text
      plain.string(),
      std::string(home + "/Downloads/\xFF.txt"),  // not UTF-8
  };
  auto failures = delete_permanently(paths, roots);
  // ElementsAre checks order as well as content. The second "twice" fails because the first has
  // already removed the file, which shows that duplicates are handled one by one and not merged.
  EXPECT_THAT(failures, ElementsAre("Downloads/plain.txt: path is not absolute",
                                    home + "/Downloads/missing.txt: No such file or directory",
                                    folder.string() + ": Is a directory",
                                    home + "/Downloads/dirlink/deep.txt: path passes through a symbolic link",
                                    twice.string() + ": No such file or directory",
                                    blank.string() + " : No such file or directory",
                                    home + "/Downloads/\xFF.txt: path is not valid UTF-8"));
  EXPECT_FALSE(exists_no_follow(plain));
  EXPECT_TRUE(fs::exists(folder / "inside.txt"));
  // Read this with the next check: the link itself must be gone and its target still there.
  // fs::exists alone would also report false for a link left behind after its target was deleted.
  EXPECT_FALSE(exists_no_follow(link));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::exists(real_dir / "deep.txt"));
  EXPECT_FALSE(exists_no_follow(twice));
  // Had the trailing blank been trimmed, this file would have been deleted in place of the one
  // named.
  EXPECT_TRUE(fs::exists(blank));
  EXPECT_THAT(delete_permanently({}, roots), IsEmpty());
}

TEST(DeletePermanently, AWalkedFolderThatIsALinkStillWorks) {
  // The scan follows ~/Downloads when it is a link, so deleting what it found must follow it too.
  TempTree t;
  const fs::path f = t.file("data/dl/movie.mkv");
  t.link("home/Downloads", t.root() / "data/dl");
  Roots roots = t.roots();
  // Here the link is Downloads itself and the path is accepted. In the table above, dirlink lies
  // below Downloads and is refused, so the position of the link decides.
  auto failures = delete_permanently({roots.home->string() + "/Downloads/movie.mkv"}, roots);
  EXPECT_THAT(failures, IsEmpty());
  EXPECT_FALSE(fs::exists(f));
}

TEST(DeletePermanently, TrashItemGoesWithItsInfo) {
  TempTree t;
  Roots roots = t.roots();
  const fs::path files = roots.data_dir / "Trash/files";
  const fs::path item = t.file("home/.local/share/Trash/files/report.pdf");
  const fs::path info = t.file("home/.local/share/Trash/info/report.pdf.trashinfo");
  // This file lies one level down in a trashed folder. The trash describes top-level items, so the
  // only record involved is dir.trashinfo, and it belongs to the folder.
  const fs::path nested = t.file("home/.local/share/Trash/files/dir/inner.txt");
  const fs::path dir_info = t.file("home/.local/share/Trash/info/dir.trashinfo");
  // A direct item and a nested file go through the same call: report.pdf takes
  // report.pdf.trashinfo with it, while inner.txt must leave dir.trashinfo in place.
  auto failures = delete_permanently({item.string(), nested.string()}, roots);
  EXPECT_THAT(failures, IsEmpty());
  EXPECT_FALSE(fs::exists(item));
  EXPECT_FALSE(fs::exists(info));
  EXPECT_FALSE(fs::exists(nested));
  // The trashed folder still exists, so its description stays.
  EXPECT_TRUE(fs::exists(files / "dir"));
  EXPECT_TRUE(fs::exists(dir_info));
}

TEST(MoveToRecycleBin, TrashedFolderIsRemovedForGoodWithItsInfo) {
  // Inside the trash nothing reaches GIO, so this runs in the test process.
  TempTree t;
  Roots roots = t.roots();
  const fs::path dir = t.dir("home/.local/share/Trash/files/old-project");
  t.file("home/.local/share/Trash/files/old-project/src/main.c");
  const fs::path outside = t.file("home/keep/me.txt");
  // The link leads from inside the trashed folder to a folder outside the trash. Recursive removal
  // has to unlink it and not descend, or keep/me.txt would be lost.
  t.link("home/.local/share/Trash/files/old-project/src/link", outside.parent_path());
  const fs::path info = t.file("home/.local/share/Trash/info/old-project.trashinfo");
  // delete_permanently answers "Is a directory" for an ordinary folder, whereas this call removes
  // a whole tree when it is an item of the trash.
  auto failures = move_to_recycle_bin({dir.string()}, roots);
  EXPECT_THAT(failures, IsEmpty());
  EXPECT_FALSE(exists_no_follow(dir));
  EXPECT_FALSE(fs::exists(info));
  EXPECT_TRUE(fs::exists(outside));
}

TEST(MoveToRecycleBin, DotNamesInsideTheTrashRemoveNothing) {
  // "." and ".." name the trash's own folders (or a trashed folder), not an item inside it: each
  // such path fails on its own and every trashed item and its info stay.
  TempTree t;
  Roots roots = t.roots();
  const std::string files = (roots.data_dir / "Trash/files").string();
  const fs::path item = t.file("home/.local/share/Trash/files/keep.txt");
  const fs::path info = t.file("home/.local/share/Trash/info/keep.txt.trashinfo");
  const fs::path inner = t.file("home/.local/share/Trash/files/sub/inner.txt");
  const fs::path sub_info = t.file("home/.local/share/Trash/info/sub.trashinfo");
  // Resolved, these name files, Trash, files, the trashed folder sub, and files again with a
  // trailing slash. Acting on one of them would take away a whole folder, not a single item.
  const std::vector<std::string> paths = {files + "/.", files + "/..", files + "/sub/..", files + "/sub/.",
                                          files + "/sub/../"};
  auto moved = move_to_recycle_bin(paths, roots);
  // Just the number of failures is compared, one for each path. The paths are then reused for
  // delete_permanently, so the final loop covers the effect of both calls.
  EXPECT_EQ(moved.size(), paths.size()) << ::testing::PrintToString(moved);
  auto deleted = delete_permanently(paths, roots);
  EXPECT_EQ(deleted.size(), paths.size()) << ::testing::PrintToString(deleted);
  for (const auto& p : {item, info, inner, sub_info}) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST(Deletion, APathHoldingANulByteActsOnNothing) {
  // The system sees a path only up to its first NUL byte: "important\0.txt" would name "important".
  TempTree t;
  Roots roots = t.roots();
  const fs::path important = t.file("home/Downloads/important");
  const fs::path trashed = t.file("home/.local/share/Trash/files/keep");
  const fs::path info = t.file("home/.local/share/Trash/info/keep.trashinfo");
  const fs::path entry = t.file("$RECYCLE.BIN/$RX1");
  // Built from a count and a character because a literal "\0.txt" added to a string would end at
  // its first byte and append nothing.
  const std::string nul(1, '\0');
  EXPECT_EQ(delete_permanently({important.string() + nul + ".txt"}, roots).size(), 1u);
  EXPECT_EQ(move_to_recycle_bin({trashed.string() + nul + ".txt"}, roots).size(), 1u);
  // Cut off at the NUL byte, this path would name $RX1, which has the form of a removable entry.
  // The refusal must come before the system sees the path.
  EXPECT_FALSE(empty_recycle_bin_item(entry.string() + nul + "x", roots).ok());
  for (const auto& p : {important, trashed, info, entry}) EXPECT_TRUE(fs::exists(p)) << p;
}

// One row of the table below. An absent error means the call must succeed; empty gone or kept
// lists simply check nothing.
struct BinCase {
  const char* name;
  std::function<std::string(const TempTree&)> setup;  // returns the path to pass
  std::optional<std::string> error;                    // "{root}" stands for the fixture root
  std::vector<std::string> gone;                       // relative to the root
  std::vector<std::string> kept;
};

// GoogleTest prints the parameter through this operator when a case fails, so the report shows the
// case name and not raw bytes.
std::ostream& operator<<(std::ostream& os, const BinCase& c) { return os << c.name; }

// The rows first cover refusals, then removals with and without a companion, a missing entry and a
// link. The bin folder's name is accepted in several letter cases, but the entry's $R is not: $rX1
// is refused.
const BinCase kBinCases[] = {
    {"RootIsInvalid", [](const TempTree&) { return std::string("/"); }, "Invalid recycle bin path", {}, {}},
    {"DotDotIsInvalid", [](const TempTree& t) { return t.str() + "/$RECYCLE.BIN/.."; }, "Invalid recycle bin path", {}, {}},
    {"RelativeIsRefused", [](const TempTree&) { return std::string("$RECYCLE.BIN/$RX"); },
     "$RECYCLE.BIN/$RX: path is not absolute", {}, {}},
    {"TrashItemIsNotAnEntry",
     [](const TempTree& t) { return t.file("home/.local/share/Trash/files/report.pdf").string(); },
     "Not a $R Recycle Bin entry: {root}/home/.local/share/Trash/files/report.pdf", {},
     {"home/.local/share/Trash/files/report.pdf"}},
    {"LowerCaseIsNotAnEntry", [](const TempTree& t) { return t.file("$RECYCLE.BIN/$rX1").string(); },
     "Not a $R Recycle Bin entry: {root}/$RECYCLE.BIN/$rX1", {}, {"$RECYCLE.BIN/$rX1"}},
    {"OutsideARecycleBin", [](const TempTree& t) { return t.file("other/$RX1").string(); },
     "Not a $R Recycle Bin entry: {root}/other/$RX1", {}, {"other/$RX1"}},
    {"DotDotLeavesTheBin",
     [](const TempTree& t) {
       // Both folders exist, so the path really resolves to other/$RX1. Finding $RECYCLE.BIN
       // somewhere in the text is therefore not enough to accept it.
       t.dir("$RECYCLE.BIN");
       t.file("other/$RX1");
       return t.str() + "/$RECYCLE.BIN/../other/$RX1";
     },
     "Not a $R Recycle Bin entry: {root}/$RECYCLE.BIN/../other/$RX1", {}, {"other/$RX1"}},
    {"FolderEntryWithCompanion",
     [](const TempTree& t) {
       t.file("$RECYCLE.BIN/S-1-5-21/$RX1/a.txt");
       t.file("$RECYCLE.BIN/S-1-5-21/$RX1/sub/b.txt");
       t.file("$RECYCLE.BIN/S-1-5-21/$IX1");
       t.file("$RECYCLE.BIN/S-1-5-21/$RX2");
       return t.str() + "/$RECYCLE.BIN/S-1-5-21/$RX1";
     },
     std::nullopt, {"$RECYCLE.BIN/S-1-5-21/$RX1", "$RECYCLE.BIN/S-1-5-21/$IX1"}, {"$RECYCLE.BIN/S-1-5-21/$RX2"}},
    {"FileEntryWithoutCompanion", [](const TempTree& t) { return t.file("$Recycle.Bin/$RAB12.txt").string(); },
     std::nullopt, {"$Recycle.Bin/$RAB12.txt"}, {}},
    {"FileEntryWithCompanion",
     [](const TempTree& t) {
       // The companion's name keeps everything after the second character, extension included:
       // $RAB12.txt pairs with $IAB12.txt.
       t.file("$recycle.bin/$IAB12.txt");
       return t.file("$recycle.bin/$RAB12.txt").string();
     },
     std::nullopt, {"$recycle.bin/$RAB12.txt", "$recycle.bin/$IAB12.txt"}, {}},
    {"TwoCharacterName",
     [](const TempTree& t) {
       // The shortest accepted name: nothing follows $R, and swapping the letter still gives a
       // usable companion, $I.
       t.file("$RECYCLE.BIN/$I");
       return t.file("$RECYCLE.BIN/$R").string();
     },
     std::nullopt, {"$RECYCLE.BIN/$R", "$RECYCLE.BIN/$I"}, {}},
    {"MissingEntry", [](const TempTree& t) { return t.dir("$RECYCLE.BIN").string() + "/$RGONE"; },
     "Stat failed: No such file or directory", {}, {}},
    {"LinkToAFolderGoesAsTheLink",
     [](const TempTree& t) {
       // The entry is a link to a folder with content. Following it would empty precious, so the
       // link alone may go.
       t.file("precious/data.txt");
       return t.link("$RECYCLE.BIN/$RLINK", t.root() / "precious").string();
     },
     std::nullopt, {"$RECYCLE.BIN/$RLINK"}, {"precious/data.txt"}},
};

class EmptyRecycleBinItem : public ::testing::TestWithParam<BinCase> {};

TEST_P(EmptyRecycleBinItem, RemovesOnlyEntriesOfARecycleBin) {
  const BinCase& c = GetParam();
  TempTree t;
  // The setup has to run before the call, since it both builds the tree and returns the path to
  // pass.
  const std::string path = c.setup(t);
  auto r = empty_recycle_bin_item(path, t.roots());
  if (c.error) {
    std::string expected = *c.error;
    // The root is known once the fixture exists, so the table holds a placeholder; 6 is the length
    // of "{root}". One replacement is enough because no row uses it twice.
    if (auto at = expected.find("{root}"); at != std::string::npos) expected.replace(at, 6, t.str());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), expected);
  } else {
    EXPECT_TRUE(r.ok()) << r.error();
  }
  // Not following links matters for $RLINK, where the entry itself must be gone whatever happened
  // to its target.
  for (const auto& g : c.gone) EXPECT_FALSE(exists_no_follow(t.root() / g)) << g;
  for (const auto& k : c.kept) EXPECT_TRUE(exists_no_follow(t.root() / k)) << k;
}

// The case name becomes part of the test name, so each must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Bin, EmptyRecycleBinItem, ::testing::ValuesIn(kBinCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo::cleanup
