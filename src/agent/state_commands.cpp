#include "app/dispatcher.h"
#include "app/modules.h"

namespace velmo::agent {

void bind_state_commands(app::Dispatcher&) {}

}  // namespace velmo::agent
