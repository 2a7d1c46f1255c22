#pragma once
// The two collectors of a file scan: the folder walk of a category and the listing of the user's
// trash. Both return on the scan's worker thread (the walk lets a few helper threads read ahead and
// joins them before it returns), never fail, and skip whatever they cannot read without a message.

#include "cleanup/scan_records.h"
#include "platform/roots.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmo::cleanup {

// True while the running scan has been asked to stop. Set by stop_scan, cleared when a scan begins,
// read by the walk for every entry. Any thread.
inline std::atomic<bool> SCAN_CANCELLED{false};

// Where "scan-progress" payloads go. Called on the scan's thread; must not block.
using ScanEmitter = std::function<void(const ScanProgress&)>;

// Folders the scans never offer: the program's own configuration, data and web-view folders.
// Identified by device and inode, so any spelling of the path is caught.
struct ProtectedFolders {
  struct Id {
    dev_t dev;
    ino_t ino;
  };
  std::vector<Id> ids;
  bool contains(dev_t dev, ino_t ino) const;
  // Adds `folder` when it is a directory now (following a link). Any thread.
  void add(const std::filesystem::path& folder);
};

// The program's own folders under `roots` that exist right now.
ProtectedFolders own_folders(const Roots& roots);

// What the folder walks of a scan never enter: the program's own folders, and the trash, which only
// the trash listing reports (its files would otherwise appear twice in a full scan).
ProtectedFolders folders_never_walked(const Roots& roots);

// The folder of trashed items: "Trash/files" in the user's data directory (where GIO trashes).
std::string trash_files_folder(const Roots& roots);

// Walks `paths` in order and returns the regular files found, sending the category's start, every
// 200th file and end events. Returns early, without the end event, once SCAN_CANCELLED is set.
// Each file is listed once: a folder inside one already walked is not walked again. A file's size
// is what removing it frees (its allocated bytes when fewer than its length). The tree below each
// folder is read by a few threads when the machine has more than one processor; the files still
// come in the order of the one-thread walk. Blocking; any thread.
FileList scan_category_paths(const ScanEmitter& emit, const std::vector<std::string>& paths,
                                          const std::string& name, std::uint32_t progress_start,
                                          std::uint32_t progress_end, const ProtectedFolders& protect = {});

// Lists the trash between a start and an end event. Not interrupted by a stop request.
FileList scan_recycle_bin(const ScanEmitter& emit, const std::string& name, std::uint32_t progress_start,
                                       std::uint32_t progress_end, const Roots& roots);

// The regular files anywhere below the trash's files folder, in walking order; no events.
FileList enumerate_recycle_bin_items(const Roots& roots);

// Drops the entries whose lower-cased path contains the lower-cased home + "/.cache".
FileList filter_home_cache(FileList files, const std::string& home);

namespace detail {

// `modified` and `last_modified` for a modification time, by the local time zone.
struct FileTime {
  std::string modified;
  std::optional<std::int64_t> last_modified;
};
FileTime describe_mtime(std::int64_t seconds, long nanoseconds);

// Unicode lower-casing of valid UTF-8 text, independent of the process locale.
std::string unicode_lower(std::string_view text);

// True when the Temp Files rules leave out a file of this (valid UTF-8) name.
bool is_temp_rule_match(const std::string& name);

// The progress percent of the intermediate event after `count` files.
std::uint32_t intermediate_progress(std::uint32_t count, std::uint32_t start, std::uint32_t end);

// Metadata calls (stat family) made by every walk in the process so far; for the benchmark.
std::uint64_t metadata_calls();

// Threads per folder walk: 0 (the default) for as many processors as the process may use, up to
// six; 1 for the one-thread walk. Tests and the benchmark only. Any thread.
void set_walk_threads(unsigned threads);

}  // namespace detail

}  // namespace velmo::cleanup
