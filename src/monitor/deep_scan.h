#pragma once
// The one-off deep energy scan: CPU and per-process use over one second, a power estimate per
// component, the total turned into hourly, daily, monthly and yearly energy, CO2 and cost, and the
// ten processes with the highest estimated power. Answered as compact JSON text whose objects have
// their keys in ascending byte order.

#include "monitor/system_readings.h"
#include "platform/roots.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmo::deep_scan {

// One process as the scan weighs it.
struct ScanProcess {
  std::string name;          // raw bytes
  double cpu_percent = 0;    // of one logical CPU over the measuring second
  std::uint64_t rss_bytes = 0;
};

// One disk as the scan lists it.
struct ScanDisk {
  std::string name;  // the device, raw bytes
  std::uint64_t total_bytes = 0;
};

// What the scan measured.
struct ScanReadings {
  std::size_t cpu_count = 0;      // logical CPUs listed
  std::string cpu_name;           // brand of the first, "Unknown" when none
  double tdp_watts = 0;           // the CPU power budget for that brand
  double cpu_usage_percent = 0;   // all CPUs together over the second
  std::uint64_t memory_total = 0, memory_available = 0;  // bytes
  std::uint64_t disk_activity_bytes = 0;  // bytes all processes read and wrote over the second
  std::vector<ScanDisk> disks;
  double gpu_watts = 0;           // the GPU sampler's live figure; 0 before its first reading
  std::vector<ScanProcess> processes;  // in the reader's order
  std::uint64_t duration_ms = 0;
};

// The answer for `r` at a grid intensity of `carbon_g_per_kwh`. Pure.
std::string scan_json(const ScanReadings& r, double carbon_g_per_kwh);

// Measures the machine over `pause` (one second in the command): CPUs, memory, processes (without
// thread entries) and their storage traffic, then the disks. `tdp_for_brand` gives the budget of a
// brand text, `gpu_watts` the live GPU figure, `elapsed_ms` the time since the scan began. Blocking.
ScanReadings measure(const Roots& roots, const std::function<void()>& pause,
                     const std::function<double(const std::string&)>& tdp_for_brand, double gpu_watts,
                     const std::function<std::uint64_t()>& elapsed_ms);

}  // namespace velmo::deep_scan
