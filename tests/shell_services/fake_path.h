#pragma once
// A PATH made only of a temporary folder of fake tools, so no test can reach the real systemctl
// (or any other real program). Restored afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace velmo::testing_support {

namespace fs = std::filesystem;

class FakePath : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmo-fakepath-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* old = std::getenv("PATH");
    had_path_ = old != nullptr;
    old_path_ = old ? old : "";
    ::setenv("PATH", dir_.c_str(), 1);
    // The guard: no systemctl outside the fakes may be reachable through the search path.
    std::stringstream entries(std::getenv("PATH"));
    for (std::string entry; std::getline(entries, entry, ':');) {
      const fs::path candidate = fs::path(entry.empty() ? "." : entry) / "systemctl";
      ASSERT_TRUE(entry == dir_.string() || ::access(candidate.c_str(), X_OK) != 0)
          << "a real systemctl is reachable at " << candidate;
    }
  }
  void TearDown() override {
    if (had_path_)
      ::setenv("PATH", old_path_.c_str(), 1);
    else
      ::unsetenv("PATH");
    fs::remove_all(dir_);
  }
  // A shell script named `name` in the fake folder. The shell is named by absolute path, so the
  // script runs with nothing else on PATH.
  void tool(const std::string& name, const std::string& body) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string old_path_;
  bool had_path_ = false;
};

}  // namespace velmo::testing_support
