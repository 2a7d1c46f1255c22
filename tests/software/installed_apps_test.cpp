// Installed applications: the parsers of each package tool, the fixture package database behind a
// fake dpkg-query, the AppImage folders, and the package look-ups kept until the database changes.
#include "cleanup/installed_apps.h"
#include "platform/local_date.h"
#include "software_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

namespace velmo::cleanup {
namespace {

using testing_support::SoftwareTest;
namespace fs = std::filesystem;

// --- Debian listing -----------------------------------------------------------------------------

TEST(DpkgListing, InstalledOnlyWithFieldsAsTheyStand) {
  const auto rows = detail::parse_dpkg_listing(
      "firefox\t1.0\t204800\tMozilla Team <m@x>\t\tweb\tii \tamd64\tfirefox\n"
      "gone\t2.0\t10\tX\tno\tutils\trc \tamd64\tgone\n"
      "half\t2.0\t10\tX\tno\tutils\tiH \tamd64\thalf\n"
      "short\t1\t2\t3\t4\n"
      "eight\t1\t2\t3\tno\tutils\tii \tamd64\n"
      "libfoo\t3\t+12\t Y \tno\tlibs\tii \ti386\tlibfoo:i386\textra\n"
      "\xff" "bad\t1\t-1\tZ\tno\tutils\tii \tall\tbad\n");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].app.name, "firefox");
  EXPECT_EQ(rows[0].app.publisher, "Mozilla Team <m@x>");
  EXPECT_EQ(rows[0].app.size_kb, 204800u);
  EXPECT_EQ(rows[0].app.install_location, "/var/lib/dpkg/info/firefox");
  EXPECT_EQ(rows[0].app.uninstall_string, "apt remove firefox");
  EXPECT_EQ(rows[0].app.app_kind, "user_app");
  EXPECT_EQ(rows[1].app.publisher, " Y ");
  EXPECT_EQ(rows[1].app.size_kb, 12u);
  EXPECT_EQ(rows[1].app.app_kind, "runtime");
  EXPECT_EQ(rows[1].arch, "i386");
  EXPECT_EQ(rows[1].binary_name, "libfoo:i386");
  EXPECT_EQ(rows[2].app.name, "\xEF\xBF\xBD" "bad");
  EXPECT_EQ(rows[2].app.size_kb, 0u);
}

