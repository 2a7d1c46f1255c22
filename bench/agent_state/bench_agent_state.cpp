// Agent state store benchmark.
//  1. CPU time of one read-modify-write cycle of a realistic state (about 8.5 KB: five runs, a month
//     of every daily figure), median of many, against a plain read + parse + dump + atomic write of
//     the same bytes measured in the same run.
//  2. File writes per minute while every background figure is being added at the samplers' rhythm
//     (three samplers every 5 s, uptime every minute), across a change of local date.
// Runs in a temporary configuration folder; never touches the user's state.

#include "agent/agent_state.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/local_date.h"
#include "platform/roots.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <vector>

namespace fs = std::filesystem;
using namespace velmo;
using namespace velmo::agent;

namespace {

// CPU time of the calling thread in microseconds. Time spent blocked, such as waiting for the disk
// in fsync, is not included, nor is work done on other threads.
double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// `runs` must be at least 1. Each call of `body` is timed separately and the middle value taken,
// so a few disturbed runs do not shift the result; with 400 runs it is the 201st smallest.
double median_cpu_us(int runs, const std::function<void()>& body) {
  std::vector<double> t;
  t.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    const double start = thread_cpu_us();
    body();
    t.push_back(thread_cpu_us() - start);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Fills the state with long decimals and full date keys, so that parsing and dumping handle as
// much text as a state in real use.
AgentState realistic_state() {
  AgentState s = default_state();
  s.stats_reset_v1 = true;
  s.schedule = "daily";
  s.last_run = "2026-12-17T04:05:06.123456789+00:00";
  for (int i = 0; i < 5; ++i)
    s.history.push_back({fmt::format("2026-12-1{}T04:05:06.123456789+00:00", i), 12.345678 + i, 0.012 + i * 0.001,
                         0, static_cast<std::uint64_t>(7 + i)});
  s.lifetime_co2_savings_g = 1234.5678;
  s.lifetime_energy_savings_kwh = 4.321;
  s.lifetime_runs = 42;
  s.file_filter.folders.push_back("/home/ann/Projects/photos-2026");
  s.file_filter.folders.push_back("/home/ann/Videos/exports");
  s.user_grid_intensity_g_per_kwh = 386;
  s.smart_alert_cooldowns.last_high_cpu = 1797480000;
  s.last_daily_summary_date = "2026-12-17";
  // Going through a day number lets the loops subtract days without handling month or year ends.
  // Starting from today's local date keeps the keys recent.
  const std::int64_t today = *parse_date_days(local_date_text(std::time(nullptr)));
  // 0 to 30 inclusive gives 31 dates in each of the five figures.
  for (int d = 0; d <= 30; ++d) {
    const std::string key = date_text_from_days(today - d);
    s.daily_metrics.uptime_hours[key] = 7.983333333333333 + d * 0.01;
    s.daily_metrics.cpu_joules[key] = 123456.789012 + d;
    s.daily_metrics.gpu_joules[key] = 23456.7890123 + d;
    s.daily_metrics.network_download_mb[key] = 1234.567891 + d;
    s.daily_metrics.network_upload_mb[key] = 123.4567891 + d;
  }
  for (int d = 0; d < 3; ++d) s.daily_metrics.throttling_minutes[date_text_from_days(today - d)] = 12;
  return s;
}

}  // namespace

// The speed and write goals are printed for the reader and do not affect the exit status; 1 is
// returned only when the first state cannot be written.
int main() {
  char tmpl[] = "/tmp/velmo-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  Roots roots;
  roots.home = root / "home";
  roots.config_dir = root / "config";
  roots.data_dir = root / "data";
  // Has to precede the first state access, so that agent_state_path() and the writes below stay
  // inside the temporary folder.
  override_roots(roots);

  // --- 1. One read-modify-write cycle ---------------------------------------------------------
  if (!write_agent_state(realistic_state())) return 1;
  const fs::path path = agent_state_path();
  const auto size = fs::file_size(path);
  constexpr int kRuns = 400;
  // Computed once outside the timed body, so formatting the date is not charged to the cycle.
  const std::string today = today_local_date();

  // Adding 1.0 changes the state in every run, so no cycle works on content identical to the
  // previous one.
  const double cycle_us = median_cpu_us(kRuns, [&] {
    auto r = update_agent_state([&](AgentState& s, StateOrigin) {
      s.daily_metrics.cpu_joules[today] += 1.0;
      return true;
    });
    if (!r) std::abort();
  });
  // Runs on the file the cycles have just left behind, so both sides handle a state of the same
  // shape and nearly the same size.
  const double reference_us = median_cpu_us(kRuns, [&] {
    auto text = read_file(path);
    Json j = Json::parse(text.value());
    // Reads a field and stores the same value back: the document is touched as in a cycle, yet its
    // content stays equal.
    j["lifetime_runs"] = j["lifetime_runs"].get<std::uint64_t>();
    if (!write_file_atomic(path, dump_pretty(j))) std::abort();
  });
  // Loaded once before the timing, so the next figure covers the parse without the file read.
  const std::string text = read_file(path).value();
  const double parse_us = median_cpu_us(kRuns, [&] {
    if (!parse_agent_state(text)) std::abort();
  });
  const AgentState parsed = parse_agent_state(text).value();
  const double dump_us = median_cpu_us(kRuns, [&] {
    // Comparing lengths checks that a parsed state dumps back to a text of the same size; a
    // mismatch aborts instead of giving a time for different work.
    if (dump_pretty(to_json(parsed)).size() != text.size()) std::abort();
  });
  const double write_us = median_cpu_us(kRuns, [&] {
    if (!write_file_atomic(path, text)) std::abort();
  });
  fmt::print("state file: {} bytes\n", size);
  fmt::print("read-modify-write cycle: median {:.1f} us CPU over {} runs (goal <= 1000 us)\n", cycle_us, kRuns);
  fmt::print("reference (read + parse + pretty dump + atomic write of the same bytes): median {:.1f} us CPU\n",
             reference_us);
  fmt::print("ratio cycle / reference: {:.2f}\n", cycle_us / reference_us);
  fmt::print("parts of the cycle (medians): strict parse {:.1f} us, pretty dump {:.1f} us, "
             "atomic write (temp file, fsync, rename) {:.1f} us\n",
             parse_us, dump_us, write_us);

  // --- 2. Writes per minute while the samplers add their figures --------------------------------
  // Start 20 simulated minutes before local midnight, so the run crosses a change of date.
  std::time_t start = std::time(nullptr);
  {
    std::tm tm{};
    localtime_r(&start, &tm);
    // Seconds left until local midnight. At 22:15:30 this is 3600 + 44 * 60 + 30 = 6270; the next
    // line then moves the start 6270 - 1200 = 5070 s ahead, to 23:40:00. After 23:40 the sum is
    // negative and the start moves back.
    const int to_midnight = (23 - tm.tm_hour) * 3600 + (59 - tm.tm_min) * 60 + (60 - tm.tm_sec);
    start = start + to_midnight - 20 * 60;
  }
  clock::FakeClock fake(start);
  // Kept in an optional so that the real clock can be restored by reset() before the cleanup,
  // rather than at the end of main.
  std::optional<clock::ScopedClock> fake_in_force(std::in_place, fake.source());
  agent::detail::reset_memory();

  constexpr int kMinutes = 60;
  std::vector<std::uint64_t> per_minute(kMinutes, 0);
  // Twelve ticks of 5 s make a minute. Counting from 1 puts ticks 1 to 12 into minute 0; tick 240
  // lands exactly on midnight and still belongs to minute 19.
  for (int tick = 1; tick <= kMinutes * 12; ++tick) {
    fake.advance(std::chrono::seconds(5));
    // Sampled on every tick, so each write is credited to the minute whose additions caused it.
    const std::uint64_t before = agent::detail::state_file_writes();
    // Each addition is five seconds' worth of the figure, here 19.125 * 5 = 95.625.
    add_daily_figure(DailyFigure::CpuJoules, 19.125 * 5);
    add_daily_figure(DailyFigure::GpuJoules, 5.0 * 5);
    add_daily_figure(DailyFigure::NetworkDownloadMb, 1.25);
    add_daily_figure(DailyFigure::NetworkUploadMb, 0.25);
    if (tick % 12 == 0) add_daily_figure(DailyFigure::UptimeHours, 1.0 / 60);
    per_minute[(tick - 1) / 12] += agent::detail::state_file_writes() - before;
  }
  // The typed zero makes the sum run in 64 bits; a plain 0 would add up in int.
  const std::uint64_t total = std::accumulate(per_minute.begin(), per_minute.end(), std::uint64_t{0});
  const std::uint64_t worst = *std::max_element(per_minute.begin(), per_minute.end());
  // Four figures on each of 12 ticks plus one uptime entry make 49 per minute, 2,940 in all.
  const int adds = kMinutes * (12 * 4 + 1);
  fmt::print("background figures: {} additions in {} simulated minutes (across local midnight)\n", adds, kMinutes);
  fmt::print("file writes: {} in all, {:.2f} per minute, at most {} in any one minute (goal: 1, plus 1 at the date change)\n",
             total, static_cast<double>(total) / kMinutes, worst);
  fmt::print("ratio writes / additions: {:.4f} (a write per addition would be 1)\n", static_cast<double>(total) / adds);

  // The real clock and the normal roots come back before the temporary folder goes, so nothing is
  // left pointing at a deleted directory.
  fake_in_force.reset();
  override_roots(std::nullopt);
  std::error_code ec;
  // The error_code form does not throw on a file system error, so a failed cleanup does not spoil
  // a finished run.
  fs::remove_all(root, ec);
  return 0;
}
