#pragma once
// The GPU power source and sampler. Where GPU power can be read is decided once per process (the
// NVIDIA tool, else the integrated GPU's RAPL counters, else nothing); with a source, power is
// sampled at once and then every 5 s, published as an average of the last 5 ticks together with the
// latest utilisation (power as a share of a reference: 60 W for NVIDIA, the iGPU budget for Intel),
// and each tick's energy is added to today's figure in the agent state.

#include "agent/agent_metrics.h"
#include "monitor/live_values.h"
#include "monitor/sampler_thread.h"
#include "monitor/system_readings.h"
#include "platform/json.h"
#include "platform/roots.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::gpu_energy {

enum class Source { Nvidia, IntelIgpu, Unavailable };
// "nvidia", "intel_igpu", "unavailable".
const char* source_name(Source s);

// Average GPU power of the last 5 ticks in milliwatts; 0 until the first tick and for ever without a
// source. Written by the sampler only; read anywhere.
extern std::atomic<std::uint64_t> CURRENT_MILLIWATTS;
// The latest tick's utilisation (not averaged) in hundredths of a percent (0-10000).
extern std::atomic<std::uint64_t> CURRENT_UTIL_BPS;
// Set by the first start_sampler, never cleared.
extern std::atomic<bool> SAMPLER_STARTED;

inline constexpr float kNvidiaReferenceWatts = 60.0f;
inline constexpr std::chrono::milliseconds kNvidiaTimeLimit{5000};
inline constexpr std::chrono::milliseconds kRaplInterval{500};

// The source of this process, detected by the first call (which blocks for the tool's run, up to
// 5 s, and 500 ms more where a RAPL zone exists); later calls answer at once. A detection that
// throws leaves nothing cached, so the next call tries again. Any worker thread.
Source source();

// Runs `program` (through PATH) with `args`, stdin empty, stderr discarded, LC_ALL=C, killed and
// reaped after `limit`; its trimmed stdout (as valid UTF-8) when it exited 0 with some output.
// Blocking: worker threads only.
std::optional<std::string> run_silent(const std::string& program, const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit);

// The first line of the tool's output as watts: a finite number not below 0, else nothing
// ("[N/A]", "[Not Supported]", garbage). Pure.
std::optional<float> parse_power_draw(std::string_view out);
// The first GPU's power draw in watts from `nvidia-smi`. Blocking (up to 5 s).
std::optional<float> nvidia_power_draw();

// The integrated GPU's zone: the first whose name, trimmed and lower-cased, contains "gpu" or is
// "uncore". Pure.
std::optional<std::string> find_gpu_zone(const std::vector<readings::RaplZone>& zones);
// Watts from two counter readings 500 ms apart (µJ); nothing when the counter went back (wrapped).
std::optional<float> rapl_watts(std::uint64_t first, std::uint64_t second);
// The integrated GPU's average power over 500 ms (slept on the platform clock); nothing without a
// readable zone. Blocking.
std::optional<float> intel_rapl_gpu_watts(const Roots& roots);
// The integrated-GPU utilisation probe of other systems; never anything on Linux.
std::optional<float> intel_igpu_utilization_pct();

// Detection, uncached: the NVIDIA tool, else RAPL, else unavailable. Blocking.
Source detect_source(const Roots& roots);

// One reading: power in watts and utilisation in percent, single precision.
struct Sample {
  float watts = 0;
  float util_pct = 0;
  bool operator==(const Sample&) const = default;
};
// Utilisation as watts / reference x 100, clamped to 0-100; 0 for a reference of 0 (or not-a-number
// watts). Pure.
float utilisation(float watts, float reference);
// The reading now by `source`; the iGPU budget is the reference under "intel_igpu". Blocking.
Sample sample_current(Source source, float nvidia_reference, std::uint8_t igpu_budget_w, const Roots& roots);

using Window = live::RecentWindow<float>;
Window& sample_window();
// Adds `watts` and answers the mean of the powers held (single precision, oldest first).
float push_sample_and_average(Window& w, float watts);

struct TickResult {
  Sample sample;
  float average_watts = 0;
  std::uint64_t milliwatts = 0;
  std::uint64_t util_bps = 0;  // the tick's own utilisation
  double joules = 0;           // watts x 5 s when above 0, else 0 (nothing recorded)
};
// One tick over the window. Pure but for the window.
TickResult tick(Window& w, Sample s);

// Adds watts x seconds joules to today's `gpu_joules` when both are above 0. Worker thread.
void record_sample(float watts, double seconds);

// The answer of get_gpu_energy_status. Pure.
Json status_answer(Source source, const agent::DailyMetrics& metrics, const std::string& today,
                   std::uint64_t milliwatts, std::uint64_t util_bps);
// get_gpu_energy_status: the source (detected here if nobody has yet), the live values and the
// daily figures. Worker thread.
Json get_gpu_energy_status();

// Starts the sampler once per process on the shared sampler thread: detection, then a tick at once
// and one every 5 s; without a source it stops after detection. Returns without waiting.
void start_sampler();

namespace detail {
// The sampler as a job of the sampler thread (start_sampler adds it; tests run it on a loop of their own).
sampler_thread::Job make_job();
// Forgets the detected source (tests only).
void reset_source();
}  // namespace detail

}  // namespace velmo::gpu_energy
