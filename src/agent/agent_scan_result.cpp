#include "agent/agent_scan_result.h"

#include "agent/record_limits.h"

#include "platform/json_read.h"

#include <cmath>

namespace velmo::agent {

using json_read::defaulted;
using json_read::read_fields;
using json_read::read_value;
using json_read::required;

namespace {

Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
Json number(const std::optional<double>& v) { return v ? number(*v) : Json(nullptr); }
template <class T>
Json optional_int(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

template <class T>
Json list(const std::vector<T>& items) {
  Json a = Json::array();
  for (const auto& i : items) a.push_back(to_json(i));
  return a;
}

}  // namespace

Json to_json(const AgentFileCandidate& c) {
  return Json{{"name", c.name},
              {"path", c.path},
              {"reason", c.reason},
              {"size_bytes", c.size_bytes},
              {"co2_savings_g", number(c.co2_savings_g)},
              {"recommended_action", c.recommended_action},
              {"last_modified", optional_int(c.last_modified)}};
}

Json to_json(const AgentStartupCandidate& c) {
  return Json{{"name", c.name},
              {"raw_name", c.raw_name},
              {"exe", c.exe},
              {"reason", c.reason},
              {"last_used_days_ago", optional_int(c.last_used_days_ago)},
              {"co2_savings_g", number(c.co2_savings_g)},
              {"recommended_action", c.recommended_action}};
}

Json to_json(const AgentProcessCandidate& c) {
  return Json{{"name", c.name},
              {"raw_name", c.raw_name},
              {"pid", c.pid},
              {"reason", c.reason},
              {"watts", number(c.watts)},
              {"cpu_percent", json_float32(c.cpu_percent)},
              {"ram_mb", c.ram_mb},
              {"co2_savings_g", number(c.co2_savings_g)},
              {"recommended_action", c.recommended_action}};
}

Json to_json(const AgentSystemSummary& s) {
  return Json{{"cpu_temp_c", number(s.cpu_temp_c)},
              {"ram_used_percent", number(s.ram_used_percent)},
              {"disk_used_percent", number(s.disk_used_percent)},
              {"battery_health_percent", number(s.battery_health_percent)},
              {"uptime_hours", number(s.uptime_hours)},
              {"overall_health", s.overall_health},
              {"ram_band", to_json(s.ram_band)},
              {"disk_band", to_json(s.disk_band)},
              {"uptime_band", to_json(s.uptime_band)}};
}

Json to_json(const AgentScanResult& r) {
  return Json{{"files", list(r.files)},
              {"startup", list(r.startup)},
              {"processes", list(r.processes)},
              {"system", to_json(r.system)},
              {"total_co2_savings_g", number(r.total_co2_savings_g)},
              {"total_energy_savings_kwh", number(r.total_energy_savings_kwh)},
              {"total_size_bytes", r.total_size_bytes},
              {"scanned_at", r.scanned_at}};
}

std::string read_value(const Json& j, AgentFileCandidate& out) {
  AgentFileCandidate c;
  auto e = read_fields(j, "AgentFileCandidate",
                       {required("name", c.name), required("path", c.path), required("reason", c.reason),
                        required("size_bytes", c.size_bytes), required("co2_savings_g", c.co2_savings_g),
                        required("recommended_action", c.recommended_action),
                        defaulted("last_modified", c.last_modified)});
  if (e.empty()) out = std::move(c);
  return e;
}

std::string read_value(const Json& j, AgentStartupCandidate& out) {
  AgentStartupCandidate c;
  auto e = read_fields(j, "AgentStartupCandidate",
                       {required("name", c.name), defaulted("raw_name", c.raw_name), required("exe", c.exe),
                        required("reason", c.reason), defaulted("last_used_days_ago", c.last_used_days_ago),
                        required("co2_savings_g", c.co2_savings_g),
                        required("recommended_action", c.recommended_action)});
  if (e.empty()) out = std::move(c);
  return e;
}

std::string read_value(const Json& j, AgentProcessCandidate& out) {
  AgentProcessCandidate c;
  auto e = read_fields(j, "AgentProcessCandidate",
                       {required("name", c.name), defaulted("raw_name", c.raw_name), required("pid", c.pid),
                        required("reason", c.reason), required("watts", c.watts),
                        required("cpu_percent", c.cpu_percent), required("ram_mb", c.ram_mb),
                        required("co2_savings_g", c.co2_savings_g),
                        required("recommended_action", c.recommended_action)});
  if (e.empty()) out = std::move(c);
  return e;
}

std::string read_value(const Json& j, AgentSystemSummary& out) {
  AgentSystemSummary s;
  auto e = read_fields(j, "AgentSystemSummary",
                       {defaulted("cpu_temp_c", s.cpu_temp_c), required("ram_used_percent", s.ram_used_percent),
                        required("disk_used_percent", s.disk_used_percent),
                        defaulted("battery_health_percent", s.battery_health_percent),
                        required("uptime_hours", s.uptime_hours), required("overall_health", s.overall_health),
                        defaulted("ram_band", s.ram_band), defaulted("disk_band", s.disk_band),
                        defaulted("uptime_band", s.uptime_band)});
  if (e.empty()) out = std::move(s);
  return e;
}

std::string read_value(const Json& j, AgentScanResult& out) {
  AgentScanResult r;
  auto e = read_fields(j, "AgentScanResult",
                       {required("files", r.files), required("startup", r.startup),
                        required("processes", r.processes), required("system", r.system),
                        required("total_co2_savings_g", r.total_co2_savings_g),
                        required("total_energy_savings_kwh", r.total_energy_savings_kwh),
                        required("total_size_bytes", r.total_size_bytes), required("scanned_at", r.scanned_at)});
  if (e.empty()) out = std::move(r);
  return e;
}

Result<AgentScanResult> read_agent_scan_result(const Json& j) {
  AgentScanResult r;
  if (auto e = read_value(j, r); !e.empty()) return make_error(std::move(e));
  if (auto e = check_limits(r); !e.empty()) return make_error(std::move(e));
  return r;
}

}  // namespace velmo::agent
