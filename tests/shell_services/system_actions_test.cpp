/*
 * Checks the restart action and the shell commands around it against fake tools, never the real
 * systemctl. Each test writes shell scripts into a temporary folder that is the whole PATH, runs
 * the action, and then reads its result and any files the scripts left in that folder. The cases
 * cover how the tool ends, how long it may take, and what happens when it is missing. The last
 * tests go through the dispatcher, as the page does.
 */
#include "app/dispatcher.h"
#include "app/shell_commands.h"
#include "app/system_actions.h"
#include "fake_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>

namespace velmo {
namespace {

using testing_support::FakePath;

struct RestartCase {
  const char* name;
  const char* script;  // body of the fake systemctl
  bool ok;
  const char* error;
};

std::ostream& operator<<(std::ostream& os, const RestartCase& c) { return os << c.name; }

// Only stderr reaches the error: "echo ignored" goes to stdout and must not show up. In the last
// row printf writes byte 0xFF, which is not valid UTF-8 and becomes U+FFFD. Its expected text is
// split in two literals because the d and e of "denied" are hex digits and would otherwise join
// the \xBD escape.
const RestartCase kRestartCases[] = {
    {"ExitZeroIsSuccess", "echo rebooting; exit 0", true, ""},
    {"RefusalTextIsTrimmed",
     "printf '  \\n\\tFailed to reboot system via logind: Access denied\\n\\n' >&2; echo ignored; exit 1", false,
     "Failed to reboot system via logind: Access denied"},
    {"FailureWithoutStderrIsEmptyText", "exit 1", false, ""},
    {"OtherExitCodesFailToo", "echo 'Unit reboot.target is masked.' >&2; exit 4", false,
     "Unit reboot.target is masked."},
    {"KilledBySignalFails", "echo dying >&2; kill -9 $$", false, "dying"},
    {"InvalidUtf8IsReplaced", "printf '\\377denied\\n' >&2; exit 1", false, "\xEF\xBF\xBD" "denied"},
};

// FakePath is already a gtest Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class RestartSystem : public FakePath, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartSystem, AnswersAsTheToolEnds) {
  const RestartCase& c = GetParam();
  // The fake records its arguments next to itself.
  tool("systemctl", "printf '%s|' \"$@\" > \"${0%/*}/args\"\n" + std::string(c.script));
  auto r = system_actions::restart_system();
  EXPECT_EQ(read("args"), "reboot|") << "systemctl must get exactly one argument, reboot";
  ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error());
  if (!c.ok) {
    EXPECT_EQ(r.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(FakeSystemctl, RestartSystem, ::testing::ValuesIn(kRestartCases),
                         [](const auto& info) { return std::string(info.param.name); });

using RestartWaits = FakePath;

// An authentication prompt may keep systemctl running well past the 10 s other tools get.
TEST_F(RestartWaits, ForASystemctlThatTakesLongerThanTenSeconds) {
  // sleep needs its absolute path, as PATH holds nothing but the fakes. The file is written after
  // the wait, so it proves the tool was left to finish.
  tool("systemctl", "/bin/sleep 12; echo done > \"${0%/*}/finished\"; exit 0");
  auto r = system_actions::restart_system();
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read("finished"), "done\n");
}

TEST_F(RestartWaits, UntilItsLimitThenStopsTheToolAndSaysSo) {
  // exec replaces the shell but keeps its process id, so the number written is that of the
  // sleeping process itself.
  tool("systemctl", "echo $$ > \"${0%/*}/pid\"; exec /bin/sleep 600");
  auto r = system_actions::detail::restart_system_within(std::chrono::milliseconds(300));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "systemctl reboot did not finish within 300 ms and was stopped");
  const pid_t pid = static_cast<pid_t>(std::stol(read("pid")));
  // Signal 0 only asks whether the process exists. One that was killed but not yet reaped would
  // still count, so ESRCH shows both steps happened.
  EXPECT_NE(::kill(pid, 0), 0) << "the tool was stopped and reaped";
  EXPECT_EQ(errno, ESRCH);
}

TEST(RestartLimitText, NamesTheLimitAsThePageShowsIt) {
  using namespace std::chrono;
  // The largest unit that divides the limit evenly is used: 90 s is not a whole number of minutes,
  // so it stays in seconds, and 300 ms is not a whole second.
  const std::pair<milliseconds, const char*> cases[] = {
      {system_actions::kRestartLimit, "5 minutes"},
      {minutes(1), "1 minute"},
      {seconds(90), "90 s"},
      {seconds(10), "10 s"},
      {milliseconds(300), "300 ms"},
  };
  for (const auto& [limit, text] : cases) EXPECT_EQ(system_actions::detail::limit_text(limit), text) << limit.count();
}

using RestartWithoutSystemctl = FakePath;

// No tool is created here, so the search through PATH finds nothing.
TEST_F(RestartWithoutSystemctl, NamesTheSystemReason) {
  auto r = system_actions::restart_system();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to invoke systemctl: No such file or directory");
}

// The command as the page calls it: through the dispatcher's table and the shell's bindings.
class ShellCommands : public FakePath {
 protected:
  Outcome call(const std::string& name, const Json& args = Json::object()) {
    app::Dispatcher d([](std::string, std::function<void()> fn) { fn(); });
    app::bind_shell_commands(d);
    std::optional<Outcome> reply;
    EXPECT_TRUE(d.dispatch(name, args, "main", [&](const Outcome& o) { reply = o; }));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(Outcome::failure("no reply"));
  }
};

TEST_F(ShellCommands, RestartSystemRepliesNullOrTheToolsText) {
  tool("systemctl", "exit 0");
  auto ok = call("restart_system");
  EXPECT_TRUE(ok.ok);
  EXPECT_TRUE(ok.value.is_null());
  // Overwrites the first script, so the second call meets a tool that refuses.
  tool("systemctl", "echo ' Access denied ' >&2; exit 1");
  auto denied = call("restart_system");
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.error, "Access denied");
}

TEST_F(ShellCommands, WindowsOnlyCommandsAnswerTheirFixedTextAndRunNothing) {
  // Either fake would leave an empty file named "ran", so its absence at the end shows that
  // neither was started.
  tool("systemctl", ": > \"${0%/*}/ran\"");
  tool("shutdown", ": > \"${0%/*}/ran\"");
  auto restart = call("restart_computer");
  auto shutdown = call("shutdown_computer");
  EXPECT_FALSE(restart.ok);
  EXPECT_EQ(restart.error, "restart_computer is only supported on Windows");
  EXPECT_FALSE(shutdown.ok);
  EXPECT_EQ(shutdown.error, "shutdown_computer is only supported on Windows");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ran"));
}

}  // namespace
}  // namespace velmo
