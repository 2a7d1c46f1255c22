#pragma once
// What a page sends through the bridge: the JSON text {"cmd": name, "args": {...}}. Taken apart off
// the main loop, within limits, so that no message can stall the windows or exhaust the stack.

#include "platform/json.h"
#include "platform/json_bounded.h"
#include "platform/result.h"

#include <string>
#include <string_view>

namespace velmo::shell {

// The bridge's limits: 1 MiB of text, 64 levels of nesting (records need a handful).
inline constexpr JsonLimits kPageMessageLimits{};

struct PageCall {
  std::string cmd;
  Json args;  // an object, or whatever the page sent; an empty object when absent or null
};

// Parses one message (parse_bounded with kPageMessageLimits) and takes out the command's name and
// arguments. Errors: the limit and JSON texts of parse_bounded, or "malformed call" for JSON that is
// not an object with a string "cmd". Any thread; the bridge calls it off the main loop.
Result<PageCall> decode_page_call(std::string_view text);

}  // namespace velmo::shell
