// Weekly snapshots benchmark: what the Activity view waits for at each weekly load.
//  1. get_weekly_snapshots over a folder of 7 full snapshots (ten apps and ten background lines
//     each), against a reference that reads the same 7 files and parses them with a plain JSON
//     parser, alternating in one run.
//  2. backfill_weekly_uptime with 7 missing days from a fake `journalctl` (a shell script printing
//     a boot list), CPU of this process and of the tool together, against a reference that runs the
//     same fake tool and writes the same 7 files with plain atomic writes.
// Goal: each at most 20 ms of CPU. Prints medians and the median of paired ratios. Runs in a
// temporary data folder with only the fake tool on PATH; never touches the user's files.

#include "monitor/snapshots.h"
#include "monitor/weekly_snapshots.h"
#include "platform/atomic_file.h"
#include "platform/local_date.h"
#include "platform/process.h"
#include "platform/roots.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using namespace velmo;

namespace {

// CPU of this process and its reaped children, in microseconds.
double cpu_us() {
  rusage self{}, kids{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &kids);
  auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return us(self.ru_utime) + us(self.ru_stime) + us(kids.ru_utime) + us(kids.ru_stime);
}

double measure(const std::function<void()>& body) {
  const double start = cpu_us();
  body();
  return cpu_us() - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

snapshots::DailySnapshot full_snapshot(std::int64_t day) {
  snapshots::DailySnapshot s;
  s.date = date_text_from_days(day);
  s.uptime_hours = 7.25;
  s.total_memory_gb = 15.5;
  s.used_memory_gb = 9.75;
  for (int i = 0; i < 10; ++i) {
    s.top_apps.push_back({fmt::format("application-{}", i), fmt::format("application-{}", i), 812.4 - i, 3600.5, 0, 1});
    s.top_background.push_back({fmt::format("service-{}", i), fmt::format("service-{}", i), 120.1 + i, 86000.2, 0, 1});
  }
  s.total_co2_grams = 12.3456789;
  s.snapshot_time = s.date + "T18:42:05.123+01:00";
  return s;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/velmo-bench-snapshots-XXXXXX";
  if (!::mkdtemp(tmpl)) return 2;
  const fs::path root = tmpl;
  Roots roots;
  roots.home = root / "home";
  roots.config_dir = root / "config";
  roots.data_dir = root / "data";
  override_roots(roots);
  const fs::path dir = snapshots::get_snapshots_dir(roots).value();
  const std::int64_t today = parse_date_days(local_date_text(std::time(nullptr))).value();

  // A fake journal: one boot that covered the whole week.
  const fs::path tools = root / "bin";
  fs::create_directories(tools);
  const std::int64_t now_us = static_cast<std::int64_t>(std::time(nullptr)) * 1'000'000;
  {
    std::ofstream j(tools / "journalctl");
    j << "#!/bin/sh\necho '[{\"index\":0,\"boot_id\":\"x\",\"first_entry\":" << now_us - 8LL * 86'400'000'000
      << ",\"last_entry\":" << now_us << "}]'\n";
  }
  fs::permissions(tools / "journalctl", fs::perms::owner_all);
  ::setenv("PATH", tools.c_str(), 1);

  constexpr int kRuns = 40;
  std::vector<double> weekly, weekly_ref, weekly_ratio, backfill, backfill_ref, backfill_ratio;
  for (int d = 0; d < 7; ++d) (void)snapshots::write_snapshot(dir, full_snapshot(today - d));
  for (int i = 0; i < kRuns; ++i) {
    std::size_t answered = 0;
    const double a = measure([&] { answered = weekly_snapshots::get_weekly_snapshots().value().size(); });
    const double b = measure([&] {
      nlohmann::json all = nlohmann::json::array();
      for (int d = 0; d < 7; ++d)
        all.push_back(nlohmann::json::parse(read_file(dir / (date_text_from_days(today - d) + ".json")).value()));
      answered += all.dump().size();
    });
    if (answered == 0) return 2;
    weekly.push_back(a);
    weekly_ref.push_back(b);
    weekly_ratio.push_back(a / b);
  }

  const fs::path ref_dir = root / "reference";
  fs::create_directories(ref_dir);
  for (int i = 0; i < kRuns; ++i) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(ref_dir)) fs::remove(e.path());
    std::uint32_t written = 0;
    const double a = measure([&] { written = weekly_snapshots::backfill_weekly_uptime().value(); });
    const double b = measure([&] {
      auto out = run_process({"journalctl", "--list-boots", "--output=json", "--since=7 days ago"}, {});
      if (!out || out.value().out.empty()) std::abort();
      for (int d = 0; d < 7; ++d)
        (void)write_file_atomic(ref_dir / (date_text_from_days(today - d) + ".json"),
                                snapshots::file_bytes(snapshots::backfill_snapshot(today - d, 24.0, 0)));
    });
    if (written != 7) {
      fmt::print("backfill wrote {} files, expected 7\n", written);
      return 2;
    }
    backfill.push_back(a);
    backfill_ref.push_back(b);
    backfill_ratio.push_back(a / b);
  }
  override_roots(std::nullopt);
  fs::remove_all(root);

  const double w = median(weekly) / 1000, bf = median(backfill) / 1000;
  fmt::print("get_weekly_snapshots, 7 full files: median {:.3f} ms CPU over {} runs (goal <= 20 ms)\n", w, kRuns);
  fmt::print("  reference (read + plain JSON parse + dump of the same files): median {:.3f} ms CPU\n",
             median(weekly_ref) / 1000);
  fmt::print("  median of paired ratios weekly / reference: {:.2f}\n", median(weekly_ratio));
  fmt::print("backfill_weekly_uptime, 7 missing days, fake journalctl: median {:.3f} ms CPU (tool included) over {} runs (goal <= 20 ms)\n",
             bf, kRuns);
  fmt::print("  reference (run the same tool + 7 plain atomic writes): median {:.3f} ms CPU\n", median(backfill_ref) / 1000);
  fmt::print("  median of paired ratios backfill / reference: {:.2f}\n", median(backfill_ratio));
  const bool ok = w <= 20 && bf <= 20;
  if (!ok) fmt::print("GOAL MISSED\n");
  return ok ? 0 : 1;
}
