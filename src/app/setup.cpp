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
#include "platform/clock.h"
#include "shell/assets.h"
#include "shell/host.h"
#include "shell/shell.h"
#include "shell/tray.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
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

constexpr std::chrono::seconds kShowFallbackDelay{5};

// What the show fallback does once its time has come. Main thread.
const char* show_main_unless_shown() {
  auto visible = shell::is_window_visible(shell::kMainWindow);
  if (!visible) return "missing";
  if (visible.value()) return "already shown";  // the page has shown it
  show_main();
  return "shown";
}

#ifdef VELMO_TEST_HOOKS
// Test builds: what the fallback did, for {"native":"show_fallback"} on the test socket. With
// VELMO_TEST_HOLD_SHOW_FALLBACK=1 the fallback waits, once its time has come, until the test
// releases it ({"native":"show_fallback","action":"release"}), so a test can set the scene (a page
// that has shown and hidden main) without racing the fallback's clock. Main thread.
struct FallbackProbe {
  bool armed = false;
  bool held = false;
  std::chrono::steady_clock::time_point armed_at;
  std::optional<double> waited_ms;  // from setup to the fallback's time
  std::optional<std::string> outcome;
};
FallbackProbe g_fallback;

Json fallback_state() {
  Json j;
  j["armed"] = g_fallback.armed;
  j["due"] = g_fallback.waited_ms.has_value();
  j["waited_ms"] = g_fallback.waited_ms ? Json(*g_fallback.waited_ms) : Json(nullptr);
  j["outcome"] = g_fallback.outcome ? Json(*g_fallback.outcome) : Json(nullptr);
  return j;
}

void add_fallback_probe() {
  const char* hold = std::getenv("VELMO_TEST_HOLD_SHOW_FALLBACK");
  g_fallback.held = hold && std::string_view(hold) == "1";
  shell::add_test_request("show_fallback", [](const Json& req) {
    if (req.value("action", std::string()) == "release" && g_fallback.held && g_fallback.waited_ms &&
        !g_fallback.outcome)
      g_fallback.outcome = show_main_unless_shown();
    return fallback_state();
  });
}
#endif

void show_fallback() {
  // The clock's sleep ends early when the process is quitting; nothing is shown then.
  if (!clock::sleep_for(kShowFallbackDelay)) return;
  shell::post_to_main([] {
#ifdef VELMO_TEST_HOOKS
    g_fallback.waited_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_fallback.armed_at).count();
    if (g_fallback.held) return;
    g_fallback.outcome = show_main_unless_shown();
#else
    (void)show_main_unless_shown();
#endif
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

#ifdef VELMO_TEST_HOOKS
  add_fallback_probe();
#endif
  if (!AUTOSTART_HIDDEN) {
    try {
#ifdef VELMO_TEST_HOOKS
      g_fallback.armed = true;
      g_fallback.armed_at = std::chrono::steady_clock::now();
#endif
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