TEST(DpkgListing, InstalledSizeField) {
  struct Case {
    const char* field;
    std::optional<std::uint64_t> kb;
  } cases[] = {{"123", 123}, {"+45", 45}, {" 5", std::nullopt}, {"-5", std::nullopt}, {"", std::nullopt},
               {"++1", std::nullopt}, {"18446744073709551615", 18446744073709551615ull},
               {"18446744073709551616", std::nullopt}, {"12kB", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(detail::parse_installed_size(c.field), c.kb) << c.field;
}

TEST(DpkgListing, Kind) {
  struct Case {
    const char* essential;
    const char* section;
    const char* kind;
  } cases[] = {{"YES", "web", "system_app"},      {" yes ", "libs", "system_app"}, {"no", "libs", "runtime"},
               {"", "oldlibs", "runtime"},        {"", "libdevel", "runtime"},     {"", "kernel", "runtime"},
               {"", "debug", "runtime"},          {"", "universe/libs", "user_app"}, {"", "kernel-modules", "user_app"},
               {"", "universe/libdevel", "runtime"}, {"", "LIBS", "runtime"},     {"y", "utils", "user_app"}};
  for (const auto& c : cases) EXPECT_EQ(detail::dpkg_kind(c.essential, c.section), c.kind) << c.essential << "/" << c.section;
}

// --- Snap and flatpak ---------------------------------------------------------------------------

TEST(SnapList, HeaderSkippedMarksStrippedRuntimesKnown) {
  const auto apps = detail::parse_snap_list(
      "Name  Version Rev Tracking Publisher Notes\n"
      "core22 20240111 1122 latest/stable canonical\u2713 base\n"
      "Core22 1 2 latest/stable someone** -\n"
      "code  1.85 150 latest/stable vscode\u2713\u2713 classic\n"
      "short 1 2 3\n"
      "core26 1 2 latest/stable x -\n");
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps[0].name, "core22");
  EXPECT_EQ(apps[0].app_kind, "runtime");
  EXPECT_EQ(apps[0].publisher, "canonical");
  EXPECT_EQ(apps[1].app_kind, "user_app");
  EXPECT_EQ(apps[1].publisher, "someone");
  EXPECT_EQ(apps[2].publisher, "vscode");
  EXPECT_EQ(apps[2].install_location, "/snap/code/current");
  EXPECT_EQ(apps[2].uninstall_string, "snap remove code");
  EXPECT_EQ(apps[2].size_kb, 0u);
  EXPECT_EQ(apps[3].app_kind, "user_app");
}

TEST(FlatpakList, SizeTexts) {
  struct Case {
    const char* text;
    std::uint64_t kb;
  } cases[] = {{"1.2 GB", 1258291}, {"345.6 MB", 353894}, {"12.3 kB", 12}, {"1,5 MB", 1536}, {"1.234,5 MB", 1264128},
               {"500 B", 0},        {"2000 B", 2},        {"12", 0},       {"GB", 0},         {"", 0},
               {"3 Mb", 0},         {"4 KB", 4},          {"-3 MB", 0},    {"inf GB", 18446744073709551615ull},
               {"nan MB", 0},       {"1e3 kb", 1000},     {" 7 mb ", 7168}, {"5 bytes", 0}};
  for (const auto& c : cases) EXPECT_EQ(detail::flatpak_size_kb(c.text), c.kb) << '"' << c.text << '"';
}

TEST(FlatpakList, FieldsKindsAndShortLines) {
  const auto apps = detail::parse_flatpak_list(
      "GNOME Calculator\torg.gnome.Calculator\t45.0\t12.3 MB\tflathub\n"
      "Platform\torg.gnome.Platform\t45\t1.0 GB\tflathub\n"
      "four\tfields\tonly\there\n"
      " Spaced \torg.freedesktop.Sdk.Extension.x\t1\t1 kB\tfh\textra\n");
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0].install_location, "flatpak: org.gnome.Calculator");
  EXPECT_EQ(apps[0].uninstall_string, "flatpak uninstall org.gnome.Calculator");
  EXPECT_EQ(apps[0].size_kb, 12595u);
  EXPECT_EQ(apps[0].install_date, "");
  EXPECT_EQ(apps[1].app_kind, "runtime");
  EXPECT_EQ(apps[2].name, " Spaced ");
  EXPECT_EQ(apps[2].app_kind, "runtime");
}

TEST(AppImageName, SuffixRemoval) {
  struct Case {
    const char* file;
    const char* name;
  } cases[] = {{"Foo.AppImage", "Foo"}, {"foo.appimage", "foo"}, {"Foo.APPIMAGE", "Foo.APPIMAGE"},
               {"Foo.AppImage.appimage", "Foo.AppImage"}, {".AppImage", ""}, {"a.appimage.AppImage", "a"}};
  for (const auto& c : cases) EXPECT_EQ(detail::appimage_name(c.file), c.name) << c.file;
}

TEST(DpkgSearch, FirstPackageArchitectureDroppedDiversionsSkipped) {
  const auto m = detail::parse_dpkg_search(
      "coreutils: /usr/bin/sort\n"
      "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6\n"
      "diversion by dash from: /bin/sh\n"
      "Pkg-A, pkg-b: /usr/share/shared\n"
      "garbage line\n");
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"/usr/bin/sort", "coreutils"},
                                                   {"/lib/x86_64-linux-gnu/libc.so.6", "libc6"},
                                                   {"/usr/share/shared", "pkg-a"}}));
}

// --- Sources over a fixture machine -------------------------------------------------------------

