#include "app/command_binders.h"

#include "agent/automation_commands.h"
#include "agent/state_commands.h"
#include "app/shell_commands.h"
#include "cleanup/commands.h"
#include "monitor/commands.h"
#include "monitor/history_commands.h"

namespace velmo::app {

void bind_all_commands(CommandBinder& binder) {
  bind_shell_commands(binder);
  cleanup::bind_commands(binder);
  agent::bind_state_commands(binder);
  monitor::bind_commands(binder);
  monitor::bind_history_commands(binder);
  agent::bind_automation_commands(binder);
}

}  // namespace velmo::app
