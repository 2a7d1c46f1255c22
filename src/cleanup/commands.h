#pragma once
// The cleanup commands (scans, trash and deletion), and their test seam: the scan commands normally
// send their events to every window through the shell; the folders they walk come from the roots in
// force.

#include "cleanup/folder_walk.h"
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

}  // namespace velmo::cleanup
