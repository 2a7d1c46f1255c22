#include "agent/automation_commands.h"

namespace velmo::agent {

void bind_automation_commands(CommandBinder&) {}

}  // namespace velmo::agent
