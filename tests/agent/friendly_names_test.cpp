/*
 * Runs two tables of cases against the naming of startup entries: one gives a name and a command
 * and expects the text shown to a person, the other gives only a command line and expects the
 * program's bare file name. The two are linked, because a blank name falls back to the command's
 * file name. Each table feeds a parameterised fixture, so a row becomes a test of its own and a
 * new case needs only a new row.
 */
#include "agent/friendly_names.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velmo::agent {
namespace {

struct NameCase {
  const char* id;
  const char* name;
  const char* command;
  const char* expected;
};
// Without this operator gtest would print the row as raw bytes, and the pointers in them change
// between runs.
std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.id; }

class FriendlyName : public testing::TestWithParam<NameCase> {};

// Two rows show the order of the steps. "DISABLED_msedge" first loses its prefix in whatever
// letter case, and what is left, "msedge", is then found as a known name. A name of blanks with
// the command "/usr/bin/foo --bar" falls back to the program "foo", which gets a capital and
// becomes "Foo".
TEST_P(FriendlyName, GivesTheNameAPersonKnows) {
  const NameCase& c = GetParam();
  EXPECT_EQ(startup_friendly_name(c.name, c.command), c.expected) << "name=\"" << c.name << "\" command=\"" << c.command << "\"";
}

// The command equals the name, as in the process review, unless the case is about the command.
const NameCase kNames[] = {
    {"KnownService", "msedge", "msedge", "Microsoft Edge"},
    {"KnownServiceExeDropped", "SearchApp.exe", "SearchApp.exe", "Windows Search"},
    {"KnownService64ExeDropped", "RtkAudUService64.exe", "RtkAudUService64.exe", "Realtek Audio Service"},
    {"AppIdSignal", "org.whispersystems.Signal", "org.whispersystems.Signal", "Signal"},
    {"GitHubLabel", "com.github.example.Notes", "com.github.example.Notes", "GitHub Notes"},
    {"Electron", "electron.app.Chat", "electron.app.Chat", "Chat"},
    {"ReverseDomain", "org.example.Viewer", "org.example.Viewer", "Viewer"},
    {"VendorAbbreviations", "hpaudsvc", "hpaudsvc", "HP Audio Service"},
    {"VendorWordSplit", "IntelCpHDCPSvc", "IntelCpHDCPSvc", "Intel Cp HDCP Svc"},
    {"VendorIgfx", "igfxEM", "igfxEM", "Intel Graphics EM"},
    {"VendorSoftwareServiceReplaced", "HPSoftwareService", "HPSoftwareService", "HP Service"},
    {"DisabledPrefixCapital", "disabled_Backup", "disabled_Backup", "Backup"},
    {"FallbackBasenameCapitalised", "pulseaudio", "pulseaudio", "Pulseaudio"},
    // Edges.
    {"WhitespaceOnlyNoCommand", " \t ", "", ""},
    {"WhitespaceOnlyWithCommand", "   ", "/usr/bin/foo --bar", "Foo"},
    {"QuotedCommandProgram", "", "\"C:\\Program Files\\App\\Tool.EXE\" -x", "Tool"},
    {"DisabledPrefixAnyCase", "DISABLED_msedge", "DISABLED_msedge", "Microsoft Edge"},
    {"DisabledPrefixAlone", "disabled_", "", ""},
    {"AppIdSlack", "com.slack.Slack", "com.slack.Slack", "Slack"},
    {"AppIdUpperCase", "COM.SLACK.desktop", "COM.SLACK.desktop", "Slack"},
    {"GitHubDesktopLabel", "com.github.foo.desktop", "com.github.foo.desktop", "GitHub"},
    {"GitHubBar", "com.github.foo.Bar", "com.github.foo.Bar", "GitHub Bar"},
    {"GitHubLabelLowered", "com.github.foo.BAR", "com.github.foo.BAR", "GitHub Bar"},
    {"GitHubNoDot", "com.github.app", "com.github.app", "GitHub"},
    {"ElectronEmptyNotShortened", "electron.app.", "electron.app.", "Electron.app."},
    {"TwoPartsNotReverseDomain", "org.kde", "org.kde", "Org.kde"},
    {"ReverseDomainIo", "io.github.App.Name", "io.github.App.Name", "Name"},
    {"TaskHostWExe", "taskhostw.exe", "taskhostw.exe", "Task Host"},
    {"TaskHostW", "taskhostw", "taskhostw", "Task Host"},
    {"RtkSmallLetterNotVendor", "rtkaudio", "rtkaudio", "Rtkaudio"},
    {"Rtk64Dropped", "RtkNGUI64", "RtkNGUI64", "Realtek NGUI"},
    {"HpAloneNotVendor", "hp", "hp", "Hp"},
    {"SpaceKept", "my tool", "my tool", "my tool"},
    {"Systemd", "systemd", "systemd", "Systemd"},
    {"CapitalKept", "Xorg", "Xorg", "Xorg"},
    {"ServiceSuffixDropped", "searchindexer.service", "", "Windows Search Indexer"},
    {"DotsRemoved", "search.app", "search.app", "Windows Search"},
    {"UnicodeFirstLetter", "ärger", "ärger", "Ärger"},
    {"VendorMsgAndSvcs", "hpmsgsvcsx", "hpmsgsvcsx", "HP Message Services X"},
};

// The id becomes part of the test's name, so gtest needs it to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, FriendlyName, testing::ValuesIn(kNames),
                         [](const testing::TestParamInfo<NameCase>& i) { return std::string(i.param.id); });

struct BasenameCase {
  const char* id;
  const char* command;
  const char* expected;
};
std::ostream& operator<<(std::ostream& os, const BasenameCase& c) { return os << c.id; }
class ExecutableBasename : public testing::TestWithParam<BasenameCase> {};

TEST_P(ExecutableBasename, TakesTheProgramsFileName) {
  EXPECT_EQ(startup_executable_basename(GetParam().command), GetParam().expected);
}

// The result is in small letters and without ".exe", so "C:\x\Y.exe" gives "y". Both kinds of
// slash split a path. A quote that never closes takes in the rest of the text, blanks included,
// which is why "/opt/My App/run" still ends in "run". A path that ends in a slash has no file name
// and gives an empty text.
const BasenameCase kBasenames[] = {
    {"Empty", "  ", ""},
    {"PathAndArgs", "/usr/bin/Foo --bar", "foo"},
    {"QuotedWithSpaces", "\"C:\\Program Files\\App\\Tool.EXE\" -x", "tool"},
    {"UnclosedQuote", "\"/opt/My App/run", "run"},
    {"BackslashPath", "C:\\x\\Y.exe", "y"},
    {"TrailingSlash", "/usr/bin/", ""},
};
INSTANTIATE_TEST_SUITE_P(Table, ExecutableBasename, testing::ValuesIn(kBasenames),
                         [](const testing::TestParamInfo<BasenameCase>& i) { return std::string(i.param.id); });

}  // namespace
}  // namespace velmo::agent
