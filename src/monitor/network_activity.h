#pragma once
// The network activity sampler: every 5 s the bytes moved by the physical interfaces are counted,
// published as download and upload rates averaged over the last 5 ticks, and added to today's
// traffic figures in the agent state.

#include "agent/agent_metrics.h"
#include "monitor/live_values.h"
#include "monitor/sampler_thread.h"
#include "monitor/system_readings.h"
#include "platform/json.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace velmo::network_activity {

// Download (received) rate in bytes per second, the integer mean of the last 5 ticks; 0 until the
// first tick. Written by the sampler only; read anywhere.
extern std::atomic<std::uint64_t> CURRENT_DOWN_BPS;
// Upload (sent) rate, likewise.
extern std::atomic<std::uint64_t> CURRENT_UP_BPS;
// Set by the first start_sampler, never cleared.
extern std::atomic<bool> SAMPLER_STARTED;

using Window = live::RecentWindow<std::uint64_t>;
// The process's two windows, each behind its own mutex.
Window& down_window();
Window& up_window();

// Adds `rate` (bytes per second) and answers the truncated mean of the rates held. Any thread.
std::uint64_t push_and_average(Window& w, std::uint64_t rate);

// What one tick publishes and records.
struct TickResult {
  std::uint64_t rx = 0, tx = 0;            // bytes moved by physical interfaces this tick
  std::uint64_t down_bps = 0, up_bps = 0;  // the published averages
  bool record = false;                     // traffic to add (rx / 1e6 and tx / 1e6 MB)
};
// One tick: sums the deltas of physical interfaces only (loopback, veth and bridges move nothing
// off the machine), rates over the nominal 5 s, averages. Pure but for the windows.
TickResult tick(Window& down, Window& up, const std::vector<readings::NetworkTracker::Delta>& deltas);

// Adds the tick's traffic to today's figures in megabytes (10^6 bytes); both entries are created
// when either side moved. Any worker thread.
void record_traffic(std::uint64_t rx, std::uint64_t tx);

// The answer of get_network_activity from the daily figures and the two live rates. Pure.
Json activity_answer(const agent::DailyMetrics& metrics, const std::string& today, std::uint64_t down_bps,
                     std::uint64_t up_bps);
// get_network_activity: reads the agent state and the live rates. Worker thread.
Json get_network_activity();

// Starts the sampler once per process on the shared sampler thread. Returns without waiting.
void start_sampler();

namespace detail {
// The sampler as a job of the sampler thread (start_sampler adds it; tests run it on a loop of their own).
sampler_thread::Job make_job();
}  // namespace detail

}  // namespace velmo::network_activity
