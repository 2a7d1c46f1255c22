#include "monitor/storage.h"

#include "fixture_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmo::storage {
namespace {

using monitor_testing::FixtureTree;
namespace fs = std::filesystem;

TEST(StorageText, DuOutputAndGibibytes) {
  const std::pair<const char*, std::optional<std::uint64_t>> du[] = {
      {"123\t/home/u/Downloads\n", 123},      {"  +5 x", 5},  {"3221225472", 3221225472ull},
      {"garbage\t/home/u\n", std::nullopt},   {"", std::nullopt}, {"\n", std::nullopt},
      {"-1\t/x", std::nullopt},               {"12abc /x", std::nullopt},
      {"18446744073709551616 /x", std::nullopt}};
  for (const auto& [text, want] : du) EXPECT_EQ(parse_du_bytes(text), want) << text;
  const std::pair<std::uint64_t, double> gb[] = {
      {3'221'225'472, 3.0}, {5'368'710, 0.01}, {5'368'709, 0.0}, {0, 0.0}, {1'610'612'736, 1.5}};
  for (const auto& [bytes, want] : gb) EXPECT_EQ(size_gb(bytes), want) << bytes;
}

TEST(GpuText, ClassFieldDecides) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"IntegratedGraphics",
       "00:02.0 \"VGA compatible controller\" \"Intel Corporation\" \"Alder Lake-P GT2 [Iris Xe Graphics]\" -r0c "
       "\"Lenovo\" \"Device 3801\"\n",
       {"Intel Corporation Alder Lake-P GT2 [Iris Xe Graphics]"}},
      {"ThreeDAndDisplayControllers",
       "01:00.0 \"3D controller\" \"NVIDIA Corporation\" \" GA107M [GeForce RTX 3050 Mobile] \" -ra1 \"L\" \"D\"\r\n"
       "02:00.0 \"Display controller\" \"Advanced Micro Devices, Inc. [AMD/ATI]\" \"Rembrandt\" \"L\" \"D\"\n",
       {"NVIDIA Corporation GA107M [GeForce RTX 3050 Mobile]", "Advanced Micro Devices, Inc. [AMD/ATI] Rembrandt"}},
      {"AudioOfADisplayIsNoGpu",
       "00:1f.3 \"Audio device\" \"Intel Corporation\" \"Alder Lake HD Audio Display Controller\" \"L\" \"D\"\n", {}},
      {"SlotLooking3dIsNoGpu", "3d:00.0 \"Network controller\" \"Intel Corporation\" \"Wi-Fi 6 AX201\" \"L\" \"D\"\n",
       {}},
      {"TooFewQuotes", "00:02.0 \"VGA compatible controller\" \"Intel Corporation\" Alder\n", {}},
      {"Empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_lspci(c.text), c.want);
  }
  EXPECT_EQ(dump_compact(gpu_info_json({})), R"({"names":[],"source":"unavailable"})");
  EXPECT_EQ(dump_compact(gpu_info_json({"A B"})), R"({"names":["A B"],"source":"lspci"})");
}

// A home folder and a search path of fake tools only.
class ToolTree : public FixtureTree {
 protected:
  void SetUp() override {
    FixtureTree::SetUp();
    mkdir("bin");
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", path("bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    FixtureTree::TearDown();
  }
  void tool(const std::string& name, const std::string& body) {
    put("bin/" + name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path("bin/" + name), fs::perms::owner_all);
  }
  std::string log() {
    std::ifstream in(path("du.log"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The fake du: logs its locale and arguments, then answers by the folder's last name.
  void fake_du(const std::string& answers) {
    tool("du", "echo \"$LC_ALL|$*\" >> " + path("du.log").string() + "\ncase \"$3\" in\n" + answers + "\nesac");
  }
  std::string home() const { return roots_.home->string(); }
  std::string old_path_;
};

std::vector<std::pair<std::string, double>> named(const std::vector<FolderSize>& v) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& f : v) out.emplace_back(f.name, f.size_gb);
  return out;
}

TEST_F(ToolTree, OnlyExistingFoldersLargestFirst) {
  mkdir("home/Downloads");
  mkdir("home/Documents");
  fake_du(R"(*/Downloads) printf '3221225472\t%s\n' "$3" ;;
  */Documents) printf '0\t%s\n' "$3" ;;)");
  auto got = storage_breakdown(roots_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (FolderSize{"Downloads", home() + "/Downloads", 3.0}));
  EXPECT_EQ(got[1], (FolderSize{"Documents", home() + "/Documents", 0.0}));
  EXPECT_EQ(log(), "C|-sb --apparent-size " + home() + "/Downloads\nC|-sb --apparent-size " + home() + "/Documents\n");
  EXPECT_EQ(dump_compact(storage_json(got)),
            R"([{"name":"Downloads","path":")" + home() + R"(/Downloads","size_gb":3.0},{"name":"Documents","path":")" +
                home() + R"(/Documents","size_gb":0.0}])");
}

