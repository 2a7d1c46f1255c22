#pragma once
// What a page sends through the bridge: the JSON text {"cmd": name, "args": {...}}. Taken apart off
// the main loop, within limits, so that no message can stall the windows or exhaust the stack.

#include "platform/json.h"
#include "platform/json_bounded.h"
#include "platform/result.h"

#include <cstdint>
#include <functional>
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

// Takes a page's message apart on the bridge's own thread (never on the main loop, and never behind
// the command pool's queue, so a quick command still answers at once while the pool is busy), then
// hands the result to `done` on the main loop. Results arrive in the order the messages were given.
// Any thread.
void decode_off_main(std::string text, std::function<void(Result<PageCall>)> done);

// What the bridge has done with the pages' messages since the program started, and on which thread:
// the bytes of engine text turned into ours on the main loop, and the messages parsed on the main
// loop and off it. Tests read it to show where the work ran, which no clock can show on a busy
// machine. Any thread.
struct BridgeWork {
  std::uint64_t bytes_converted_on_main = 0;
  std::uint64_t parsed_on_main = 0;
  std::uint64_t parsed_off_main = 0;
};
BridgeWork bridge_work();
// Counts `bytes` of engine text converted on the calling thread (the bridge's handler). Any thread.
void note_converted(std::uint64_t bytes);

// How many calls of each command (built-in services by their "plugin:..." name) the page in window
// `label` has made that reached the router, so a test can wait for the page's own decision instead of
// a length of time. Main thread.
void note_routed(const std::string& label, const std::string& cmd);
Json routed_calls(const std::string& label);

}  // namespace velmo::shell
