#include "agent/agent_scheduler.h"

namespace velmo::agent_scheduler {

std::atomic<bool> SCHEDULER_STARTED{false};

void start_scheduler() {
  if (SCHEDULER_STARTED.exchange(true)) return;
  // The scheduler task is not built yet: nothing is started here.
}

}  // namespace velmo::agent_scheduler
