#include "monitor/report_commands.h"

#include "monitor/battery.h"
#include "monitor/cpu_tdp.h"
#include "monitor/deep_scan.h"
#include "monitor/gpu_energy.h"
#include "monitor/health_thresholds.h"
#include "monitor/metrics.h"
#include "monitor/processes.h"
#include "monitor/storage.h"
#include "platform/clock.h"
#include "platform/roots.h"

#include <chrono>

namespace velmo::monitor {

namespace {

// The measuring pause of the live readings: long enough for per-CPU ticks to mean something.
void half_second() { clock::sleep_for(std::chrono::milliseconds(500)); }

// The measuring second of the deep scan.
void one_second() { clock::sleep_for(std::chrono::seconds(1)); }

// A command whose answer is JSON text handed to the page as a string it parses.
Outcome text_answer(std::string text) { return Outcome::success(Json(std::move(text))); }

}  // namespace

void bind_report_commands(CommandBinder& d) {
  d.bind("get_battery_report", [](const Invocation&) {
    return Outcome::success(battery::battery_report(battery::read_linux_battery(current_roots())));
  });
  d.bind("get_battery_info", [](const Invocation&) {
    return Outcome::success(battery::battery_info(battery::read_linux_battery(current_roots())));
  });
  d.bind("get_running_processes",
         [](const Invocation&) { return text_answer(processes::running_processes(current_roots())); });
  d.bind("get_detailed_processes",
         [](const Invocation&) { return text_answer(processes::detailed_processes(current_roots())); });
  d.bind("get_live_processes",
         [](const Invocation&) { return text_answer(processes::live_processes(current_roots(), half_second)); });
  d.bind("get_live_system_metrics",
         [](const Invocation&) { return text_answer(metrics::live_system_metrics(current_roots(), half_second)); });
  d.bind("get_component_temperatures",
         [](const Invocation&) { return text_answer(metrics::component_temperatures(current_roots())); });
  d.bind("get_storage_breakdown",
         [](const Invocation&) { return Outcome::success(storage::storage_json(storage::storage_breakdown(current_roots()))); });
  d.bind("get_gpu_info", [](const Invocation&) { return Outcome::success(storage::gpu_info()); });
  d.bind("get_system_health_score", [](const Invocation&) {
    const auto sample = health_thresholds::sample_health(current_roots(), half_second);
    // Without a GPU energy source the GPU takes no part, whatever its live figure says.
    std::optional<double> gpu;
    if (gpu_energy::source() != gpu_energy::Source::Unavailable)
      gpu = static_cast<double>(gpu_energy::CURRENT_UTIL_BPS.load(std::memory_order_relaxed)) / 100.0;
    return Outcome::success(health_thresholds::score_answer(sample, gpu));
  });
  d.bind("run_deep_energy_scan", [](const Invocation& call) {
    const double carbon = call.number(0);
    const auto start = clock::monotonic_now();
    const float gpu_watts = static_cast<float>(gpu_energy::CURRENT_MILLIWATTS.load(std::memory_order_relaxed)) / 1000.0f;
    const auto readings = deep_scan::measure(
        current_roots(), one_second,
        [](const std::string& brand) { return static_cast<double>(cpu_tdp::lookup_tdp(brand).tdp_w); }, gpu_watts,
        [start] {
          return static_cast<std::uint64_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(clock::monotonic_now() - start).count());
        });
    return text_answer(deep_scan::scan_json(readings, carbon));
  });
}

}  // namespace velmo::monitor
