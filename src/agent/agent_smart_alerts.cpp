/*
 * Collects per-minute load samples in three in-memory histories and turns them, together with the
 * device's uptime, into at most one popup alert per check. The sampler loop fills the histories
 * through a replaceable set of reading functions; the check loop, on its own thread, tests them
 * against the saved settings and cooldowns. A manual trigger takes the same check path but ignores
 * quiet hours and cooldowns. Histories start empty in each process, so a load alert needs 15 fresh
 * samples.
 */
#include "agent/agent_smart_alerts.h"

#include "agent/agent_state.h"
#include "agent/quiet_hours.h"
#include "platform/clock.h"
#include "platform/runtime.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace velmo::agent_smart_alerts {

std::atomic<bool> SMART_ALERTS_STARTED{false};

namespace {

using agent::SmartAlertKind;

constexpr const char* kLoadAdvice = "Closing unused apps may help responsiveness.";

// Nothing is read until the program puts the machine's readers in place (app/agent_readings).
Readings unwired_readings() {
  // The zeros still enter the histories as samples: a 0 among the last 15 keeps a load alert from
  // firing. The empty uptime likewise rules out the uptime alert.
  Readings r;
  r.usage = [] { return UsageSample{}; };
  r.uptime_seconds = [] { return std::optional<std::uint64_t>(); };
  r.clear_throttling = [] {};
  return r;
}

struct ReadingsSlot {
  std::mutex m;
  std::shared_ptr<const Readings> r;
};
ReadingsSlot& readings_slot() {
  static auto* s = new ReadingsSlot;
  return *s;
}
// Shares ownership and releases the lock before the caller runs a reader, so a slow reading does
// not block set_readings, and a set replaced meanwhile lives until its last user is done.
std::shared_ptr<const Readings> readings() {
  auto& s = readings_slot();
  std::lock_guard lock(s.m);
  if (!s.r) s.r = std::make_shared<const Readings>(unwired_readings());
  return s.r;
}

struct KindRow {
  SmartAlertKind kind;
  bool agent::SmartAlertsSettings::*enabled;
  std::optional<SmartAlertPayload> (*check)();
};
// The order is the priority, since a check returns the first kind that fires. With 6 days of
// uptime and high RAM both due, RAM gets its turn once uptime is in its cooldown.
constexpr KindRow kKinds[] = {
    {SmartAlertKind::LongUptime, &agent::SmartAlertsSettings::long_uptime, check_long_uptime},
    {SmartAlertKind::HighRam, &agent::SmartAlertsSettings::high_ram, check_high_ram},
    {SmartAlertKind::HighCpu, &agent::SmartAlertsSettings::high_cpu, check_high_cpu},
    {SmartAlertKind::HighGpu, &agent::SmartAlertsSettings::high_gpu, check_high_gpu},
};

}  // namespace

Json to_json(const SmartAlertPayload& p) {
  Json j = Json::object();
  j["kind"] = p.kind;
  j["title"] = p.title;
  j["subtitle"] = p.subtitle;
  return j;
}

void UsageHistory::append(float percent) {
  std::lock_guard lock(m_);
  if (samples_.size() >= kHistoryLength) samples_.pop_front();
  samples_.push_back(percent);
}

bool UsageHistory::sustained_high() const {
  std::lock_guard lock(m_);
  if (samples_.size() < kHistoryLength) return false;
  // Written as a negated greater-than because a NaN fails every ordered comparison; s <=
  // kHighLoadPercent would let it pass as high.
  for (float s : samples_)
    if (!(s > kHighLoadPercent)) return false;
  return true;
}

std::size_t UsageHistory::size() const {
  std::lock_guard lock(m_);
  return samples_.size();
}

void UsageHistory::clear() {
  std::lock_guard lock(m_);
  samples_.clear();
}

UsageHistory& CPU_HISTORY() {
  static auto* h = new UsageHistory;
  return *h;
}
UsageHistory& RAM_HISTORY() {
  static auto* h = new UsageHistory;
  return *h;
}
UsageHistory& GPU_HISTORY() {
  static auto* h = new UsageHistory;
  return *h;
}

void set_readings(std::optional<Readings> r) {
  auto& s = readings_slot();
  std::lock_guard lock(s.m);
  s.r = r ? std::make_shared<const Readings>(std::move(*r)) : nullptr;
}

void sample_system_usage() {
  const auto r = readings();
  const UsageSample s = r->usage();
  RAM_HISTORY().append(s.ram_percent);
  CPU_HISTORY().append(s.cpu_percent);
  if (s.gpu_percent) GPU_HISTORY().append(*s.gpu_percent);
  if (r->clear_throttling) r->clear_throttling();
  // Held in memory and written with the other daily figures at most once a minute.
  agent::add_daily_figure(agent::DailyFigure::UptimeHours, 1.0 / 60.0);
}

