#pragma once
// Acting on the machine as a whole: the restart through the systemd manager.

#include "platform/result.h"

#include <chrono>
#include <string>
#include <string_view>

namespace velmo::system_actions {

// How long the restart waits for systemctl: it may be asking the user to authenticate.
inline constexpr std::chrono::minutes kRestartLimit{5};

// Runs "systemctl reboot" (found through PATH) and waits for it, kRestartLimit at most; then it is
// stopped and the error says so. The error is "Failed to invoke systemctl: {reason}" when it
// cannot be started, else its trimmed standard error (possibly empty) when it fails. Blocking:
// never on the main thread (the waiting task lends its pool place meanwhile).
Result<void> restart_system();

namespace detail {
// restart_system with another limit (tests), and how a limit is named in its error text.
Result<void> restart_system_within(std::chrono::milliseconds limit);
std::string limit_text(std::chrono::milliseconds limit);

// A tool's standard error as an error text: made valid UTF-8, white space trimmed at both ends.
std::string trimmed_error_text(std::string_view stderr_bytes);
}  // namespace detail

}  // namespace velmo::system_actions
