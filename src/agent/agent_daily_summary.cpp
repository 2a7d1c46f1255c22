#include "agent/agent_daily_summary.h"

namespace velmo::agent_daily_summary {

std::atomic<bool> DAILY_SUMMARY_STARTED{false};

void start_daily_summary_scheduler() {
  if (DAILY_SUMMARY_STARTED.exchange(true)) return;
  // The daily-summary task is not built yet: nothing is started here.
}

}  // namespace velmo::agent_daily_summary
