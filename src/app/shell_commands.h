#pragma once
// The commands of the application shell: window, autostart flag, quit, restart, support e-mail.

#include "platform/command.h"

namespace velmo::app {

// Binds the shell commands. Start-up, once.
void bind_shell_commands(CommandBinder& binder);

}  // namespace velmo::app
