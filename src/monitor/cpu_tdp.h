#pragma once
// The processor's power budgets: the package's thermal design power (TDP) and the integrated GPU's
// budget, in whole watts, from a table of model texts. Every CPU power figure of the program is
// scaled from the TDP; the integrated-GPU estimates from the second budget.

#include <cstdint>
#include <string_view>

namespace velmo::cpu_tdp {

// TDP and integrated-GPU budget in whole watts. An iGPU budget of 0 means no figure is known.
struct PowerPair {
  std::uint8_t tdp_w = 0;
  std::uint8_t igpu_w = 0;
  bool operator==(const PowerPair&) const = default;
};

// The pair for a processor model text, matched byte for byte and case-sensitively: the first table
// row whose fragment the text contains, else the mobile and desktop rules. Every text, the empty
// one included, gives a pair. Pure.
PowerPair lookup_tdp(std::string_view model);

// The pair of this machine, from the first logical CPU's model text (empty when none is listed).
// Worked out once per process; later calls return the cached pair without reading. Any thread.
PowerPair current_cpu_tdp();

namespace detail {
// Forgets the cached pair (tests only).
void reset_cache();
}  // namespace detail

}  // namespace velmo::cpu_tdp
