#pragma once
// Text rules shared by the startup-program, installed-application and uninstall modules: Unicode
// white space, UTF-8 validity, and the escaped, double-quoted form in which a name or path is
// shown inside an error text or an AppImage's removal text. Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace velmo::cleanup::text {

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `s` without leading and trailing Unicode white space. `s` must be valid UTF-8 for non-ASCII
// spaces to be recognised; other bytes are kept.
std::string_view trim(std::string_view s);

// Splits at runs of Unicode white space; no empty pieces.
std::vector<std::string_view> words(std::string_view s);

// Splits at line feeds; a carriage return before a line feed is dropped and a last line without a
// line feed counts. With `drop_final_empty`, the empty piece after a final line feed is no line.
std::vector<std::string_view> lines(std::string_view s, bool drop_final_empty);

// `s` in double quotes with backslash escapes: \\ \" \0 \t \r \n; other control characters,
// invisible format characters and a leading combining mark as \u{hex}; bytes that are not UTF-8
// as \xHH. So ordinary printable text is only enclosed in quotes.
std::string quoted(std::string_view s);

bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace velmo::cleanup::text