class Machine : public SoftwareTest {
 protected:
  void SetUp() override {
    SoftwareTest::SetUp();
    detail::reset_dpkg_index();
    env.system_root = root_ / "sys";
    env.var = root_ / "sys/var";
    env.home = root_ / "home";
    env.proc = root_ / "proc";
    fs::create_directories(env.proc);
    // The package database: one package installed, one half-removed, one of another architecture.
    put("sys/var/lib/dpkg/status", "Package: hello\nStatus: install ok installed\n");
    date_file("sys/var/lib/dpkg/info/hello.list", 1700000000);
    date_file("sys/var/lib/dpkg/info/libold:i386.list", 1600000000);
    fs::create_directories(root_ / "sys/var/lib/dpkg/updates");
    logging_tool("dpkg-query",
                 "if [ \"$1\" = -W ]; then\n"
                 "  printf 'hello\\t2.10\\t100\\tDebian <d@x>\\tno\\tdevel\\tii \\tamd64\\thello\\n'\n"
                 "  printf 'halfgone\\t1\\t50\\tX\\tno\\tutils\\tiH \\tamd64\\thalfgone\\n'\n"
                 "  printf 'libold\\t0.9\\t300\\tY\\tno\\tlibs\\tii \\ti386\\tlibold\\n'\n"
                 "  exit 0\n"
                 "fi\n"
                 "shift\n"
                 "status=0\n"
                 "for p in \"$@\"; do case \"$p\" in /usr/bin/hello|/bin/coreutils) echo \"hello: $p\" ;; *) status=1 ;; esac; done\n"
                 "exit $status\n");
  }
  void date_file(const std::string& rel, std::time_t t) {
    const fs::path p = put(rel, "/x\n");
    struct utimbuf times {t, t};
    ::utime(p.c_str(), &times);
  }
  void process(int pid, const std::string& comm) { put("proc/" + std::to_string(pid) + "/comm", comm); }
  std::size_t searches() {
    std::size_t n = 0;
    for (const auto& c : calls("dpkg-query")) n += c.starts_with("--search|");
    return n;
  }
  std::size_t listings() {
    std::size_t n = 0;
    for (const auto& c : calls("dpkg-query")) n += c.starts_with("-W|");
    return n;
  }
  SoftwareEnv env;
};

TEST_F(Machine, CensusCountsNamesLowerCasedAndSkipsOddEntries) {
  process(10, "Hello\n");
  process(11, "hello");
  process(12, "  HELLO  \n");
  process(13, "bad\xff\n");
  put("proc/self/comm", "hello\n");
  put("proc/12a/comm", "hello\n");
  fs::create_directories(env.proc / "14");
  const auto census = enumerate_linux_proc_names(env.proc);
  EXPECT_EQ(census, (ProcessCensus{{"hello", 3}}));
}

TEST_F(Machine, DebianPackagesInstalledOnlyWithDatesAndCounts) {
  process(1, "hello");
  process(2, "HELLO");
  const auto apps = discover_dpkg_apps(enumerate_linux_proc_names(env.proc), env);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].name, "hello");
  EXPECT_EQ(apps[0].running_pid_count, 2u);
  EXPECT_EQ(apps[0].install_date, local_date_text(1700000000));
  EXPECT_EQ(apps[1].name, "libold");
  EXPECT_EQ(apps[1].install_date, local_date_text(1600000000)) << "found through libold:i386.list";
  EXPECT_EQ(read("dpkg-query.log"),
            "-W|-f=${Package}\t${Version}\t${Installed-Size}\t${Maintainer}\t${Essential}\t"
            "${Section}\t${db:Status-Abbrev}\t${Architecture}\t${binary:Package}\n|\n");
}

TEST_F(Machine, ListingIsKeptUntilTheDatabaseChanges) {
  EXPECT_EQ(discover_dpkg_apps({}, env).size(), 2u);
  EXPECT_EQ(discover_dpkg_apps({}, env).size(), 2u);
  EXPECT_EQ(listings(), 1u);
  put("sys/var/lib/dpkg/status", "Package: hello\nStatus: install ok installed\n\nPackage: more\n");
  EXPECT_EQ(discover_dpkg_apps({}, env).size(), 2u);
  EXPECT_EQ(listings(), 2u);
  // Mid-update (a journal entry not yet merged): read afresh every time, nothing kept.
  put("sys/var/lib/dpkg/updates/0001", "Package: hello\n");
  discover_dpkg_apps({}, env);
  discover_dpkg_apps({}, env);
  EXPECT_EQ(listings(), 4u);
}

