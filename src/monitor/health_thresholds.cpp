/*
 * Rates CPU, memory, GPU, disk and uptime in three bands and combines them into a score from 0 to
 * 100. sample_health takes the readings, with CPU use measured across a pause; score_answer bands
 * each one, averages the bands' points by weight, applies the caps and writes the JSON. GPU and
 * disk may be missing, and their weight is then spread over the rest. The band names can also be
 * read back from JSON.
 */
#include "monitor/health_thresholds.h"

#include "monitor/system_readings.h"
#include "platform/json_read.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmo {

const char* health_band_text(HealthBand b) {
  switch (b) {
    case HealthBand::Healthy: return "healthy";
    case HealthBand::Moderate: return "moderate";
    case HealthBand::Critical: return "critical";
  }
  return "healthy";
}

std::optional<HealthBand> parse_health_band(std::string_view t) {
  if (t == "healthy") return HealthBand::Healthy;
  if (t == "moderate") return HealthBand::Moderate;
  if (t == "critical") return HealthBand::Critical;
  return std::nullopt;
}

namespace {
constexpr std::string_view kBands = R"(one of "healthy", "moderate", "critical")";
}  // namespace

// Accepts a plain string or an object with one member whose value is null, so "moderate" and
// {"moderate": null} mean the same. An empty result means success; on an error, out keeps its old
// value.
std::string read_value(const Json& j, HealthBand& out) {
  const std::string* name = nullptr;
  if (j.is_string()) {
    name = &j.get_ref<const std::string&>();
  } else if (j.is_object() && j.size() == 1 && j.begin().value().is_null()) {
    name = &j.begin().key();
  } else {
    return json_read::type_error(j, kBands);
  }
  auto b = parse_health_band(*name);
  // The name is wrapped as JSON again so that the object form is reported by its text, like the
  // string form.
  if (!b) return json_read::type_error(Json(*name), kBands);
  out = *b;
  return {};
}

}  // namespace velmo

