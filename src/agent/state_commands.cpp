#include "agent/state_commands.h"

#include "agent/agent_state.h"
#include "platform/runtime.h"
#include "shell/folder_picker.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace velmo::agent {

namespace {

Outcome reply_state(const Result<AgentState>& r) {
  if (!r) return Outcome::failure(r.error());
  return Outcome::success(to_json(r.value()));
}

Outcome reply_null(const Result<AgentState>& r) {
  if (!r) return Outcome::failure(r.error());
  return Outcome::success();
}

Outcome get_agent_state(const Invocation&) { return Outcome::success(to_json(read_agent_state())); }

// The page sends back a whole state it read some time ago. Only what the page alone edits comes
// from it; everything the background tasks and other commands change comes from the file, and the
// migration markers stay as the read left them (true), so a stale copy undoes nothing.
Outcome save_agent_state(const Invocation& inv) {
  const AgentState& page = inv.record<AgentState>(0);
  return reply_null(update_agent_state([&](AgentState& s, StateOrigin) {
    s.schedule = page.schedule;
    s.trust_files = page.trust_files;
    s.trust_startup = page.trust_startup;
    s.trust_processes = page.trust_processes;
    s.trust_system = page.trust_system;
    s.file_filter = page.file_filter;
    return true;
  }));
}

Outcome save_agent_run(const Invocation& inv) {
  return reply_state(write_agent_run(inv.record<AgentScanResult>(0)));
}

Outcome reset_file_filter(const Invocation&) {
  return reply_state(update_agent_state([](AgentState& s, StateOrigin) {
    s.file_filter = default_file_filter();
    return true;
  }));
}

Outcome get_notification_settings(const Invocation&) {
  return Outcome::success(to_json(read_agent_state().notification_settings));
}

Outcome update_notification_settings(const Invocation& inv) {
  const NotificationSettings& settings = inv.record<NotificationSettings>(0);
  return reply_null(update_agent_state([&](AgentState& s, StateOrigin) {
    s.notification_settings = settings;
    return true;
  }));
}

Outcome set_user_grid_intensity(const Invocation& inv) {
  const double g = inv.number(0);
  return reply_null(update_agent_state([g](AgentState& s, StateOrigin) {
    if (std::isfinite(g) && g > 0)
      s.user_grid_intensity_g_per_kwh = g;
    else
      s.user_grid_intensity_g_per_kwh.reset();
    return true;
  }));
}

void pick_folder(const Invocation&, LaterReply reply) {
  run_pick_folder(
      [](std::function<void(std::optional<std::string>)> answer) {
        shell::pick_folder([answer = std::move(answer)](std::optional<std::filesystem::path> chosen) {
          answer(chosen ? std::optional<std::string>(chosen->native()) : std::nullopt);
        });
      },
      std::move(reply));
}

}  // namespace

void run_pick_folder(const FolderPicker& picker, LaterReply reply) {
  // The chooser stays open as long as the user needs; no thread waits for it meanwhile. When the
  // chooser's answer is dropped uncalled, so is the last copy of the reply, which then answers
  // with the closed channel's text.
  picker([reply = std::move(reply)](std::optional<std::string> chosen) {
    reply(chosen ? Outcome::success(to_valid_utf8(*chosen)) : Outcome::success(nullptr));
  });
}

void bind_state_commands(CommandBinder& d) {
  // The store's part of quitting: figures held in memory reach the file, and the lock is kept so
  // that no write is cut off by the exit. Later hooks on the same thread may still use the store.
  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] { runtime::at_exit(prepare_for_exit); });
  d.bind_record("AgentState", record_check(read_agent_state_value));
  d.bind_record("AgentScanResult", record_check(read_agent_scan_result));
  d.bind_record("NotificationSettings", record_check(read_notification_settings));
  d.bind("get_agent_state", get_agent_state);
  d.bind("save_agent_state", save_agent_state);
  d.bind("save_agent_run", save_agent_run);
  d.bind("reset_file_filter", reset_file_filter);
  d.bind("get_notification_settings", get_notification_settings);
  d.bind("update_notification_settings", update_notification_settings);
  d.bind_later("pick_folder", pick_folder, std::string(kPickFolderDropped));
  d.bind("set_user_grid_intensity", set_user_grid_intensity);
}

}  // namespace velmo::agent
