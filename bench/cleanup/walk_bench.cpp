// Benchmark of the file scan on a generated tree: walk time against `du -sb`, metadata calls per
// file, the time and memory of turning the result into the reply's JSON, and how fast a stop
// request ends a running scan.
//
//   walk_bench [--files N] [--folders N] [--keep DIR]
//
// Prints one line per figure with its goal, and exits 1 when a goal is missed.

#include "cleanup/file_scan.h"
#include "cleanup/folder_walk.h"
#include "cleanup/scan_records.h"
#include "platform/cpus.h"
#include "platform/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmo;
using namespace velmo::cleanup;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A tree like a real downloads folder: nested project folders with files of varied length.
std::size_t generate_tree(const fs::path& root, int files, int folders) {
  const int top = std::max(1, folders / 50);
  const int per_folder = files / folders;
  std::size_t made = 0;
  for (int d = 0; d < folders; ++d) {
    fs::path dir = root / fmt::format("project-{:03}", d % top) / fmt::format("module_{:04}", d);
    fs::create_directories(dir);
    for (int f = 0; f < per_folder; ++f) {
      fs::path p = dir / fmt::format("source_file_{:05}.dat", f);
      int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      if (fd < 0) continue;
      if (::ftruncate(fd, static_cast<off_t>((d * 131 + f * 977) % 65536)) != 0) std::perror("ftruncate");
      ::close(fd);
      ++made;
    }
  }
  return made;
}

double time_du(const fs::path& root) {
  const std::string cmd = fmt::format("du -sb '{}' > /dev/null", root.string());
  auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "du failed\n");
  return seconds_since(t0);
}

FileList walk(const fs::path& root) {
  return scan_category_paths(nullptr, {root.string()}, "Downloads", 5, 25);
}

// As the scan hands its lists over: moved, never copied (an initializer list would copy).
std::vector<std::pair<std::string, FileList>> one_category(FileList files) {
  std::vector<std::pair<std::string, FileList>> found;
  found.emplace_back("Downloads", std::move(files));
  return found;
}

long minor_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
  return -1;
}

// In a fresh process: walk, build the result, turn it into the reply text, and report the peak
// memory above the starting point against the reply's size.
int memory_child(const fs::path& root, bool through_tree) {
  const long base_kb = status_kb("VmRSS:");
  ScanResult r = build_scan_result(one_category(walk(root)));
  std::string reply;
  if (through_tree) {
    Json j = to_json(r);
    reply = dump_compact(j);
  } else {
    reply = take_json(std::move(r));
    release_free_memory();
  }
  const long peak_kb = status_kb("VmHWM:");
  std::printf("%ld %zu\n", peak_kb - base_kb, reply.size());
  return 0;
}

struct MemoryFigure {
  double ratio = 0;
  std::size_t reply = 0;
};

MemoryFigure measure_memory(const char* self, const fs::path& root, bool through_tree) {
  const std::string cmd = fmt::format("'{}' --memory-child {} '{}'", self, through_tree ? "tree" : "direct", root.string());
  FILE* p = ::popen(cmd.c_str(), "r");
  MemoryFigure m;
  long kb = 0;
  if (p && std::fscanf(p, "%ld %zu", &kb, &m.reply) == 2 && m.reply > 0)
    m.ratio = static_cast<double>(kb) * 1024.0 / static_cast<double>(m.reply);
  if (p) ::pclose(p);
  return m;
}

// Metadata calls seen by the kernel for one walk, counted by strace in a child; -1 without strace.
long strace_metadata_calls(const char* self, const fs::path& root) {
  if (std::system("command -v strace > /dev/null 2>&1") != 0) return -1;
  const fs::path out = fs::temp_directory_path() / fmt::format("walk-bench-strace-{}", ::getpid());
  const std::string cmd =
      fmt::format("strace -f -c -o '{}' -e trace=stat,lstat,fstat,newfstatat,statx '{}' --walk-child '{}' > /dev/null 2>&1",
                  out.string(), self, root.string());
  if (std::system(cmd.c_str()) != 0) return -1;
  std::ifstream in(out);
  std::string line;
  long total = -1;
  while (std::getline(in, line))
    if (line.find("total") != std::string::npos) {
      // "100.00    0.123456           0    200123       total": the fourth field is the call count.
      long a = 0;
      double pct = 0, secs = 0;
      long usecs = 0;
      if (std::sscanf(line.c_str(), "%lf %lf %ld %ld", &pct, &secs, &usecs, &a) == 4) total = a;
    }
  fs::remove(out);
  return total;
}

