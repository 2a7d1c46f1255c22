/*
 * Finds a source of GPU power, samples it and publishes the results. start_sampler queues a job
 * whose first step settles the source; each tick then takes a sample, averages it over the window,
 * stores the live values in atomics and adds the energy to the daily figures. The status query
 * reads those atomics and the agent state, so it takes no power sample unless it is the call that
 * first detects the source.
 */
#include "monitor/gpu_energy.h"

#include "agent/agent_state.h"
#include "monitor/cpu_tdp.h"
#include "monitor/energy_answer.h"
#include "monitor/sampler_thread.h"
#include "platform/clock.h"
#include "platform/process.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

namespace velmo::gpu_energy {

std::atomic<std::uint64_t> CURRENT_MILLIWATTS{0};
std::atomic<std::uint64_t> CURRENT_UTIL_BPS{0};
std::atomic<bool> SAMPLER_STARTED{false};

namespace {

constexpr double kTickSeconds = 5.0;
constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trim(std::string_view s) {
  auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

std::mutex g_detect;
std::atomic<bool> g_detected{false};
Source g_source = Source::Unavailable;  // written once under g_detect before g_detected is published

}  // namespace

const char* source_name(Source s) {
  switch (s) {
    case Source::Nvidia:
      return "nvidia";
    case Source::IntelIgpu:
      return "intel_igpu";
    case Source::Unavailable:
      break;
  }
  return "unavailable";
}

std::optional<std::string> run_silent(const std::string& program, const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) {
  // The program name goes in as the first argument, followed by its parameters as separate
  // entries, so no quoting is needed here.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.timeout = limit;
  o.c_locale = true;
  o.capture_stderr = false;
  auto r = run_process(argv, o);
  if (!r || !r.value().success()) return std::nullopt;
  auto text = std::string(trim(to_valid_utf8(r.value().out)));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<float> parse_power_draw(std::string_view out) {
  // With several GPUs the tool prints one line for each, and the first one counts. Without a
  // newline, find gives npos and the whole text is taken.
  auto line = out.substr(0, out.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = trim(line);
  // std::from_chars does not accept a leading plus sign, so "+12.5" would fail without this.
  if (line.starts_with('+')) line.remove_prefix(1);
  float v = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
  // The number has to fill the whole line: "12.5" passes, "12.5 W" does not. The next check is
  // needed as well, because from_chars also accepts "inf" and "nan".
  if (line.empty() || ec != std::errc() || end != line.data() + line.size()) return std::nullopt;
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

std::optional<float> nvidia_power_draw() {
  auto out = run_silent("nvidia-smi", {"--query-gpu=power.draw", "--format=csv,noheader,nounits"}, kNvidiaTimeLimit);
  if (!out) return std::nullopt;
  return parse_power_draw(*out);
}

std::optional<std::string> find_gpu_zone(const std::vector<readings::RaplZone>& zones) {
  for (const auto& z : zones) {
    std::string name(trim(z.name));
    // Lower-cases ASCII letters by hand, so the result does not depend on the locale.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (name.find("gpu") != std::string::npos || name == "uncore") return z.dir;
  }
  return std::nullopt;
}

std::optional<float> rapl_watts(std::uint64_t first, std::uint64_t second) {
  if (second < first) return std::nullopt;
  // Microjoules over half a second become watts: 6,000,000 / 500,000 = 12 W. The divisor is tied
  // to kRaplInterval and has to change with it.
  return static_cast<float>(second - first) / 500000.0f;
}

std::optional<float> intel_rapl_gpu_watts(const Roots& roots) {
  auto zone = find_gpu_zone(readings::read_rapl_zones(roots));
  if (!zone) return std::nullopt;
  auto first = readings::read_rapl_energy_uj(roots, readings::kRaplPackage, *zone);
  if (!first) return std::nullopt;
  // If the sleep reports failure, the interval cannot be relied on and no power is worked out.
  if (!clock::sleep_for(kRaplInterval)) return std::nullopt;
  auto second = readings::read_rapl_energy_uj(roots, readings::kRaplPackage, *zone);
  if (!second) return std::nullopt;
  return rapl_watts(*first, *second);
}

std::optional<float> intel_igpu_utilization_pct() { return std::nullopt; }

Source detect_source(const Roots& roots) {
  // The reading itself is dropped; what counts is that there was one, so an idle GPU at 0 W still
  // qualifies.
  if (nvidia_power_draw()) return Source::Nvidia;
  if (intel_rapl_gpu_watts(roots)) return Source::IntelIgpu;
  if (intel_igpu_utilization_pct()) return Source::IntelIgpu;
  return Source::Unavailable;
}

Source source() {
  // The acquire load pairs with the release store below, so a thread that sees true also sees
  // g_source. The second test under the lock spares threads that waited there a detection of their
  // own.
  if (g_detected.load(std::memory_order_acquire)) return g_source;
  std::lock_guard lock(g_detect);
  if (g_detected.load(std::memory_order_relaxed)) return g_source;
  g_source = detect_source(current_roots());
  g_detected.store(true, std::memory_order_release);
  return g_source;
}

float utilisation(float watts, float reference) {
  // Written as a negation so that a NaN reference is caught too. NaN watts must be stopped here
  // because clamp would pass them on. Against 60 W, 15 W gives 25 and 90 W is cut to 100.
  if (!(reference > 0) || std::isnan(watts)) return 0;
  return std::clamp(watts / reference * 100.0f, 0.0f, 100.0f);
}

Sample sample_current(Source src, float nvidia_reference, std::uint8_t igpu_budget_w, const Roots& roots) {
  switch (src) {
    case Source::Nvidia: {
      // A failed reading becomes a sample of 0 W rather than a gap, so it lowers the average of
      // the window.
      const float w = nvidia_power_draw().value_or(0.0f);
      return Sample{w, utilisation(w, nvidia_reference)};
    }
    case Source::IntelIgpu: {
      const float budget = static_cast<float>(igpu_budget_w);
      if (auto w = intel_rapl_gpu_watts(roots)) return Sample{*w, utilisation(*w, budget)};
      // Estimates power as a share of the budget when the counters fail. As the probe yields
      // nothing, both figures come out as 0.
      const float u = intel_igpu_utilization_pct().value_or(0.0f);
      return Sample{budget * (u / 100.0f), u};
    }
    case Source::Unavailable:
      break;
  }
  return {};
}

Window& sample_window() {
  // Allocated once and not destroyed, so the window outlives static destruction at exit.
  static auto* w = new Window;
  return *w;
}

float push_sample_and_average(Window& w, float watts) {
  const auto held = w.push(watts);
  float sum = 0;
  for (float v : held) sum += v;
  // The value just pushed is among those held, so the divisor is at least 1. Early ticks average
  // over fewer values: 10 and then 20 W give 15.
  return sum / static_cast<float>(held.size());
}

TickResult tick(Window& w, Sample s) {
  TickResult r;
  r.sample = s;
  r.average_watts = push_sample_and_average(w, s.watts);
  r.milliwatts = live::to_sub_units(r.average_watts * 1000.0f);
  r.util_bps = live::to_sub_units(s.util_pct * 100.0f);
  // Energy uses the tick's own watts, not the average, which would count a peak again in later
  // ticks. For example, 12 W gives 60 J.
  if (s.watts > 0) r.joules = static_cast<double>(s.watts) * kTickSeconds;
  return r;
}

void record_sample(float watts, double seconds) {
  // The negated comparisons also keep NaN out of the daily total, which it would otherwise spoil
  // for good.
  if (!(watts > 0) || !(seconds > 0)) return;
  agent::add_daily_figure(agent::DailyFigure::GpuJoules, seconds * static_cast<double>(watts));
}

Json status_answer(Source src, const agent::DailyMetrics& metrics, const std::string& today, std::uint64_t milliwatts,
                   std::uint64_t util_bps) {
  Json j;
  j["source"] = source_name(src);
  energy_answer::append_figures(j, metrics.gpu_joules, today, milliwatts, util_bps);
  return j;
}

Json get_gpu_energy_status() {
  const auto state = agent::read_agent_state();
  const std::string today = agent::today_local_date();
  const Source src = source();
  return status_answer(src, state.daily_metrics, today, CURRENT_MILLIWATTS.load(std::memory_order_relaxed),
                       CURRENT_UTIL_BPS.load(std::memory_order_relaxed));
}

sampler_thread::Job detail::make_job() {
  sampler_thread::Job job;
  job.tag = "gpu-energy";
  // Runs detection on the sampler thread, so the tick below finds the source already cached.
  job.prime = [] { return source() != Source::Unavailable; };
  job.tick_at_once = true;
  job.tick = [] {
    const Sample s = sample_current(source(), kNvidiaReferenceWatts, cpu_tdp::current_cpu_tdp().igpu_w, current_roots());
    const auto r = tick(sample_window(), s);
    CURRENT_MILLIWATTS.store(r.milliwatts, std::memory_order_relaxed);
    CURRENT_UTIL_BPS.store(r.util_bps, std::memory_order_relaxed);
    record_sample(s.watts, kTickSeconds);
  };
  return job;
}

void start_sampler() {
  // The exchange is atomic, so of several simultaneous callers exactly one sees false and adds the
  // job.
  if (SAMPLER_STARTED.exchange(true)) return;
  sampler_thread::add_job(detail::make_job());
}

namespace detail {
void reset_source() {
  std::lock_guard lock(g_detect);
  // Clearing the flag is enough: g_source keeps its old value until the next source() call
  // overwrites it.
  g_detected.store(false, std::memory_order_release);
}
}  // namespace detail

}  // namespace velmo::gpu_energy
