#pragma once
// The agent scheduler: one background task that checks every hour whether a scheduled agent scan is
// due, runs it, records it and tells the user.
//
// CALL POINT ONLY: the scheduler task itself is not built yet. start_scheduler exists so that the
// setup hook calls it in its place and order; today it only sets SCHEDULER_STARTED and returns.
// The agent automation work fills in the task.

#include <atomic>

namespace velmo::agent_scheduler {

// Set by the first start_scheduler, never cleared. start_scheduler alone owns it.
extern std::atomic<bool> SCHEDULER_STARTED;

// Starts the scheduler task once per process (later calls return at once). Returns without
// waiting. Any thread.
void start_scheduler();

}  // namespace velmo::agent_scheduler
