#pragma once
// Acting on the files a scan found: moving them to the user's trash (freedesktop layout, through
// GIO), deleting them for good, and removing one entry of a Windows recycle bin on a mounted drive.
// Every function here blocks on the file system: call it from a worker, never the main thread.

#include "platform/result.h"
#include "platform/roots.h"

#include <string>
#include <vector>

namespace velmo::cleanup {

// Moves each path to the trash; returns "{path}: {reason}" for each one that failed, in input
// order. A path already inside the trash is removed for good with its ".trashinfo" instead.
std::vector<std::string> move_to_recycle_bin(const std::vector<std::string>& paths, const Roots& roots);

// Unlinks each path (folders fail; a link goes, its target stays); same failure list.
std::vector<std::string> delete_permanently(const std::vector<std::string>& paths, const Roots& roots);

// Removes a "$R..." entry below a "$RECYCLE.BIN" folder and its "$I..." companion.
Result<void> empty_recycle_bin_item(const std::string& path, const Roots& roots);

}  // namespace velmo::cleanup
