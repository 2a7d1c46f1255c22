#pragma once
// The setup hook, run once on the main loop after the windows exist: the tray, the background
// services (each started once), and the show fallback.

#include "platform/result.h"

#include <string>

namespace velmo::app {

// Builds the tray, starts the background services in their order and, unless the start was
// hidden, the show fallback. A tray failure is returned before anything else starts. Main thread,
// once.
Result<void> setup_app();

// A left-button release on the tray icon: shows and focuses "main". Main thread.
void handle_tray_click();

// A choice in the tray menu: "open" shows and focuses "main", "quit" ends the process with status
// 0; any other id does nothing. Main thread.
void handle_tray_menu_event(const std::string& id);

// Work done before the process ends on "quit" (today's snapshot); its failures are ignored.
void before_quit();

// The tray image: the 256-pixel colour logo from the embedded web assets (the 32-pixel one if a
// build lacks it); empty when neither decodes. Any thread.
std::string tray_icon_png();

}  // namespace velmo::app
