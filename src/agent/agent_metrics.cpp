#include "agent/agent_metrics.h"

#include "platform/clock.h"
#include "platform/json_read.h"
#include "platform/local_date.h"

namespace velmo::agent {

using json_read::defaulted;
using json_read::read_fields;
using json_read::read_value;

std::map<std::string, double>& figure_map(DailyMetrics& m, DailyFigure f) {
  switch (f) {
    case DailyFigure::UptimeHours: return m.uptime_hours;
    case DailyFigure::GpuJoules: return m.gpu_joules;
    case DailyFigure::CpuJoules: return m.cpu_joules;
    case DailyFigure::NetworkDownloadMb: return m.network_download_mb;
    case DailyFigure::NetworkUploadMb: return m.network_upload_mb;
  }
  return m.uptime_hours;
}

const std::map<std::string, double>& figure_map(const DailyMetrics& m, DailyFigure f) {
  return figure_map(const_cast<DailyMetrics&>(m), f);
}

const char* figure_key(DailyFigure f) {
  switch (f) {
    case DailyFigure::UptimeHours: return "uptime_hours";
    case DailyFigure::GpuJoules: return "gpu_joules";
    case DailyFigure::CpuJoules: return "cpu_joules";
    case DailyFigure::NetworkDownloadMb: return "network_download_mb";
    case DailyFigure::NetworkUploadMb: return "network_upload_mb";
  }
  return "";
}

std::optional<std::int64_t>& cooldown_of(SmartAlertCooldowns& c, SmartAlertKind k) {
  switch (k) {
    case SmartAlertKind::LongUptime: return c.last_long_uptime;
    case SmartAlertKind::HighRam: return c.last_high_ram;
    case SmartAlertKind::HighCpu: return c.last_high_cpu;
    case SmartAlertKind::HighGpu: return c.last_high_gpu;
  }
  return c.last_long_uptime;
}

namespace {

template <class Map>
void prune_map(Map& m, std::int64_t cutoff) {
  for (auto it = m.begin(); it != m.end();) {
    auto days = parse_date_days(it->first);
    if (!days || *days < cutoff)
      it = m.erase(it);
    else
      ++it;
  }
}

}  // namespace

void prune_daily_metrics(DailyMetrics& m, std::time_t now) {
  // Calendar arithmetic on the local date, not seconds: the cutoff follows local midnight.
  const auto today = parse_date_days(local_date_text(now));
  if (!today) return;
  const std::int64_t cutoff = *today - 30;
  prune_map(m.throttling_minutes, cutoff);
  prune_map(m.uptime_hours, cutoff);
  prune_map(m.gpu_joules, cutoff);
  prune_map(m.cpu_joules, cutoff);
  prune_map(m.network_download_mb, cutoff);
  prune_map(m.network_upload_mb, cutoff);
}

void prune_daily_metrics(DailyMetrics& m) { prune_daily_metrics(m, static_cast<std::time_t>(clock::unix_seconds())); }

namespace {

template <class T>
Json map_json(const std::map<std::string, T>& m) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

Json optional_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json to_json(const DailyMetrics& m) {
  return Json{{"throttling_minutes", map_json(m.throttling_minutes)},
              {"uptime_hours", map_json(m.uptime_hours)},
              {"gpu_joules", map_json(m.gpu_joules)},
              {"cpu_joules", map_json(m.cpu_joules)},
              {"network_download_mb", map_json(m.network_download_mb)},
              {"network_upload_mb", map_json(m.network_upload_mb)}};
}

Json to_json(const SmartAlertCooldowns& c) {
  return Json{{"last_long_uptime", optional_json(c.last_long_uptime)},
              {"last_high_ram", optional_json(c.last_high_ram)},
              {"last_high_cpu", optional_json(c.last_high_cpu)},
              {"last_high_gpu", optional_json(c.last_high_gpu)}};
}

std::string read_value(const Json& j, DailyMetrics& out) {
  DailyMetrics m;
  auto e = read_fields(j, "DailyMetrics",
                       {defaulted("throttling_minutes", m.throttling_minutes),
                        defaulted("uptime_hours", m.uptime_hours), defaulted("gpu_joules", m.gpu_joules),
                        defaulted("cpu_joules", m.cpu_joules),
                        defaulted("network_download_mb", m.network_download_mb),
                        defaulted("network_upload_mb", m.network_upload_mb)});
  if (e.empty()) out = std::move(m);
  return e;
}

std::string read_value(const Json& j, SmartAlertCooldowns& out) {
  SmartAlertCooldowns c;
  auto e = read_fields(j, "SmartAlertCooldowns",
                       {defaulted("last_long_uptime", c.last_long_uptime), defaulted("last_high_ram", c.last_high_ram),
                        defaulted("last_high_cpu", c.last_high_cpu), defaulted("last_high_gpu", c.last_high_gpu)});
  if (e.empty()) out = c;
  return e;
}

}  // namespace velmo::agent
