#pragma once
// The shell's half of the page-side interface, injected into every page before its own scripts.

#include <string>

namespace velmo::shell {

// The script for a page of the window `label` (the label is JSON-escaped into it).
std::string bridge_script(const std::string& label);

}  // namespace velmo::shell