TEST_F(Machine, AFailingListingGivesNoPackagesAndIsNotKept) {
  tool("dpkg-query", "{ printf '%s|' \"$@\"; echo; } >> \"${0%/*}/dpkg-query.log\"; echo 'dpkg-query: error' >&2; exit 2");
  EXPECT_TRUE(discover_dpkg_apps({}, env).empty());
  EXPECT_TRUE(discover_dpkg_apps({}, env).empty());
  EXPECT_EQ(listings(), 2u) << "a failed run is tried again at the next call";
}

TEST_F(Machine, OwnersOfSixtyExecutablesCostOneRunThenNone) {
  std::vector<std::string> paths = {"/usr/bin/hello"};
  for (int i = 1; i < 60; ++i) paths.push_back("/usr/bin/tool" + std::to_string(i));
  paths.push_back("/usr/bin/hello");  // asked twice in one call
  paths.push_back("/opt/x*");         // a pattern character: never handed to the tool
  const auto first = dpkg_owners(paths, env);
  EXPECT_EQ(searches(), 1u);
  EXPECT_EQ(first.at("/usr/bin/hello"), std::optional<std::string>("hello"));
  EXPECT_EQ(first.at("/usr/bin/tool7"), std::nullopt);
  EXPECT_EQ(first.at("/opt/x*"), std::nullopt);
  EXPECT_EQ(calls("dpkg-query").back().find("/opt/x*"), std::string::npos);

  const auto again = dpkg_owners(paths, env);
  EXPECT_EQ(searches(), 1u) << "an unchanged database answers from what is kept";
  EXPECT_EQ(again, first);

  date_file("sys/var/lib/dpkg/status", 1800000000);
  dpkg_owners(paths, env);
  EXPECT_EQ(searches(), 2u) << "a changed database is asked again";
}

TEST_F(Machine, KnownOnlyNeverRunsAndOverlappingCallsShareOneRun) {
  EXPECT_EQ(dpkg_owners({"/usr/bin/hello"}, env, OwnerQuery::KnownOnly).count("/usr/bin/hello"), 0u)
      << "not known yet: no entry";
  EXPECT_EQ(searches(), 0u);

  // A slow database: the second caller, asking about the same path meanwhile, waits for the first
  // caller's run instead of starting its own.
  fs::create_symlink("/bin/sleep", dir_ / "sleep");
  logging_tool("dpkg-query", "sleep 0.5; for p in \"$@\"; do [ \"$p\" = /usr/bin/hello ] && echo \"hello: $p\"; done; exit 0");
  std::optional<std::string> a, b;
  std::thread first([&] { a = dpkg_owners({"/usr/bin/hello"}, env).at("/usr/bin/hello"); });
  // The second caller comes once the first caller's run is under way (the tool has logged its call).
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       searches() == 0 && std::chrono::steady_clock::now() < give_up;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(searches(), 1u) << "the first caller's run did not start";
  std::thread second([&] { b = dpkg_owners({"/usr/bin/hello"}, env).at("/usr/bin/hello"); });
  // What is known answers at once even while a run is under way.
  EXPECT_EQ(dpkg_owners({"/usr/bin/hello"}, env, OwnerQuery::KnownOnly).count("/usr/bin/hello"), 0u);
  first.join();
  second.join();
  EXPECT_EQ(a, std::optional<std::string>("hello"));
  EXPECT_EQ(b, std::optional<std::string>("hello"));
  EXPECT_EQ(searches(), 1u);
  EXPECT_EQ(dpkg_owners({"/usr/bin/hello"}, env, OwnerQuery::KnownOnly).at("/usr/bin/hello"),
            std::optional<std::string>("hello"));
}

TEST_F(Machine, FailingSearchIsNotKept) {
  tool("dpkg-query", "{ printf '%s|' \"$@\"; echo; } >> \"${0%/*}/dpkg-query.log\"; exit 2");
  EXPECT_EQ(dpkg_owners({"/usr/bin/hello"}, env).at("/usr/bin/hello"), std::nullopt);
  dpkg_owners({"/usr/bin/hello"}, env);
  EXPECT_EQ(searches(), 2u);
}

