// The commands of the agent's automation: the scan, the popup, the smart-alert check and the daily
// summary. Each handler is a thin wrapper over its module.

#include "agent/automation_commands.h"

#include "agent/agent_daily_summary.h"
#include "agent/agent_popup.h"
#include "agent/agent_scan.h"
#include "agent/agent_smart_alerts.h"

namespace velmo::agent {

namespace {

// Turns a module result that carries no value into an outcome: an empty success, or a failure that
// passes the module's error on.
Outcome reply(const Result<void>& r) { return r ? Outcome::success() : Outcome::failure(r.error()); }

Outcome run_agent_scan_command(const Invocation& inv) {
  auto r = run_agent_scan(inv.number(0));
  if (!r) return Outcome::failure(r.error());
  return Outcome::success(to_json(r.value()));
}

Outcome show_agent_popup_command(const Invocation& inv) {
  // Argument 0 is read as the record whose check bind_automation_commands registers under
  // AgentPopupPayload.
  return reply(agent_popup::show_agent_popup(inv.record<agent_popup::AgentPopupPayload>(0)));
}

Outcome close_popup_command(const Invocation&) {
  agent_popup::close_popup();
  return Outcome::success();
}

Outcome open_main_command(const Invocation&) { return reply(agent_popup::open_main_at_agent()); }

// Needs no argument: the popup module supplies its own check-in payload, which takes the same path
// as one sent by a caller.
Outcome trigger_show_popup_now(const Invocation&) { return reply(agent_popup::show_agent_popup(agent_popup::check_in_payload())); }

Outcome trigger_smart_alert_check(const Invocation&) {
  auto alert = agent_smart_alerts::trigger_check();
  // Finding no alert is a normal answer and not a failure, so the caller must be ready for a JSON
  // null.
  return Outcome::success(alert ? agent_smart_alerts::to_json(*alert) : Json(nullptr));
}

Outcome agent_daily_preview(const Invocation& inv) {
  // The tone goes through the same helper as in trigger_daily_summary_now, so both commands read
  // argument 0 alike.
  return Outcome::success(agent_daily_summary::to_json(
      agent_daily_summary::compute_preview(agent_daily_summary::detail::tone_argument(inv.params.at(0)))));
}

Outcome trigger_daily_summary_now(const Invocation& inv) {
  auto r = agent_daily_summary::fire_now(agent_daily_summary::detail::tone_argument(inv.params.at(0)));
  if (!r) return Outcome::failure(r.error());
  return Outcome::success(r.value());
}

}  // namespace

void bind_automation_commands(CommandBinder& binder) {
  binder.bind_record("AgentPopupPayload", record_check(agent_popup::read_popup_payload));
  binder.bind("run_agent_scan", run_agent_scan_command);
  binder.bind("show_agent_popup", show_agent_popup_command);
  binder.bind("close_popup", close_popup_command);
  // The string is the name the command is bound under and may differ from the handler's name, as
  // it does here.
  binder.bind("popup_open_main_at_agent", open_main_command);
  binder.bind("trigger_show_popup_now", trigger_show_popup_now);
  binder.bind("trigger_smart_alert_check", trigger_smart_alert_check);
  binder.bind("agent_daily_preview", agent_daily_preview);
  binder.bind("trigger_daily_summary_now", trigger_daily_summary_now);
}

}  // namespace velmo::agent
