#include "app/dispatcher.h"
#include "app/modules.h"
#include "app/startup.h"
#include "shell/shell.h"

namespace velmo::app {

void bind_shell_commands(Dispatcher& d) {
  d.bind("is_autostart", [](const Invocation&) { return Outcome::success(AUTOSTART_HIDDEN.load()); });
  d.bind("show_window", [](const Invocation&) {
    if (!shell::window_exists(shell::kMainWindow)) return Outcome::success();
    if (auto r = shell::show_window(shell::kMainWindow); !r) return Outcome::failure(r.error());
    if (auto r = shell::focus_window(shell::kMainWindow); !r) return Outcome::failure(r.error());
    return Outcome::success();
  });
  d.bind("quit_app", [](const Invocation&) -> Outcome {
    quit_application();  // never replies: the process ends first
  });
  d.bind("restart_computer", [](const Invocation&) {
    return Outcome::failure("restart_computer is only supported on Windows");
  });
  d.bind("shutdown_computer", [](const Invocation&) {
    return Outcome::failure("shutdown_computer is only supported on Windows");
  });
}

}  // namespace velmo::app
