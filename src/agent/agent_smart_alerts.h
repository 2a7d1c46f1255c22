#pragma once
// Smart alerts: a once-a-minute load sampler and an hourly check that raises the agent popup for
// sustained high CPU, GPU or memory load and for long uptime, each kind at most once in 6 hours,
// held back in quiet hours unless the user lets them through. Both tasks run on the program's clock.

#include "agent/agent_popup.h"
#include "platform/json.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::agent_smart_alerts {

// One alert: "long_uptime", "high_ram", "high_cpu" or "high_gpu", its headline and its advice.
struct SmartAlertPayload {
  std::string kind;
  std::string title;
  std::string subtitle;
  bool operator==(const SmartAlertPayload&) const = default;
};
Json to_json(const SmartAlertPayload& p);

inline constexpr std::size_t kHistoryLength = 15;      // one sample a minute: 15 minutes
inline constexpr float kHighLoadPercent = 85.0f;       // strictly above
inline constexpr std::int64_t kCooldownSeconds = 21'600;
inline constexpr std::int64_t kLongUptimeSeconds = 432'000;  // 5 days

// The last 15 per-minute samples of one load figure, in percent, oldest first. Thread-safe; each
// lock is held for one append or one scan.
class UsageHistory {
 public:
  void append(float percent);
  // At least 15 samples and every one above 85 (a NaN or an exact 85 breaks the run).
  bool sustained_high() const;
  std::size_t size() const;
  void clear();

 private:
  mutable std::mutex m_;
  std::deque<float> samples_;
};

UsageHistory& CPU_HISTORY();
UsageHistory& RAM_HISTORY();
UsageHistory& GPU_HISTORY();

// One minute's readings. `gpu_percent` is absent when the machine has no GPU source.
struct UsageSample {
  float ram_percent = 0;
  float cpu_percent = 0;
  std::optional<float> gpu_percent;
};

// Where the sampler and the uptime check read the machine: the program puts the monitoring readers
// here at start-up (app/agent_readings: memory, CPU over 250 ms, the published GPU utilisation, the
// device-health throttling flag); until then nothing is read. Tests put their own.
struct Readings {
  std::function<UsageSample()> usage;
  std::function<std::optional<std::uint64_t>()> uptime_seconds;
  std::function<void()> clear_throttling;  // the device-health flag cleared every minute
};
void set_readings(std::optional<Readings> r);

// One per-minute sample: appends RAM, CPU (and GPU) use, clears the throttling flag and adds one
// minute to today's uptime hours. Blocking; worker thread.
void sample_system_usage();

// The four checks; each answers its alert or nothing.
std::optional<SmartAlertPayload> check_long_uptime();
std::optional<SmartAlertPayload> check_high_ram();
std::optional<SmartAlertPayload> check_high_cpu();
std::optional<SmartAlertPayload> check_high_gpu();

// The uptime alert for `seconds` of uptime (pure): from 432,000 s, with the whole days in its title.
std::optional<SmartAlertPayload> long_uptime_alert(std::uint64_t seconds);

// One check: switches, quiet hours (unless forced), cooldowns (unless forced), the first kind that
// fires, its cooldown stamped. Worker thread.
std::optional<SmartAlertPayload> run_smart_alert_checks(bool forced);

// The popup form of an alert: title, subtitle as body, zeros, mode "smart_alert". Pure.
agent_popup::AgentPopupPayload to_popup_payload(const SmartAlertPayload& alert);

// trigger_smart_alert_check: a forced check, its popup shown (a failure only printed). Worker thread.
std::optional<SmartAlertPayload> trigger_check();

// The two loops: the sampler (a sample at once, then every 60 s) and the check (after 60 s, then
// every 3600 s); each ends when the clock's sleep says stop.
void run_sampler_loop();
void run_check_loop();

// Set by the first start_smart_alerts_tasks, never cleared.
extern std::atomic<bool> SMART_ALERTS_STARTED;

// Starts the sampler and the check once per process. Returns without waiting. Any thread.
void start_smart_alerts_tasks();


}  // namespace velmo::agent_smart_alerts
