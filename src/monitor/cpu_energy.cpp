/*
 * Estimates CPU power from utilisation on each sampler tick and feeds two consumers. start_sampler
 * registers one job, whose prime step sets the Meter's baseline; each tick then measures,
 * estimates and averages over the window. The averages go to two atomics that
 * get_cpu_realtime_watts combines with the stored daily figures, while the tick's own watts are
 * added to today's energy.
 */
#include "monitor/cpu_energy.h"

#include "agent/agent_state.h"
#include "monitor/cpu_tdp.h"
#include "monitor/energy_answer.h"
#include "monitor/sampler_thread.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace velmo::cpu_energy {

// The two live values are stored and loaded separately with relaxed order, so a reader may briefly
// pair a new wattage with the previous utilisation.
std::atomic<std::uint64_t> CURRENT_MILLIWATTS{0};
std::atomic<std::uint64_t> CURRENT_UTIL_BPS{0};
std::atomic<bool> SAMPLER_STARTED{false};

namespace {
constexpr float kScale = 0.85f;
constexpr double kTickSeconds = 5.0;
}  // namespace

Window& sample_window() {
  static auto* w = new Window;  // never destroyed: the sampler thread outlives static destruction
  return *w;
}

Sample push_and_average(Window& w, float watts, float util_pct) {
  const auto held = w.push(Sample{watts, util_pct});
  float sum_w = 0, sum_u = 0;
  for (const auto& s : held) {
    sum_w += s.watts;
    sum_u += s.util_pct;
  }
  // The window handed back includes the sample just pushed, so the divisor is at least 1.
  const auto n = static_cast<float>(held.size());
  return Sample{sum_w / n, sum_u / n};
}

Sample push_and_average(float watts, float util_pct) { return push_and_average(sample_window(), watts, util_pct); }

Sample estimate(std::uint8_t tdp_w, double util_pct) {
  // std::clamp lets not-a-number through because its comparisons are all false, hence the separate
  // test before it.
  float u = std::isnan(util_pct) ? 0.0f : static_cast<float>(std::clamp(util_pct, 0.0, 100.0));
  // For example, 15 W at 40 percent gives 15 x 0.4 x 0.85 = 5.1 W.
  const float w = static_cast<float>(tdp_w) * (u / 100.0f) * kScale;
  return Sample{w, u};
}

TickResult tick(Window& w, std::uint8_t tdp_w, double util_pct) {
  TickResult r;
  r.sample = estimate(tdp_w, util_pct);
  r.average = push_and_average(w, r.sample.watts, r.sample.util_pct);
  r.milliwatts = live::to_sub_units(r.average.watts * 1000.0f);
  r.util_bps = live::to_sub_units(r.average.util_pct * 100.0f);
  // Energy comes from this tick's own estimate, 5.1 W giving 25.5 J; the average would count a
  // short burst again in later ticks.
  if (r.sample.watts > 0) r.joules = static_cast<double>(r.sample.watts) * kTickSeconds;
  return r;
}

void record_sample(float watts, double seconds) {
  // Written as negated comparisons so that not-a-number is rejected along with zero and negatives.
  if (!(watts > 0) || !(seconds > 0)) return;
  agent::add_daily_figure(agent::DailyFigure::CpuJoules, seconds * static_cast<double>(watts));
}

void Meter::prime(const Roots& roots) {
  // If this read fails there is no baseline; the first measure then answers 0 and its own reading
  // becomes the baseline.
  if (auto t = readings::read_cpu_times(roots)) previous_ = t->all;
}

double Meter::measure(const Roots& roots) {
  auto t = readings::read_cpu_times(roots);
  if (!t) return 0;  // this tick counts as idle; the previous reading stays the baseline
  double u = previous_ ? readings::usage_percent(*previous_, t->all) : 0;
  previous_ = t->all;
  return u;
}

Json realtime_answer(const agent::DailyMetrics& metrics, const std::string& today, std::uint64_t milliwatts,
                     std::uint64_t util_bps) {
  Json j;
  energy_answer::append_figures(j, metrics.cpu_joules, today, milliwatts, util_bps);
  return j;
}

Json get_cpu_realtime_watts() {
  const auto state = agent::read_agent_state();
  return realtime_answer(state.daily_metrics, agent::today_local_date(),
                         CURRENT_MILLIWATTS.load(std::memory_order_relaxed),
                         CURRENT_UTIL_BPS.load(std::memory_order_relaxed));
}

sampler_thread::Job detail::make_job() {
  // Both closures hold the same Meter, so the baseline taken by prime is the one tick compares
  // with, and it lives as long as the job does.
  auto meter = std::make_shared<Meter>();
  sampler_thread::Job job;
  job.tag = "cpu-energy";
  job.prime = [meter] {
    meter->prime(current_roots());
    return true;
  };
  job.tick = [meter] {
    const double u = meter->measure(current_roots());
    const auto r = tick(sample_window(), cpu_tdp::current_cpu_tdp().tdp_w, u);
    CURRENT_MILLIWATTS.store(r.milliwatts, std::memory_order_relaxed);
    CURRENT_UTIL_BPS.store(r.util_bps, std::memory_order_relaxed);
    record_sample(r.sample.watts, kTickSeconds);
  };
  return job;
}

void start_sampler() {
  // The exchange lets exactly one caller through even when several arrive together, so the job is
  // added once.
  if (SAMPLER_STARTED.exchange(true)) return;
  sampler_thread::add_job(detail::make_job());
}

}  // namespace velmo::cpu_energy
