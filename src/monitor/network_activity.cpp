#include "monitor/network_activity.h"

namespace velmo::network_activity {

std::atomic<bool> SAMPLER_STARTED{false};

void start_sampler() {
  if (SAMPLER_STARTED.exchange(true)) return;
  // The sampler is not built yet: nothing is started here.
}

}  // namespace velmo::network_activity
