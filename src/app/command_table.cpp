/*
 * Holds the fixed list of commands a page can call, each with its parameter keys, their types and
 * the way it runs. The dispatcher searches it by name, checks the arguments in the order the
 * parameters stand here, and picks direct or task running from the mode. A row alone is not
 * enough: until a handler is bound under the same name, calls to it are answered as not available
 * yet.
 */
#include "app/dispatcher.h"

namespace velmo::app {

// The table lives until exit and is never changed, so the dispatcher can keep pointers to its rows
// inside queued tasks. A new command needs its row first, since binding an unlisted name throws.
const std::vector<CommandSpec>& command_table() {
  using P = ParamType;
  // Runs inside the dispatch call itself, so a slow handler in this mode would hold up the main
  // thread.
  constexpr Mode now = Mode::AtOnce;
  constexpr Mode task = Mode::Task;
  // Record names must match those given to bind_record exactly; without a match any object is
  // accepted and no parsed record reaches the handler. As an example of a row, `kill_process`
  // takes `pid` as U32, so a call with -1 is refused before its handler runs.
  static const std::vector<CommandSpec> table = {
      // Shell
      {"show_window", {}, now},
      {"is_autostart", {}, now},
      {"quit_app", {}, task},
      {"restart_system", {}, task},
      {"restart_computer", {}, task},
      {"shutdown_computer", {}, task},
      {"send_support_email", {{"name", P::String}, {"email", P::String}, {"message", P::String}}, task},
      // Cleanup and software control
      {"quick_scan_files", {}, task},
      {"scan_files", {{"path", P::String}}, task},
      {"stop_scan", {}, now},
      {"get_default_scan_path", {}, task},
      {"move_to_recycle_bin", {{"paths", P::StringArray}}, task},
      {"delete_permanently", {{"paths", P::StringArray}}, task},
      {"empty_recycle_bin_item", {{"path", P::String}}, task},
      {"open_file_location", {{"path", P::String}}, now},
      {"get_startup_programs", {}, task},
      {"toggle_startup_program", {{"name", P::String}, {"enabled", P::Boolean}}, task},
      {"enable_autostart", {}, task},
      {"get_installed_apps", {}, task},
      {"uninstall_app", {{"uninstallString", P::String}}, task},
      {"dump_apps_audit", {}, task},
      // Agent state
      {"get_agent_state", {}, task},
      {"save_agent_state", {{"state", P::Record, "AgentState"}}, task},
      {"save_agent_run", {{"result", P::Record, "AgentScanResult"}}, task},
      {"reset_file_filter", {}, task},
      {"get_notification_settings", {}, task},
      {"update_notification_settings", {{"settings", P::Record, "NotificationSettings"}}, task},
      {"pick_folder", {}, task},
      {"set_user_grid_intensity", {{"gPerKwh", P::Number}}, task},
      // Monitoring, energy and history
      {"begin_cpu_sampling", {}, now},
      {"get_cpu_realtime_watts", {}, task},
      {"get_gpu_energy_status", {}, task},
      {"get_network_activity", {}, task},
      {"get_gpu_info", {}, task},
      {"get_battery_info", {}, task},
      {"get_battery_report", {}, task},
      {"get_device_health", {}, task},
      {"get_component_temperatures", {}, task},
      {"get_live_system_metrics", {}, task},
      {"get_running_processes", {}, task},
      {"get_live_processes", {}, task},
      {"get_detailed_processes", {}, task},
      {"kill_process", {{"pid", P::U32}}, task},
      {"get_storage_breakdown", {}, task},
      {"get_system_health_score", {}, task},
      {"get_system_info", {}, task},
      {"get_sleep_hibernate_stats", {}, task},
      {"get_active_power_mode", {}, task},
      {"set_power_mode", {{"mode", P::String}}, task},
      {"run_deep_energy_scan", {{"carbonIntensityGco2Kwh", P::Number}}, task},
      {"save_daily_snapshot", {}, task},
      {"save_snapshot_on_exit", {}, task},
      {"get_weekly_snapshots", {}, task},
      {"backfill_weekly_uptime", {}, task},
      // Agent automation
      {"run_agent_scan", {{"gridIntensityGCo2PerKwh", P::Number}}, task},
      {"show_agent_popup", {{"payload", P::Record, "AgentPopupPayload"}}, task},
      {"close_popup", {}, task},
      {"popup_open_main_at_agent", {}, task},
      {"trigger_show_popup_now", {}, task},
      {"trigger_smart_alert_check", {}, task},
      {"agent_daily_preview", {{"tone", P::OptionalString}}, task},
      {"trigger_daily_summary_now", {{"tone", P::OptionalString}}, task},
  };
  return table;
}

}  // namespace velmo::app
