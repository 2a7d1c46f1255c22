#pragma once
// A temporary /proc- and /sys-like tree per test, put in force as the process's roots, holding only
// the files a case needs.

#include "platform/roots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmo::monitor_testing {

namespace fs = std::filesystem;

class FixtureTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmo-monitor-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "proc");
    fs::create_directories(root_ / "sys");
    fs::create_directories(root_ / "home");
    roots_.home = root_ / "home";
    roots_.config_dir = root_ / "config";
    roots_.data_dir = root_ / "data";
    roots_.proc = root_ / "proc";
    roots_.sys = root_ / "sys";
    roots_.etc = root_ / "etc";
    override_roots(roots_);
  }
  void TearDown() override {
    override_roots(std::nullopt);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Writes `text` at `rel` (below the tree), creating folders.
  void put(const std::string& rel, const std::string& text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void link(const std::string& rel, const std::string& target) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
  }
  void mkdir(const std::string& rel) { fs::create_directories(root_ / rel); }
  fs::path path(const std::string& rel) const { return root_ / rel; }

  fs::path root_;
  Roots roots_;
};

// A /proc/PID/stat line with the fields the program reads set and the rest plausible.
inline std::string stat_line(unsigned pid, const std::string& comm, const std::string& state, unsigned long utime,
                             unsigned long stime, unsigned long start_ticks, long rss_pages, unsigned threads = 1,
                             unsigned ppid = 1) {
  // Fields 4..24: ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
  // cutime cstime priority nice num_threads itrealvalue starttime vsize rss, then the rest.
  return std::to_string(pid) + " (" + comm + ") " + state + " " + std::to_string(ppid) + " " + std::to_string(pid) +
         " " + std::to_string(pid) + " 0 -1 4194560 1200 0 3 0 " + std::to_string(utime) + " " + std::to_string(stime) +
         " 7 2 20 0 " + std::to_string(threads) + " 0 " + std::to_string(start_ticks) + " 10485760 " +
         std::to_string(rss_pages) +
         " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

}  // namespace velmo::monitor_testing
