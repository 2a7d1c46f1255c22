#pragma once
// The monitoring commands.

#include "platform/command.h"

namespace velmo::monitor {

// Binds the monitoring commands that exist so far. Start-up, once.
void bind_commands(CommandBinder& binder);

}  // namespace velmo::monitor
