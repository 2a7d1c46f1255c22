#pragma once
// The GPU power sampler: reads or estimates GPU power every 5 s and publishes it.
//
// CALL POINT ONLY: the sampler is not built yet. start_sampler exists so that the setup hook calls
// it in its place and order; today it only sets SAMPLER_STARTED and returns. The monitoring work
// fills in the sampler.

#include <atomic>

namespace velmo::gpu_energy {

// Set by the first start_sampler, never cleared.
extern std::atomic<bool> SAMPLER_STARTED;

// Starts the sampler once per process (later calls return at once). Returns without waiting.
// Any thread.
void start_sampler();

}  // namespace velmo::gpu_energy
