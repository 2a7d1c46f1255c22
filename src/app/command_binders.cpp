/*
 * Runs every module's binding function on one binder.
 */
#include "app/command_binders.h"

#include "agent/automation_commands.h"
#include "agent/state_commands.h"
#include "app/app_energy.h"
#include "app/shell_commands.h"
#include "cleanup/commands.h"
#include "monitor/commands.h"
#include "monitor/history_commands.h"
#include "monitor/report_commands.h"

namespace velmo::app {

void bind_all_commands(CommandBinder& binder) {
  bind_shell_commands(binder);
  // Hands the cleanup side a function pointer before its commands are bound, so it can reach the
  // power figures without including any monitoring code.
  cleanup::set_energy_attacher(&begin_installed_app_energy);
  cleanup::bind_commands(binder);
  agent::bind_state_commands(binder);
  monitor::bind_commands(binder);
  monitor::bind_history_commands(binder);
  monitor::bind_report_commands(binder);
  agent::bind_automation_commands(binder);
}

}  // namespace velmo::app
