#pragma once
// Live system metrics (processors, memory, disks, network interfaces, uptime) and the temperature
// sensors, each answered as the compact JSON text of a free-form value whose objects have their keys
// in ascending byte order. Nothing is kept between calls.

#include "monitor/system_readings.h"
#include "platform/roots.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmo::metrics {

// One look at the machine, the processor part measured over a pause.
struct MetricsSample {
  std::optional<readings::CpuTimes> cpu_before, cpu_after;
  readings::CpuInfo cpu_info;
  std::optional<readings::Memory> memory;
  std::vector<readings::Disk> disks;
  std::vector<readings::NetCounters> networks;
  std::uint64_t uptime_seconds = 0;
};

// The `get_live_system_metrics` answer: battery (null), cpu, cpu_cores, disks, memory, networks,
// uptime_seconds. Pure.
std::string metrics_json(const MetricsSample& s);

// The label a sensor is shown under: its chip and its own label ("coretemp Package id 0"), or the
// input's number where the chip gives no label ("acpitz temp1"). Pure.
std::string sensor_label(const readings::Temperature& t);
// The `get_component_temperatures` answer: per sensor label, max_c (the highest the chip has
// recorded, else the current reading; null without either) and temperature_c (null without a
// reading). Pure.
std::string temperatures_json(const std::vector<readings::Temperature>& sensors);

// The command bodies. Blocking: a worker thread. `pause` is the half second of the CPU measurement.
std::string live_system_metrics(const Roots& roots, const std::function<void()>& pause);
std::string component_temperatures(const Roots& roots);

}  // namespace velmo::metrics
