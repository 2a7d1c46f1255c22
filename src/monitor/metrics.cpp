/*
 * Gathers readings of the machine and renders them as JSON text. The live path fills a
 * MetricsSample step by step, with the two CPU readings on either side of the pause, and hands it
 * to metrics_json, which only computes and formats. Temperatures take a shorter path, straight
 * from the reader to the formatter. Both end in the same dump helper, so they share key order and
 * the handling of bad text.
 */
#include "monitor/metrics.h"

#include "platform/json.h"

#include <cmath>

namespace velmo::metrics {

namespace {

using SortedJson = nlohmann::json;  // members in ascending byte order of their keys

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Invalid UTF-8 is replaced instead of making the dump throw.
std::string dump(const SortedJson& j) { return j.dump(-1, ' ', false, SortedJson::error_handler_t::replace); }

// JSON has no infinity or not-a-number, so these become null.
SortedJson one_decimal(double v) {
  if (!std::isfinite(v)) return nullptr;
  return round_half_away(v, 1);
}

// total, available and used in GiB with the use in percent of the unrounded figures.
SortedJson space(std::uint64_t total_bytes, std::uint64_t available_bytes) {
  const double total = static_cast<double>(total_bytes) / kGiB;
  // Available is held to the total, so used cannot go negative. With 8 GiB in total and 2
  // available, used is 6 and the use 75.0 percent.
  const double available = static_cast<double>(std::min(available_bytes, total_bytes)) / kGiB;
  const double used = total - available;
  return {{"available_gb", one_decimal(available)},
          {"total_gb", one_decimal(total)},
          {"usage_percent", total > 0 ? one_decimal(used / total * 100.0) : SortedJson(0)},
          {"used_gb", one_decimal(used)}};
}

}  // namespace

std::string metrics_json(const MetricsSample& s) {
  SortedJson per_core = SortedJson::array(), cores = SortedJson::array();
  std::size_t logical = 0;
  double overall = 0;
  if (s.cpu_after) {
    logical = s.cpu_after->per_cpu.size();
    // Cores are paired by name, not position, because the two readings may list different ones. A
    // core without an earlier reading shows 0.
    for (const auto& [name, after] : s.cpu_after->per_cpu) {
      double usage = 0;
      if (s.cpu_before)
        for (const auto& [bname, before] : s.cpu_before->per_cpu)
          if (bname == name) usage = readings::usage_percent(before, after);
      // The reader's usage is a single-precision figure.
      const SortedJson shown = one_decimal(static_cast<float>(usage));
      per_core.push_back({{"name", name}, {"usage", shown}});
      cores.push_back(shown);
    }
    if (s.cpu_before) overall = static_cast<float>(readings::usage_percent(s.cpu_before->all, s.cpu_after->all));
  }
  const std::string name =
      logical > 0 && !s.cpu_info.brands.empty() ? to_valid_utf8(s.cpu_info.brands.front()) : std::string("Unknown");

  SortedJson disks = SortedJson::array();
  for (const auto& d : s.disks) {
    SortedJson o = space(d.total, d.available);
    o["mount_point"] = to_valid_utf8(d.mount_point);
    o["name"] = to_valid_utf8(d.device);
    disks.push_back(std::move(o));
  }
  SortedJson networks = SortedJson::array();
  for (const auto& n : s.networks)
    networks.push_back(
        {{"name", to_valid_utf8(n.name)}, {"received_bytes", n.rx_bytes}, {"transmitted_bytes", n.tx_bytes}});

  // Unreadable memory is shown as a space of zero bytes, where space() answers 0 percent instead
  // of dividing by zero.
  SortedJson j = {
      {"battery", nullptr},
      {"cpu",
       {{"cores", logical},
        {"name", name},
        {"per_core", std::move(per_core)},
        {"physical_cores", s.cpu_info.physical_cores},
        {"usage_percent", one_decimal(overall)}}},
      {"cpu_cores", std::move(cores)},
      {"disks", std::move(disks)},
      {"memory", s.memory ? space(s.memory->total, s.memory->available) : space(0, 0)},
      {"networks", std::move(networks)},
      {"uptime_seconds", s.uptime_seconds},
  };
  return dump(j);
}

std::string sensor_label(const readings::Temperature& t) {
  std::string own = t.label.empty() ? "temp" + std::to_string(t.index) : t.label;
  return t.chip.empty() ? own : t.chip + " " + own;
}

std::string temperatures_json(const std::vector<readings::Temperature>& sensors) {
  SortedJson arr = SortedJson::array();
  // Temperatures are passed on unrounded, unlike the figures above.
  auto value = [](const std::optional<double>& v) { return v && std::isfinite(*v) ? SortedJson(*v) : SortedJson(nullptr); };
  for (const auto& t : sensors) {
    arr.push_back({{"label", to_valid_utf8(sensor_label(t))},
                   {"max_c", value(t.highest_c ? t.highest_c : t.input_c)},
                   {"temperature_c", value(t.input_c)}});
  }
  return dump(arr);
}

std::string live_system_metrics(const Roots& roots, const std::function<void()>& pause) {
  MetricsSample s;
  s.cpu_before = readings::read_cpu_times(roots);
  s.memory = readings::read_memory(roots);
  if (pause) pause();
  // This must follow the pause, since usage comes from the difference between the two readings.
  s.cpu_after = readings::read_cpu_times(roots);
  s.cpu_info = readings::read_cpu_info(roots);
  s.disks = readings::read_disks(roots);
  s.networks = readings::read_network(roots);
  // The fraction is cut off, so 59.9 gives 59; an unreadable uptime leaves 0.
  if (auto up = readings::read_uptime(roots)) s.uptime_seconds = static_cast<std::uint64_t>(*up);
  return metrics_json(s);
}

std::string component_temperatures(const Roots& roots) { return temperatures_json(readings::read_temperatures(roots)); }

}  // namespace velmo::metrics