TEST_F(Machine, AppImagesInTheFiveFolders) {
  put("sys/opt/Tool.AppImage", std::string(2048, 'x'));
  put("sys/opt/notes.appimage.txt", "x");
  put("sys/opt/AppImage", "x");
  put("sys/opt/sub/Deep.AppImage", "x");
  put("sys/usr/local/bin/small.appimage", std::string(1023, 'x'));
  put("home/Applications/Odd \"name\".APPIMAGE", std::string(1024, 'x'));
  put("home/Applications/inner/Nested.AppImage", "x");
  fs::create_symlink(root_ / "missing", root_ / "sys/opt/Dangling.AppImage");
  fs::create_directories(root_ / "home/AppImages");
  fs::create_symlink(root_ / "sys/opt/Tool.AppImage", root_ / "home/AppImages/Linked.AppImage");
  fs::create_directories(root_ / "home/.local/bin");
  process(5, "tool");
  const auto apps = discover_appimage_apps(enumerate_linux_proc_names(env.proc), env);
  std::vector<std::string> names;
  for (const auto& a : apps) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Tool", "small", "Odd \"name\".APPIMAGE", "Linked"}));
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps[0].size_kb, 2u);
  EXPECT_EQ(apps[0].publisher, "Unknown");
  EXPECT_EQ(apps[0].version, "");
  EXPECT_EQ(apps[0].running_pid_count, 1u);
  EXPECT_EQ(apps[0].install_location, (root_ / "sys/opt/Tool.AppImage").string());
  EXPECT_EQ(apps[0].uninstall_string, "rm \"" + (root_ / "sys/opt/Tool.AppImage").string() + "\"");
  EXPECT_EQ(apps[1].size_kb, 0u);
  EXPECT_EQ(apps[2].size_kb, 1u);
  EXPECT_EQ(apps[2].uninstall_string, "rm \"" + (root_ / "home/Applications/Odd \\\"name\\\".APPIMAGE").string() + "\"");
  EXPECT_EQ(apps[3].size_kb, 2u) << "a link counts its target";

  env.home.reset();
  EXPECT_EQ(discover_appimage_apps({}, env).size(), 2u);
}

TEST_F(Machine, WholeListSortedBySizeWithMissingSnapAndFlatpak) {
  put("sys/opt/Big.AppImage", std::string(400 * 1024, 'x'));
  put("sys/opt/Same.AppImage", std::string(100 * 1024, 'x'));
  const auto apps = get_installed_apps(env, nullptr);
  std::vector<std::string> names;
  for (const auto& a : apps) names.push_back(a.name);
  // Equal sizes keep the source order: the Debian package before the AppImage.
  EXPECT_EQ(names, (std::vector<std::string>{"Big", "libold", "hello", "Same"}));
}

TEST_F(Machine, SnapAndFlatpakToolsAreRunAndTheirRecordsAppended) {
  logging_tool("snap", "printf 'Name Version Rev Tracking Publisher Notes\\ncode 1.85 150 latest/stable vscode\\342\\234\\223 classic\\n'");
  logging_tool("flatpak", "printf 'Calc\\torg.gnome.Calculator\\t45\\t2 MB\\tflathub\\n'");
  date_file("sys/snap/code/current/x", 1650000000);
  ::utime((root_ / "sys/snap/code/current").c_str(), nullptr);
  int begun = 0;
  const auto apps = get_installed_apps(env, [&]() -> EnergyFinish {
    ++begun;
    return [](std::vector<InstalledApp>& list) {
      for (auto& a : list) a.window_size_seconds = 12;
    };
  });
  EXPECT_EQ(begun, 1);
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps[0].name, "Calc");
  EXPECT_EQ(apps[0].size_kb, 2048u);
  EXPECT_EQ(apps[1].name, "libold");
  EXPECT_EQ(apps[2].name, "hello");
  EXPECT_EQ(apps[3].name, "code");
  EXPECT_EQ(apps[3].publisher, "vscode");
  EXPECT_FALSE(apps[3].install_date.empty());
  EXPECT_EQ(apps[3].window_size_seconds, 12) << "the attacher sees the whole list";
  EXPECT_EQ(calls("snap"), std::vector<std::string>{"list|--color=never|"});
  EXPECT_EQ(calls("flatpak"), std::vector<std::string>{"list|--app|--columns=name,application,version,size,origin|"});
}

