/*
 * Estimates the machine's power draw from two snapshots and writes it as JSON. measure reads CPU
 * times and processes, pauses, reads them again and puts the differences into a ScanReadings,
 * which scan_json converts without reading the machine itself. CPU, memory and process watts are
 * scaled from measured use, while the display, fans and disks get fixed figures, those of fans and
 * disks picked by a threshold. The functions share no state.
 */
#include "monitor/deep_scan.h"

#include "monitor/processes.h"
#include "platform/json.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace velmo::deep_scan {

namespace {

using SortedJson = nlohmann::json;  // members in ascending byte order of their keys

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr double kWattsPerGiB = 0.375;
constexpr double kDisplayWatts = 25.0;
constexpr double kEuroPerKwh = 0.25;

// NaN and infinity become null here, so a caller has to test is_number() before taking the result
// as a number.
SortedJson rounded(double v, int places) {
  if (!std::isfinite(v)) return nullptr;
  return round_half_away(v, places);
}

}  // namespace

std::string scan_json(const ScanReadings& r, double c) {
  const double u = r.cpu_usage_percent;
  const double b = r.tdp_watts;
  const double cpu_watts = u / 100.0 * b;
  const double total_gb = static_cast<double>(r.memory_total) / kGiB;
  // The subtraction is unsigned: without the min, an available figure above the total would wrap
  // to a huge value instead of giving 0 used.
  const double used_gb = static_cast<double>(r.memory_total - std::min(r.memory_available, r.memory_total)) / kGiB;
  const double ram_watts = used_gb * kWattsPerGiB;

  const double a = r.disk_activity_bytes > 1'000'000 ? 0.4 : 0.1;
  // The two weights add up to 1, so a busy disk gets 2.5 x 0.4 + 0.05 x 0.6 = 1.03 W. The traffic
  // is known for all disks together, so they share one figure. It is rounded before summing, so
  // the component sum is built from the watts listed per disk.
  const double per_disk = round_half_away(2.5 * a + 0.05 * (1 - a), 2);
  double disk_watts = 0;
  // Created as an array so that a machine without disks answers [] and not null.
  SortedJson disks = SortedJson::array();
  for (const auto& d : r.disks) {
    disks.push_back({{"is_ssd", true},
                     {"name", to_valid_utf8(d.name)},
                     {"size_gb", rounded(static_cast<double>(d.total_bytes) / kGiB, 1)},
                     {"watts", per_disk}});
    disk_watts += per_disk;
  }
  const double fan_watts = u > 30 ? 6.0 : 3.0;
  // The brackets fix the order of the additions; another order could change the last bits of a
  // floating-point sum.
  const double total = ((cpu_watts + ram_watts + disk_watts + kDisplayWatts) + fan_watts) + r.gpu_watts;

  // Each figure from the unrounded one before it.
  const double kwh_hour = total / 1000.0;
  // At 100 W and 400 g per kWh: 2.4 kWh and 960 g a day, 876 kWh a year. The yearly CO2 is twelve
  // months of 30 days, 345.6 kg, while the yearly energy counts 365 days.
  const double kwh_day = kwh_hour * 24;
  const double kwh_year = kwh_day * 365;
  const double co2_hour = c * kwh_hour;
  const double co2_day = c * kwh_day;
  const double co2_month = co2_day * 30;
  const double co2_year_kg = co2_month * 12 / 1000;

  std::vector<std::pair<double, SortedJson>> rows;
  rows.reserve(r.processes.size());
  for (const auto& p : r.processes) {
    const double mem_gib = static_cast<double>(p.rss_bytes) / kGiB;
    // Process use is in percent of one logical CPU, hence the division by their count. With 65 W
    // and 8 CPUs, 200 % gives 16.25 W, and 2 GiB of memory add 0.75 W. A count of 0 makes the
    // quotient infinite or NaN, which is written as null.
    const double watts = (p.cpu_percent / 100.0 * b) / static_cast<double>(r.cpu_count) + mem_gib * kWattsPerGiB;
    SortedJson w = rounded(watts, 3);
    const double key = w.is_number() ? w.get<double>() : 0.0;  // a value that is no number counts 0
    rows.emplace_back(key, SortedJson{{"cpu_percent", rounded(p.cpu_percent, 1)},
                                      {"memory_mb", rounded(static_cast<double>(p.rss_bytes) / 1048576.0, 1)},
                                      {"name", to_valid_utf8(p.name)},
                                      {"watts", std::move(w)}});
  }
  // Sorts by the rounded watts, so the order agrees with the printed figures, and equal ones keep
  // the reader's order. The keys are finite, which the comparison needs to be a valid ordering.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return y.first < x.first; });
  if (rows.size() > 10) rows.resize(10);
  SortedJson top = SortedJson::array();
  for (auto& row : rows) top.push_back(std::move(row.second));

  SortedJson j = {
      {"components",
       {{"cpu",
         {{"cores", r.cpu_count},
          {"name", to_valid_utf8(r.cpu_name)},
          {"tdp_estimate", rounded(b, 6)},
          {"usage_percent", rounded(u, 1)},
          {"watts", rounded(cpu_watts, 2)}}},
        {"disks", std::move(disks)},
        {"display", {{"brightness_percent", nullptr}, {"watts", kDisplayWatts}}},
        {"fans", {{"watts", fan_watts}}},
        {"gpu", {{"watts", rounded(r.gpu_watts, 2)}}},
        {"network", {{"type", "none"}, {"watts", 0.0}}},
        {"ram",
         {{"total_gb", rounded(total_gb, 1)},
          {"used_gb", rounded(used_gb, 1)},
          {"watts", rounded(ram_watts, 2)},
          {"watts_per_gb", kWattsPerGiB}}}}},
      {"is_laptop", false},
      {"scan_duration_ms", r.duration_ms},
      {"top_processes", std::move(top)},
      {"totals",
       {{"annual_co2_kg", rounded(co2_year_kg, 2)},
        {"annual_cost_eur", rounded(kwh_year * kEuroPerKwh, 2)},
        {"annual_kwh", rounded(kwh_year, 2)},
        {"co2_grams_per_hour", rounded(co2_hour, 2)},
        {"daily_co2_grams", rounded(co2_day, 2)},
        {"daily_kwh", rounded(kwh_day, 2)},
        {"joules_per_hour", rounded(total * 3600, 1)},
        {"kwh_per_hour", rounded(kwh_hour, 4)},
        {"monthly_co2_grams", rounded(co2_month, 2)},
        {"total_watts", rounded(total, 2)}}},
  };
  // With the replace handler a byte sequence that is not UTF-8 is substituted; the default handler
  // would throw.
  return j.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

ScanReadings measure(const Roots& roots, const std::function<void()>& pause,
                     const std::function<double(const std::string&)>& tdp_for_brand, double gpu_watts,
                     const std::function<std::uint64_t()>& elapsed_ms) {
  readings::ProcessQuery q;
  q.uid = false;
  q.exe = false;  // processes only: threads count inside their process
  // CPU times are read just before the processes on both sides of the pause, so the two spans
  // nearly coincide. A failed read counts as empty times.
  const auto cpu_before = readings::read_cpu_times(roots).value_or(readings::CpuTimes{});
  const auto before = readings::read_processes(roots, q);
  auto memory = readings::read_memory(roots);
  if (pause) pause();
  const auto cpu_after = readings::read_cpu_times(roots).value_or(readings::CpuTimes{});
  const auto after = readings::read_processes(roots, q);
  const auto info = readings::read_cpu_info(roots);

  ScanReadings r;
  r.cpu_count = cpu_after.per_cpu.size();
  // Without listed CPUs the brand is ignored even if one was read, and the budget is looked up for
  // "Unknown".
  r.cpu_name = r.cpu_count > 0 && !info.brands.empty() ? info.brands.front() : std::string("Unknown");
  r.tdp_watts = tdp_for_brand(r.cpu_name);
  r.cpu_usage_percent = static_cast<float>(readings::usage_percent(cpu_before.all, cpu_after.all));
  if (memory) {
    r.memory_total = memory->total;
    r.memory_available = memory->available;
  }
  // Used by index below: cpu[i] has to belong to after[i].
  const auto cpu = processes::cpu_percents(cpu_before, cpu_after, before, after);
  std::map<std::uint32_t, const readings::ProcessEntry*> previous;
  // The map points into before, which must stay unchanged while it is in use. For a duplicate pid
  // the first entry stays.
  for (const auto& e : before) previous.emplace(e.pid, &e);
  for (std::size_t i = 0; i < after.size(); ++i) {
    const auto& e = after[i];
    r.processes.push_back(ScanProcess{e.name, cpu[i], e.rss_bytes});
    if (!e.io) continue;
    readings::IoBytes prev{};
    // A pid with another start time has been reused by a new process. Its earlier counters then
    // stay 0, so its whole traffic counts.
    if (auto it = previous.find(e.pid); it != previous.end() && it->second->start_seconds == e.start_seconds)
      prev = it->second->io.value_or(readings::IoBytes{});
    // Each counter is guarded separately: 4,000 to 9,000 bytes adds 5,000, and one that went down
    // adds 0 instead of wrapping.
    r.disk_activity_bytes += (e.io->read > prev.read ? e.io->read - prev.read : 0) +
                             (e.io->written > prev.written ? e.io->written - prev.written : 0);
  }
  for (const auto& d : readings::read_disks(roots)) r.disks.push_back(ScanDisk{d.device, d.total});
  r.gpu_watts = gpu_watts;
  // Taken last, so the duration includes the pause and the disk reading.
  r.duration_ms = elapsed_ms();
  return r;
}

}  // namespace velmo::deep_scan
