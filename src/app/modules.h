#pragma once
// Where each feature binds its commands to the dispatcher. Each is called once at start-up.

namespace velmo::app {
class Dispatcher;
void bind_shell_commands(Dispatcher& d);  // app/shell_commands.cpp
}  // namespace velmo::app

namespace velmo::cleanup {
void bind_commands(app::Dispatcher& d);  // cleanup/commands.cpp
}

namespace velmo::agent {
void bind_state_commands(app::Dispatcher& d);       // agent/state_commands.cpp
void bind_automation_commands(app::Dispatcher& d);  // agent/automation_commands.cpp
}  // namespace velmo::agent

namespace velmo::monitor {
void bind_commands(app::Dispatcher& d);  // monitor/commands.cpp
}
