#pragma once
// Friendly names for programs and services: "msedge" -> "Microsoft Edge",
// "org.whispersystems.Signal" -> "Signal", "hpaudsvc" -> "HP Audio Service". Pure functions over
// fixed tables; any thread.

#include <string>
#include <string_view>

namespace velmo::agent {

// A short name a person recognises for the program `name`, using `command` (a command line) as a
// second source of an executable name. Empty only when both give nothing.
std::string startup_friendly_name(std::string_view name, std::string_view command);

// The text with its first character upper-cased (Unicode, possibly several characters).
std::string capitalize_first(std::string_view s);

// The lower-cased file name of the program that `command` starts, without ".exe"; "" when none.
std::string startup_executable_basename(std::string_view command);

}  // namespace velmo::agent