// The reply's text is written from the JSON kept with the package listing; it must be the records'
// own JSON byte for byte, whether the listing is fresh or kept and whether power figures are added.
struct ReplyCase {
  const char* name;
  bool power;  // an attacher fills power figures
  bool kept;   // the listing is kept from an earlier call
  friend std::ostream& operator<<(std::ostream& os, const ReplyCase& c) { return os << c.name; }
};
class ReplyText : public Machine, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyText, IsTheRecordsJsonByteForByte) {
  // Fields that need escaping, a byte that is not UTF-8, a line ended by CR LF, and sizes equal to
  // the AppImages' so the merge order shows.
  logging_tool("dpkg-query",
               "printf 'hello\\t2.10\\t100\\tDebian \"Q\" \\\\ <d@x>\\tno\\tdevel\\tii \\tamd64\\thello\\n'\n"
               "printf 'ctl\\t1\\001\\t400\\tX\\377Y\\tyes\\tutils\\tii \\tamd64\\tctl\\r\\n'\n"
               "printf 'libold\\t0.9\\t300\\tY\\tno\\tlibs\\tii \\ti386\\tlibold\\n'\n");
  logging_tool("snap", "printf 'Name Version Rev Tracking Publisher Notes\\ncode 1.85 150 latest/stable vscode -\\n'");
  logging_tool("flatpak", "printf 'Calc\\torg.gnome.Calculator\\t45\\t300 kB\\tflathub\\n'");
  put("sys/opt/Big.AppImage", std::string(400 * 1024, 'x'));
  put("sys/opt/Same.AppImage", std::string(100 * 1024, 'x'));
  process(1, "hello");
  process(2, "CTL");
  process(3, "ctl");
  const EnergyAttacher attach = [] {
    return EnergyFinish([](std::vector<InstalledApp>& apps) {
      for (auto& a : apps) {
        a.window_size_seconds = a.name == "code" ? 12 : 37.5;
        if (a.name == "libold") {
          a.running_pid_count = 3;
          a.current_mw = 1234.5;
          a.window_cpu_seconds = 0.1;
          a.window_avg_mw = 2.0 / 3;
        }
        if (a.name == "ctl") a.current_mw = 0.0;
      }
    });
  };
  const auto& c = GetParam();
  const EnergyAttacher& used = c.power ? attach : EnergyAttacher();
  if (c.kept) installed_apps_text(env, used);
  const std::string text = installed_apps_text(env, used);
  EXPECT_EQ(listings(), 1u);
  EXPECT_EQ(text, installed_apps_json(get_installed_apps(env, used)));
  EXPECT_NE(text.find(R"("publisher":"Debian \"Q\" \\ <d@x>")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("name":"ctl","version":"1\u0001","publisher":"X)" "\xEF\xBF\xBD" "Y\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"running_pid_count\":2,\"is_msix_uninstall\":false,\"app_kind\":\"system_app\""), std::string::npos)
      << "the census counts both processes of ctl: " << text;
  std::vector<std::string> names;
  for (const auto& a : get_installed_apps(env, used)) names.push_back(a.name);
  // Equal sizes keep the sources' order: a package before a flatpak or an AppImage of its size.
  EXPECT_EQ(names, (std::vector<std::string>{"ctl", "Big", "libold", "Calc", "hello", "Same", "code"}));
}

const ReplyCase kReplyCases[] = {
    {"FreshListing", false, false},
    {"KeptListing", false, true},
    {"FreshListingWithPower", true, false},
    {"KeptListingWithPower", true, true},
};
INSTANTIATE_TEST_SUITE_P(Machine, ReplyText, testing::ValuesIn(kReplyCases),
                         [](const testing::TestParamInfo<ReplyCase>& i) { return std::string(i.param.name); });

TEST_F(Machine, KeptReplyTextFollowsTheDatabase) {
  const std::string before = installed_apps_text(env, nullptr);
  EXPECT_NE(before.find("\"version\":\"2.10\""), std::string::npos);
  logging_tool("dpkg-query", "printf 'hello\\t2.11\\t100\\tNew <n@x>\\tno\\tdevel\\tii \\tamd64\\thello\\n'");
  put("sys/var/lib/dpkg/status", "Package: hello\nStatus: install ok installed\nVersion: 2.11\n");
  const std::string after = installed_apps_text(env, nullptr);
  EXPECT_EQ(listings(), 2u) << "the changed database was listed again";
  EXPECT_EQ(after, installed_apps_json(get_installed_apps(env, nullptr)));
  EXPECT_NE(after.find("\"version\":\"2.11\",\"publisher\":\"New <n@x>\""), std::string::npos) << after;
  EXPECT_EQ(after.find("2.10"), std::string::npos) << after;
}