std::optional<SmartAlertPayload> long_uptime_alert(std::uint64_t seconds) {
  // Example: 431,999 s gives nothing, 432,000 s gives 5 days, and 518,399 s still says 5 because
  // the division drops the part day.
  if (seconds < static_cast<std::uint64_t>(kLongUptimeSeconds)) return std::nullopt;
  return SmartAlertPayload{"long_uptime", fmt::format("Your device has been running for {} days", seconds / 86'400),
                           "A restart can free memory and improve performance."};
}

std::optional<SmartAlertPayload> check_long_uptime() {
  const auto secs = readings()->uptime_seconds();
  if (!secs) return std::nullopt;
  return long_uptime_alert(*secs);
}

std::optional<SmartAlertPayload> check_high_ram() {
  if (!RAM_HISTORY().sustained_high()) return std::nullopt;
  return SmartAlertPayload{"high_ram", "RAM has stayed high", kLoadAdvice};
}

std::optional<SmartAlertPayload> check_high_cpu() {
  if (!CPU_HISTORY().sustained_high()) return std::nullopt;
  return SmartAlertPayload{"high_cpu", "CPU has stayed high", kLoadAdvice};
}

std::optional<SmartAlertPayload> check_high_gpu() {
  if (!GPU_HISTORY().sustained_high()) return std::nullopt;
  return SmartAlertPayload{"high_gpu", "Your GPU has been heavily used for 15+ minutes", "Consider closing graphics-intensive apps."};
}

std::optional<SmartAlertPayload> run_smart_alert_checks(bool forced) {
  // A snapshot: the store's lock is released before the checks run. It includes stamps held in
  // memory, so one whose write failed still counts.
  const agent::AgentState state = agent::read_agent_state();
  const auto& settings = state.notification_settings;
  if (!settings.smart_alerts.enabled) return std::nullopt;
  if (!forced) {
    const auto parts = clock::local_parts(static_cast<std::time_t>(clock::unix_seconds()));
    // Minute of the local day: 22:30 gives 22 * 60 + 30 = 1350.
    const auto minute = static_cast<std::uint32_t>(parts.hour * 60 + parts.minute);
    if (agent::quiet_hours_hold(settings.quiet_hours, minute) && !settings.smart_alerts.bypass_quiet_hours) return std::nullopt;
  }
  const std::int64_t now = clock::unix_seconds();
  agent::SmartAlertCooldowns cooldowns = state.smart_alert_cooldowns;
  for (const KindRow& row : kKinds) {
    if (!(settings.smart_alerts.*row.enabled)) continue;
    const auto last = agent::cooldown_of(cooldowns, row.kind);
    // A stamp of 100,000 blocks its kind at 121,599 and no longer at 121,600. A blocked kind is
    // passed over, so a later row can still fire.
    if (!forced && last && now - *last < kCooldownSeconds) continue;
    // A forced alert is stamped as well, so the hourly check then holds that kind back for 6
    // hours.
    if (auto alert = row.check()) {
      // Its own cycle that changes only this field, so no other writer's change is undone; the
      // stamp is also kept in memory, so a failed write does not repeat the alert.
      if (auto w = agent::stamp_smart_alert_cooldown(row.kind, now); !w)
        std::fprintf(stderr, "[smart-alerts] cooldown persist failed: %s\n", w.error().c_str());
      return alert;
    }
  }
  return std::nullopt;
}

agent_popup::AgentPopupPayload to_popup_payload(const SmartAlertPayload& alert) {
  agent_popup::AgentPopupPayload p;
  p.title = alert.title;
  p.body = alert.subtitle;
  p.mode = "smart_alert";
  return p;
}

// The alert is returned even when its popup fails, and its cooldown has been stamped by then.
std::optional<SmartAlertPayload> trigger_check() {
  auto alert = run_smart_alert_checks(true);
  if (alert)
    if (auto r = agent_popup::show_agent_popup(to_popup_payload(*alert)); !r)
      std::fprintf(stderr, "[smart-alerts] manual trigger popup failed: %s\n", r.error().c_str());
  return alert;
}

void run_sampler_loop() {
  do {
    try {
      sample_system_usage();
    } catch (const std::exception&) {
      // A failed sample is skipped; the next follows a minute later.
    }
  } while (clock::sleep_for(std::chrono::seconds(60)));
}

void run_check_loop() {
  // When both loops start together, the histories are far from full after this minute, so the
  // first check can raise only the uptime alert; load alerts wait for a later one.
  if (!clock::sleep_for(std::chrono::seconds(60))) return;
  do {
    try {
      if (auto alert = run_smart_alert_checks(false))
        if (auto r = agent_popup::show_agent_popup(to_popup_payload(*alert)); !r)
          std::fprintf(stderr, "[smart-alerts] popup show failed: %s\n", r.error().c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[smart-alerts] check failed: %s\n", e.what());
    }
  } while (clock::sleep_for(std::chrono::seconds(3600)));
}

void start_smart_alerts_tasks() {
  // The exchange answers the old value, so of several simultaneous callers exactly one sees false
  // and starts the threads.
  if (SMART_ALERTS_STARTED.exchange(true)) return;
  runtime::start_background_thread("velmo-alert-smp", run_sampler_loop);
  runtime::start_background_thread("velmo-alert-chk", run_check_loop);
}


}  // namespace velmo::agent_smart_alerts
