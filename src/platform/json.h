#pragma once
// JSON conventions of the whole program: records keep their key order, text from the system is made
// valid UTF-8 before it enters JSON, and numbers are formatted without the process locale.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

using Json = nlohmann::ordered_json;

// Replaces every invalid UTF-8 sequence with U+FFFD. Safe on any bytes. Any thread.
std::string to_valid_utf8(std::string_view bytes);

// The UTF-8 sequence that starts at byte `i` of `s` (i < s.size()): how many bytes a well-formed one
// with that first byte has (0 when no well-formed sequence starts with it), and how many of its bytes
// are there and right, the first included; the sequence is well-formed when the two are equal and
// not 0. Overlong forms and surrogates are not well-formed.
struct Utf8Sequence {
  std::size_t expected = 0;
  std::size_t valid = 0;
};
Utf8Sequence utf8_sequence_at(std::string_view s, std::size_t i);

// Compact JSON; never throws on text (invalid UTF-8 becomes U+FFFD).
std::string dump_compact(const Json& j);

// Two-space indented JSON as written to the state and snapshot files.
std::string dump_pretty(const Json& j);

// Shortest text that reads back as the same 32-bit float ("23.45"); the JSON number for it.
std::string shortest_float(float v);
Json json_float32(float v);

// "{:.N}" of the exact binary value, locale-free ("1.50").
std::string format_fixed(double v, int decimals);

// Rounds to N decimals, halves away from zero, on the binary value (0.125 -> 0.13, -0.5 -> -1).
double round_half_away(double v, int decimals);

// Error texts quote at most this many characters of a value that came from outside.
inline constexpr std::size_t kQuoteLimit = 200;

// `text` itself when it has at most kQuoteLimit characters (code points), else its first
// kQuoteLimit characters and "…". Never cuts a character in two. Any thread.
std::string clip_for_message(std::string_view text);

// What a JSON library error says, in the terms of whoever wrote the text and never in the library's
// own: no label ("[json.exception.out_of_range.406] "), no place ("parse error at line 1, column 5: "),
// the problem in plain words and what was read where it arose ("a lone surrogate escape in a text,
// at \"\\ud800\"", "a number too large to hold: 1e999"), clipped to kQuoteLimit characters.
std::string json_error_text(std::string_view what);

// Describes a JSON value for error texts: "the number -1", "the text \"a\"", "true", "null", "a list",
// "an object"; a long text is quoted up to kQuoteLimit characters, followed by "… ({n} bytes)".
std::string describe_json(const Json& j);

}  // namespace velmo
