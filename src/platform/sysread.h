#pragma once
// Small reads of the machine's text interfaces (/proc, /sys, /etc and files under home), always
// under a root taken from Roots so tests point them at fixture trees. Every function answers nothing
// (nullopt or an empty list) on any error: a missing file, a folder where a file should be, a
// dangling link, an entry that vanishes while read, a permission refusal. None throws. Pure parsers
// of what these return live beside the module that needs the reading.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::sysread {

// Reads stop here unless a caller asks for more: no kernel text file the program reads is larger,
// and a file that grows without end (a broken sysfs attribute, /dev/zero behind a link) must not
// take the process's memory.
inline constexpr std::size_t kDefaultLimit = 256 * 1024;

// The bytes of a regular file (or a /proc or /sys attribute), at most `limit` of them; a longer file
// is cut at `limit`. nullopt when it cannot be opened or read, or is not a regular file. Any thread.
std::optional<std::string> read_text(const std::filesystem::path& file, std::size_t limit = kDefaultLimit);

// The first line of the file without its line end and surrounding blanks. nullopt as read_text.
std::optional<std::string> read_line(const std::filesystem::path& file);

// The file's first line as a base-10 integer (optional sign, surrounding blanks allowed, nothing
// else). nullopt when it is missing, empty, not a number or out of range.
std::optional<std::int64_t> read_int(const std::filesystem::path& file);

// The names in a folder, "." and ".." left out, sorted bytewise. Empty when it cannot be listed.
std::vector<std::string> list_dir(const std::filesystem::path& folder);

// One process as a /proc listing names it: its number as text, and the inode number the listing
// gives its folder.
struct ProcessEntry {
  std::string_view name;
  std::uint64_t inode = 0;
};

// Calls `each(entry, text)` for every entry of `proc` named by ASCII digits alone (one per process),
// in listing order, with the text of its file `file` ("comm", "stat"), at most 1 KiB of it. An entry
// whose file cannot be opened or read (a process that has just ended), or that `skip` (when given)
// is true for, is left out. False when the folder cannot be opened. For the walks over every process
// that run on each call: one listing, the files opened relative to the open folder and read into a
// buffer on the stack. Any thread.
bool for_each_process(const std::filesystem::path& proc, std::string_view file,
                      const std::function<void(const ProcessEntry& entry, std::string_view text)>& each,
                      const std::function<bool(const ProcessEntry& entry)>& skip = {});

// The target text of a symbolic link; nullopt when it is not a link or cannot be read.
std::optional<std::string> read_link(const std::filesystem::path& link);

// Whether the path names an existing entry, following links (a dangling link does not exist).
bool exists(const std::filesystem::path& p);

namespace detail {
// Parses an integer exactly as read_int does. Pure.
std::optional<std::int64_t> parse_int(std::string_view text);
}  // namespace detail

}  // namespace velmo::sysread
