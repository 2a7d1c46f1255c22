#pragma once
// Battery readings: every system battery folded into one reading, and the two answers built from it.
// A battery is a power supply of type "Battery" whose scope is not "Device" (a mouse or headset
// battery is not the machine's), whatever its folder is called.

#include "monitor/system_readings.h"
#include "platform/json.h"
#include "platform/roots.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo::battery {

// All batteries together, in the kernel's units (µWh, hours).
struct LinuxBattery {
  bool present = false;
  std::optional<double> capacity_percent;            // mean of the reported capacities
  std::optional<std::uint64_t> energy_full_uwh;      // sum; from charge × mean voltage when no energy is given
  std::optional<std::uint64_t> energy_full_design_uwh;
  std::optional<std::uint64_t> cycle_count;          // the largest
  std::optional<double> hours_remaining;             // only while discharging
  std::optional<std::string> status;                 // absent exactly when !present
  bool operator==(const LinuxBattery&) const = default;
};

// Folds the system batteries among `supplies` (in their order) into one reading. Pure.
LinuxBattery fold_batteries(const std::vector<readings::PowerSupply>& supplies);
// fold_batteries of {sys}/class/power_supply. Blocking file reads: a worker thread.
LinuxBattery read_linux_battery(const Roots& roots);

// The `get_battery_report` answer: present, design_capacity_mwh, full_charge_capacity_mwh,
// health_percent, cycle_count, charge_percent, status. Pure.
Json battery_report(const LinuxBattery& b);
// The `get_battery_info` answer: the same figures in its own order, with estimated_hours_remaining.
Json battery_info(const LinuxBattery& b);

}  // namespace velmo::battery
