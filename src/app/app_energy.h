#pragma once
// Joins the installed-applications list of the cleanup side to the power figures of the monitoring
// side.

#include "cleanup/installed_apps.h"

#include <vector>

namespace velmo::app {

// Starts measuring the running processes (when the CPU power now is above 0) and returns what fills
// the power fields of the finished list from them, the CPU power and the CPU history; that waits for
// the rest of the measuring second. Off the main thread only.
cleanup::EnergyFinish begin_installed_app_energy();

}  // namespace velmo::app
