#pragma once
// The monitoring reports the page asks for: health score, battery, process lists, live metrics and
// temperatures, storage breakdown and graphics cards, and the deep energy scan. Every one runs off
// the main thread (the dispatcher's task mode) and reads the machine afresh at each call.

#include "platform/command.h"

namespace velmo::monitor {

// Binds the report commands. Start-up, once.
void bind_report_commands(CommandBinder& binder);

}  // namespace velmo::monitor
