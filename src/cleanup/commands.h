#pragma once
// The cleanup commands (scans, trash and deletion), and their test seam: the scan commands normally
// send their events to every window through the shell; the folders they walk come from the roots in
// force.

#include "cleanup/folder_walk.h"
#include "cleanup/installed_apps.h"
#include "platform/command.h"

#include <optional>
#include <string>

namespace velmo::cleanup {

// Binds the cleanup commands. Start-up, once.
void bind_commands(CommandBinder& binder);

struct ScanIo {
  ScanEmitter emit;
};

// Replaces the scan commands' event sink; nullopt restores the shell. Tests only.
void override_scan_io(std::optional<ScanIo> io);

// What get_installed_apps calls to fill the power fields (the monitoring side, wired at start-up).
// Unset, the power fields stay as the sources built them. Start-up, or tests.
void set_energy_attacher(EnergyAttacher attach);

// Replaces the folder prefixed to "/snap", "/opt" and "/usr/local/bin" for the software commands
// (the package database follows the roots' var); nullopt goes back to the machine. Tests only.
void override_software_root(std::optional<std::filesystem::path> system_root);

}  // namespace velmo::cleanup
