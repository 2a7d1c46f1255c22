#pragma once
// The CPU power sampler: every 5 s the package's power is estimated from the overall utilisation
// and the processor's TDP (W = TDP x U/100 x 0.85; nothing is measured), published as an average of
// the last 5 ticks, and each tick's energy is added to today's figure in the agent state.

#include "agent/agent_metrics.h"
#include "monitor/live_values.h"
#include "monitor/sampler_thread.h"
#include "monitor/system_readings.h"
#include "platform/json.h"
#include "platform/roots.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace velmo::cpu_energy {

// Average estimated CPU power of the last 5 ticks in milliwatts; 0 until the first tick. Written by
// the sampler only; read anywhere.
extern std::atomic<std::uint64_t> CURRENT_MILLIWATTS;
// Average overall CPU utilisation of the last 5 ticks in hundredths of a percent (0-10000).
extern std::atomic<std::uint64_t> CURRENT_UTIL_BPS;
// Set by the first start_sampler, never cleared.
extern std::atomic<bool> SAMPLER_STARTED;

// One tick's estimate: power in watts and utilisation in percent, single precision.
struct Sample {
  float watts = 0;
  float util_pct = 0;
  bool operator==(const Sample&) const = default;
};
using Window = live::RecentWindow<Sample>;

// The process's window of the last 5 samples.
Window& sample_window();

// Adds the sample to `w` and answers the mean watts and mean utilisation of the samples held,
// summed oldest first in single precision. Any thread.
Sample push_and_average(Window& w, float watts, float util_pct);
Sample push_and_average(float watts, float util_pct);

// The estimate for a utilisation reading: U clamped to 0-100 (not-a-number counts 0), then
// W = tdp x (U / 100) x 0.85 in single precision. Pure.
Sample estimate(std::uint8_t tdp_w, double util_pct);

// What one tick publishes and records.
struct TickResult {
  Sample sample;               // the tick's own estimate
  Sample average;              // over the window, this tick included
  std::uint64_t milliwatts = 0;
  std::uint64_t util_bps = 0;
  double joules = 0;           // energy to add to today's figure (0: nothing is recorded)
};
// One tick over the window: estimate, average, sub-units, and watts x 5 s when above 0.
TickResult tick(Window& w, std::uint8_t tdp_w, double util_pct);

// Adds watts x seconds joules to today's `cpu_joules` (in memory, persisted by the store's rhythm)
// when both are above 0. Any worker thread.
void record_sample(float watts, double seconds);

// The overall utilisation between readings of /proc/stat. Belongs to the sampler's thread.
class Meter {
 public:
  // Takes the baseline reading.
  void prime(const Roots& roots);
  // Percent busy since the previous reading (0 when either reading is missing).
  double measure(const Roots& roots);

 private:
  std::optional<readings::CpuTicks> previous_;
};

// The answer of get_cpu_realtime_watts from the daily figures and the two live values. Pure.
Json realtime_answer(const agent::DailyMetrics& metrics, const std::string& today, std::uint64_t milliwatts,
                     std::uint64_t util_bps);
// get_cpu_realtime_watts: reads the agent state and the live values. Worker thread.
Json get_cpu_realtime_watts();

// Starts the sampler once per process on the shared sampler thread (later calls return at once).
// Returns without waiting. Any thread.
void start_sampler();

namespace detail {
// The sampler as a job of the sampler thread (start_sampler adds it; tests run it on a loop of their own).
sampler_thread::Job make_job();
}  // namespace detail

}  // namespace velmo::cpu_energy
