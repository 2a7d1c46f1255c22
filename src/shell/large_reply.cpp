#include "shell/large_reply.h"

#include "platform/cpus.h"
#include "platform/glib_holders.h"
#include "platform/memory.h"
#include "platform/runtime.h"
#include "shell/deflate.h"
#include "shell/shell.h"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace velmo::shell {

namespace {

constexpr std::size_t kThreshold = 1 << 20;
constexpr std::chrono::milliseconds kLifetime{30000};
constexpr unsigned kDeflateThreads = 4;

std::size_t env_number(const char* name, std::size_t fallback) {
#ifdef VELMO_TEST_HOOKS
  if (const char* v = std::getenv(name); v && *v) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (end && *end == 0) return static_cast<std::size_t>(n);
  }
#else
  (void)name;
#endif
  return fallback;
}

ReplyStore& store() {
  // Never destroyed: a worker may offer a reply while the process ends.
  static auto* s = new ReplyStore(std::chrono::milliseconds(env_number("VELMO_TEST_REPLY_LIFETIME_MS", kLifetime.count())));
  return *s;
}

// Hands the heap's free pages back once a large reply has gone; off the main loop, since a trim
// walks every arena.
void give_memory_back() { runtime::spawn("reply-trim", [] { release_free_memory(); }); }

std::atomic<std::size_t> g_served{0};

// The sweep runs only while replies are held, so an idle program has no timer for it.
guint g_sweep_source = 0;

gboolean on_sweep(gpointer) {
  const std::size_t before = store().count();
  const std::size_t left = store().sweep(ReplyStore::Clock::now());
  if (left < before) give_memory_back();
  if (left > 0) return G_SOURCE_CONTINUE;
  g_sweep_source = 0;
  return G_SOURCE_REMOVE;
}

void ensure_sweep() {
  if (g_sweep_source) return;
  const auto every = std::max<long long>(100, store().lifetime().count() / 4);
  g_sweep_source = g_timeout_add(static_cast<guint>(every), on_sweep, nullptr);
}

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  glib::OwnedError err;
  g_set_error_literal(err.out(), G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, err.get());
}

}  // namespace

std::size_t large_reply_threshold() {
  static const std::size_t n = env_number("VELMO_TEST_LARGE_REPLY_BYTES", kThreshold);
  return n;
}

std::string offer_large_reply(std::shared_ptr<const std::string> json) {
  // Compressed here, on the worker that wrote it: the page's fetch then moves a fraction of the
  // engine's fixed-size chunks through the main loop.
  auto packed = std::make_shared<const std::string>(deflate_raw(*json, std::min(usable_cpus(), kDeflateThreads)));
  json.reset();
  const std::string token = store().offer(std::move(packed), ReplyStore::Clock::now());
  post_to_main(ensure_sweep);
  return fmt::format("{{\"ok\":true,\"fetch\":\"{}{}\"}}", kReplyPathPrefix, token);
}

void serve_large_reply(WebKitURISchemeRequest* request, bool from_our_page) {
  // A refused request leaves the reply where it is: only our page's own fetch takes it.
  if (!from_our_page) return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "refused: not a Velmo page");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) != "GET") return finish_error(request, G_IO_ERROR_NOT_SUPPORTED, "GET only");
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view token = path ? std::string_view(path) : std::string_view();
  token.remove_prefix(std::min(token.size(), kReplyPathPrefix.size()));
  ReplyStore::Text text = store().take(token, ReplyStore::Clock::now());
  if (!text) return finish_error(request, G_IO_ERROR_NOT_FOUND, "no such reply");
  ++g_served;

  // The stream reads straight from the held text; the text goes when WebKit drops the stream.
  auto* holder = new ReplyStore::Text(std::move(text));
  glib::Bytes bytes(g_bytes_new_with_free_func((*holder)->data(), (*holder)->size(), [](gpointer p) {
    delete static_cast<ReplyStore::Text*>(p);
    give_memory_back();
  }, holder));
  auto stream = glib::take(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = glib::take(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), "application/octet-stream");
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::size_t held_large_replies() { return store().count(); }

std::size_t served_large_replies() { return g_served.load(); }

}  // namespace velmo::shell
