#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <sys/wait.h>

namespace velmo {
namespace {

namespace fs = std::filesystem;

// Fake programs first on PATH, as every test of an outside tool uses them.
class FakeTools : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmo-fake-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void tool(const std::string& name, const std::string& body) {
    fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  // True while `pid` runs; a zombie has ended.
  static bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  }
  fs::path dir_;
  std::string old_path_;
};

TEST_F(FakeTools, CapturesOutputAndExitCode) {
  tool("velmo-fake", "echo out; echo err >&2; exit 3");
  auto r = run_process({"velmo-fake"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().exit_code, 3);
  EXPECT_EQ(r.value().out, "out\n");
  EXPECT_EQ(r.value().err, "err\n");
  EXPECT_FALSE(r.value().success());
}

TEST_F(FakeTools, ArgumentsAreNeverParsedByAShell) {
  tool("velmo-args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  auto r = run_process({"velmo-args", "a b", "$(touch /tmp/velmo-no)", ";ls"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().out, "[a b][$(touch /tmp/velmo-no)][;ls]");
  EXPECT_FALSE(fs::exists("/tmp/velmo-no"));
}

TEST_F(FakeTools, StdinIsClosedAndLocaleIsCWhenAsked) {
  tool("velmo-env", "cat; echo \"LC_ALL=$LC_ALL\"");
  ProcessOptions o;
  o.c_locale = true;
  auto r = run_process({"velmo-env"}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().out, "LC_ALL=C\n");
}

// A setting meant for the program's own pages stays out of the programs it starts; one the user made
// before the program set it is the user's and passes on. A name that only begins like a page
// setting's is another variable and passes on too.
TEST_F(FakeTools, PageSettingsStayOutOfStartedPrograms) {
  ::setenv("VELMO_TEST_USER_SET", "mine", 1);
  ::setenv("VELMO_TEST_PAGE_ONLY_TOO", "other", 1);
  set_for_page_processes("VELMO_TEST_PAGE_ONLY", "1");
  set_for_page_processes("VELMO_TEST_USER_SET", "page");
  EXPECT_STREQ(std::getenv("VELMO_TEST_PAGE_ONLY"), "1");
  EXPECT_STREQ(std::getenv("VELMO_TEST_USER_SET"), "mine");
  EXPECT_EQ(page_process_names(), std::vector<std::string>{"VELMO_TEST_PAGE_ONLY"});

  tool("velmo-env", "echo \"[${VELMO_TEST_PAGE_ONLY-unset}][$VELMO_TEST_USER_SET][$VELMO_TEST_PAGE_ONLY_TOO]\"");
  auto r = run_process({"velmo-env"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().out, "[unset][mine][other]\n");
}

// Killed, not waited for: each part of the tool notes when it runs to its end, so a tool that was
// let run (however long that took) leaves its note behind.
TEST_F(FakeTools, TimeLimitKillsTheWholeGroupAndReaps) {
  tool("velmo-slow", "(sleep 30; touch " + (dir_ / "background-ended").string() + ") & echo $! > " +
                         (dir_ / "background").string() + "; sleep 30; touch " + (dir_ / "ended").string());
  ProcessOptions o;
  o.timeout = std::chrono::milliseconds(300);
  auto r = run_process({"velmo-slow"}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().timed_out);
  EXPECT_FALSE(fs::exists(dir_ / "ended"));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left unreaped";
  // The background part was in the group: it ends with the tool instead of sleeping on.
  pid_t background = 0;
  ASSERT_TRUE(std::ifstream(dir_ / "background") >> background);
  while (running(background)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(dir_ / "background-ended")) << "the background part was let run";
}

TEST_F(FakeTools, MissingProgramIsAnError) {
  auto r = run_process({"velmo-no-such-tool"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_FALSE(run_process({}).ok());
}

TEST_F(FakeTools, LargeOutputOnBothStreamsDoesNotDeadlock) {
  tool("velmo-loud", "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
                     "echo 0123456789012345678901234567890123456789 >&2; i=$((i+1)); done");
  auto r = run_process({"velmo-loud"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().out.size(), 2000u * 41);
  EXPECT_EQ(r.value().err.size(), 2000u * 41);
}

TEST_F(FakeTools, EndlessOutputIsKeptOnlyUpToItsLimit) {
  tool("velmo-endless", "while :; do echo garbage garbage garbage garbage garbage garbage; done");
  ProcessOptions o;
  o.timeout = std::chrono::milliseconds(500);
  o.max_output = 4096;
  auto r = run_process({"velmo-endless"}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().timed_out);
  EXPECT_EQ(r.value().out.size(), 4096u);
  EXPECT_EQ(r.value().out.substr(0, 8), "garbage ");
}

TEST_F(FakeTools, OutputHandedOverInPiecesWithinItsLimit) {
  // The rest is written only once the first piece has been handed over.
  const fs::path flag = dir_ / "first-piece-arrived";
  tool("velmo-pieces", "printf 'first '; i=0; while [ ! -e '" + flag.string() +
                           "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; printf 'second\\n'; echo err >&2");
  struct Case {
    std::size_t limit;
    const char* joined;
  } cases[] = {{static_cast<std::size_t>(-1), "first second\n"}, {9, "first sec"}};
  for (const auto& c : cases) {
    fs::remove(flag);
    std::vector<std::string> pieces;
    ProcessOptions o;
    o.max_output = c.limit;
    o.on_out = [&](std::string_view piece) {
      pieces.emplace_back(piece);
      std::ofstream{flag};
    };
    auto r = run_process({"velmo-pieces"}, o);
    ASSERT_TRUE(r.ok()) << r.error();
    std::string joined;
    for (const auto& p : pieces) joined += p;
    EXPECT_EQ(joined, c.joined);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces[0], "first ") << "handed over while the program still ran";
    EXPECT_EQ(r.value().out, "") << "handed over, not kept";
    EXPECT_EQ(r.value().err, "err\n");
    EXPECT_TRUE(r.value().success());
  }
}

TEST_F(FakeTools, AReceiverThatThrowsEndsTheRunAndReaps) {
  tool("velmo-talker", "echo hello; sleep 30; touch " + (dir_ / "ended").string());
  ProcessOptions o;
  o.on_out = [](std::string_view) { throw std::runtime_error("no room"); };
  EXPECT_THROW((void)run_process({"velmo-talker"}, o), std::runtime_error);
  EXPECT_FALSE(fs::exists(dir_ / "ended")) << "the tool was let run to its end";
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left unreaped";
}

}  // namespace
}  // namespace velmo
