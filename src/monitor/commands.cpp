#include "app/dispatcher.h"
#include "app/modules.h"

namespace velmo::monitor {

void bind_commands(app::Dispatcher& d) {
  using app::Outcome;
  d.bind("kill_process", [](const app::Invocation&) {
    return Outcome::failure("kill_process is only supported on Windows");
  });
  d.bind("set_power_mode", [](const app::Invocation&) {
    return Outcome::failure("set_power_mode is only supported on Windows");
  });
}

}  // namespace velmo::monitor
