#pragma once
// Small reads of the machine's text interfaces (/proc, /sys, /etc and files under home), always
// under a root taken from Roots so tests point them at fixture trees. Every function answers nothing
// (nullopt or an empty list) on any error: a missing file, a folder where a file should be, a
// dangling link, an entry that vanishes while read, a permission refusal. None throws. Pure parsers
// of what these return live beside the module that needs the reading.

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// The target text of a symbolic link; nullopt when it is not a link or cannot be read.
std::optional<std::string> read_link(const std::filesystem::path& link);

// Whether the path names an existing entry, following links (a dangling link does not exist).
bool exists(const std::filesystem::path& p);

namespace detail {
// Parses an integer exactly as read_int does. Pure.
std::optional<std::int64_t> parse_int(std::string_view text);
}  // namespace detail

}  // namespace velmo::sysread
