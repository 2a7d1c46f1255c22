#pragma once
// Whole-file replacement that never leaves a torn file behind: a new temporary file in the same
// folder (exclusive create, no link followed, the original's mode), write, fsync, rename.

#include "platform/result.h"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace velmo {

// Replaces `target` with `content`. Creates the file with `default_mode` when it does not exist yet.
// On failure the old file is untouched and the error names the path. Any thread.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                               unsigned default_mode = 0644);

// Removes what an interrupted write_file_atomic of `target` left behind: files in its folder named
// ".{target's name}.{16 hex digits}.tmp", nothing else (no folder, no other name, no other folder).
// Only while no write of `target` can be in progress. Answers how many were removed. Any thread.
std::size_t remove_leftover_temporaries(const std::filesystem::path& target);

// Reads a whole file. Errors name the path and the system's reason. Any thread.
Result<std::string> read_file(const std::filesystem::path& path);

namespace detail {
// Tests only: called with the temporary file's path after it is written and synced, just before the
// rename (a test kills the process there). nullptr for none.
void set_before_rename_hook(void (*hook)(const std::filesystem::path& temporary));
}  // namespace detail

}  // namespace velmo
