#pragma once
// The setup hook, run once on the main loop after the windows exist: the tray, the background
// services (each started once), and the show fallback.

#include "platform/result.h"

namespace velmo::app {

Result<void> setup_app();

// Work done before the process ends on "quit" (today's snapshot); its failures are ignored.
void before_quit();

}  // namespace velmo::app
