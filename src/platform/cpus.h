#pragma once
// How many processors this process may run on.

namespace velmo {

// The processors in this process's affinity mask (at least 1), read once. Any thread.
unsigned usable_cpus();

}  // namespace velmo
