#include "monitor/commands.h"

namespace velmo::monitor {

void bind_commands(CommandBinder& d) {
  d.bind("kill_process", [](const Invocation&) {
    return Outcome::failure("kill_process is only supported on Windows");
  });
  d.bind("set_power_mode", [](const Invocation&) {
    return Outcome::failure("set_power_mode is only supported on Windows");
  });
}

}  // namespace velmo::monitor