TEST_F(Machine, AListingReadInPiecesGivesTheRowsOfTheWhole) {
  // The tool's output arrives in pieces that end within a line and within a character; the last
  // line has no line feed.
  fs::create_symlink("/bin/sleep", dir_ / "sleep");
  logging_tool("dpkg-query",
               "printf 'hello\\t2.10\\t100\\tD\\303'\n"
               "sleep 0.2\n"
               "printf '\\251bian <d@x>\\tno\\tdevel\\tii \\tamd64\\thello\\r\\nlibold\\t0.9\\t300\\tY\\tno\\tlibs\\tii \\ti386\\tlibold'\n");
  const auto apps = discover_dpkg_apps({}, env);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].publisher, "D\u00e9bian <d@x>");
  EXPECT_EQ(apps[0].install_date, local_date_text(1700000000));
  EXPECT_EQ(apps[1].name, "libold");
  EXPECT_EQ(apps[1].install_date, local_date_text(1600000000));
  EXPECT_EQ(apps[1].app_kind, "runtime");
}

TEST(InstalledAppJson, DirectTextReadsBackAsTheRecords) {
  InstalledApp a;
  a.name = "quote\" back\\ tab\t nl\n ctl\x01 \u00e9";
  a.size_kb = 18446744073709551615ull;
  a.current_mw = 1234.5;
  a.running_pid_count = 4294967295u;
  a.app_kind = "runtime";
  a.window_avg_mw = std::numeric_limits<double>::quiet_NaN();
  a.window_cpu_seconds = 0.1;
  a.window_size_seconds = 60;
  InstalledApp b;
  b.uninstall_string = "rm \"/opt/x.AppImage\"";
  const Json back = Json::parse(installed_apps_json({a, b}));
  const Json expected = Json::array({to_json(a), to_json(b)});
  // Equal as the page reads them (a whole double may be written 60 or 60.0).
  EXPECT_EQ(back, Json::parse(dump_compact(expected))) << back.dump();
  EXPECT_EQ(installed_apps_json({}), "[]");
}

TEST(InstalledAppJson, NumbersAreWrittenAsTheShortestFormattingGivesThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double cases[] = {0.0, -0.0, 1.0, 60.0, 0.1, 2.0 / 3, 1234.5, -7.25, 1e15, 1e16, 123456789012345678.0,
                          1e-7, 5e-324, 1.7976931348623157e308, nan, inf, -inf};
  for (const double v : cases) {
    InstalledApp a;
    a.window_cpu_seconds = v;
    a.current_mw = v;
    const std::string want = std::isfinite(v) ? fmt::format("{}", v) : "null";
    const std::string text = installed_apps_json({a});
    EXPECT_NE(text.find("\"current_mw\":" + want + ","), std::string::npos) << v << ": " << text;
    EXPECT_NE(text.find("\"window_cpu_seconds\":" + want + ","), std::string::npos) << v << ": " << text;
  }
  InstalledApp big;
  big.size_kb = 18446744073709551615ull;
  big.running_pid_count = 4294967295u;
  const std::string text = installed_apps_json({big});
  EXPECT_NE(text.find("\"size_kb\":18446744073709551615,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"running_pid_count\":4294967295,"), std::string::npos) << text;
}

TEST(InstalledAppJson, KeyOrderAndNulls) {
  InstalledApp a;
  a.name = "n";
  a.app_kind = "user_app";
  a.window_cpu_seconds = std::numeric_limits<double>::infinity();
  EXPECT_EQ(dump_compact(to_json(a)),
            R"({"name":"n","version":"","publisher":"","install_date":"","size_kb":0,"install_location":"",)"
            R"("uninstall_string":"","current_mw":null,"running_pid_count":0,"is_msix_uninstall":false,)"
            R"("app_kind":"user_app","window_avg_mw":null,"window_cpu_seconds":null,"window_size_seconds":0.0})");
}

}  // namespace
}  // namespace velmo::cleanup
