#pragma once
// The user's settings kept in the agent state: notification settings (daily summary, smart alerts,
// quiet hours) and the agent's file filter, with their defaults, their JSON form and the readers
// that still accept the older flat and legacy keys.

#include "platform/json.h"
#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::agent {

struct DailySummarySettings {
  bool enabled = true;
  std::string time = "09:15";  // local "HH:MM" from which the day's summary is due; stored unchecked
  bool operator==(const DailySummarySettings&) const = default;
};

struct SmartAlertsSettings {
  bool enabled = true;
  bool long_uptime = true;
  bool high_ram = true;
  bool high_cpu = true;
  bool high_gpu = true;
  bool bypass_quiet_hours = true;
  bool operator==(const SmartAlertsSettings&) const = default;
};

struct QuietHoursSettings {
  bool enabled = true;
  std::string start = "20:00";  // local "HH:MM"; the window wraps past midnight when end < start
  std::string end = "09:00";
  bool operator==(const QuietHoursSettings&) const = default;
};

// Default-constructed, each group holds its plain default (every switch on).
struct NotificationSettings {
  DailySummarySettings daily_summary;
  SmartAlertsSettings smart_alerts;
  QuietHoursSettings quiet_hours;
  bool operator==(const NotificationSettings&) const = default;
};

// "09:00", the end of quiet hours when a stored record has none.
std::string default_quiet_hours_end();

// The minute of the day (0-1439) that an "H:M" text names, or nullopt. Each of the two parts may
// carry Unicode white space around it, a leading "+" and leading zeros. Pure; any thread.
std::optional<std::uint32_t> parse_hhmm_minutes(std::string_view text);

// The agent's file filter: folders reviewed, smallest size (KB, 1 MB = 1024 KB), least age (days).
struct AgentFileFilter {
  std::vector<std::string> folders;
  std::uint64_t min_size_kb = 10240;
  std::uint64_t min_age_days = 90;
  bool operator==(const AgentFileFilter&) const = default;
};

// ~/Downloads, ~/Desktop, ~/Documents (when a home directory is known) and $TMPDIR or "/tmp",
// as valid UTF-8; 10240 KB; 90 days. Reads the roots and the environment at the call. Any thread.
AgentFileFilter default_file_filter();

// JSON forms: every member, in declaration order.
Json to_json(const DailySummarySettings& s);
Json to_json(const SmartAlertsSettings& s);
Json to_json(const QuietHoursSettings& s);
Json to_json(const NotificationSettings& s);
Json to_json(const AgentFileFilter& f);

// Readers with the strict rules. Missing members of a nested group take their plain default; a
// NotificationSettings without a nested group builds it from the flat keys of the older form
// (messages name it "struct NotificationSettings", as the page does). The filter honours the legacy
// `min_size_mb`. Each returns "" or the reader's message.
std::string read_value(const Json& j, DailySummarySettings& out);
std::string read_value(const Json& j, SmartAlertsSettings& out);
std::string read_value(const Json& j, QuietHoursSettings& out);
std::string read_value(const Json& j, NotificationSettings& out);
std::string read_value(const Json& j, AgentFileFilter& out);

// Settings from a command argument: the strict rules, and time texts within record_limits.h.
Result<NotificationSettings> read_notification_settings(const Json& j);

}  // namespace velmo::agent
