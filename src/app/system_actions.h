#pragma once
// Acting on the machine as a whole: the restart through the systemd manager.

#include "platform/result.h"

#include <string>
#include <string_view>

namespace velmo::system_actions {

// Runs "systemctl reboot" (found through PATH) and waits for it, 10 s at most. The error is
// "Failed to invoke systemctl: {reason}" when it cannot be started, else its trimmed standard
// error (possibly empty) when it fails. Blocking: never on the main thread.
Result<void> restart_system();

namespace detail {
// A tool's standard error as an error text: made valid UTF-8, white space trimmed at both ends.
std::string trimmed_error_text(std::string_view stderr_bytes);
}  // namespace detail

}  // namespace velmo::system_actions
