#pragma once
// Smart alerts: a once-a-minute load sampler and an hourly check that raises the agent popup for
// sustained high CPU, GPU or memory load and for long uptime.
//
// CALL POINT ONLY: the smart-alert tasks are not built yet. start_smart_alerts_tasks exists so that
// the setup hook calls it in its place and order; today it only sets SMART_ALERTS_STARTED and
// returns. The agent automation work fills in the tasks.

#include <atomic>

namespace velmo::agent_smart_alerts {

// Set by the first start_smart_alerts_tasks, never cleared.
extern std::atomic<bool> SMART_ALERTS_STARTED;

// Starts the smart-alert sampler and check once per process. Returns without waiting. Any thread.
void start_smart_alerts_tasks();

}  // namespace velmo::agent_smart_alerts