struct Goal {
  const char* name;
  double value;
  double limit;
  const char* unit;
};

}  // namespace

int main(int argc, char** argv) {
  int files = 200000, folders = 4000;
  fs::path keep;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--memory-child" && i + 2 < argc) return memory_child(argv[i + 2], std::string(argv[i + 1]) == "tree");
    if (a == "--walk-child" && i + 1 < argc) return walk(argv[i + 1]).empty() ? 1 : 0;
    if (a == "--files" && i + 1 < argc) files = std::atoi(argv[++i]);
    if (a == "--folders" && i + 1 < argc) folders = std::atoi(argv[++i]);
    if (a == "--keep" && i + 1 < argc) keep = argv[++i];
  }

  const fs::path base = keep.empty() ? fs::temp_directory_path() / fmt::format("velmo-walk-bench-{}", ::getpid()) : keep;
  const fs::path home = base / "home";
  const fs::path tree = home / "Downloads";
  std::size_t made = 0;
  if (!fs::exists(tree)) {
    auto t0 = Clock::now();
    made = generate_tree(tree, files, folders);
    std::printf("generated %zu files in %d folders in %.1f s under %s\n", made, folders, seconds_since(t0), base.c_str());
  } else {
    made = walk(tree).size();
    std::printf("reusing %zu files under %s\n", made, base.c_str());
  }

  // Warm the caches for both, then take the best of seven runs of each, interleaved so that a
  // busy moment of the machine hits both alike.
  time_du(tree);
  walk(tree);
  double du_best = 1e9, walk_best = 1e9, one_best = 1e9;
  std::size_t found = 0;
  std::uint64_t calls = 0;
  std::vector<double> ratios, one_ratios;
  long faults = 0;
  for (int i = 0; i < 7; ++i) {
    const double du = time_du(tree);
    du_best = std::min(du_best, du);
    const std::uint64_t before = detail::metadata_calls();
    const long faults_before = minor_faults();
    auto t0 = Clock::now();
    auto list = walk(tree);
    faults = minor_faults() - faults_before;
    const double w = seconds_since(t0);
    walk_best = std::min(walk_best, w);
    ratios.push_back(w / du);
    calls = detail::metadata_calls() - before;
    found = list.size();
    list.clear();
    // The one-thread walk, kept for a machine with one processor, in the same round.
    detail::set_walk_threads(1);
    t0 = Clock::now();
    walk(tree);
    const double one = seconds_since(t0);
    detail::set_walk_threads(0);
    one_best = std::min(one_best, one);
    one_ratios.push_back(one / du);
  }
  std::sort(one_ratios.begin(), one_ratios.end());
  const double per_file = static_cast<double>(calls) / static_cast<double>(std::max<std::size_t>(found, 1));
  const long kernel_calls = strace_metadata_calls(argv[0], tree);

  // JSON: the direct writer, and the JSON tree that the command reply is built as today.
  ScanResult result = build_scan_result(one_category(walk(tree)));
  // The first run also pays for touching fresh memory, which costs far more on some virtual
  // machines than writing the text; the second reuses the buffer and times the writing itself.
  std::string text;
  auto t0 = Clock::now();
  append_json(text, result);
  const double json_cold = seconds_since(t0);
  t0 = Clock::now();
  text.clear();
  append_json(text, result);
  const double json_direct = seconds_since(t0);
  double touch = 0;
  {
    t0 = Clock::now();
    std::string fresh(text.size(), ' ');
    touch = seconds_since(t0);
  }
  // The reply as a JSON tree dumped afterwards, the way most commands answer.
  t0 = Clock::now();
  Json tree_value = to_json(result);
  const double tree_build = seconds_since(t0);
  t0 = Clock::now();
  std::string via_tree = dump_compact(tree_value);
  const double json_tree = tree_build + seconds_since(t0);
  tree_value = Json();
  if (via_tree != text) std::printf("warning: the two JSON writers disagree\n");

  const MemoryFigure mem_direct = measure_memory(argv[0], tree, false);
  const MemoryFigure mem_tree = measure_memory(argv[0], tree, true);

  // Stop latency: a quick scan over the generated home, stopped once it is walking.
  const fs::path empty_system = base / "system";
  fs::create_directories(empty_system);
  double worst_stop = 0;
  for (int i = 0; i < 5; ++i) {
    std::atomic<bool> walking{false};
    ScanEnvironment env;
    env.roots.home = home;
    env.roots.config_dir = home / ".config";
    env.roots.data_dir = home / ".local/share";
    env.roots.tmp = empty_system / "tmp";
    env.roots.var = empty_system / "var";
    env.emit = [&](const ScanProgress& p) {
      if (p.files_scanned >= 2000) walking = true;
    };
    Clock::time_point returned;
    std::thread scan([&] {
      auto r = run_file_scan(ScanKind::Quick, env);
      returned = Clock::now();
      (void)r;
    });
    while (!walking) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * i));
    const auto stop_at = Clock::now();
    request_scan_stop();
    scan.join();
    worst_stop = std::max(worst_stop, std::chrono::duration<double, std::milli>(returned - stop_at).count());
  }

  std::printf("files found: %zu of %zu\n", found, made);
  std::sort(ratios.begin(), ratios.end());
  std::printf("du -sb: %.3f s, walk: %.3f s, one-thread walk %.3f s (best of 7); median of the paired ratios to du: "
              "walk %.3f, one-thread walk %.3f (%u processors usable)\n",
              du_best, walk_best, one_best, ratios[ratios.size() / 2], one_ratios[one_ratios.size() / 2], usable_cpus());
  if (kernel_calls >= 0)
    std::printf("metadata calls seen by strace for one walk: %ld (%.3f per file)\n", kernel_calls,
                static_cast<double>(kernel_calls) / static_cast<double>(std::max<std::size_t>(found, 1)));
  std::printf("JSON into fresh memory: %.3f s, of which touching %zu fresh bytes alone takes %.3f s here\n", json_cold,
              text.size(), touch);
  // The walk keeps what it finds, so it touches fresh memory that du never needs; on machines where
  // that is slow, this shows how much of the difference it makes.
  const double per_fault = touch / (static_cast<double>(text.size()) / 4096.0);
  std::printf("page faults in one walk: %ld (about %.3f s at %.1f us each); walk less those / du -sb: %.3f\n", faults,
              static_cast<double>(faults) * per_fault, per_fault * 1e6,
              (walk_best - static_cast<double>(faults) * per_fault) / du_best);
  std::printf("reply: %zu bytes; through a JSON tree: %.3f s (%.3f s building it), peak memory %.2f x the reply\n",
              text.size(), json_tree, tree_build, mem_tree.ratio);

  const Goal goals[] = {
      {"walk / du -sb (median of paired ratios)", ratios[ratios.size() / 2], usable_cpus() >= 2 ? 0.5 : 1.2, ""},
      {"metadata calls per regular file", per_file, 1.05, ""},
      {"ScanResult to JSON text", json_direct, 0.1, " s"},
      {"peak memory / reply size", mem_direct.ratio, 2.5, ""},
      {"stop_scan to scan return (worst of 5)", worst_stop, 50.0, " ms"},
  };
  bool all = true;
  for (const auto& g : goals) {
    const bool ok = g.value <= g.limit;
    all = all && ok;
    std::printf("%-40s %10.3f%s  (goal <= %g%s)  %s\n", g.name, g.value, g.unit, g.limit, g.unit, ok ? "ok" : "MISSED");
  }
  if (keep.empty()) {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  return all ? 0 : 1;
}
