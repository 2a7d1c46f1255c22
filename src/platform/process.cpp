#include "platform/process.h"

#include "platform/runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmo {

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { close_both(); }
  void close_both() {
    for (int& f : fd)
      if (f >= 0) {
        ::close(f);
        f = -1;
      }
  }
};

std::vector<std::string>& page_names() {
  static std::vector<std::string> names;
  return names;
}

bool names_page_setting(std::string_view kv) {
  for (const auto& name : page_names())
    if (kv.size() > name.size() && kv.starts_with(name) && kv[name.size()] == '=') return true;
  return false;
}

std::vector<std::string> child_environment(bool c_locale) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    if (c_locale && (kv.starts_with("LC_ALL=") || kv.starts_with("LANG=") || kv.starts_with("LANGUAGE=")))
      continue;
    if (names_page_setting(kv)) continue;
    env.emplace_back(kv);
  }
  if (c_locale) env.emplace_back("LC_ALL=C");
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Result<pid_t> start(const std::vector<std::string>& argv_in, bool c_locale, int out_fd, int err_fd,
                    bool new_group) {
  if (argv_in.empty() || argv_in[0].empty()) return make_error("empty command");
  std::vector<std::string> argv = argv_in;
  std::vector<std::string> env = child_environment(c_locale);
  auto cargv = c_strings(argv);
  auto cenv = c_strings(env);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (err_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_group) flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (new_group) posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return make_error(std::strerror(rc));
  return pid;
}

}  // namespace

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Pipe out, err;
  if (::pipe2(out.fd, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
  if (options.capture_stderr && ::pipe2(err.fd, O_CLOEXEC) != 0) return make_error(std::strerror(errno));

  auto pid = start(argv, options.c_locale, out.fd[1], options.capture_stderr ? err.fd[1] : -1, true);
  if (!pid) return Error{pid.error()};
  ::close(out.fd[1]);
  out.fd[1] = -1;
  if (err.fd[1] >= 0) {
    ::close(err.fd[1]);
    err.fd[1] = -1;
  }

  // The wait is the program's, not ours: queued tasks may use this task's place meanwhile.
  runtime::WaitOutside lend;
  ProcessOutput result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  int open_fds = err.fd[0] >= 0 ? 2 : 1;
  if (err.fd[0] < 0) fds[1].fd = -1;
  char buf[16384];
  std::size_t out_taken = 0, err_taken = 0;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        std::size_t& taken = i == 0 ? out_taken : err_taken;
        const std::size_t keep = std::min(static_cast<std::size_t>(r), options.max_output - taken);
        taken += keep;
        if (keep == 0) continue;
        if (i == 0 && options.on_out) {
          try {
            options.on_out(std::string_view(buf, keep));
          } catch (...) {
            // The caller's failure ends the run: the program is not left running or unreaped.
            ::kill(-pid.value(), SIGKILL);
            ::kill(pid.value(), SIGKILL);
            while (::waitpid(pid.value(), nullptr, 0) < 0 && errno == EINTR) {
            }
            throw;
          }
        } else {
          (i == 0 ? result.out : result.err).append(buf, keep);
        }
      } else if (r == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }

  int status = 0;
  if (result.timed_out) {
    ::kill(-pid.value(), SIGKILL);
    ::kill(pid.value(), SIGKILL);
    while (::waitpid(pid.value(), &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    // The pipes closed; the child may still be finishing. Wait for it within what is left.
    for (;;) {
      pid_t w = ::waitpid(pid.value(), &status, WNOHANG);
      if (w == pid.value() || (w < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        ::kill(-pid.value(), SIGKILL);
        ::kill(pid.value(), SIGKILL);
        while (::waitpid(pid.value(), &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = -1;
    result.signal = WTERMSIG(status);
  }
  return result;
}

Result<void> spawn_detached(const std::vector<std::string>& argv) {
  auto pid = start(argv, false, -1, -1, true);
  if (!pid) return Error{pid.error()};
  pid_t child = pid.value();
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

void set_for_page_processes(const char* name, const char* value) {
  if (std::getenv(name)) return;  // the user's own setting, which passes on as it stands
  ::setenv(name, value, 1);
  page_names().emplace_back(name);
}

const std::vector<std::string>& page_process_names() { return page_names(); }

}  // namespace velmo
