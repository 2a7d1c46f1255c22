#include "app/setup.h"

#include "agent/agent_daily_summary.h"
#include "agent/agent_scheduler.h"
#include "agent/agent_smart_alerts.h"
#include "app/agent_readings.h"
#include "app/startup.h"
#include "cleanup/startup_programs.h"
#include "monitor/cpu_energy.h"
#include "monitor/gpu_energy.h"
#include "monitor/network_activity.h"
#include "monitor/snapshots.h"
#include "platform/atomic_file.h"
#include "shell/assets.h"
#include "shell/shell.h"
#include "shell/tray.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>

namespace velmo::app {

namespace {

void show_main() {
  if (!shell::window_exists(shell::kMainWindow)) return;
  (void)shell::show_window(shell::kMainWindow);
  (void)shell::focus_window(shell::kMainWindow);
}

void show_fallback() {
  std::this_thread::sleep_for(std::chrono::seconds(5));
  shell::post_to_main([] {
    auto visible = shell::is_window_visible(shell::kMainWindow);
    if (!visible || visible.value()) return;  // missing, or the page has shown it already
    show_main();
  });
}

std::string embedded_asset(std::string_view path) {
  for (const auto& a : shell::embedded_assets())
    if (path == a.path) return shell::brotli_decode(a.data, a.size).value_or(std::string());
  return {};
}

// What writes cut short by a kill left beside the snapshots and the rewritten autostart entries
// goes, before anything can write either (one instance only ever runs, so none is in progress). The
// agent state's own go at its first use.
void remove_interrupted_writes() {
  const Roots roots = current_roots();
  std::size_t n = snapshots::remove_interrupted_writes(roots);
  if (auto autostart = cleanup::StartupEnv::from(roots).user_folder())
    n += remove_leftover_temporaries_in(*autostart, ".desktop");
  if (n) std::fprintf(stderr, "[setup] removed %zu temporary file%s left by interrupted writes\n", n, n == 1 ? "" : "s");
}

}  // namespace

std::string tray_icon_png() {
  std::string png = embedded_asset("/velmo-logo-color-256.png");
  if (png.empty()) png = embedded_asset("/velmo-logo-color-32.png");
  return png;
}

void handle_tray_click() { show_main(); }

void handle_tray_menu_event(const std::string& id) {
  if (id == "open")
    show_main();
  else if (id == "quit")
    quit_application();
}

Result<void> setup_app() {
  // The agent's scan and alerts read the machine through the monitoring readers.
  wire_agent_readings();

  shell::TraySpec tray;
  tray.icon_png = tray_icon_png();
  tray.tooltip = "Velmo";
  tray.menu = {{"open", "Open Velmo"}, {"quit", "Quit"}};
  tray.on_left_release = handle_tray_click;
  tray.on_menu = handle_tray_menu_event;
  if (auto r = shell::create_tray(std::move(tray)); !r) return r;

  remove_interrupted_writes();

  // Each start operation keeps its own started flag, so a second call can never start a second
  // task, and a flag is never set without its task being started.
  agent_scheduler::start_scheduler();
  agent_daily_summary::start_daily_summary_scheduler();
  agent_smart_alerts::start_smart_alerts_tasks();
  gpu_energy::start_sampler();
  network_activity::start_sampler();
  cpu_energy::start_sampler();

  if (!AUTOSTART_HIDDEN) {
    try {
      std::thread(show_fallback).detach();
    } catch (const std::system_error&) {
      return make_error("failed to spawn thread");
    }
  }
  return {};
}

void before_quit() {
  // Quit goes ahead whatever the snapshot's outcome.
  try {
    (void)snapshots::gather_and_save_snapshot();
  } catch (const std::exception&) {
  }
}

}  // namespace velmo::app
