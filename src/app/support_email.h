#pragma once
// The support e-mail: one message from the user to the support mailbox, posted as JSON to an outside
// HTTP e-mail service ("/emails" with a bearer key), so the user needs no mail program. The request
// is built by pure functions; only send() touches the network.
//
// Settings, read from the environment on every call:
//   VELMO_EMAIL_API_BASE   the e-mail service's base address   (default https://api.resend.com)
//   VELMO_SUPPORT_MAILBOX  sender address and only recipient   (default support@velmo.app)
//   RESEND_API_KEY         the service's key (may come from .env; empty when unset). Never logged.
// The base address must be https; plain http is accepted only for a loopback host (127.0.0.1,
// localhost, [::1]), which is how local tests and development reach a stand-in service.

#include "platform/result.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::support_email {

struct Settings {
  std::string base_url = "https://api.resend.com";
  std::string mailbox = "support@velmo.app";
  std::string sender_name = "Velmo Support";
};

// The settings above, from the environment with their defaults. Any thread.
Settings settings_from_environment();

// RESEND_API_KEY; empty when missing, not valid UTF-8, or holding a line break. Any thread.
std::string api_key_from_environment();

struct Request {
  std::string url;                   // base address + "/emails"
  std::vector<std::string> headers;  // "Name: value" lines
  std::string body;                  // compact JSON
};

// Text with &, <, >, " and ' replaced by their character references.
std::string html_escape(std::string_view text);

// The message's HTML: name, address and message escaped; each line feed in the message becomes
// "<br>" (carriage returns stay).
std::string message_html(std::string_view name, std::string_view email, std::string_view message);

// The POST request for one message. Fails only for a base address that is not https (or http to a
// loopback host). Pure.
Result<Request> build_request(const Settings& settings, std::string_view key, std::string_view name,
                              std::string_view email, std::string_view message);

// The standard reason phrase of an HTTP status ("Unauthorized"); empty for a code without one.
std::string_view reason_phrase(long status);

// "Failed to send: 401 Unauthorized" (the number alone when the code has no standard phrase).
std::string failure_text(long status);

// Posts the request and waits at most `limit` for the whole exchange. Success for a 2xx answer; the
// answer's body is never read. TLS peers are always verified; redirects are not followed.
// Blocking: never on the main thread.
Result<void> send(const Request& request, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The command's body: settings and key from the environment, then build_request and send.
// Blocking: never on the main thread.
Result<void> send_support_email(std::string_view name, std::string_view email, std::string_view message);

}  // namespace velmo::support_email
