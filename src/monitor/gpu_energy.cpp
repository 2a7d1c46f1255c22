#include "monitor/gpu_energy.h"

namespace velmo::gpu_energy {

std::atomic<bool> SAMPLER_STARTED{false};

void start_sampler() {
  if (SAMPLER_STARTED.exchange(true)) return;
  // The sampler is not built yet: nothing is started here.
}

}  // namespace velmo::gpu_energy
