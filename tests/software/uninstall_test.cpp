// Uninstall: removal texts and package-name checks, the command line each terminal receives (read
// back from fake terminals), the removal reaching the package tool as one argument, and the
// AppImage deletion's refusals.
#include "cleanup/app_uninstall.h"
#include "software_fixture.h"

#include <gtest/gtest.h>

namespace velmo::cleanup {
namespace {

using testing_support::SoftwareTest;
namespace fs = std::filesystem;

// Checks the path from an app's removal text to its effect. detail::parse_uninstall_string either
// refuses the text or yields a removal, which uninstall_app carries out: package removals run in a
// terminal, AppImage files are deleted directly. The terminal tests put fake programs in dir_,
// read back the arguments these wrote, and in two cases run them through real bash down to the
// package tool. The deletion tests use a system root and a home below root_ and check what is left
// on disk.
std::string error_of(std::string_view text) {
  auto r = detail::parse_uninstall_string(text);
  auto* e = std::get_if<Error>(&r);
  return e ? e->text : "<accepted>";
}

// Blanks around the text are trimmed, but inside it the shape is exact: a second blank or "APT" is
// refused. The message quotes the trimmed text with its quotes and newlines escaped, so the row
// ending in a tab shows none.
TEST(UninstallString, Shapes) {
  struct Case {
    const char* text;
    const char* error;  // "" = accepted
  } cases[] = {
      {"   ", "No uninstall command available for this app"},
      {"", "No uninstall command available for this app"},
      {"  apt remove firefox  ", ""},
      {"apt  remove firefox", "Unrecognized uninstall command shape on Linux: \"apt  remove firefox\""},
      {"APT remove firefox", "Unrecognized uninstall command shape on Linux: \"APT remove firefox\""},
      {"apt remove", "Unrecognized uninstall command shape on Linux: \"apt remove\""},
      {"snap remove code", ""},
      {"flatpak uninstall org.gnome.Calculator", ""},
      {"msiexec /x {1}\t", "Unrecognized uninstall command shape on Linux: \"msiexec /x {1}\""},
      {"pkg \"q\"\n x", "Unrecognized uninstall command shape on Linux: \"pkg \\\"q\\\"\\n x\""},
      // Names that fail their source's check are not removal texts this program writes.
      {"apt remove -f", "Unrecognized uninstall command shape on Linux: \"apt remove -f\""},
      {"apt remove a b", "Unrecognized uninstall command shape on Linux: \"apt remove a b\""},
      {"apt remove x;reboot", "Unrecognized uninstall command shape on Linux: \"apt remove x;reboot\""},
      {"apt remove it's", "Unrecognized uninstall command shape on Linux: \"apt remove it's\""},
      {"apt remove $(id)", "Unrecognized uninstall command shape on Linux: \"apt remove $(id)\""},
      {"snap remove --purge", "Unrecognized uninstall command shape on Linux: \"snap remove --purge\""},
      {"flatpak uninstall -y", "Unrecognized uninstall command shape on Linux: \"flatpak uninstall -y\""},
      {"flatpak uninstall org.x", "Unrecognized uninstall command shape on Linux: \"flatpak uninstall org.x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), *c.error ? c.error : "<accepted>") << c.text;
}

// Quotes are removed in layers, so a path in single quotes inside double quotes loses both. The
// parser also accepts empty and relative paths; it is the deletion that refuses them.
TEST(UninstallString, AppImagePathLosesSurroundingQuotes) {
  struct Case {
    const char* text;
    const char* path;
  } cases[] = {{"rm \"/opt/A.AppImage\"", "/opt/A.AppImage"}, {"rm '/opt/B.APPIMAGE'", "/opt/B.APPIMAGE"},
               {"rm \"\"", ""},                                 {"rm relative/x.AppImage", "relative/x.AppImage"},
               {"rm \"'/opt/C.AppImage'\"", "/opt/C.AppImage"}};
  for (const auto& c : cases) {
    auto r = detail::parse_uninstall_string(c.text);
    ASSERT_TRUE(std::holds_alternative<detail::AppImageRemoval>(r)) << c.text;
    EXPECT_EQ(std::get<detail::AppImageRemoval>(r).path, c.path) << c.text;
  }
}

TEST(PackageNames, PerSourceChecks) {
  // Debian names need at least two characters, start with a lower-case letter or digit, and may
  // contain "+", "-" and ".". A name with an architecture, such as pkg:amd64, is refused.
  for (const char* ok : {"firefox", "libstdc++6", "g++-12", "python3.11", "0ad"})
    EXPECT_TRUE(detail::is_valid_debian_package(ok)) << ok;
  for (const char* bad : {"-x", "Firefox", "a", "a b", "a;b", "a'b", "a\"b", "a$b", "pkg:amd64", ""})
    EXPECT_FALSE(detail::is_valid_debian_package(bad)) << bad;
  // A snap name may carry an instance key after "_", as in code_insiders, but the key must not be
  // empty or in capitals. The name itself needs a letter and takes no dash at either end or twice
  // in a row.
  for (const char* ok : {"code", "core22", "snap-store", "code_insiders", "0ad"}) EXPECT_TRUE(detail::is_valid_snap_name(ok)) << ok;
  for (const char* bad : {"-code", "code-", "co--de", "123", "Code", "a_", "a_KEY", "x y"})
    EXPECT_FALSE(detail::is_valid_snap_name(bad)) << bad;
  // A Flatpak id needs at least three parts between dots, none of them empty or starting with a
  // digit or a dash.
  for (const char* ok : {"org.gnome.Calculator", "com.visualstudio.code", "io.github.some_one.App-x"})
    EXPECT_TRUE(detail::is_valid_flatpak_id(ok)) << ok;
  for (const char* bad : {"-org.a.b", "org.a", "org..a", "org.1a.b", "org.a.b;x", "org.a.b c", "org.-a.b"})
    EXPECT_FALSE(detail::is_valid_flatpak_id(bad)) << bad;
}

// Inside single quotes the shell leaves "$x" as it is. A single quote cannot be escaped there, so
// the word is closed, an escaped quote is added, and the word is opened again.
TEST(ShellQuote, OneLiteralWord) {
  EXPECT_EQ(detail::shell_quote("plain"), "'plain'");
  EXPECT_EQ(detail::shell_quote("it's $x"), "'it'\\''s $x'");
}

// --- Terminals ----------------------------------------------------------------------------------

class Terminals : public SoftwareTest {
 protected:
  // A fake terminal that writes its arguments, each ended by a NUL, to "<name>.args".
  void fake_terminal(const std::string& name, const std::string& then = "") {
    // Only shell built-ins: nothing else is on PATH. The ".done" file says the arguments are whole.
    tool(name, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"${0%/*}/" + name + ".args\"\n"
               "echo 1 > \"${0%/*}/" + name + ".done\"\n" + then);
  }
  // Waits for the ".done" file before reading, because the terminal runs on its own after
  // uninstall_app returns. Splitting at NUL bytes keeps blanks, quotes and empty arguments exactly
  // as they were received.
  std::vector<std::string> args_of(const std::string& name) {
    // An expectation, since GoogleTest's fatal assertions work only in functions returning void.
    EXPECT_TRUE(wait_for_file(dir_ / (name + ".done"))) << name << " was not started";
    const std::string raw = read(name + ".args");
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t z; (z = raw.find('\0', start)) != std::string::npos; start = z + 1) out.push_back(raw.substr(start, z - start));
    return out;
  }
  SoftwareEnv env;
};

// The package name is not part of the script; it arrives as "$1", so bash never parses it as code.
const std::string kAptScript = "sudo apt-get remove --purge \"$1\"; echo; read -p \"Press Enter to close...\"";

TEST_F(Terminals, EachTerminalGetsItsOwnArgumentVectorForm) {
  struct Case {
    const char* program;
    std::vector<std::string> before;
  } cases[] = {{"xdg-terminal-exec", {}}, {"gnome-terminal", {"--"}}, {"konsole", {"-e"}},   {"xfce4-terminal", {"-x"}},
               {"mate-terminal", {"-x"}},  {"kitty", {}},              {"alacritty", {"-e"}}, {"xterm", {"-e"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    fake_terminal(c.program);
    auto r = uninstall_app("apt remove libstdc++6", env);
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> expected = c.before;
    for (const char* w : {"bash", "-c"}) expected.push_back(w);
    expected.push_back(kAptScript);
    // With bash -c the first word after the script becomes "$0". This label fills that place, so
    // that the package name lands in "$1".
    expected.push_back("velmo-uninstall");
    expected.push_back("libstdc++6");
    EXPECT_EQ(args_of(c.program), expected);
    // Removes the fake so that the next round can find only its own terminal, whatever the order
    // of preference.
    fs::remove(dir_ / c.program);
  }
}

// Tilix takes the command as one string after -e, so each word is quoted separately before they
// are joined with blanks.
TEST_F(Terminals, TilixGetsOneQuotedCommandLine) {
  fake_terminal("tilix");
  ASSERT_TRUE(uninstall_app("snap remove code_insiders", env));
  EXPECT_EQ(args_of("tilix"),
            (std::vector<std::string>{"-e", "'bash' '-c' 'sudo snap remove \"$1\"; echo; read -p \"Press Enter to close...\"' "
                                            "'velmo-uninstall' 'code_insiders'"}));
}

TEST_F(Terminals, PreferenceOrderAndNoTerminal) {
  // xterm is created first and still loses to gnome-terminal, so the order comes from the
  // program's own preference and not from the folder.
  fake_terminal("xterm");
  fake_terminal("gnome-terminal");
  ASSERT_TRUE(detect_linux_terminal());
  EXPECT_EQ(detect_linux_terminal()->program, "gnome-terminal");
  fake_terminal("xdg-terminal-exec");
  EXPECT_EQ(detect_linux_terminal()->program, "xdg-terminal-exec");
  for (const char* t : {"xterm", "gnome-terminal", "xdg-terminal-exec"}) fs::remove(dir_ / t);
  // A non-executable file of a terminal's name does not count.
  std::ofstream(dir_ / "konsole") << "#!/bin/sh\n";
  auto r = uninstall_app("flatpak uninstall org.gnome.Calculator", env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No terminal emulator found (gnome-terminal, konsole, xterm, ...)");
}

TEST_F(Terminals, RefusedNamesStartNoTerminal) {
  fake_terminal("xterm");
  for (const char* text : {"apt remove -y", "apt remove a b", "apt remove a\"b", "apt remove a';reboot;'",
                           "snap remove x;id", "flatpak uninstall --all"}) {
    auto r = uninstall_app(text, env);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().starts_with("Unrecognized uninstall command shape on Linux: ")) << r.error();
  }
  // A terminal started by mistake would write its file only after the call had returned, so
  // checking at once would prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(dir_ / "xterm.done"));
}

TEST_F(Terminals, ThePackageToolReceivesTheNameAsOneArgument) {
  // The terminal runs what it was given; bash is the real one, sudo and the tools are fakes.
  fs::create_symlink("/bin/bash", dir_ / "bash");
  // The shift drops the leading "--", and the rest is run as it came, as the real terminal would
  // do.
  fake_terminal("gnome-terminal", "shift; exec \"$@\"");
  logging_tool("sudo", "");
  logging_tool("flatpak", "");
  ASSERT_TRUE(uninstall_app("apt remove g++-12", env));
  ASSERT_TRUE(wait_for_file(dir_ / "sudo.log"));
  // The fake sudo only logs, so apt-get itself is not run. The name with "+" signs arrives
  // unchanged as one argument; the flatpak removal below runs without sudo.
  EXPECT_EQ(calls("sudo"), std::vector<std::string>{"apt-get|remove|--purge|g++-12|"});
  ASSERT_TRUE(uninstall_app("flatpak uninstall io.github.some_one.App-x", env));
  ASSERT_TRUE(wait_for_file(dir_ / "flatpak.log"));
  EXPECT_EQ(calls("flatpak"), std::vector<std::string>{"uninstall|io.github.some_one.App-x|"});
}

TEST_F(Terminals, TilixLineSplitsBackIntoTheSameArguments) {
  fs::create_symlink("/bin/bash", dir_ / "bash");
  // "$2" is the command line after -e. The eval has the shell split it again, which shows that the
  // quoting gives back the original words.
  fake_terminal("tilix", "eval \"exec $2\"");
  logging_tool("sudo", "");
  ASSERT_TRUE(uninstall_app("apt remove libstdc++6", env));
  ASSERT_TRUE(wait_for_file(dir_ / "sudo.log"));
  EXPECT_EQ(calls("sudo"), std::vector<std::string>{"apt-get|remove|--purge|libstdc++6|"});
}

// --- AppImage deletion --------------------------------------------------------------------------

class AppImageDeletion : public SoftwareTest {
 protected:
  void SetUp() override {
    SoftwareTest::SetUp();
    // System folders are looked up below this root, so /opt means sys/opt in the fixture and no
    // real folder is touched.
    env.system_root = root_ / "sys";
    env.home = root_ / "home";
  }
  // Wraps the path in a removal text as the caller of uninstall_app would, and returns an empty
  // string on success or the error text.
  std::string remove(const fs::path& p) {
    auto r = uninstall_app("rm \"" + p.string() + "\"", env);
    return r ? "" : r.error();
  }
  SoftwareEnv env;
};

TEST_F(AppImageDeletion, DeletesFilesAndLinksInScannedFoldersOnly) {
  const fs::path a = put("sys/opt/Tool.AppImage", "x");
  const fs::path b = put("home/Applications/Other.APPIMAGE", "x");
  EXPECT_EQ(remove(a), "");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(uninstall_app("rm '" + b.string() + "'", env).ok(), true);
  EXPECT_FALSE(fs::exists(b));

  const fs::path target = put("sys/opt/Target.AppImage", "keep");
  fs::create_directories(root_ / "home/.local/bin");
  fs::create_symlink(target, root_ / "home/.local/bin/Link.AppImage");
  EXPECT_EQ(remove(root_ / "home/.local/bin/Link.AppImage"), "");
  // Asks about the link itself: fs::exists follows links and would answer for the target, which is
  // meant to remain.
  EXPECT_FALSE(fs::is_symlink(root_ / "home/.local/bin/Link.AppImage"));
  EXPECT_EQ(slurp(target), "keep") << "the link goes, its target stays";
}

TEST_F(AppImageDeletion, Refusals) {
  const fs::path folder = root_ / "sys/opt/Folder.AppImage";
  // The folder has content, so the later check on "inside" would also notice a recursive deletion.
  fs::create_directories(folder / "inside");
  const fs::path outside = put("elsewhere/Stray.AppImage", "x");
  const fs::path nested = put("sys/opt/sub/Nested.AppImage", "x");
  // Starts with a scanned folder but leads to the existing Stray.AppImage outside it: from sys/opt
  // two steps up is root_. Comparing the start of the path alone would let it through.
  const fs::path via_dotdot = root_ / "sys/opt/../../elsewhere/Stray.AppImage";
  const fs::path not_appimage = put("sys/opt/passwd", "x");
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {folder, "Refusing to delete non-AppImage path: " + folder.string()},
      {outside, "Refusing to delete non-AppImage path: " + outside.string()},
      {nested, "Refusing to delete non-AppImage path: " + nested.string()},
      {via_dotdot, "Refusing to delete non-AppImage path: " + via_dotdot.string()},
      {not_appimage, "Refusing to delete non-AppImage path: " + not_appimage.string()},
      {"relative/x.AppImage", "Refusing to delete non-absolute path: relative/x.AppImage"},
      {"", "Refusing to delete non-absolute path: "},
      {root_ / "sys/opt/Gone.AppImage",
       "Failed to delete " + (root_ / "sys/opt/Gone.AppImage").string() + ": No such file or directory"},
  };
  // The last row passes the path checks and fails only in the deletion, so it carries the system's
  // error text.
  for (const auto& c : cases) EXPECT_EQ(remove(c.path), c.error) << c.path;
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(nested));
  EXPECT_TRUE(fs::exists(not_appimage));
}

TEST_F(AppImageDeletion, WorksWithoutAnyTerminal) {
  const fs::path a = put("sys/usr/local/bin/Cli.AppImage", "x");
  // Confirms the condition the test depends on: the deletion below succeeds with no terminal to be
  // found.
  EXPECT_FALSE(detect_linux_terminal());
  EXPECT_EQ(remove(a), "");
  EXPECT_FALSE(fs::exists(a));
}

}  // namespace
}  // namespace velmo::cleanup
