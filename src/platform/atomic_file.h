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

// Removes what an interrupted write_file_atomic or publish_file_new of `target` left behind: files in
// its folder named ".{target's name}.{16 hex digits}.tmp" (or ".new"), nothing else (no folder, no
// other name, no other folder).
// Only while no write of `target` can be in progress. Answers how many were removed. Any thread.
std::size_t remove_leftover_temporaries(const std::filesystem::path& target);

// The most one of the program's own files holds unless its reader says otherwise. The largest real
// one, the agent state at its record limits, stays below half of it (1,000 folders of 4,096 bytes,
// even with every byte written as a six-character escape, are under 25 MB).
inline constexpr std::size_t kOwnFileLimit = 64 * 1024 * 1024;

// Why read_file gave no text.
enum class ReadFault {
  None,
  Missing,    // nothing at the path (or a folder on the way is missing)
  Unusable,   // something that is no file of ours: a folder, a FIFO, a device, a socket, a file it
              // may not read or one over the limit. The same next time: to be set aside or skipped.
  Transient,  // the process or the system ran short (descriptors, memory): may work next time
};

// Reads a whole regular file of at most `limit` bytes. Anything else at the path is never opened in a
// way that could block or act on a device (a FIFO, a terminal, a tape): it is refused from its type
// alone, and the opened file is checked to be the regular file the type said. Errors name the path
// and the reason; `fault`, when given, says which kind of failure it was. Any thread.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit = kOwnFileLimit,
                              ReadFault* fault = nullptr);

// Removes what interrupted writes of the program's own files left in `folder`: files named
// ".{name}.{16 hex digits}.tmp" (or ".new") where `name` ends in `suffix` (".json"). Like
// remove_leftover_temporaries, for a folder of many such files, with the same care. Only while no
// write into the folder can be in progress. Answers how many were removed. Any thread.
std::size_t remove_leftover_temporaries_in(const std::filesystem::path& folder, std::string_view suffix);

// Renames something unusable at `path` (whatever it is: a file, a folder, a link) out of the way to
// "{path}.corrupt-{unix_seconds}" (then "-1", "-2", ... when taken), never over another entry, its
// contents intact. Answers the new path; the error is the system's reason. Any thread.
Result<std::filesystem::path> set_aside_file(const std::filesystem::path& path, long long unix_seconds);

namespace detail {
// Tests only: called with the temporary file's path after it is written and synced, just before the
// rename (a test kills the process there). nullptr for none.
void set_before_rename_hook(void (*hook)(const std::filesystem::path& temporary));
}  // namespace detail

}  // namespace velmo
