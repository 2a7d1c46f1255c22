#pragma once
// Parsing JSON that comes from outside (a page's message) within limits: its size, its nesting, and
// time that grows no faster than n log n in the number of keys. Over a limit the parse ends at once
// with one error naming the limit. Neither the parse nor the value it gives recurses deeper than
// the nesting limit.

#include "platform/json.h"
#include "platform/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velmo {

struct JsonLimits {
  std::size_t max_bytes = 1 << 20;  // 1 MiB
  std::size_t max_depth = 64;       // arrays and objects inside each other, the outermost counting 1
};

// The texts of the two limits, for every layer that enforces them (the page's own script too).
std::string nesting_error(const JsonLimits& limits);
inline constexpr std::string_view kSizeErrorPrefix = "message too large: ";
std::string size_error_suffix(const JsonLimits& limits);  // after the byte count
std::string size_error(std::size_t bytes, const JsonLimits& limits);

// Parses `text` (UTF-8). Refused, with the texts below, when the text is larger than `max_bytes`
// ("message too large: ..."), nests deeper than `max_depth` ("message too deeply nested: ..."),
// repeats a key within one object ("duplicate key ... in the message"), holds a NUL character in a
// text or key ("text with a NUL character in the message"), or is not JSON ("invalid JSON: ...",
// which covers numbers beyond a double and lone surrogates). Every quoted piece of the text is
// clipped to kQuoteLimit characters. Objects keep the order of their keys. When `named_member` is
// given and the text fails inside member `k` of the top-level object's member of that name, the
// error names it: "invalid JSON at byte 40 in argument `k`: ...". Any thread.
Result<Json> parse_bounded(std::string_view text, const JsonLimits& limits = {}, std::string_view named_member = {});

}  // namespace velmo