TEST_F(ToolTree, FailingToolsLeaveTheirFolderOut) {
  for (const char* f : {"Downloads", "Documents", "Videos", "Music", "Pictures", ".cache", ".config"}) mkdir(std::string("home/") + f);
  mkdir("elsewhere/music");
  fs::remove(path("home/Music"));
  link("home/Music", path("elsewhere/music").string());  // a linked folder: measured at its target
  link("home/.local/share", path("nowhere").string());    // a dangling link, and Trash below it
  fake_du(R"(*/Downloads) printf '1073741824\t%s\n' "$3" ;;
  */Documents) printf '1073741824\t%s\n' "$3" ;;
  */Videos) exec sleep 600 ;;
  */music) printf '2147483648\t%s\n' "$3" ;;
  */Pictures) while :; do echo '123garbage du: cannot read directory'; done ;;
  */.cache) echo "du: cannot read directory '$3/x': Permission denied" >&2; printf '5368710\t%s\n' "$3"; exit 1 ;;
  */.config) kill -9 $$ ;;)");
  // The limit only has to stop the two that never end: the others answer in milliseconds, and
  // have seconds to spare on a loaded machine.
  auto got = storage_breakdown(roots_, std::chrono::seconds(3));
  EXPECT_EQ(named(got), (std::vector<std::pair<std::string, double>>{
                            {"Music", 2.0}, {"Downloads", 1.0}, {"Documents", 1.0}, {"Cache", 0.01}}));
  EXPECT_EQ(got[0].path, home() + "/Music");
  EXPECT_NE(log().find("--apparent-size " + path("elsewhere/music").string() + "\n"), std::string::npos) << log();
}

TEST_F(ToolTree, WithoutDuOrHomeNothingIsListed) {
  mkdir("home/Downloads");
  EXPECT_TRUE(storage_breakdown(roots_).empty());  // no du on the search path
  fake_du(R"(*) printf '1\t%s\n' "$3" ;;)");
  Roots no_home = roots_;
  no_home.home.reset();
  EXPECT_TRUE(storage_breakdown(no_home).empty());
  EXPECT_EQ(storage_breakdown(roots_).size(), 1u);
}

TEST_F(ToolTree, GpuListFromLspci) {
  EXPECT_EQ(dump_compact(gpu_info()), R"({"names":[],"source":"unavailable"})");  // no lspci
  tool("lspci", R"([ "$1" = "-mm" ] || exit 2
printf '00:02.0 "VGA compatible controller" "Intel Corporation" "UHD Graphics 620" "L" "D"\n')");
  EXPECT_EQ(dump_compact(gpu_info()), R"({"names":["Intel Corporation UHD Graphics 620"],"source":"lspci"})");
  tool("lspci", R"(printf '00:02.0 "VGA compatible controller" "Intel Corporation" "UHD 620" "L" "D"\n'; exit 1)");
  EXPECT_EQ(dump_compact(gpu_info()), R"({"names":[],"source":"unavailable"})");
  tool("lspci", "head -c 3000 /dev/urandom");
  EXPECT_EQ(gpu_info()["source"], "unavailable");
}

}  // namespace
}  // namespace velmo::storage
