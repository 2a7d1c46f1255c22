#pragma once
// What a file scan reports: the found files per category, the totals with a CO2 estimate, and the
// progress event. Also the two fixed category tables that decide where the quick and full scans
// look. Pure data and arithmetic: no file system here.

#include "platform/json.h"
#include "platform/roots.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::cleanup {

// Names that other parts of the scan compare byte for byte.
inline constexpr const char* kTrashCategory = "Junk (Recycle Bin)";
inline constexpr const char* kTempCategory = "Temp Files";
inline constexpr const char* kAppDataCategory = "System & AppData";

// One regular file found by a scan. Text is valid UTF-8 (undecodable bytes became U+FFFD).
struct FileInfo {
  std::string path;
  std::string name;
  std::uint64_t size = 0;                      // bytes
  std::string modified;                        // local "%Y-%m-%d" or "Unknown"
  std::optional<std::int64_t> last_modified;   // Unix seconds; none before 1970 or when unknown
  std::vector<std::string> classification_tags;  // always empty
};

// The files of one category. A deque grows in small blocks without moving what it holds, so a
// scan of hundreds of thousands of files never copies its list or holds two copies at once.
using FileList = std::deque<FileInfo>;

struct CategoryResult {
  std::string name;
  std::uint32_t file_count = 0;
  std::uint64_t size_bytes = 0;
  double size_gb = 0.0;  // size_bytes / 2^30
  FileList files;  // in the order found; never empty
};

struct ScanResult {
  std::uint32_t total_files = 0;
  std::uint64_t total_size_bytes = 0;
  double total_size_gb = 0.0;
  double co2_grams = 0.0;  // 5.2 kg per GB found
  double co2_kg = 0.0;
  std::vector<CategoryResult> categories;  // largest size_bytes first, empty ones dropped
};

// Payload of the "scan-progress" event.
struct ScanProgress {
  std::uint32_t progress = 0;  // percent of the whole scan
  std::string message;
  std::uint32_t files_scanned = 0;
};

// One row of a category table (in memory only).
struct ScanCategory {
  std::string name;
  std::vector<std::string> paths;  // folders in walking order; empty for the trash category
  std::uint32_t progress_start = 0;
  std::uint32_t progress_end = 0;
};

// The quick-scan table for `home` (text, used as given). The system folders it walks come from
// `system`: its tmp, and "cache" and "log" below its var (the machine's own by default; its home is
// not used here).
std::vector<ScanCategory> build_quick_scan_categories(const std::string& home, const Roots& system = Roots{});

// The full-scan table, same conventions.
std::vector<ScanCategory> build_full_scan_categories(const std::string& home, const Roots& system = Roots{});

// Turns the per-category lists (in scan order) into the result: empty categories dropped, the rest
// stably sorted by size, largest first, with totals and the CO2 estimate. Never fails.
ScanResult build_scan_result(std::vector<std::pair<std::string, FileList>> found);

// JSON forms, keys in record order, compact when dumped.
Json to_json(const FileInfo& f);
Json to_json(const CategoryResult& c);
Json to_json(const ScanResult& r);
Json to_json(const ScanProgress& p);

// The JSON text of `r` written straight into `out`, without building a JSON tree first: the same
// text as dump_compact(to_json(r)) at a fraction of the time and memory. Any thread.
void append_json(std::string& out, const ScanResult& r);

// The same text, written from a result that is used up on the way: each file's record is dropped
// once written, and the text's memory is only touched as it is written, so the two together never
// take much more than the larger of them. Any thread.
std::string take_json(ScanResult r);

// The length in bytes of that text. Any thread.
std::size_t json_size(const ScanResult& r);

// A lower bound of that length, without reading every byte of every text. Any thread.
std::size_t json_size_at_least(const ScanResult& r);

// The same text handed to `sink` in pieces of about a megabyte, from a result used up on the way
// (each file's record dropped once written). Whatever `sink` throws ends the writing. Any thread.
void stream_json(ScanResult r, const std::function<void(std::string_view)>& sink);

}  // namespace velmo::cleanup
