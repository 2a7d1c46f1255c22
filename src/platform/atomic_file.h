#pragma once
// Whole-file replacement that never leaves a torn file behind: a new temporary file in the same
// folder (exclusive create, no link followed, the original's mode), write, fsync, rename.

#include "platform/result.h"

#include <filesystem>
#include <string_view>

namespace velmo {

// Replaces `target` with `content`. Creates the file with `default_mode` when it does not exist yet.
// On failure the old file is untouched and the error names the path. Any thread.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                               unsigned default_mode = 0644);

// Reads a whole file. Errors name the path and the system's reason. Any thread.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace velmo
