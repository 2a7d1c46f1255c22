#pragma once
// The cleanup commands (scans, trash and deletion), and their test seam: the scan commands normally
// send their events to every window through the shell and walk the real system folders.

#include "cleanup/folder_walk.h"
#include "platform/command.h"

#include <optional>
#include <string>

namespace velmo::cleanup {

// Binds the cleanup commands. Start-up, once.
void bind_commands(CommandBinder& binder);

struct ScanIo {
  std::string system_root;  // prefixed to "/tmp", "/var/cache", "/var/log"
  ScanEmitter emit;
};

// Replaces the scan commands' event sink and system root; nullopt restores the shell. Tests only.
void override_scan_io(std::optional<ScanIo> io);

}  // namespace velmo::cleanup
