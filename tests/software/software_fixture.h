#pragma once
// The software tests' ground: fake tools first (and alone) on PATH, with the guard that no real
// systemctl is reachable, and a temporary tree for home, /etc and the package folders.

#include "../shell_services/fake_path.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmo::testing_support {

class SoftwareTest : public FakePath {
 protected:
  void SetUp() override {
    FakePath::SetUp();
    char tmpl[] = "/tmp/velmo-software-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const char* user = std::getenv("USER");
    had_user_ = user != nullptr;
    old_user_ = user ? user : "";
    ::setenv("USER", "tester", 1);
  }
  void TearDown() override {
    if (had_user_)
      ::setenv("USER", old_user_.c_str(), 1);
    else
      ::unsetenv("USER");
    std::error_code ec;
    fs::remove_all(root_, ec);
    FakePath::TearDown();
  }

  // Writes `content` at `rel` below the temporary root, creating folders; returns the path.
  fs::path put(const std::string& rel, const std::string& content) const {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // A fake tool that appends its arguments ("a|b|c|") as one line to "<name>.log", then runs `body`.
  void logging_tool(const std::string& name, const std::string& body) {
    tool(name, "{ printf '%s|' \"$@\"; echo; } >> \"${0%/*}/" + name + ".log\"\n" + body);
  }
  // The logged calls of a fake tool, one per line.
  std::vector<std::string> calls(const std::string& name) {
    std::vector<std::string> out;
    std::stringstream ss(read(name + ".log"));
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
  }
  // Waits (up to 20 s on a loaded machine) until the file exists and is not empty.
  bool wait_for_file(const fs::path& p) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      if (fs::exists(p, ec) && fs::file_size(p, ec) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path root_;
  std::string old_user_;
  bool had_user_ = false;
};

}  // namespace velmo::testing_support
