#pragma once
// Running outside programs: an argument vector resolved through PATH, stdin from /dev/null, a time
// limit with kill, and the child always reaped.

#include "platform/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct ProcessOptions {
  std::chrono::milliseconds timeout{10'000};
  bool c_locale = false;       // LC_ALL=C for programs whose output is parsed
  bool capture_stderr = true;  // otherwise stderr goes to /dev/null
  // At most this many bytes of each stream are kept; the rest is read and dropped, so a program
  // that prints without end cannot take the process's memory before its time limit.
  std::size_t max_output = static_cast<std::size_t>(-1);
  // When set, standard output is handed here piece by piece as it arrives (within max_output)
  // instead of being kept in `out`, so the caller can work through it while the program still runs.
  std::function<void(std::string_view piece)> on_out;
};

struct ProcessOutput {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0 && !timed_out; }
};

// Runs argv[0] (looked up in PATH) and waits for it. The error is the system's reason when the
// program could not be started ("No such file or directory"). Blocking: never on the main thread.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts argv detached: never waited for and never killed, but reaped when it ends.
Result<void> spawn_detached(const std::vector<std::string>& argv);

// Sets `name` to `value` for the engine's page processes, which inherit this process's environment,
// unless the user has set `name` already. The programs this process starts do not get what it set
// here: a setting meant for its own pages must not reach the user's other programs. Call before any
// other thread starts.
void set_for_page_processes(const char* name, const char* value);

// The names `set_for_page_processes` set, for launchers that take the environment another way.
const std::vector<std::string>& page_process_names();

}  // namespace velmo