namespace velmo::health_thresholds {

Json to_json(const SystemHealthThresholds& t) {
  Json j = Json::object();
  j["ram_healthy_max_pct"] = t.ram_healthy_max_pct;
  j["ram_moderate_max_pct"] = t.ram_moderate_max_pct;
  j["cpu_healthy_max_pct"] = t.cpu_healthy_max_pct;
  j["cpu_moderate_max_pct"] = t.cpu_moderate_max_pct;
  j["gpu_healthy_max_pct"] = t.gpu_healthy_max_pct;
  j["gpu_moderate_max_pct"] = t.gpu_moderate_max_pct;
  j["disk_healthy_max_pct"] = t.disk_healthy_max_pct;
  j["disk_moderate_max_pct"] = t.disk_moderate_max_pct;
  j["uptime_healthy_max_hours"] = t.uptime_healthy_max_hours;
  j["uptime_moderate_max_hours"] = t.uptime_moderate_max_hours;
  return j;
}

// Both limits are inclusive: a value equal to a limit belongs to the better band.
HealthBand band_for_pct(double pct, double healthy_max, double moderate_max) {
  if (pct <= healthy_max) return HealthBand::Healthy;
  if (pct <= moderate_max) return HealthBand::Moderate;
  return HealthBand::Critical;  // also NaN, which compares false to both
}

HealthBand band_for_uptime_hours(std::uint64_t hours) {
  if (hours <= kThresholds.uptime_healthy_max_hours) return HealthBand::Healthy;
  if (hours <= kThresholds.uptime_moderate_max_hours) return HealthBand::Moderate;
  return HealthBand::Critical;
}

int band_points(HealthBand b) {
  switch (b) {
    case HealthBand::Healthy: return 100;
    case HealthBand::Moderate: return 60;
    case HealthBand::Critical: return 20;
  }
  // A value outside the enumeration scores as the worst band.
  return 20;
}

namespace {

double percent_of(std::uint64_t part, std::uint64_t total) {
  // A total of 0 gives 0 percent instead of NaN, which would be rated critical.
  return total == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(total) * 100.0;
}

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

HealthSample sample_health(const Roots& roots, const std::function<void()>& pause) {
  HealthSample s;
  const auto before = readings::read_cpu_times(roots);
  if (auto m = readings::read_memory(roots)) s.ram_used_pct = percent_of(m->total - m->available, m->total);
  if (pause) pause();
  const auto after = readings::read_cpu_times(roots);
  // The reading is a single-precision figure, widened for the bands.
  if (before && after) s.cpu_pct = static_cast<float>(readings::usage_percent(before->all, after->all));
  // The first disk listed stands for the whole machine. With none, disk_known is not set and the
  // disk drops out of the score.
  auto disks = readings::read_disks(roots);
  if (!disks.empty()) {
    s.disk_known = true;
    const auto& d = disks.front();
    // The min keeps the unsigned difference from wrapping if more is available than the total.
    s.disk_used_pct = percent_of(d.total - std::min(d.available, d.total), d.total);
  }
  if (auto up = readings::read_uptime(roots)) s.uptime_secs = static_cast<std::uint64_t>(*up);
  return s;
}

namespace detail {

std::uint32_t overall_score(double raw, double cap) {
  const double v = std::round(std::min(raw, cap));  // halves away from zero
  // Catches NaN as well as values up to 0, since converting those that do not fit to an unsigned
  // integer is undefined.
  if (!(v > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(v, 100.0));
}

const char* score_band(std::uint32_t score) {
  if (score >= 90) return "healthy";
  if (score >= 75) return "good";
  if (score >= 60) return "moderate";
  return "needs_attention";
}

}  // namespace detail

Json score_answer(const HealthSample& s, std::optional<double> gpu_util_pct) {
  const auto& t = kThresholds;
  const HealthBand cpu = band_for_pct(s.cpu_pct, t.cpu_healthy_max_pct, t.cpu_moderate_max_pct);
  const HealthBand ram = band_for_pct(s.ram_used_pct, t.ram_healthy_max_pct, t.ram_moderate_max_pct);
  // Whole hours count for the band: 7,199 seconds are rated as 1 hour, although the answer shows
  // them rounded as 2.0.
  const HealthBand uptime = band_for_uptime_hours(s.uptime_secs / 3600);
  std::optional<HealthBand> gpu, disk;
  if (gpu_util_pct) gpu = band_for_pct(*gpu_util_pct, t.gpu_healthy_max_pct, t.gpu_moderate_max_pct);
  if (s.disk_known) disk = band_for_pct(s.disk_used_pct, t.disk_healthy_max_pct, t.disk_moderate_max_pct);

  struct Entry {
    HealthBand band;
    double weight;
  };
  std::vector<Entry> list;
  // The weights add up to 1 when all five parts are present. Uptime, memory and CPU are always in
  // the list, so the sum used as a divisor below cannot be 0.
  list.push_back({uptime, 0.25});
  if (disk) list.push_back({*disk, 0.25});
  list.push_back({ram, 0.20});
  list.push_back({cpu, 0.15});
  if (gpu) list.push_back({*gpu, 0.15});

  double weights = 0;
  for (const auto& e : list) weights += e.weight;
  double raw = 0;
  int not_healthy = 0;
  HealthBand worst = HealthBand::Healthy;
  for (const auto& e : list) {
    // Dividing by the sum of weights makes up for missing parts. Without GPU and disk, moderate
    // uptime and healthy CPU and memory give (0.25 x 60 + 0.35 x 100) / 0.60 = 83.3, which is
    // rounded to 83.
    raw += e.weight / weights * band_points(e.band);
    if (e.band != HealthBand::Healthy) ++not_healthy;
    // std::max compares the enumerators by value, so they have to be declared from best to worst.
    worst = std::max(worst, e.band);
  }
  // The caps stop good parts from hiding bad ones. A critical CPU alone would leave 88 with all
  // five parts present and is cut to 70.
  double cap = worst == HealthBand::Critical ? 70.0 : 100.0;
  // Moderate CPU and memory would give 86 and are cut to 85. Using min keeps the stricter 70 when
  // a critical part is among them.
  if (not_healthy >= 2) cap = std::min(cap, 85.0);
  const std::uint32_t score = detail::overall_score(raw, cap);

  auto band_or_null = [](std::optional<HealthBand> b) { return b ? to_json(*b) : Json(nullptr); };
  Json j = Json::object();
  j["overall_score"] = score;
  j["score_band"] = detail::score_band(score);
  j["overall_band"] = to_json(worst);
  j["cpu_band"] = to_json(cpu);
  j["ram_band"] = to_json(ram);
  j["gpu_band"] = band_or_null(gpu);
  j["disk_band"] = band_or_null(disk);
  j["uptime_band"] = to_json(uptime);
  j["cpu_usage_percent"] = finite_or_null(round_half_away(s.cpu_pct, 1));
  j["ram_usage_percent"] = finite_or_null(round_half_away(s.ram_used_pct, 1));
  // Null when no GPU figure was given. A NaN figure also shows as null, but its band is still
  // critical and counts in the score.
  j["gpu_usage_percent"] = gpu ? finite_or_null(round_half_away(*gpu_util_pct, 1)) : Json(nullptr);
  j["disk_usage_percent"] = disk ? finite_or_null(round_half_away(s.disk_used_pct, 1)) : Json(nullptr);
  j["uptime_hours"] = finite_or_null(round_half_away(static_cast<double>(s.uptime_secs) / 3600.0, 1));
  j["thresholds"] = to_json(t);
  return j;
}

}  // namespace velmo::health_thresholds
