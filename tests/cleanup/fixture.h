#pragma once
// Small helpers shared by the cleanup tests: a temporary folder tree that is removed afterwards,
// and a way to run code in a child process with its own HOME and XDG folders (GLib remembers them
// for the life of a process).

#include "cleanup/scan_records.h"
#include "platform/roots.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmo::cleanup::testing {

namespace fs = std::filesystem;

class TempTree {
 public:
  TempTree() {
    std::string tmpl = (fs::temp_directory_path() / "velmo-cleanup-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
  }
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const fs::path& root() const { return root_; }
  std::string str() const { return root_.string(); }

  // Writes `size` bytes at `rel`, creating the folders above it.
  fs::path file(const std::string& rel, std::size_t size = 1) const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p;
  }
  fs::path dir(const std::string& rel) const {
    fs::path p = root_ / rel;
    fs::create_directories(p);
    return p;
  }
  fs::path link(const std::string& rel, const fs::path& target) const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
    return p;
  }

  // Roots of a home folder "home" inside the tree, with the default XDG folders below it.
  Roots roots() const {
    Roots r;
    r.home = root_ / "home";
    r.config_dir = root_ / "home" / ".config";
    r.data_dir = root_ / "home" / ".local" / "share";
    return r;
  }

  // The same roots with the system's temporary, cache and log folders in "system" of the tree.
  Roots roots_with_system() const {
    Roots r = roots();
    r.tmp = root_ / "system" / "tmp";
    r.var = root_ / "system" / "var";
    return r;
  }

 private:
  fs::path root_;
};

// Sets the modification time of `p` (without following a link) to `seconds` since 1970.
inline void set_mtime(const fs::path& p, std::int64_t seconds) {
  timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(seconds);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Runs `body` in a forked child with the given environment changes (nullopt unsets) and returns
// what it wrote to the pipe. A child that dies or fails is reported through `status`.
struct ChildRun {
  int status = -1;
  std::string output;
};

inline ChildRun run_in_child(const std::map<std::string, std::optional<std::string>>& env,
                             const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    for (const auto& [k, v] : env) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
    std::string out;
    int code = 0;
    try {
      out = body();
    } catch (const std::exception& e) {
      out = std::string("exception: ") + e.what();
      code = 2;
    }
    std::size_t off = 0;
    while (off < out.size()) {
      ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  ChildRun run;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return run;
}

}  // namespace velmo::cleanup::testing
