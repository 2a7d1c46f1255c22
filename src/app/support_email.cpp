#include "app/support_email.h"

#include "platform/json.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace velmo::support_email {

namespace {

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::move(fallback);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The scheme and host of an absolute URL ("https", "api.resend.com"); empty host when malformed.
std::pair<std::string, std::string> scheme_and_host(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  std::string scheme = lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host;
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return {scheme, ""};
    host = rest.substr(0, close + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  return {scheme, lower(host)};
}

bool allowed_base(std::string_view url) {
  auto [scheme, host] = scheme_and_host(url);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  return scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]");
}

std::size_t discard_body(char*, std::size_t size, std::size_t n, void*) { return size * n; }

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Settings settings_from_environment() {
  Settings s;
  s.base_url = env_or("VELMO_EMAIL_API_BASE", s.base_url);
  s.mailbox = env_or("VELMO_SUPPORT_MAILBOX", s.mailbox);
  return s;
}

std::string api_key_from_environment() {
  const char* v = std::getenv("RESEND_API_KEY");
  if (!v) return {};
  std::string key(v);
  // A key that is not text, or that would split the header it travels in, counts as absent.
  if (to_valid_utf8(key) != key || key.find_first_of("\r\n") != std::string::npos) return {};
  return key;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string message_html(std::string_view name, std::string_view email, std::string_view message) {
  std::string body;
  for (char c : html_escape(message)) {
    if (c == '\n')
      body += "<br>";
    else
      body += c;
  }
  return fmt::format("<p><strong>From:</strong> {} ({})</p><p><strong>Message:</strong></p><p>{}</p>",
                     html_escape(name), html_escape(email), body);
}

Result<Request> build_request(const Settings& settings, std::string_view key, std::string_view name,
                              std::string_view email, std::string_view message) {
  if (!allowed_base(settings.base_url))
    return make_error(fmt::format("the e-mail service address must be https: {}", settings.base_url));
  std::string base = settings.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();

  // Members in the alphabetical order of their names.
  Json body = Json::object();
  body["from"] = fmt::format("{} <{}>", settings.sender_name, settings.mailbox);
  body["html"] = message_html(name, email, message);
  body["reply_to"] = std::string(email);
  body["subject"] = fmt::format("Support request from {}", name);
  body["to"] = Json::array({settings.mailbox});

  Request r;
  r.url = base + "/emails";
  r.headers = {fmt::format("Authorization: Bearer {}", key), "Content-Type: application/json",
               // A body over 1 KiB would otherwise wait for "100 Continue" first.
               "Expect:"};
  r.body = dump_compact(body);
  return r;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string failure_text(long status) {
  const std::string_view phrase = reason_phrase(status);
  return phrase.empty() ? fmt::format("Failed to send: {}", status) : fmt::format("Failed to send: {} {}", status, phrase);
}

Result<void> send(const Request& request, std::chrono::milliseconds limit) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return make_error("the HTTP client cannot be created");
  curl_slist* raw_headers = nullptr;
  for (const auto& h : request.headers) raw_headers = curl_slist_append(raw_headers, h.c_str());
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);

  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return make_error(fmt::format("error sending request for url ({}): {}", request.url, detail));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status <= 299) return {};
  return make_error(failure_text(status));
}

Result<void> send_support_email(std::string_view name, std::string_view email, std::string_view message) {
  auto request = build_request(settings_from_environment(), api_key_from_environment(), name, email, message);
  if (!request) return make_error(request.error());
  return send(request.value());
}

}  // namespace velmo::support_email
