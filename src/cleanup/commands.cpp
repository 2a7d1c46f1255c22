#include "app/dispatcher.h"
#include "app/modules.h"

namespace velmo::cleanup {

void bind_commands(app::Dispatcher& d) {
  using app::Outcome;
  d.bind("open_file_location", [](const app::Invocation&) {
    return Outcome::failure("open_file_location is only supported on Windows");
  });
  d.bind("dump_apps_audit", [](const app::Invocation&) {
    return Outcome::failure("dump_apps_audit is only available in debug builds");
  });
}

}  // namespace velmo::cleanup
