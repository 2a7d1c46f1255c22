#pragma once
// The daily-summary scheduler: once a minute, after quiet hours, shows the day's summary popup.
//
// CALL POINT ONLY: the daily-summary task is not built yet. start_daily_summary_scheduler exists so
// that the setup hook calls it in its place and order; today it only sets DAILY_SUMMARY_STARTED and
// returns. The agent automation work fills in the task.

#include <atomic>

namespace velmo::agent_daily_summary {

// Set by the first start_daily_summary_scheduler, never cleared.
extern std::atomic<bool> DAILY_SUMMARY_STARTED;

// Starts the daily-summary task once per process (later calls return at once). Returns without
// waiting. Any thread.
void start_daily_summary_scheduler();

}  // namespace velmo::agent_daily_summary
