/*
 * Keeps a rolling record of the CPU time each process used and answers queries over it. A
 * background thread runs sampler_loop: it takes a baseline process table, then on each tick
 * converts usage to CPU-seconds and merges them into the shared state. Readers lock the same mutex
 * and compute their answer from that state at the moment of the call. The state is owned jointly
 * by the CpuHistory and its thread, so either may go first.
 */
#include "monitor/cpu_history.h"

#include "platform/roots.h"
#include "platform/runtime.h"

#include <algorithm>
#include <system_error>

namespace velmo::cpu_history {

namespace {
double seconds_between(clock::MonoTime from, clock::MonoTime to) {
  return std::chrono::duration<double>(to - from).count();
}
}  // namespace

std::vector<std::pair<std::uint32_t, double>> tick_samples(const std::vector<readings::ProcessCpuTracker::Usage>& usage,
                                                           double dt_seconds) {
  std::vector<std::pair<std::uint32_t, double>> out;
  // A process at 50 percent over a 5 s interval yields 2.5 CPU-seconds; idle ones yield no entry,
  // which keeps the map small.
  for (const auto& u : usage)
    if (u.usage_percent > 0) out.emplace_back(u.pid, u.usage_percent / 100.0 * dt_seconds);
  return out;
}

void merge_tick(CpuHistoryInner& inner, const std::vector<std::pair<std::uint32_t, double>>& samples,
                const std::vector<std::uint32_t>& listed, clock::MonoTime now) {
  for (const auto& [pid, cpu] : samples) {
    // Creates the queue on a pid's first sample. Room is made before the push, so a queue never
    // exceeds kMaxSamples: 12 ticks of 5 s cover the 60 s window.
    auto& q = inner.per_pid[pid];
    while (q.size() >= kMaxSamples) q.pop_front();
    q.push_back(CpuSample{cpu, now});
  }
  for (auto it = inner.per_pid.begin(); it != inner.per_pid.end();) {
    // Needs `listed` in ascending order; otherwise running processes could be missed and their
    // history erased.
    const bool alive = std::binary_search(listed.begin(), listed.end(), it->first);
    // An ended process stays while its newest sample is within the window, because its CPU time
    // still belongs in the totals.
    const bool recent = !it->second.empty() && now - it->second.back().at <= kWindow;
    it = alive || recent ? std::next(it) : inner.per_pid.erase(it);
  }
  inner.last_sample_at = now;
}

std::map<std::uint32_t, double> aggregate(const CpuHistoryInner& inner, clock::MonoTime now) {
  std::map<std::uint32_t, double> out;
  for (const auto& [pid, q] : inner.per_pid) {
    double sum = 0;
    // Age has to be checked here because merge_tick trims by count: a process that worked once and
    // then idled for two minutes still holds its old sample.
    for (const auto& s : q)
      if (now - s.at <= kWindow) sum += s.cpu_seconds;
    if (sum > 0) out.emplace(pid, sum);
  }
  return out;
}

double window_seconds(const CpuHistoryInner& inner, clock::MonoTime now) {
  if (!inner.started_at) return 0;
  // 12 s after the start this gives 12, and after five minutes 60, matching the span aggregate
  // covers.
  return std::clamp(seconds_between(*inner.started_at, now), 0.0, static_cast<double>(kWindow.count()));
}

struct CpuHistory::Shared {
  mutable std::mutex m;
  CpuHistoryInner inner;
  std::atomic<bool> stop{false};
};

namespace {

// The sampler's body over the shared state; the state outlives its CpuHistory while the thread runs.
void sampler_loop(const std::shared_ptr<CpuHistory::Shared>& shared, std::optional<unsigned> ticks) {
  readings::ProcessCpuTracker tracker;
  readings::StatFiles stat_files;
  {
    const Roots roots = current_roots();
    // The first refresh only gives the tracker something to compare with, so its result is
    // dropped.
    if (auto up = readings::read_uptime(roots))
      (void)tracker.refresh(readings::read_process_times(roots, &stat_files), *up);
  }
  const auto start = clock::monotonic_now();
  auto last = start;
  {
    std::lock_guard lock(shared->m);
    shared->inner.started_at = start;
  }
  unsigned done = 0;
  while (!shared->stop.load()) {
    // The flag is tested again because the owner may have gone during the sleep; a sleep that is
    // cut short also ends the loop.
    if (!clock::sleep_for(kTick) || shared->stop.load()) return;
    const Roots roots = current_roots();
    const auto uptime = readings::read_uptime(roots);
    if (uptime) {
      const auto now = clock::monotonic_now();
      const auto table = readings::read_process_times(roots, &stat_files);
      // Uses the measured interval, not kTick. `last` moves only on completed ticks, so after one
      // skipped tick the interval is about 10 s and the usage is scaled to match.
      const auto samples = tick_samples(tracker.refresh(table, *uptime), seconds_between(last, now));
      std::vector<std::uint32_t> listed;
      listed.reserve(table.size());
      for (const auto& e : table) listed.push_back(e.pid);  // the table is sorted by pid
      {
        // Locks only for the merge; the process table is read beforehand, so readers do not wait
        // on file access.
        std::lock_guard lock(shared->m);
        merge_tick(shared->inner, samples, listed, now);
      }
      last = now;
    }
    // Without an uptime the tick is skipped: the next one measures across both intervals.
    if (ticks && ++done >= *ticks) return;
  }
}

}  // namespace

CpuHistory::CpuHistory() : shared_(std::make_shared<Shared>()) {}

// Does not wait for the thread, which may sleep for up to one more tick before it sees the flag.
CpuHistory::~CpuHistory() { shared_->stop.store(true); }

void CpuHistory::start() {
  if (started_.exchange(true)) return;
  try {
    // The closure copies the shared pointer and not `this`, so the thread can go on after the
    // CpuHistory is destroyed.
    runtime::start_background_thread(kThreadName, [shared = shared_] { sampler_loop(shared, std::nullopt); });
  } catch (const std::system_error&) {
    // No thread: the history stays empty for the life of the process, and no later call retries.
  }
}

std::map<std::uint32_t, double> CpuHistory::aggregate_window() const {
  std::lock_guard lock(shared_->m);
  // The clock is read with the lock held, so `now` is not earlier than any merged sample.
  // window_seconds_available locks separately, and a tick may fall between the two calls.
  return aggregate(shared_->inner, clock::monotonic_now());
}

double CpuHistory::window_seconds_available() const {
  std::lock_guard lock(shared_->m);
  return window_seconds(shared_->inner, clock::monotonic_now());
}

void CpuHistory::run_sampler(std::optional<unsigned> ticks) { sampler_loop(shared_, ticks); }

CpuHistory& global() {
  static CpuHistory* h = new CpuHistory;  // never destroyed: its thread runs until the process ends
  return *h;
}

void begin_cpu_sampling() { global().start(); }

}  // namespace velmo::cpu_history
