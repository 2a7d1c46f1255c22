// The agent state record: defaults, JSON form, strict readers and the migrations.
#include "agent/agent_state.h"

#include "agent/record_limits.h"
#include "platform/json_read.h"
#include "platform/roots.h"

namespace velmo::agent {

using json_read::defaulted;
using json_read::read_fields;
using json_read::read_value;
using json_read::required;

// The stats_reset_v1 marker stays false here, so the first load without a file runs that migration
// on the empty record and thereby writes the file. The notification markers are true so that their
// migrations leave these settings alone.
AgentState default_state() {
  AgentState s;
  s.file_filter = default_file_filter();
  s.notification_defaults_v1 = true;
  s.notification_defaults_v2 = true;
  s.notification_defaults_v3 = true;
  return s;
}

namespace {

// An empty optional is written as an explicit null, so its key is present either way.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json to_json(const AgentRunHistoryEntry& e) {
  return Json{{"scanned_at", e.scanned_at},
              {"total_co2_savings_g", e.total_co2_savings_g},
              {"total_energy_savings_kwh", e.total_energy_savings_kwh},
              {"total_size_bytes", e.total_size_bytes},
              {"candidate_count", e.candidate_count}};
}

// The key names must match those in read_value below: a required one missing here would make the
// next load reject the file, set it aside and start from the defaults.
Json to_json(const AgentState& s) {
  Json history = Json::array();
  for (const auto& e : s.history) history.push_back(to_json(e));
  return Json{{"last_run", optional_text(s.last_run)},
              {"schedule", s.schedule},
              {"trust_files", s.trust_files},
              {"trust_startup", s.trust_startup},
              {"trust_processes", s.trust_processes},
              {"trust_system", s.trust_system},
              {"history", std::move(history)},
              {"lifetime_co2_savings_g", s.lifetime_co2_savings_g},
              {"lifetime_energy_savings_kwh", s.lifetime_energy_savings_kwh},
              {"lifetime_runs", s.lifetime_runs},
              {"file_filter", to_json(s.file_filter)},
              {"user_grid_intensity_g_per_kwh", optional_number(s.user_grid_intensity_g_per_kwh)},
              {"stats_reset_v1", s.stats_reset_v1},
              {"notification_settings", to_json(s.notification_settings)},
              {"smart_alert_cooldowns", to_json(s.smart_alert_cooldowns)},
              {"notification_defaults_v1", s.notification_defaults_v1},
              {"notification_defaults_v2", s.notification_defaults_v2},
              {"notification_defaults_v3", s.notification_defaults_v3},
              {"last_daily_summary_date", optional_text(s.last_daily_summary_date)},
              {"daily_metrics", to_json(s.daily_metrics)}};
}

// Fills a local entry and moves it to the output only when the error text is empty, so a failed
// read leaves the caller's entry as it was. An entry without total_energy_savings_kwh reads as 0.
std::string read_value(const Json& j, AgentRunHistoryEntry& out) {
  AgentRunHistoryEntry e;
  auto err = read_fields(j, "AgentRunHistoryEntry",
                         {required("scanned_at", e.scanned_at), required("total_co2_savings_g", e.total_co2_savings_g),
                          defaulted("total_energy_savings_kwh", e.total_energy_savings_kwh),
                          required("total_size_bytes", e.total_size_bytes),
                          required("candidate_count", e.candidate_count)});
  if (err.empty()) out = std::move(e);
  return err;
}

std::string read_value(const Json& j, AgentState& out) {
  AgentState s;  // the missing-key values: markers false, settings at their plain defaults
  // Kept apart from s so that an absent key can be told from one that was read: absence must give
  // default_file_filter(), not the default-constructed filter already in s.
  std::optional<AgentFileFilter> file_filter;
  auto err = read_fields(
      j, "AgentState",
      {defaulted("last_run", s.last_run),
       required("schedule", s.schedule),
       required("trust_files", s.trust_files),
       required("trust_startup", s.trust_startup),
       required("trust_processes", s.trust_processes),
       required("trust_system", s.trust_system),
       required("history", s.history),
       defaulted("lifetime_co2_savings_g", s.lifetime_co2_savings_g),
       defaulted("lifetime_energy_savings_kwh", s.lifetime_energy_savings_kwh),
       defaulted("lifetime_runs", s.lifetime_runs),
       json_read::Field{"file_filter", false,
                        [&file_filter](const Json& v) {
                          AgentFileFilter f;
                          auto e = read_value(v, f);  // null fails here: the member is not optional
                          if (e.empty()) file_filter = std::move(f);
                          return e;
                        }},
       defaulted("user_grid_intensity_g_per_kwh", s.user_grid_intensity_g_per_kwh),
       defaulted("stats_reset_v1", s.stats_reset_v1),
       defaulted("notification_settings", s.notification_settings),
       defaulted("smart_alert_cooldowns", s.smart_alert_cooldowns),
       defaulted("notification_defaults_v1", s.notification_defaults_v1),
       defaulted("notification_defaults_v2", s.notification_defaults_v2),
       defaulted("notification_defaults_v3", s.notification_defaults_v3),
       defaulted("last_daily_summary_date", s.last_daily_summary_date),
       defaulted("daily_metrics", s.daily_metrics)});
  if (!err.empty()) return err;
  s.file_filter = file_filter ? std::move(*file_filter) : default_file_filter();
  out = std::move(s);
  return {};
}

// Limits are checked on the typed record after the strict read has passed, and the first error
// ends the call.
Result<AgentState> read_agent_state_value(const Json& j) {
  AgentState s;
  if (auto e = read_value(j, s); !e.empty()) return make_error(std::move(e));
  if (auto e = check_limits(s); !e.empty()) return make_error(std::move(e));
  return s;
}

// Does not apply check_limits, unlike the command reader above. An error from here makes
// load_unlocked set the file aside, so a stricter rule in the readers can turn an existing file
// into defaults.
Result<AgentState> parse_agent_state(std::string_view text) {
  auto j = json_read::parse_keeping_duplicates(text);
  if (!j) return make_error(j.error());
  AgentState s;
  if (auto e = read_value(j.value(), s); !e.empty()) return make_error(std::move(e));
  return s;
}

std::filesystem::path agent_state_path() {
  return settings_base(current_roots()) / "Velmo" / "agent_state.json";
}

namespace detail {

// Keeps lifetime_runs and last_run: a record with 3 entries, 40 g and 12 runs becomes 0 entries, 0
// g and 12 runs. The marker is saved in the same write as the zeroed totals, so if that write
// fails the reset runs again at the next load.
bool migrate_stats_reset_v1(AgentState& s) {
  if (s.stats_reset_v1) return false;
  s.history.clear();
  s.lifetime_co2_savings_g = 0;
  s.lifetime_energy_savings_kwh = 0;
  s.stats_reset_v1 = true;
  return true;
}

// Turns these switches on once, over whatever the record held; the marker then protects a later
// choice to turn them off. The high_gpu switch is left to the v3 step.
bool migrate_notification_defaults_v1(AgentState& s) {
  if (s.notification_defaults_v1) return false;
  auto& n = s.notification_settings;
  n.daily_summary.enabled = true;
  n.smart_alerts.enabled = true;
  n.smart_alerts.long_uptime = true;
  n.smart_alerts.high_ram = true;
  n.smart_alerts.high_cpu = true;
  s.notification_defaults_v1 = true;
  return true;
}

// Sets its marker and no setting, yet answers true so that the load saves the marker.
bool migrate_notification_defaults_v2(AgentState& s) {
  if (s.notification_defaults_v2) return false;
  s.notification_defaults_v2 = true;
  return true;
}

// Has its own marker so that a record past v1 gains the GPU switch alone: a user who turned
// high_cpu off keeps it off. The smart_alerts.enabled switch is not touched, so while that is off
// there is still no GPU alert.
bool migrate_notification_defaults_v3(AgentState& s) {
  if (s.notification_defaults_v3) return false;
  s.notification_settings.smart_alerts.high_gpu = true;
  s.notification_defaults_v3 = true;
  return true;
}

}  // namespace detail

}  // namespace velmo::agent
