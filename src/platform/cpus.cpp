#include "platform/cpus.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace velmo {

unsigned usable_cpus() {
  static const unsigned n = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
  }();
  return n;
}

}  // namespace velmo
