#pragma once
// Unicode-aware text helpers over UTF-8 (GLib's tables): case mapping that may change a character
// into several, white-space trimming, and per-character classes. Invalid UTF-8 is first made valid
// (U+FFFD), so none of them fails. Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo::text {

// Unicode lower and upper case of the whole text ("STRASSE" <- "straße" upper-cased).
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// The text without Unicode white space at both ends.
std::string trim(std::string_view s);

// Whether a code point is Unicode white space, alphabetic, or alphanumeric.
bool is_space(char32_t c);
bool is_alpha(char32_t c);
bool is_alnum(char32_t c);

// Decodes the code point at byte `pos` of valid UTF-8 `s`; `len` gets its length in bytes.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len);

// ASCII-only helpers (letter case of A-Z only), for rules that compare fixed ASCII prefixes.
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix);

}  // namespace velmo::text
