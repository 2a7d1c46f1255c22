#include "monitor/live_values.h"

#include <cmath>

namespace velmo::live {

std::uint64_t to_sub_units(float scaled) {
  if (!(scaled > 0.0f)) return 0;  // negative, zero and not-a-number
  // 2^64 is exactly representable in a float; anything from there on saturates.
  if (scaled >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<std::uint64_t>(std::round(scaled));
}

}  // namespace velmo::live
