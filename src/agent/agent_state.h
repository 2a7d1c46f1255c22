#pragma once
// The agent state store: the agent's one persistent record, kept in
// {config dir}/Velmo/agent_state.json as pretty two-space JSON.
//
// How other modules use it:
//  - read:    read_agent_state() (or load_agent_state() to learn where the record came from);
//  - change:  update_agent_state(change), the one locked read-modify-write cycle;
//  - figures: add_daily_figure(figure, amount) from the samplers; kept in memory and written at most
//             once a minute, at a change of local date and at quit; every read includes them;
//  - runs, alerts, summary: write_agent_run, stamp_smart_alert_cooldown, record_daily_summary_date,
//             which also keep their value in memory so a failed write never repeats a scan, an
//             alert or a popup.
// Nothing outside the store holds the lock; no caller should hold a record across a sleep.

#include "agent/agent_metrics.h"
#include "agent/agent_scan_result.h"
#include "agent/agent_settings.h"
#include "platform/json.h"
#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmo::agent {

// One recorded agent run.
struct AgentRunHistoryEntry {
  std::string scanned_at;  // RFC 3339, copied from the scan result
  double total_co2_savings_g = 0;
  double total_energy_savings_kwh = 0;
  std::uint64_t total_size_bytes = 0;
  std::uint64_t candidate_count = 0;  // files + startup programs + processes
  bool operator==(const AgentRunHistoryEntry&) const = default;
};

// The whole state. Default-constructed members hold what a missing key gives when reading (the
// markers false); default_state() is the record of a fresh installation.
struct AgentState {
  std::optional<std::string> last_run;  // scanned_at of the newest recorded run
  std::string schedule = "manual";      // "manual", "weekly", anything else daily
  std::string trust_files = "ask";
  std::string trust_startup = "ask";
  std::string trust_processes = "ask";
  std::string trust_system = "ask";
  std::vector<AgentRunHistoryEntry> history;  // oldest first, at most 5 kept by the writers
  double lifetime_co2_savings_g = 0;
  double lifetime_energy_savings_kwh = 0;
  std::uint64_t lifetime_runs = 0;
  AgentFileFilter file_filter;
  std::optional<double> user_grid_intensity_g_per_kwh;  // g CO2 per kWh
  bool stats_reset_v1 = false;
  NotificationSettings notification_settings;
  SmartAlertCooldowns smart_alert_cooldowns;
  bool notification_defaults_v1 = false;
  bool notification_defaults_v2 = false;
  bool notification_defaults_v3 = false;
  std::optional<std::string> last_daily_summary_date;  // local "YYYY-MM-DD"
  DailyMetrics daily_metrics;
  bool operator==(const AgentState&) const = default;
};

inline constexpr std::size_t kHistoryLimit = 5;

// Where the record a cycle works on came from.
enum class StateOrigin {
  File,        // read from the file
  Missing,     // no file yet: defaults
  SetAside,    // the file could not be read or parsed and was renamed "*.corrupt-{unix seconds}": defaults
  Unreadable,  // the file could not be read and could not be set aside either: defaults, and the
               // store refuses to write over it
};

struct LoadedState {
  AgentState state;
  StateOrigin origin = StateOrigin::Missing;
};

// ---- Records and their JSON ------------------------------------------------------------------

// The defaults of a fresh installation (the three notification markers true). Any thread.
AgentState default_state();

Json to_json(const AgentRunHistoryEntry& e);
Json to_json(const AgentState& s);  // dump_pretty for the file, dump_compact for replies
std::string read_value(const Json& j, AgentRunHistoryEntry& out);
std::string read_value(const Json& j, AgentState& out);
// A state from a command argument (strict rules, sizes within record_limits.h; the error is the
// reader's message).
Result<AgentState> read_agent_state_value(const Json& j);
// A state from the file's text: JSON with no repeated member keys, read by the strict rules.
Result<AgentState> parse_agent_state(std::string_view text);

// ---- The file --------------------------------------------------------------------------------

// {config dir}/Velmo/agent_state.json, else {data dir}/..., else ./Velmo/...; from the roots in force
// at the call. Any thread.
std::filesystem::path agent_state_path();

// Reads the state (with its migrations, which may write the file) under the store's lock, and
// overlays what is held in memory but not yet written. Never fails. Any worker thread, never the
// main thread.
AgentState read_agent_state();
LoadedState load_agent_state();

// Writes `state` whole (create the folder, pretty JSON, atomic replace). Errors: "Failed to create
// state dir: {}", "Failed to serialize state: {}" (a non-finite number), "Failed to write state: {}".
// It writes exactly the record given: a state read earlier undoes every change made since, so
// other modules change the state through update_agent_state instead. Takes the lock unless the
// calling thread is inside a cycle.
Result<void> write_agent_state(const AgentState& state);

// A change applied inside the cycle: edit the record, return true to write it, false to leave the
// file as it is. It runs under the lock: no sleeps, scans, tool runs or UI calls inside.
using StateChange = std::function<bool(AgentState& state, StateOrigin origin)>;

// The one read-modify-write cycle: lock, read (migrations, in-memory figures and dates included),
// change, write when asked, unlock. Answers the record as written (or as read when nothing was
// written), or the write's error text. Any worker thread.
Result<AgentState> update_agent_state(const StateChange& change);

// ---- Operations other modules call -----------------------------------------------------------

// Records a finished scan: history entry (newest 5 kept), last_run, lifetime_runs + 1 (saturating),
// lifetime totals; one cycle. Answers the state as written or the write's error text. Keeps the
// run's time in memory, so the scheduler does not run again when only the write failed.
Result<AgentState> write_agent_run(const AgentScanResult& result);

// Adds `amount` to today's entry of `figure` in memory; a non-finite amount is dropped with one
// stderr line. Writes the pending figures (merged into the file, then pruned) when a minute has
// passed since the last such write, or at once when the local date changed. Any worker thread.
void add_daily_figure(DailyFigure figure, double amount);

// Writes the figures held in memory now (one cycle, nothing when none are pending).
Result<void> flush_daily_figures();

// Stamps one smart alert's cooldown (Unix seconds) in memory and in its own cycle that changes only
// that field. Answers the write's error text on failure; the memory keeps the stamp anyway.
Result<void> stamp_smart_alert_cooldown(SmartAlertKind kind, std::int64_t unix_seconds);

// Records the local date ("YYYY-MM-DD") of the last daily summary, in memory and in the file.
Result<void> record_daily_summary_date(const std::string& date);

// At quit: writes the pending figures and dates, then takes the store's lock for good so no write
// is torn by the exit; the calling thread alone may still use the store afterwards. Registered as
// an exit hook by bind_state_commands; it never releases the lock.
void prepare_for_exit();

// Today's local date as "YYYY-MM-DD", by the program's clock (platform/clock.h). Any thread.
std::string today_local_date();

namespace detail {

// Number of successful writes of the state file since start (tests, benchmarks).
std::uint64_t state_file_writes();

// Forgets the figures, dates and run held in memory and restarts the minute (tests only).
void reset_memory();

// The migrations in their order; each returns true when it ran (its marker was false).
bool migrate_stats_reset_v1(AgentState& s);
bool migrate_notification_defaults_v1(AgentState& s);
bool migrate_notification_defaults_v2(AgentState& s);
bool migrate_notification_defaults_v3(AgentState& s);

}  // namespace detail

}  // namespace velmo::agent
