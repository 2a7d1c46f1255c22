#pragma once
// Desktop notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Only a summary and a body are set: icon, sound, expiry and urgency are left
// to the service.

#include "platform/result.h"

#include <chrono>
#include <string>

namespace velmo::shell {

// Shows one notification and waits for the service's answer, at most `limit`. The error says what
// failed (no session bus, no notification service, no answer in time). Blocking: call it from a
// worker thread, never from the main thread.
Result<void> notify(const std::string& summary, const std::string& body,
                    std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace velmo::shell
