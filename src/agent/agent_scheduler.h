#pragma once
// The agent scheduler: one background task that checks at once and then every hour whether a
// scheduled agent scan is due (daily: 24 h after the last run, weekly: 168 h, never for "manual"),
// runs it, records it, shows a desktop notification and tells every page with
// "velmo:agentRunComplete". Quiet hours do not apply; no popup is shown.

#include "agent/agent_scan_result.h"
#include "platform/json.h"
#include "platform/result.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velmo::agent_scheduler {

// Set by the first start_scheduler, never cleared. start_scheduler alone owns it.
extern std::atomic<bool> SCHEDULER_STARTED;

// Whether a scan is due for `schedule` with `last_run` (RFC 3339 or absent) at `now`: never for
// "manual"; otherwise when `last_run` is absent or unreadable, or whole hours since it (truncated
// toward zero, so a future time gives a negative count) reach 24, or 168 for "weekly". Pure.
bool scan_due(const std::string& schedule, const std::optional<std::string>& last_run,
              std::chrono::system_clock::time_point now);

// The notification's CO2 text: "0 g CO2", "{n} g CO2" below a kilogram, else "{:.2} kg CO2". Pure.
std::string format_co2_g(double grams);

// What the scheduler needs of the shell: a desktop notification and an event to every page.
struct Outlets {
  std::function<Result<void>(const std::string& summary, const std::string& body)> notify;
  std::function<Result<void>(const std::string& event, const Json& payload)> emit_all;
};
// Replaces the shell (tests); nullopt restores it.
void set_outlets(std::optional<Outlets> o);

// What one check did (tests, benchmarks).
enum class Check { Manual, NotDue, ScanFailed, Ran };

// One check, and one run when due. Worker thread.
Check check_and_run();

// The task's loop: a check at once, then one 3600 s after each, until the clock's sleep says stop.
void run_loop();

// Starts the scheduler task once per process (later calls return at once). Returns without
// waiting. Any thread.
void start_scheduler();

// Waits until the task start_scheduler started has left its loop (the clock's sleep said stop), so
// nothing of it runs any more; false when `limit` passed first or no task was started. Tests, which
// end the loop with a fake clock before they take that clock away. Any thread but the task's.
bool wait_until_stopped(std::chrono::milliseconds limit);

}  // namespace velmo::agent_scheduler
