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

// Publishes `content` as `target` only if nothing exists there: a new temporary file in the same
// folder, write, fsync, then a hard link to the target name, which fails rather than replace what
// appeared meanwhile. So a crash never leaves a half-written target. `existed` is set when the
// target was already there (the answer is then an error too). Any thread.
Result<void> publish_file_new(const std::filesystem::path& target, std::string_view content,
                              unsigned mode = 0644, bool* existed = nullptr);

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
