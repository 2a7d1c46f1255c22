// Startup programs: the entry parser, the listing over a fixture autostart tree and a fake
// systemctl, and switching entries and services on and off.
#include "cleanup/startup_programs.h"
#include "software_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmo::cleanup {
namespace {

using testing_support::SoftwareTest;
namespace fs = std::filesystem;

// Checks startup programs at two levels. The first tests pass literal texts straight to the detail
// functions: autostart entries, systemctl output and the Hidden rewrite. The later ones build a
// home and an etc folder under root_, describe them in a StartupEnv, and call
// list_startup_programs and toggle_startup_program with it. A fake systemctl logs its arguments,
// so these tests can compare the commands that ran as well as the returned records and the bytes
// left on disk. Entry files, links and the fake must be in place before the call that reads them.
StartupEnv plain_env() {
  StartupEnv env;
  env.home = "/home/t";
  env.user = "tester";
  return env;
}

// --- The entry parser -------------------------------------------------------------------------

struct ParseCase {
  // Becomes the last part of the test's name through the generator below, so it must be unique in
  // the table and hold only letters, digits and underscores, as GoogleTest requires.
  const char* name;
  const char* text;
  bool listed;
  const char* display = "";  // DisplayName when listed
  const char* command = "";  // Command when listed
  const char* record_name = "";  // Name when listed ("" = same as display)
};
// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.name; }

// Each row pins one rule. Hidden drops an entry for "true" in any letter case but not for "yes",
// and the GNOME key for "False" but not for "0". Of repeated Hidden lines the last counts, while
// of repeated names the first non-empty one does: an empty Name, then Second, then Third gives
// "Second". Without a usable Name the first word of Exec is shown, so "/bin/real arg" gives
// "/bin/real". An entry needs at least one of the two keys, and an invalid UTF-8 byte rejects the
// whole text.
const ParseCase kParseCases[] = {
    {"Plain", "[Desktop Entry]\nName=Foo\nExec=/usr/bin/foo --x\n", true, "Foo", "/usr/bin/foo --x"},
    {"HiddenTrueAnyCase", "[Desktop Entry]\nName=Foo\nExec=foo\nHidden=TRUE\n", false},
    {"NoDisplayTrue", "[Desktop Entry]\nName=Foo\nExec=foo\nNoDisplay=True\n", false},
    {"HiddenYesDoesNotHide", "[Desktop Entry]\nName=Foo\nExec=foo\nHidden=yes\n", true, "Foo", "foo"},
    {"GnomeAutostartFalse", "[Desktop Entry]\nName=Foo\nExec=foo\nX-GNOME-Autostart-enabled=False\n", false},
    {"GnomeAutostartZeroDoesNotHide", "[Desktop Entry]\nName=Foo\nExec=foo\nX-GNOME-Autostart-enabled=0\n", true, "Foo", "foo"},
    {"LaterHiddenFalseWins", "[Desktop Entry]\nName=Foo\nHidden=true\nExec=foo\nHidden=false\n", true, "Foo", "foo"},
    {"KeysOfOtherSectionsIgnored",
     "Name=Before\n[Desktop Action new]\nName=Action\nHidden=true\n[Desktop Entry]\nExec=/bin/real arg\n", true,
     "/bin/real", "/bin/real arg"},
    {"NoDesktopEntrySection", "[Other]\nName=Foo\nExec=foo\n", false},
    {"BracketLineWithoutCloseIsKeyLine", "[Desktop Entry]\n[broken\nName=Foo\n", true, "Foo", ""},
    {"BlanksAroundKeyAndValue", "[Desktop Entry]\n  Name  =  Spaced Out  \nExec=x\n", true, "Spaced Out", "x"},
    {"EmptyNameThenSecond", "[Desktop Entry]\nName=\nName=Second\nName=Third\nExec=x\n", true, "Second", "x"},
    {"LocalisedNameNeverMatches", "[Desktop Entry]\nName[de]=Deutsch\nExec=/opt/app/run --go\n", true, "/opt/app/run",
     "/opt/app/run --go"},
    {"NameWithoutExec", "[Desktop Entry]\nName=Only Name\n", true, "Only Name", ""},
    {"NeitherNameNorExec", "[Desktop Entry]\nComment=nothing\n", false},
    {"CrLfLines", "[Desktop Entry]\r\nName=Crlf\r\nExec=crlf --now\r\nHidden=false\r\n", true, "Crlf", "crlf --now"},
    {"CommentIsNotAKey", "[Desktop Entry]\n#Hidden=true\nName=Foo\nExec=foo\n", true, "Foo", "foo"},
    {"OnlyShowInIsNotAFilter", "[Desktop Entry]\nName=Kde Thing\nExec=kthing\nOnlyShowIn=KDE;\n", true, "Kde Thing",
     "kthing"},
    {"InvalidUtf8", "[Desktop Entry]\nName=Bad\xff\nExec=x\n", false},
};

// Adds no state of its own; it exists to bind the suite to ParseCase.
class ParseEntry : public ::testing::TestWithParam<ParseCase> {};

// The path names a file in the user's own folder, which is why the owner must come out as
// "tester". The text is passed in directly, and the path comes back as the one element of Sources.
TEST_P(ParseEntry, GivesTheRecordOrNothing) {
  const ParseCase& c = GetParam();
  const auto p = detail::parse_autostart_text(c.text, "/home/t/.config/autostart/x.desktop", plain_env());
  // An assertion rather than an expectation, because the record is dereferenced below. Rows that
  // expect nothing then leave at the next line.
  ASSERT_EQ(p.has_value(), c.listed);
  if (!p) return;
  EXPECT_EQ(p->DisplayName, c.display);
  EXPECT_EQ(p->Name, *c.record_name ? c.record_name : c.display);
  EXPECT_EQ(p->Command, c.command);
  EXPECT_EQ(p->User, "tester");
  EXPECT_EQ(p->Sources, std::vector<std::string>{"/home/t/.config/autostart/x.desktop"});
  // The call leaves out the fourth argument, so switched-off entries are dropped instead of
  // marked, and a record that does come back is an enabled one.
  EXPECT_FALSE(p->IsDisabled);
  EXPECT_EQ(p->Safety, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseEntry, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Passing true as the fourth argument changes the outcome for switched-off entries: Hidden and the
// GNOME key now set IsDisabled instead of dropping the record. NoDisplay still drops it, even next
// to Hidden=true. The file is called org.example.Notes.desktop, so the expected "Notes" can only
// come from the Name key.
TEST(ParseEntrySwitchedOff, ListedAsDisabledUnderItsOwnNameUnlessNotShown) {
  struct Case {
    const char* name;
    const char* text;
    bool listed;
    // Compared only when a record is expected; for the rows that stay out it has no effect.
    bool disabled;
  };
  const Case cases[] = {
      {"Hidden", "[Desktop Entry]\nName=Notes\nExec=notes\nHidden=TRUE\n", true, true},
      {"GnomeSwitchOff", "[Desktop Entry]\nName=Notes\nExec=notes\nX-GNOME-Autostart-enabled=false\n", true, true},
      {"SwitchedOnAgain", "[Desktop Entry]\nName=Notes\nExec=notes\nHidden=false\n", true, false},
      {"NoDisplayStaysOut", "[Desktop Entry]\nName=Notes\nExec=notes\nNoDisplay=true\n", false, false},
      {"HiddenAndNoDisplayStaysOut", "[Desktop Entry]\nName=Notes\nExec=notes\nHidden=true\nNoDisplay=true\n", false, false},
  };
  for (const auto& c : cases) {
    // All rows share one test, so the trace is what names the failing row. A failed assertion
    // below ends the test and skips the rows after it.
    SCOPED_TRACE(c.name);
    const auto p = detail::parse_autostart_text(c.text, "/home/t/.config/autostart/org.example.Notes.desktop", plain_env(), true);
    ASSERT_EQ(p.has_value(), c.listed);
    if (!p) continue;
    EXPECT_EQ(p->Name, "Notes");
    EXPECT_EQ(p->DisplayName, "Notes");
    EXPECT_EQ(p->IsDisabled, c.disabled);
  }
}

// The path decides the owner before the environment does: the /etc/xdg entry gives "All users"
// although env.user is "tester". The same env is then changed step by step, so the order of these
// checks matters.
TEST(ParseEntryUser, SystemEntriesBelongToAllUsersAndAnUnsetUserIsUser) {
  StartupEnv env = plain_env();
  auto sys = detail::parse_autostart_text("[Desktop Entry]\nName=S\n", "/etc/xdg/autostart/s.desktop", env);
  ASSERT_TRUE(sys);
  EXPECT_EQ(sys->User, "All users");
  env.user.reset();
  auto mine = detail::parse_autostart_text("[Desktop Entry]\nName=S\n", "/home/t/.config/autostart/s.desktop", env);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->User, "user");
  // The byte 0xff cannot occur in UTF-8. The whole user name is then given up for "user", not just
  // the bad byte. The path used here lies outside both autostart folders and still counts as the
  // user's.
  env.user = std::string("bad\xff");
  EXPECT_EQ(detail::parse_autostart_text("[Desktop Entry]\nName=S\n", "/home/s.desktop", env)->User, "user");
}

// --- Parsers of systemctl output ----------------------------------------------------------------

TEST(SystemctlOutput, UnitListKeepsServicesOnlyWithTheirState) {
  // The first column is the unit and the second its state; the third is ignored. Blank lines and
  // leading blanks do no harm. The ending must be exactly ".service", which drops b.socket,
  // d.service.bak and x.Service, while a line without a state keeps its unit with an empty one.
  EXPECT_EQ(detail::parse_unit_list("a.service enabled enabled\n\nb.socket enabled enabled\n  c.service   disabled\n"
                                    "d.service.bak enabled\nx.Service enabled\nbare.service\n"),
            (std::vector<detail::UnitFile>{{"a.service", "enabled"}, {"c.service", "disabled"}, {"bare.service", ""}}));
}

// Only WantedBy and RequiredBy inside [Install] count, and they must name default.target or
// graphical-session.target as a whole word, so "default.target.wants" does not match. An empty
// assignment clears what came before: default.target, then nothing, then sockets.target leaves
// sockets.target alone, and the answer is false.
TEST(SystemctlOutput, WhatAUnitFileStartsAtSignIn) {
  const struct {
    const char* text;
    bool starts;
  } cases[] = {
      {"[Unit]\nDescription=x\n[Service]\nExecStart=/x\n[Install]\nWantedBy=default.target\n", true},
      {"[Install]\nRequiredBy=graphical-session.target\n", true},
      {"[Install]\nWantedBy=timers.target  default.target\n", true},
      {"[Install]\nWantedBy = graphical-session.target\n", true},
      {"[Install]\nWantedBy=default.target\nWantedBy=\nWantedBy=sockets.target\n", false},
      {"[Install]\nWantedBy=sockets.target\nAlso=other.service\n", false},
      {"[Install]\n# WantedBy=default.target\nAlias=x.service\n", false},
      {"[Service]\nWantedBy=default.target\n[Install]\n", false},
      {"[Install]\nUpheldBy=default.target\nWantedBy=default.target.wants\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::starts_at_sign_in(c.text), c.starts) << c.text;
}

TEST(SystemctlOutput, ShowValuesAreTrimmedAndLaterLinesWin) {
  // A line is cut at its first "=", so the further "=" signs inside the ExecStart value survive.
  // Of the two Description lines the second wins, and a line without "=" is skipped.
  const auto d = detail::parse_unit_show(
      "Description= First \nDescription=Second\nExecStart={ path=/usr/bin/x ; argv[]=/usr/bin/x -a }\n"
      " FragmentPath=/not/this\nFragmentPath=/u/x.service\nnoequals\n");
  EXPECT_EQ(d.description, "Second");
  EXPECT_EQ(d.exec_start, "{ path=/usr/bin/x ; argv[]=/usr/bin/x -a }");
  EXPECT_EQ(d.fragment_path, "/u/x.service");
}

// The command is the word after "path=", so arguments are dropped. A value without "path=" falls
// back to its first word, which for the row ending in "pat }" is the opening brace. An empty path
// stays empty and does not fall back to argv.
TEST(SystemctlOutput, CommandFromExecStart) {
  struct Case {
    const char* value;
    const char* command;
  } cases[] = {
      {"{ path=/usr/bin/pipewire ; argv[]=/usr/bin/pipewire ; ignore_errors=no ; start_time=[n/a] }", "/usr/bin/pipewire"},
      {"path=/usr/lib/x/agent ; argv[]=/usr/lib/x/agent --daemon", "/usr/lib/x/agent"},
      {"/usr/bin/plain --with args", "/usr/bin/plain"},
      {"{ argv[]=/bin/true ; path= }", ""},
      {"{ argv[]=/bin/true ; pat }", "{"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::command_from_exec_start(c.value), c.command) << c.value;
}

TEST(SystemctlOutput, ServiceNameCheck) {
  // The characters "@", ":" and the backslash have to pass: "@" marks a template instance, and
  // systemd writes escaped characters as in \x2d.
  for (const char* ok : {"a.service", "dbus-broker@1.service", "x:y_z.service", "esc\\x2d.service"})
    EXPECT_TRUE(detail::is_valid_service_name(ok)) << ok;
  // These fail for a leading dash, characters outside the accepted set, an empty stem or another
  // ending. The last one shows that the ending is tested at the true end of the text, not before a
  // final newline.
  for (const char* bad : {"-x.service", "--now.service", "a;rm -rf ~.service", "a b.service", "$(x).service",
                          ".service", "a.socket", "a.service\n"})
    EXPECT_FALSE(detail::is_valid_service_name(bad)) << bad;
}

// The key is the display name and the command's file name, both in lower case, joined by "|".
// Lower-casing covers letters beyond ASCII, so "Ü" becomes "ü". A final "/." is skipped and gives
// "app", while a path ending in ".." or an empty command leaves the second half empty.
TEST(DuplicateKey, DisplayNameAndCommandFileName) {
  StartupProgram p;
  p.DisplayName = "Ünïcode APP";
  p.Command = "/usr/bin/App/.";
  EXPECT_EQ(detail::duplicate_key(p), "ünïcode app|app");
  p.Command = "/usr/bin/..";
  EXPECT_EQ(detail::duplicate_key(p), "ünïcode app|");
  p.Command = "";
  EXPECT_EQ(detail::duplicate_key(p), "ünïcode app|");
}

// --- The Hidden rewrite -------------------------------------------------------------------------

struct RewriteCase {
  const char* name;
  const char* before;
  // True asks for the entry to be switched on, which turns into Hidden=false in the text, so the
  // two values are opposites.
  bool enabled;
  const char* after;
};
std::ostream& operator<<(std::ostream& os, const RewriteCase& c) { return os << c.name; }

// The expected texts all use plain newlines and end with one, whatever the input had. Switching
// off replaces the Hidden lines inside [Desktop Entry] or, if there are none, adds one at the end
// of that section, after its blank lines. Switching on never adds a Hidden line, but turns the
// GNOME key from false to true, since that key alone would keep the entry off. Matching is by the
// start of the key, so HiddenX=1 is replaced too.
const RewriteCase kRewriteCases[] = {
    {"OffAddsBeforeNextHeaderAfterBlanks", "[Desktop Entry]\nName=A\n\n[Desktop Action x]\nName=B\n", false,
     "[Desktop Entry]\nName=A\n\nHidden=true\n[Desktop Action x]\nName=B\n"},
    {"OffAddsAtEndOfFile", "[Desktop Entry]\nName=A", false, "[Desktop Entry]\nName=A\nHidden=true\n"},
    {"OnAddsNothing", "[Desktop Entry]\r\nName=A\r\n", true, "[Desktop Entry]\nName=A\n"},
    {"IndentedHiddenReplaced", "[Desktop Entry]\n   Hidden  =  true\nName=A\n", true,
     "[Desktop Entry]\nHidden=false\nName=A\n"},
    {"OtherSectionAndCommentUntouched", "# Hidden=true\n[Desktop Entry]\n#Hidden=true\nName=A\n[X]\nHidden=true\n", false,
     "# Hidden=true\n[Desktop Entry]\n#Hidden=true\nName=A\nHidden=true\n[X]\nHidden=true\n"},
    {"KeyStartingWithHiddenReplaced", "[Desktop Entry]\nHiddenX=1\nName=A\n", false,
     "[Desktop Entry]\nHidden=true\nName=A\n"},
    {"EveryHiddenLineReplaced", "[Desktop Entry]\nHidden=false\nName=A\nHidden=false\n", false,
     "[Desktop Entry]\nHidden=true\nName=A\nHidden=true\n"},
    {"NoSectionOnlyLineEndsChange", "Name=A\r\nExec=b", false, "Name=A\nExec=b\n"},
    {"OnClearsGnomeSwitch", "[Desktop Entry]\nName=A\nX-GNOME-Autostart-enabled=false\nHidden=true\n", true,
     "[Desktop Entry]\nName=A\nX-GNOME-Autostart-enabled=true\nHidden=false\n"},
    {"OffLeavesGnomeSwitch", "[Desktop Entry]\nName=A\nX-GNOME-Autostart-enabled=true\n", false,
     "[Desktop Entry]\nName=A\nX-GNOME-Autostart-enabled=true\nHidden=true\n"},
};

// Only binds the parameter type; the rewrite works on text alone and needs no files.
class Rewrite : public ::testing::TestWithParam<RewriteCase> {};
TEST_P(Rewrite, GivesExactText) {
  EXPECT_EQ(detail::rewrite_hidden(GetParam().before, GetParam().enabled), GetParam().after);
}
INSTANTIATE_TEST_SUITE_P(Cases, Rewrite, ::testing::ValuesIn(kRewriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Listing and switching over a fixture tree with a fake systemctl ------------------------------

class StartupTree : public SoftwareTest {
 protected:
  // The base class is set up first, before root_ is read. Pointing env.home and env.etc below
  // root_ makes the calls work on the fixture's folders instead of the real ones.
  void SetUp() override {
    SoftwareTest::SetUp();
    env.home = root_ / "home";
    env.etc = root_ / "etc";
    env.user = "tester";
    // Both folders must exist from the start, because some tests create symbolic links in them
    // directly, and that does not create missing parents.
    fs::create_directories(user_dir());
    fs::create_directories(system_dir());
  }
  fs::path user_dir() const { return root_ / "home/.config/autostart"; }
  fs::path system_dir() const { return root_ / "etc/xdg/autostart"; }
  // A systemctl whose "list-unit-files" prints `units` and whose "show" answers per unit.
  void fake_systemctl(const std::string& units, const std::string& show_cases = "") {
    // The positions follow the real command line: "$1" is --user, "$2" the subcommand, and for
    // show "$5" is the unit after the property option and "--". The units text is a printf format
    // in single quotes, so callers write line ends as \\n and must avoid "%" and "'". Units
    // without a case of their own get three empty properties. The status of enable and disable
    // comes from SYSTEMCTL_STATUS, or 0 when that is unset.
    logging_tool("systemctl",
                 "case \"$2\" in\n"
                 "  list-unit-files) printf '" + units + "' ;;\n"
                 "  show) case \"$5\" in\n" + show_cases +
                 "    *) echo \"Description=\"; echo \"ExecStart=\"; echo \"FragmentPath=\" ;;\n"
                 "  esac ;;\n"
                 "  enable|disable) exit ${SYSTEMCTL_STATUS:-0} ;;\n"
                 "esac\n");
  }
  // Keeps the list's order, so one comparison checks both which records are present and where they
  // stand.
  std::vector<std::string> names(const std::vector<StartupProgram>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.Name);
    return out;
  }
  // Handed to listing and switching alike, so both see the same tree. Tests change it, for example
  // by resetting home, before the call concerned.
  StartupEnv env;
};

TEST_F(StartupTree, ListsUserThenSystemThenServicesWithShadowingAndDuplicates) {
  put("home/.config/autostart/a-user.desktop", "[Desktop Entry]\nName=User App\nExec=/usr/bin/userapp\n");
  // Switched off through a user copy: the copy is listed as switched off, the system entry it
  // shadows not at all.
  put("home/.config/autostart/shadowed.desktop", "[Desktop Entry]\nName=Shadowed\nExec=/usr/bin/sh1\nHidden=true\n");
  put("etc/xdg/autostart/shadowed.desktop", "[Desktop Entry]\nName=Shadowed\nExec=/usr/bin/sh1\n");
  // The byte 0xc3 opens a two-byte sequence and 0x28 cannot continue it, so this entry is invalid
  // UTF-8 and must vanish without spoiling the rest of the list.
  put("home/.config/autostart/broken.desktop", "[Desktop Entry]\nName=\xc3\x28\nExec=x\n");
  // This file and the next two fail on their names: the ending is compared with its letter case,
  // must come last, and needs something in front of it.
  put("home/.config/autostart/upper.DESKTOP", "[Desktop Entry]\nName=Upper\n");
  put("home/.config/autostart/x.desktop.bak", "[Desktop Entry]\nName=Backup\n");
  put("home/.config/autostart/.desktop", "[Desktop Entry]\nName=Dotfile\n");
  // The link's own name decides whether it counts, not the .txt name of its target. The text is
  // read through the link, while Location reports the link.
  const fs::path linked = put("elsewhere/linked.txt", "[Desktop Entry]\nName=Linked\nExec=/usr/bin/linked\n");
  fs::create_symlink(linked, user_dir() / "linked.desktop");
  fs::create_symlink(root_ / "missing", user_dir() / "dangling.desktop");
  // Its key is "user app|userapp", the same as that of a-user.desktop, so this later record is
  // dropped. The next entry shares the display name but runs another program file, and therefore
  // stays.
  put("etc/xdg/autostart/same.desktop", "[Desktop Entry]\nName=user app\nExec=/opt/USERAPP\n");
  put("etc/xdg/autostart/other.desktop", "[Desktop Entry]\nName=User App\nExec=/usr/bin/different\n");
  // A system entry switched off in its own file is left out altogether, unlike a user entry, which
  // is listed as switched off.
  put("etc/xdg/autostart/gnome-off.desktop", "[Desktop Entry]\nName=Off\nExec=off\nX-GNOME-Autostart-enabled=false\n");
  put("etc/xdg/autostart/kde.desktop", "[Desktop Entry]\nName=Kde\nExec=kde\nOnlyShowIn=KDE;\n");
  // sock.socket is no service, and the names with ";" and a leading "-" fail the name check. For
  // bare.service.service the show run exits with 1, which must not cost the unit its place in the
  // list.
  fake_systemctl("good.service enabled enabled\\nsock.socket enabled enabled\\n;touch${IFS}pwned.service enabled\\n"
                 "-evil.service enabled\\nbare.service.service enabled\\n",
                 "    good.service) echo 'Description=Good One'; echo 'ExecStart={ path=/usr/bin/good ; argv[]=/usr/bin/good }';"
                 " echo 'FragmentPath=/usr/lib/systemd/user/good.service' ;;\n"
                 "    bare.service.service) exit 1 ;;\n");

  const auto list = list_startup_programs(env);
  EXPECT_EQ(names(list), (std::vector<std::string>{"User App", "Linked", "Shadowed", "Kde", "User App", "good.service",
                                                   "bare.service.service"}));
  // Stops the test before the indexed checks below could read past the end of the list.
  ASSERT_EQ(list.size(), 7u);
  std::vector<bool> disabled;
  for (const auto& p : list) disabled.push_back(p.IsDisabled);
  EXPECT_EQ(disabled, (std::vector<bool>{false, false, true, false, false, false, false}));
  EXPECT_EQ(list[1].Location, (user_dir() / "linked.desktop").string());
  EXPECT_EQ(list[2].Location, (user_dir() / "shadowed.desktop").string());
  EXPECT_EQ(list[4].Command, "/usr/bin/different");
  EXPECT_EQ(list[4].User, "All users");
  EXPECT_EQ(list[5].DisplayName, "Good One");
  EXPECT_EQ(list[5].Command, "/usr/bin/good");
  EXPECT_EQ(list[5].Location, "/usr/lib/systemd/user/good.service");
  EXPECT_EQ(list[5].Sources, std::vector<std::string>{"systemd_user"});
  // The show run failed, so the fields are filled from the unit name alone: both ".service"
  // endings are removed for display, the command stays empty, and Location gets the "systemd: "
  // form.
  EXPECT_EQ(list[6].DisplayName, "bare");
  EXPECT_EQ(list[6].Command, "");
  EXPECT_EQ(list[6].Location, "systemd: bare.service.service");
  // Names with shell characters or a leading "-" never reach a show run.
  const auto c = calls("systemctl");
  // The log separates arguments with "|". Listing is one run for all units, followed by one show
  // run for each accepted unit in listing order.
  EXPECT_EQ(c, (std::vector<std::string>{
                   "--user|list-unit-files|--type=service|--state=enabled,disabled|--no-legend|--no-pager|",
                   "--user|show|--property=Description,ExecStart,FragmentPath|--|good.service|",
                   "--user|show|--property=Description,ExecStart,FragmentPath|--|bare.service.service|"}));
  EXPECT_FALSE(fs::exists(dir_ / "pwned.service"));
}

// A user service switched off stays listed, to be switched on again, when enabling it would start it
// at sign-in; units that enabling would not start then, or that cannot be enabled, stay out.
TEST_F(StartupTree, DisabledServicesThatWouldStartAtSignInAreListedSwitchedOff) {
  // Ends with the [Install] header, so the line appended for each unit lands in that section and
  // alone decides whether enabling it has an effect at sign-in.
  const std::string install = "[Unit]\nDescription=x\n[Service]\nExecStart=/usr/bin/x\n[Install]\n";
  const fs::path sync = put("units/sync.service", install + "WantedBy=default.target\n");
  const fs::path panel = put("units/panel.service", install + "RequiredBy=graphical-session.target\n");
  const fs::path timer_only = put("units/timer-only.service", install + "WantedBy=timers.target\n");
  const fs::path no_install = put("units/no-install.service", "[Service]\nExecStart=/usr/bin/x\n");
  // The template and the masked unit both have a WantedBy line that would qualify, so only the "@"
  // without an instance and the masked state can keep them out.
  const fs::path tmpl = put("units/worker@.service", install + "WantedBy=default.target\n");
  const fs::path masked = put("units/masked.service", install + "WantedBy=default.target\n");
  // Builds one case arm for the fake's show command. The description doubles as the program name,
  // so "sync" leads to the command /usr/bin/sync.
  auto show = [](const std::string& unit, const std::string& description, const fs::path& file) {
    return "    " + unit + ") echo 'Description=" + description + "'; echo 'ExecStart={ path=/usr/bin/" + description +
           " ; argv[]=x }'; echo 'FragmentPath=" + file.string() + "' ;;\n";
  };
  // The fake ignores the --state option and prints masked, static and generated units as well, so
  // the listing itself has to drop them. gone.service points to a file that does not exist and is
  // left out, since nothing shows that it would start at sign-in.
  fake_systemctl("on.service enabled enabled\\nsync.service disabled enabled\\npanel.service disabled enabled\\n"
                 "timer-only.service disabled enabled\\nno-install.service disabled enabled\\n"
                 "worker@.service disabled enabled\\nmasked.service masked enabled\\nstatic.service static -\\n"
                 "generated.service generated -\\ngone.service disabled enabled\\n",
                 show("on.service", "on", "/usr/lib/systemd/user/on.service") + show("sync.service", "sync", sync) +
                     show("panel.service", "panel", panel) + show("timer-only.service", "timer", timer_only) +
                     show("no-install.service", "noinstall", no_install) + show("worker@.service", "worker", tmpl) +
                     show("masked.service", "masked", masked) +
                     show("gone.service", "gone", root_ / "units/missing.service"));

  const auto list = list_startup_programs(env);
  ASSERT_EQ(names(list), (std::vector<std::string>{"on.service", "sync.service", "panel.service"}));
  EXPECT_FALSE(list[0].IsDisabled);
  EXPECT_TRUE(list[1].IsDisabled);
  EXPECT_TRUE(list[2].IsDisabled);
  EXPECT_EQ(list[1].DisplayName, "sync");
  EXPECT_EQ(list[1].Command, "/usr/bin/sync");
  EXPECT_EQ(list[1].Location, sync.string());
  EXPECT_EQ(list[1].Sources, std::vector<std::string>{"systemd_user"});
  // The template, and the units whose state rules them out, are never looked at.
  for (const auto& call : calls("systemctl"))
    for (const char* unit : {"worker@.service", "masked.service", "static.service", "generated.service"})
      EXPECT_EQ(call.find(unit), std::string::npos) << call;

  // Switching it on from the list is `systemctl --user enable` of the listed name.
  auto on = toggle_startup_program(list[1].Name, true, env);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(on.value(), "enabled sync.service");
  // The listing's own runs come first in the log, so the last call is the one made by the switch.
  EXPECT_EQ(calls("systemctl").back(), "--user|enable|--|sync.service|");
}

TEST_F(StartupTree, NoHomeReadsOnlyTheSystemFolderAndAFailingSystemctlGivesNoServices) {
  put("home/.config/autostart/mine.desktop", "[Desktop Entry]\nName=Mine\n");
  put("etc/xdg/autostart/sys.desktop", "[Desktop Entry]\nName=Sys\n");
  // The fake exits with 1 and prints nothing. The system entry must still be listed: a failure
  // here costs the services only.
  logging_tool("systemctl", "exit 1");
  env.home.reset();
  EXPECT_EQ(names(list_startup_programs(env)), std::vector<std::string>{"Sys"});
}

// No fake is installed here, so the program cannot be started at all, a different failure from the
// non-zero exit tested above.
TEST_F(StartupTree, MissingSystemctlGivesNoServices) {
  put("etc/xdg/autostart/sys.desktop", "[Desktop Entry]\nName=Sys\n");
  EXPECT_EQ(names(list_startup_programs(env)), std::vector<std::string>{"Sys"});
}

// A name ending in ".service" goes straight to systemctl, without a listing first: the log holds
// exactly the two switch runs. The "--" ends the options, so the unit cannot be taken for one.
TEST_F(StartupTree, ServiceSwitchRunsSystemctlWithTheUnitAfterDoubleDash) {
  fake_systemctl("");
  auto off = toggle_startup_program("app.service", false, env);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(off.value(), "disabled app.service");
  auto on = toggle_startup_program("app.service", true, env);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(on.value(), "enabled app.service");
  EXPECT_EQ(calls("systemctl"), (std::vector<std::string>{"--user|disable|--|app.service|", "--user|enable|--|app.service|"}));

  ::setenv("SYSTEMCTL_STATUS", "1", 1);
  // The fake inherits SYSTEMCTL_STATUS from this process. The variable is removed right after the
  // call, before an assertion could end the test and leave it set for later ones.
  auto failed = toggle_startup_program("app.service", true, env);
  ::unsetenv("SYSTEMCTL_STATUS");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "systemctl --user enable app.service exited with Some(1)");
}

TEST_F(StartupTree, ServiceSwitchFailures) {
  auto missing = toggle_startup_program("app.service", true, env);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to invoke systemctl: No such file or directory");

  // The fake kills itself, so there is no exit status to report and the message says None where a
  // normal exit gives Some with its number.
  logging_tool("systemctl", "kill -9 $$");
  auto killed = toggle_startup_program("app.service", false, env);
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error(), "systemctl --user disable app.service exited with None");

  // The name check comes before any run. The count of one below is the killed run from the step
  // before.
  for (const char* bad : {"-x.service", "a;touch pwned.service", "$(id).service"}) {
    auto r = toggle_startup_program(bad, true, env);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("Invalid unit name \"")) << r.error();
  }
  EXPECT_EQ(calls("systemctl").size(), 1u) << "refused names must not run systemctl";
}

// The service ending is matched with its letter case, so this name is looked up among the
// autostart entries and the error is that of a missing entry.
TEST_F(StartupTree, CapitalServiceEndingIsAnAutostartName) {
  fake_systemctl("");
  auto r = toggle_startup_program("thing.Service", true, env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Startup entry \"thing.Service\" not found");
  EXPECT_TRUE(calls("systemctl").empty());
}

TEST_F(StartupTree, SystemEntrySwitchedOffAndOnTwiceLeavesTheExpectedFiles) {
  // Carriage returns and a second section make the rewrite visible: the copy must have plain
  // newlines and its Hidden line before the second header, while the system file keeps its bytes.
  const std::string system_text = "[Desktop Entry]\r\nName=Sys App\r\nExec=/usr/bin/sysapp\r\n[Desktop Action x]\r\nName=X\r\n";
  const fs::path sys = put("etc/xdg/autostart/sysapp.desktop", system_text);
  ::chmod(sys.c_str(), 0644);
  // Removing the folder shows that switching off creates it when needed and that the first call,
  // which has nothing to change, does not.
  fs::remove_all(user_dir());
  const fs::path copy = user_dir() / "sysapp.desktop";
  const std::string off_text = "[Desktop Entry]\nName=Sys App\nExec=/usr/bin/sysapp\nHidden=true\n[Desktop Action x]\nName=X\n";
  const std::string on_text = "[Desktop Entry]\nName=Sys App\nExec=/usr/bin/sysapp\nHidden=false\n[Desktop Action x]\nName=X\n";

  auto enable_first = toggle_startup_program("Sys App", true, env);
  ASSERT_TRUE(enable_first) << enable_first.error();
  EXPECT_EQ(enable_first.value(), "Sys App already enabled");
  EXPECT_FALSE(fs::exists(user_dir()));

  // The first round creates the user copy, and the second finds it with Hidden=false. The same
  // expected texts in both rounds prove that the line is replaced and not added again. The entry
  // is found by its file stem one way and by its Name in another letter case the other way.
  for (int round = 0; round < 2; ++round) {
    auto off = toggle_startup_program("sysapp", false, env);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(off.value(), "Disabled sysapp");
    EXPECT_EQ(slurp(copy), off_text);
    const auto listed = list_startup_programs(env);  // the copy, switched off, in the system entry's place
    ASSERT_EQ(names(listed), std::vector<std::string>{"Sys App"});
    EXPECT_TRUE(listed[0].IsDisabled);
    EXPECT_EQ(listed[0].Location, copy.string());
    // Found through the system entry's name although the user copy is hidden.
    auto on = toggle_startup_program("SYS APP", true, env);
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(on.value(), "Enabled SYS APP");
    EXPECT_EQ(slurp(copy), on_text);
    EXPECT_EQ(names(list_startup_programs(env)), std::vector<std::string>{"Sys App"});
  }
  EXPECT_EQ(slurp(sys), system_text) << "the system entry is never written";
  EXPECT_EQ(std::distance(fs::directory_iterator(user_dir()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST_F(StartupTree, WhatIsSwitchedOffByNameIsSwitchedOnByName) {
  // The stem org.example.Notes differs from the Name, so the lookup by "Notes" has to read the
  // entry, even while it is switched off.
  const fs::path entry = put("home/.config/autostart/org.example.Notes.desktop", "[Desktop Entry]\nName=Notes\nExec=notes\n");
  auto off = toggle_startup_program("Notes", false, env);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(off.value(), "Disabled Notes");
  auto listed = list_startup_programs(env);
  ASSERT_EQ(names(listed), std::vector<std::string>{"Notes"});
  EXPECT_TRUE(listed[0].IsDisabled);

  auto on = toggle_startup_program("Notes", true, env);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(on.value(), "Enabled Notes");
  EXPECT_EQ(slurp(entry), "[Desktop Entry]\nName=Notes\nExec=notes\nHidden=false\n");
  listed = list_startup_programs(env);
  ASSERT_EQ(names(listed), std::vector<std::string>{"Notes"});
  EXPECT_FALSE(listed[0].IsDisabled);

  // Switched off the GNOME way, found by its name all the same.
  put("home/.config/autostart/org.example.Notes.desktop", "[Desktop Entry]\nName=Notes\nExec=notes\nX-GNOME-Autostart-enabled=false\n");
  ASSERT_TRUE(toggle_startup_program("notes", true, env));
  EXPECT_FALSE(list_startup_programs(env)[0].IsDisabled);
  // One left out for NoDisplay is neither listed nor found by its name.
  put("home/.config/autostart/org.example.Quiet.desktop", "[Desktop Entry]\nName=Quiet\nExec=quiet\nNoDisplay=true\n");
  EXPECT_EQ(names(list_startup_programs(env)), std::vector<std::string>{"Notes"});
  EXPECT_FALSE(toggle_startup_program("Quiet", true, env));
}

TEST_F(StartupTree, UserEntryRewrittenInPlaceKeepingItsMode) {
  const fs::path entry = put("home/.config/autostart/mine.desktop",
                             "[Desktop Entry]\nName=Mine\nExec=mine\nX-GNOME-Autostart-enabled=false\n");
  ::chmod(entry.c_str(), 0600);
  auto on = toggle_startup_program("MINE", true, env);
  ASSERT_TRUE(on) << on.error();
  // There was no Hidden line, so switching on adds none and changes only the GNOME key. Switching
  // off afterwards adds Hidden=true and leaves that key alone.
  EXPECT_EQ(slurp(entry), "[Desktop Entry]\nName=Mine\nExec=mine\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(names(list_startup_programs(env)), std::vector<std::string>{"Mine"});
  // The full file name is accepted as well as the Name used above.
  auto off = toggle_startup_program("mine.desktop", false, env);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(slurp(entry), "[Desktop Entry]\nName=Mine\nExec=mine\nX-GNOME-Autostart-enabled=true\nHidden=true\n");
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  // The mask keeps the permission bits only. Mode 0600 was set before two rewrites, so both must
  // have carried it over.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StartupTree, ALinkInTheUserFolderBecomesAFileAndItsTargetStays) {
  const std::string target_text = "[Desktop Entry]\nName=Linked\nExec=/usr/bin/linked\n";
  const fs::path target = put("etc/xdg/autostart/linked.desktop", target_text);
  // The link points to the system entry of the same file name; writing through it would change the
  // entry for all users.
  fs::create_symlink(target, user_dir() / "linked.desktop");
  auto off = toggle_startup_program("Linked", false, env);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(fs::is_symlink(user_dir() / "linked.desktop"));
  EXPECT_EQ(slurp(user_dir() / "linked.desktop"), target_text + "Hidden=true\n");
  EXPECT_EQ(slurp(target), target_text);
}

TEST_F(StartupTree, AUserFileOfTheSameNameIsRewrittenNotReplaced) {
  // The user's own file carries another Name, so only the system entry matches by name.
  put("etc/xdg/autostart/tool.desktop", "[Desktop Entry]\nName=Tool\nExec=/usr/bin/tool\n");
  const fs::path mine = put("home/.config/autostart/tool.desktop", "[Desktop Entry]\nName=My Tool\nExec=/home/t/tool\n");
  // The match comes from the system entry, but the change goes to the user file with the same file
  // name. Copying the system text over it would lose the user's own Name and Exec.
  auto off = toggle_startup_program("Tool", false, env);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(slurp(mine), "[Desktop Entry]\nName=My Tool\nExec=/home/t/tool\nHidden=true\n");
}

TEST_F(StartupTree, NotFoundBrokenAndNoHome) {
  put("home/.config/autostart/bad.desktop", "[Desktop Entry]\nName=Bad\xff\n");
  // The message shows the name in quotes with its quotes and newline escaped, so it stays on one
  // line.
  auto nf = toggle_startup_program("say \"hi\"\n", false, env);
  ASSERT_FALSE(nf);
  EXPECT_EQ(nf.error(), "Startup entry \"say \\\"hi\\\"\\n\" not found");
  // A broken entry is still found by its file name; its invalid text is refused, nothing written.
  auto broken = toggle_startup_program("bad", false, env);
  ASSERT_FALSE(broken);
  EXPECT_EQ(slurp(user_dir() / "bad.desktop"), "[Desktop Entry]\nName=Bad\xff\n");
  env.home.reset();
  auto nohome = toggle_startup_program("bad", false, env);
  ASSERT_FALSE(nohome);
  EXPECT_EQ(nohome.error(), "Cannot determine home directory");
}

}  // namespace
}  // namespace velmo::cleanup
