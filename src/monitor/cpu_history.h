#pragma once
// Per-process CPU history: for every process that used the CPU, the CPU-seconds it consumed in each
// 5-second interval of the last minute, kept by a thread of its own ("velmo-cpu-histo") that the page
// starts through begin_cpu_sampling. Readers (per-application power) ask for each process's
// CPU-seconds within the last 60 s and for how many seconds of history exist.
//
//   auto& h = cpu_history::global();
//   const double covered = h.window_seconds_available();   // 0 before sampling began, at most 60
//   for (auto [pid, cpu_s] : h.aggregate_window()) ...      // average watts = share of cpu_s / covered

#include "monitor/system_readings.h"
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velmo::cpu_history {

inline constexpr std::chrono::seconds kTick{5};
inline constexpr std::size_t kMaxSamples = 12;
inline constexpr std::chrono::seconds kWindow{60};  // also how long an ended process is kept
inline constexpr const char* kThreadName = "velmo-cpu-histo";

// CPU-seconds a process consumed in one interval, and the monotonic time the interval ended.
struct CpuSample {
  double cpu_seconds = 0;
  clock::MonoTime at;
};

// What the sampler thread writes and the readers read, under the history's mutex.
struct CpuHistoryInner {
  std::map<std::uint32_t, std::deque<CpuSample>> per_pid;  // oldest first, at most kMaxSamples each
  std::optional<clock::MonoTime> started_at;               // when the first process table was taken
  std::optional<clock::MonoTime> last_sample_at;           // end of the latest completed tick
};

// One tick's samples: for each process with usage above 0, usage / 100 x dt CPU-seconds. Pure.
std::vector<std::pair<std::uint32_t, double>> tick_samples(const std::vector<readings::ProcessCpuTracker::Usage>& usage,
                                                           double dt_seconds);
// Merges a tick taken at `now`: appends each sample (dropping a process's oldest beyond
// kMaxSamples), then keeps only processes still listed or whose newest sample is at most 60 s old.
// `listed` is sorted. Pure.
void merge_tick(CpuHistoryInner& inner, const std::vector<std::pair<std::uint32_t, double>>& samples,
                const std::vector<std::uint32_t>& listed, clock::MonoTime now);
// pid -> CPU-seconds of the samples at most 60 s old at `now`; only positive sums. Pure.
std::map<std::uint32_t, double> aggregate(const CpuHistoryInner& inner, clock::MonoTime now);
// 0 before the first table, else seconds since it, at most 60. Pure.
double window_seconds(const CpuHistoryInner& inner, clock::MonoTime now);

class CpuHistory {
 public:
  CpuHistory();
  ~CpuHistory();  // asks its thread, if any, to end at its next wake-up
  CpuHistory(const CpuHistory&) = delete;
  CpuHistory& operator=(const CpuHistory&) = delete;

  // Starts the sampler thread unless this history started one before; returns at once. A thread
  // that cannot be created leaves the history empty for good, silently. Any thread.
  void start();
  // pid -> CPU-seconds consumed within the last 60 s, by the platform clock. Any thread.
  std::map<std::uint32_t, double> aggregate_window() const;
  // Seconds of history available: 0 before sampling began, else the time since, at most 60.
  double window_seconds_available() const;

  // The thread's body on the calling thread: a first table, then a tick every 5 s on the platform
  // clock until the history is destroyed, a sleep is cut short, or `ticks` ticks ran (tests).
  void run_sampler(std::optional<unsigned> ticks = std::nullopt);

  struct Shared;  // the mutex, the data and the stop flag, shared with the thread

 private:
  std::shared_ptr<Shared> shared_;
  std::atomic<bool> started_{false};
};

// The process's history, created on first use; lives until the process ends. Any thread.
CpuHistory& global();

// begin_cpu_sampling: starts global()'s thread the first time; later calls do nothing.
void begin_cpu_sampling();

}  // namespace velmo::cpu_history
