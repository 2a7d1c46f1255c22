#pragma once
// The binder list: every module that binds commands, in the order start-up binds them.

#include "platform/command.h"

namespace velmo::app {

// Binds the commands of every module. Start-up, once per binder.
void bind_all_commands(CommandBinder& binder);

}  // namespace velmo::app
