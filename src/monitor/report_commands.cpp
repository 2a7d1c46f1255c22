#include "monitor/report_commands.h"

#include "monitor/battery.h"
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
}

}  // namespace velmo::monitor
