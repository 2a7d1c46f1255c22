// Benchmark of get_installed_apps on this machine's package set with about 60 running executables,
// called through the dispatcher up to the reply's text: a first call (nothing kept) and a repeated
// call, each paired with one `dpkg-query -W` of all packages run beside it.
// Then the package-tool runs of each call, counted by logging wrappers put first on PATH.
//
//   apps_bench [--rounds N] [--processes N]
//
// Prints its figures with their goals and exits 1 when a goal is missed.

#include "app/command_binders.h"
#include "app/dispatcher.h"
#include "cleanup/installed_apps.h"
#include "monitor/cpu_energy.h"
#include "platform/process.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace velmo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Starts `n` long-running processes of distinct executables: copies of sleep in a temporary folder.
std::vector<pid_t> start_processes(const fs::path& dir, int n) {
  std::vector<pid_t> pids;
  fs::create_directories(dir);
  for (int i = 0; i < n; ++i) {
    const fs::path exe = dir / fmt::format("bench-exe-{:02}", i);
    fs::copy_file("/usr/bin/sleep", exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(exe.c_str(), exe.c_str(), "600", static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

struct Call {
  double seconds = 0;
  std::size_t apps = 0;
};

Call call_installed_apps(app::Dispatcher& d) {
  Call c;
  std::string text;
  const auto t0 = Clock::now();
  d.dispatch("get_installed_apps", Json::object(), "main", [&](const Outcome& o) {
    if (!o.ok) {
      std::fprintf(stderr, "get_installed_apps failed: %s\n", o.error.c_str());
      std::exit(2);
    }
    // The reply's text as it leaves for the page. (The page's own JSON.parse is not timed: a
    // C++ parser would stand in for it badly.)
    text = o.value_text();
  });
  c.seconds = seconds_since(t0);
  // Counted after the clock stops: the user does not wait for the benchmark's own count.
  for (std::size_t at = 0; (at = text.find("{\"name\":", at)) != std::string::npos; ++at) ++c.apps;
  return c;
}

double reference_run() {
  const auto t0 = Clock::now();
  ProcessOptions o;
  o.c_locale = true;
  auto r = run_process({"dpkg-query", "-W"}, o);
  if (!r || !r.value().success()) {
    std::fprintf(stderr, "dpkg-query -W failed\n");
    std::exit(2);
  }
  return seconds_since(t0);
}

// Wrappers that log each run of a package tool and then run the real one.
fs::path make_wrappers(const fs::path& dir) {
  fs::create_directories(dir);
  for (const char* tool : {"dpkg-query", "snap", "flatpak"}) {
    const std::string real = [&] {
      for (const char* d : {"/usr/bin/", "/bin/", "/usr/local/bin/", "/snap/bin/"})
        if (::access((std::string(d) + tool).c_str(), X_OK) == 0) return std::string(d) + tool;
      return std::string();
    }();
    std::ofstream f(dir / tool);
    f << "#!/bin/sh\necho \"$1\" >> '" << (dir / "runs.log").string() << "'\n";
    if (real.empty())
      f << "exit 127\n";
    else
      f << "exec '" << real << "' \"$@\"\n";
    f.close();
    fs::permissions(dir / tool, fs::perms::owner_all);
  }
  return dir / "runs.log";
}

std::size_t count_lines(const fs::path& p) {
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7, processes = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--processes") == 0) processes = std::max(0, std::atoi(argv[i + 1]));
  }
  char tmpl[] = "/tmp/velmo-apps-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 2;
  const fs::path tmp = tmpl;
  const auto pids = start_processes(tmp / "exes", processes);

  // The commands as start-up binds them, the power attribution included: a CPU power reading above
  // 0 makes it measure (the one-second wait and the package look-ups), 0 leaves it out.
  app::Dispatcher d{[](std::string, std::function<void()> fn) { fn(); }};
  app::bind_all_commands(d);

  struct Mode {
    const char* name;
    std::uint64_t milliwatts;  // the CPU power sampler's reading
    double wait;               // the measuring second of the power attribution
  };
  const Mode modes[] = {{"CPU power 0 (no attribution)", 0, 0.0}, {"CPU power 15 W", 15'000, 1.0}};

  bool missed = false;
  for (const auto& m : modes) {
    cpu_energy::CURRENT_MILLIWATTS = m.milliwatts;
    std::vector<double> first_ratios, repeat_ratios, refs, firsts, repeats;
    std::size_t apps = 0;
    for (int r = 0; r < rounds; ++r) {
      const double ref_a = reference_run();
      cleanup::detail::reset_dpkg_index();
      const Call first = call_installed_apps(d);
      const double ref_b = reference_run();
      const Call repeat = call_installed_apps(d);
      apps = first.apps;
      const double ref = (ref_a + ref_b) / 2;
      refs.push_back(ref);
      firsts.push_back(first.seconds);
      repeats.push_back(repeat.seconds);
      first_ratios.push_back(std::max(0.0, first.seconds - m.wait) / ref);
      repeat_ratios.push_back(std::max(0.0, repeat.seconds - m.wait) / ref);
    }
    const double fr = median(first_ratios), rr = median(repeat_ratios);
    std::printf("%s: %zu apps, %d running bench executables; dpkg-query -W %.1f ms, first call %.1f ms, repeated call "
                "%.1f ms (medians of %d)\n",
                m.name, apps, processes, median(refs) * 1e3, median(firsts) * 1e3, median(repeats) * 1e3, rounds);
    std::printf("  first call beyond the %.0f s measuring wait / dpkg-query -W: median of paired ratios %.3f (goal <= 1.5)%s\n",
                m.wait, fr, fr <= 1.5 ? "" : "  MISSED");
    std::printf("  repeated call beyond the wait / dpkg-query -W: median of paired ratios %.3f (goal <= 0.2)%s\n", rr,
                rr <= 0.2 ? "" : "  MISSED");
    missed = missed || fr > 1.5 || rr > 0.2;
  }

  // Package-tool runs per call, from the logging wrappers.
  const fs::path log = make_wrappers(tmp / "wrappers");
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((tmp / "wrappers").string() + ":" + old_path).c_str(), 1);
  cpu_energy::CURRENT_MILLIWATTS = 15'000;
  cleanup::detail::reset_dpkg_index();
  call_installed_apps(d);
  const std::size_t first_runs = count_lines(log);
  std::ifstream in(log);
  std::stringstream first_kinds;
  first_kinds << in.rdbuf();
  call_installed_apps(d);
  const std::size_t repeat_runs = count_lines(log) - first_runs;
  if (std::getenv("APPS_BENCH_SHOW_LOG")) {
    std::ifstream all(log);
    std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(all), {}).c_str());
  }
  std::string kinds = first_kinds.str();
  std::replace(kinds.begin(), kinds.end(), '\n', ' ');
  std::printf("package-tool runs: first call %zu (first arguments: %s), repeated call %zu (dpkg-query runs: goal <= 2, then 0 "
              "beside snap and flatpak)\n",
              first_runs, kinds.c_str(), repeat_runs);
  ::setenv("PATH", old_path.c_str(), 1);

  for (pid_t p : pids) ::kill(p, SIGKILL);
  for (pid_t p : pids) ::waitpid(p, nullptr, 0);
  fs::remove_all(tmp);
  return missed ? 1 : 0;
}
