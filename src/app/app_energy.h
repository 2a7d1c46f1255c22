#pragma once
// Joins the installed-applications list of the cleanup side to the power figures of the monitoring
// side.

#include "cleanup/installed_apps.h"

#include <vector>

namespace velmo::app {

// Fills the power fields of `apps` from the running processes, the CPU power now and the CPU
// history. Blocks about one second when the CPU power is above 0; off the main thread only.
void attach_installed_app_energy(std::vector<cleanup::InstalledApp>& apps);

}  // namespace velmo::app
