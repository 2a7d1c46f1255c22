#include "agent/agent_settings.h"

#include "agent/record_limits.h"

#include "platform/json_read.h"
#include "platform/roots.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace velmo::agent {

using json_read::defaulted;
using json_read::read_fields;
using json_read::read_value;

namespace {

// Unicode White_Space code points.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point that starts at `i`; returns its length, 0 for a byte that starts none.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& c) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cb & 0x3F);
  }
  return len;
}

std::string_view trim_white_space(std::string_view s) {
  // From the front, one code point at a time.
  while (!s.empty()) {
    char32_t c = 0;
    std::size_t len = decode_at(s, 0, c);
    if (len == 0 || !is_white_space(c)) break;
    s.remove_prefix(len);
  }
  // From the back: find the start of the last code point.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    char32_t c = 0;
    std::size_t len = decode_at(s, start, c);
    if (len == 0 || start + len != s.size() || !is_white_space(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char ch : s)
    if (ch < '0' || ch > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string default_quiet_hours_end() { return "09:00"; }

std::optional<std::uint32_t> parse_hhmm_minutes(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
    return std::nullopt;
  auto hour = parse_u32(trim_white_space(text.substr(0, colon)));
  auto minute = parse_u32(trim_white_space(text.substr(colon + 1)));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return *hour * 60 + *minute;
}

AgentFileFilter default_file_filter() {
  AgentFileFilter f;
  if (auto home = current_roots().home) {
    for (const char* name : {"Downloads", "Desktop", "Documents"})
      f.folders.push_back(to_valid_utf8((*home / name).native()));
  }
  const char* tmp = std::getenv("TMPDIR");
  f.folders.push_back(to_valid_utf8(tmp ? tmp : "/tmp"));
  return f;
}

Json to_json(const DailySummarySettings& s) { return Json{{"enabled", s.enabled}, {"time", s.time}}; }

Json to_json(const SmartAlertsSettings& s) {
  return Json{{"enabled", s.enabled},   {"long_uptime", s.long_uptime}, {"high_ram", s.high_ram},
              {"high_cpu", s.high_cpu}, {"high_gpu", s.high_gpu},       {"bypass_quiet_hours", s.bypass_quiet_hours}};
}

Json to_json(const QuietHoursSettings& s) {
  return Json{{"enabled", s.enabled}, {"start", s.start}, {"end", s.end}};
}

Json to_json(const NotificationSettings& s) {
  return Json{{"daily_summary", to_json(s.daily_summary)},
              {"smart_alerts", to_json(s.smart_alerts)},
              {"quiet_hours", to_json(s.quiet_hours)}};
}

Json to_json(const AgentFileFilter& f) {
  return Json{{"folders", f.folders}, {"min_size_kb", f.min_size_kb}, {"min_age_days", f.min_age_days}};
}

std::string read_value(const Json& j, DailySummarySettings& out) {
  DailySummarySettings s;
  auto e = read_fields(j, "DailySummarySettings", {defaulted("enabled", s.enabled), defaulted("time", s.time)});
  if (e.empty()) out = std::move(s);
  return e;
}

std::string read_value(const Json& j, SmartAlertsSettings& out) {
  SmartAlertsSettings s;
  auto e = read_fields(j, "SmartAlertsSettings",
                       {defaulted("enabled", s.enabled), defaulted("long_uptime", s.long_uptime),
                        defaulted("high_ram", s.high_ram), defaulted("high_cpu", s.high_cpu),
                        defaulted("high_gpu", s.high_gpu), defaulted("bypass_quiet_hours", s.bypass_quiet_hours)});
  if (e.empty()) out = s;
  return e;
}

std::string read_value(const Json& j, QuietHoursSettings& out) {
  QuietHoursSettings s;
  s.end = default_quiet_hours_end();
  auto e = read_fields(j, "QuietHoursSettings",
                       {defaulted("enabled", s.enabled), defaulted("start", s.start), defaulted("end", s.end)});
  if (e.empty()) out = std::move(s);
  return e;
}

std::string read_value(const Json& j, NotificationSettings& out) {
  // Everything optional: the nested groups of today's form and the flat switches of the older one.
  std::optional<bool> daily_summary_enabled, smart_alerts_enabled, long_uptime, high_ram, high_cpu, high_gpu;
  std::optional<DailySummarySettings> daily_summary;
  std::optional<SmartAlertsSettings> smart_alerts;
  std::optional<QuietHoursSettings> quiet_hours;
  auto e = read_fields(j, "NotificationSettings",
                       {defaulted("daily_summary_enabled", daily_summary_enabled),
                        defaulted("smart_alerts_enabled", smart_alerts_enabled),
                        defaulted("smart_alert_long_uptime", long_uptime),
                        defaulted("smart_alert_high_ram", high_ram),
                        defaulted("smart_alert_high_cpu", high_cpu),
                        defaulted("smart_alert_high_gpu", high_gpu),
                        defaulted("daily_summary", daily_summary),
                        defaulted("smart_alerts", smart_alerts),
                        defaulted("quiet_hours", quiet_hours)});
  if (!e.empty()) return e;

  NotificationSettings s;
  if (daily_summary) {
    s.daily_summary = *daily_summary;
  } else {
    s.daily_summary.enabled = daily_summary_enabled.value_or(true);
  }
  if (smart_alerts) {
    s.smart_alerts = *smart_alerts;  // the flat switches are ignored altogether
  } else {
    s.smart_alerts.enabled = smart_alerts_enabled.value_or(true);
    s.smart_alerts.long_uptime = long_uptime.value_or(true);
    s.smart_alerts.high_ram = high_ram.value_or(true);
    s.smart_alerts.high_cpu = high_cpu.value_or(true);
    // The GPU alert came later than the flat form: a flat record without it had it off.
    s.smart_alerts.high_gpu = high_gpu.value_or(false);
    s.smart_alerts.bypass_quiet_hours = true;
  }
  if (quiet_hours) s.quiet_hours = *quiet_hours;
  out = std::move(s);
  return {};
}

std::string read_value(const Json& j, AgentFileFilter& out) {
  std::optional<std::vector<std::string>> folders;
  std::optional<std::uint64_t> min_size_kb, min_size_mb, min_age_days;
  auto e = read_fields(j, "AgentFileFilter",
                       {defaulted("folders", folders), defaulted("min_size_kb", min_size_kb),
                        defaulted("min_size_mb", min_size_mb), defaulted("min_age_days", min_age_days)});
  if (!e.empty()) return e;
  AgentFileFilter f = default_file_filter();
  if (folders) f.folders = std::move(*folders);
  if (min_size_kb) {
    f.min_size_kb = *min_size_kb;
  } else if (min_size_mb) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    f.min_size_kb = *min_size_mb > kMax / 1024 ? kMax : *min_size_mb * 1024;
  }
  if (min_age_days) f.min_age_days = *min_age_days;
  out = std::move(f);
  return {};
}

Result<NotificationSettings> read_notification_settings(const Json& j) {
  NotificationSettings s;
  if (auto e = read_value(j, s); !e.empty()) return make_error(std::move(e));
  if (auto e = check_limits(s); !e.empty()) return make_error(std::move(e));
  return s;
}

}  // namespace velmo::agent
