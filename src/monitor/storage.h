#pragma once
// Storage breakdown of nine well-known folders under home, measured with `du`, and the list of
// graphics cards from `lspci`. Both tools run through the process runner: argument vector, C
// locale, stdin closed, a time limit with kill, always reaped.

#include "platform/json.h"
#include "platform/roots.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::storage {

// One measured folder.
struct FolderSize {
  std::string name;  // "Downloads", "Local data", ...
  std::string path;  // home + the folder, as the user knows it
  double size_gb = 0;  // apparent size in GiB to two decimals
  bool operator==(const FolderSize&) const = default;
};

// The bytes `du -sb` printed: its first word as an unsigned decimal (one leading "+" allowed);
// nullopt when there is no word or it is not such a number. Pure.
std::optional<std::uint64_t> parse_du_bytes(std::string_view out);
// bytes / 2^30 to two decimals, halves away from zero. Pure.
double size_gb(std::uint64_t bytes);

// Measures the folders that exist under roots.home, one after the other, each with `du -sb
// --apparent-size` on its canonical path (a linked folder is measured at its target) within
// `limit`; a folder whose du cannot start, fails to give a number or reaches the limit is left
// out, as a missing folder is. Largest first; equal sizes keep the table's order. Empty without a
// home. Blocking (up to nine times `limit`): a worker thread.
std::vector<FolderSize> storage_breakdown(const Roots& roots, std::chrono::milliseconds limit = std::chrono::seconds(8));
// The answer: an array of {name, path, size_gb}.
Json storage_json(const std::vector<FolderSize>& folders);

// Names of the display controllers in `lspci -mm` text, in its order: lines whose class field (the
// first quoted field) holds "vga", "3d" or "display" in any case, named by vendor and device. Pure.
std::vector<std::string> parse_lspci(std::string_view out);
// The answer {names, source}: source "lspci" when there are names, else "unavailable".
Json gpu_info_json(const std::vector<std::string>& names);
// Runs `lspci -mm`; a tool that cannot start, fails or hangs gives no names. Blocking.
Json gpu_info();

}  // namespace velmo::storage
