#include "agent/agent_smart_alerts.h"

namespace velmo::agent_smart_alerts {

std::atomic<bool> SMART_ALERTS_STARTED{false};

void start_smart_alerts_tasks() {
  if (SMART_ALERTS_STARTED.exchange(true)) return;
  // The smart-alert tasks are not built yet: nothing is started here.
}

}  // namespace velmo::agent_smart_alerts
