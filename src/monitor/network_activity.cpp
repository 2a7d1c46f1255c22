/*
 * Turns interface counters into smoothed live rates and daily traffic totals. The job's tick
 * passes the tracker's deltas through the two windows, stores the averages in the atomics and then
 * adds the raw bytes to the agent state. Queries combine those atomics with the stored daily
 * figures and never touch the windows.
 */
#include "monitor/network_activity.h"

#include "agent/agent_state.h"
#include "monitor/sampler_thread.h"

#include <memory>

namespace velmo::network_activity {

std::atomic<std::uint64_t> CURRENT_DOWN_BPS{0};
std::atomic<std::uint64_t> CURRENT_UP_BPS{0};
std::atomic<bool> SAMPLER_STARTED{false};

namespace {
constexpr std::uint64_t kTickSeconds = 5;
constexpr double kBytesPerMb = 1'000'000.0;
constexpr double kBytesPerSecondPerMbps = 125'000.0;

// Stops at the largest value, as a wrapped sum would show a tiny rate.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
}  // namespace

Window& down_window() {
  // Never destroyed, so a thread still pushing during process exit finds a live window.
  static auto* w = new Window;
  return *w;
}

Window& up_window() {
  static auto* w = new Window;
  return *w;
}

std::uint64_t push_and_average(Window& w, std::uint64_t rate) {
  const auto held = w.push(rate);
  std::uint64_t sum = 0;
  for (auto r : held) sum = saturating_add(sum, r);
  // The push has just added a sample, so the divisor is at least 1. Rates of 1000 and 500 give 750
  // on the second tick.
  return sum / held.size();
}

TickResult tick(Window& down, Window& up, const std::vector<readings::NetworkTracker::Delta>& deltas) {
  TickResult r;
  for (const auto& d : deltas) {
    if (!d.physical) continue;
    r.rx = saturating_add(r.rx, d.rx);
    r.tx = saturating_add(r.tx, d.tx);
  }
  // Idle ticks push 0 too, which lets the average fall back once traffic stops.
  r.down_bps = push_and_average(down, r.rx / kTickSeconds);
  r.up_bps = push_and_average(up, r.tx / kTickSeconds);
  // Judged on bytes, not rates: 4 bytes give a rate of 0 but are still recorded.
  r.record = r.rx != 0 || r.tx != 0;
  return r;
}

void record_traffic(std::uint64_t rx, std::uint64_t tx) {
  if (rx == 0 && tx == 0) return;
  agent::add_daily_figure(agent::DailyFigure::NetworkDownloadMb, static_cast<double>(rx) / kBytesPerMb);
  agent::add_daily_figure(agent::DailyFigure::NetworkUploadMb, static_cast<double>(tx) / kBytesPerMb);
}

Json activity_answer(const agent::DailyMetrics& metrics, const std::string& today, std::uint64_t down_bps,
                     std::uint64_t up_bps) {
  auto today_of = [&](const std::map<std::string, double>& m) {
    auto it = m.find(today);
    return it == m.end() ? 0.0 : it->second;
  };
  Json j;
  // 1,250,000 bytes per second give 10.0 megabits per second.
  j["current_download_mbps"] = json_float32(static_cast<float>(static_cast<double>(down_bps) / kBytesPerSecondPerMbps));
  j["current_upload_mbps"] = json_float32(static_cast<float>(static_cast<double>(up_bps) / kBytesPerSecondPerMbps));
  j["total_download_mb_today"] = today_of(metrics.network_download_mb);
  j["total_upload_mb_today"] = today_of(metrics.network_upload_mb);
  return j;
}

Json get_network_activity() {
  const auto state = agent::read_agent_state();
  return activity_answer(state.daily_metrics, agent::today_local_date(),
                         CURRENT_DOWN_BPS.load(std::memory_order_relaxed), CURRENT_UP_BPS.load(std::memory_order_relaxed));
}

sampler_thread::Job detail::make_job() {
  // Both callbacks hold the same tracker, so the baseline set by prime is the one tick measures
  // against.
  auto tracker = std::make_shared<readings::NetworkTracker>();
  sampler_thread::Job job;
  job.tag = "network-activity";
  job.prime = [tracker] {
    (void)tracker->refresh(readings::read_network(current_roots()));  // the baseline of the first tick
    return true;
  };
  job.tick = [tracker] {
    const auto r = tick(down_window(), up_window(), tracker->refresh(readings::read_network(current_roots())));
    CURRENT_DOWN_BPS.store(r.down_bps, std::memory_order_relaxed);
    CURRENT_UP_BPS.store(r.up_bps, std::memory_order_relaxed);
    if (r.record) record_traffic(r.rx, r.tx);
  };
  return job;
}

void start_sampler() {
  // The exchange lets one caller through even when several arrive together.
  if (SAMPLER_STARTED.exchange(true)) return;
  sampler_thread::add_job(detail::make_job());
}

}  // namespace velmo::network_activity
