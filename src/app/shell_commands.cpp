#include "app/shell_commands.h"

#include "app/startup.h"
#include "app/support_email.h"
#include "app/system_actions.h"
#include "shell/shell.h"

namespace velmo::app {

void bind_shell_commands(CommandBinder& d) {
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
  d.bind("restart_system", [](const Invocation&) {
    auto r = system_actions::restart_system();
    return r ? Outcome::success() : Outcome::failure(r.error());
  });
  d.bind("send_support_email", [](const Invocation& call) {
    auto r = support_email::send_support_email(call.text(0), call.text(1), call.text(2));
    return r ? Outcome::success() : Outcome::failure(r.error());
  });
  d.bind("restart_computer", [](const Invocation&) {
    return Outcome::failure("restart_computer is only supported on Windows");
  });
  d.bind("shutdown_computer", [](const Invocation&) {
    return Outcome::failure("shutdown_computer is only supported on Windows");
  });
}

}  // namespace velmo::app
