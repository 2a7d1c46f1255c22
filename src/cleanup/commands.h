#pragma once
// Test seam of the cleanup commands: the scan commands normally send their events to every window
// through the shell and walk the real system folders.

#include "cleanup/folder_walk.h"
#include "cleanup/installed_apps.h"

#include <optional>
#include <string>

namespace velmo::cleanup {

struct ScanIo {
  std::string system_root;  // prefixed to "/tmp", "/var/cache", "/var/log"
  ScanEmitter emit;
};

// Replaces the scan commands' event sink and system root; nullopt restores the shell. Tests only.
void override_scan_io(std::optional<ScanIo> io);

// What get_installed_apps calls to fill the power fields (the monitoring side, wired at start-up).
// Unset, the power fields stay as the sources built them. Start-up, or tests.
void set_energy_attacher(EnergyAttacher attach);

// Replaces where the software commands look (the system root of the package and AppImage folders);
// nullopt goes back to the machine. Tests only.
void override_software_root(std::optional<std::filesystem::path> system_root);

}  // namespace velmo::cleanup
