#pragma once
// The agent's automation commands (scan, popup, smart alerts, daily summary).

#include "platform/command.h"

namespace velmo::agent {

// Binds the automation commands that exist so far. Start-up, once.
void bind_automation_commands(CommandBinder& binder);

}  // namespace velmo::agent
