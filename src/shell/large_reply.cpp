#include "shell/large_reply.h"

#include "platform/cpus.h"
#include "platform/glib_holders.h"
#include "platform/memory.h"
#include "platform/runtime.h"
#include "shell/deflate.h"
#include "shell/shell.h"

#include <fmt/format.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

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

#ifdef VELMO_TEST_HOOKS
// How far a test has moved the held replies' clock on past the monotonic clock.
std::atomic<std::int64_t> g_advanced_ms{0};
#endif

// The clock the held replies' lifetimes are counted on: the monotonic clock (moved on by tests).
ReplyStore::Clock::time_point reply_clock_now() {
#ifdef VELMO_TEST_HOOKS
  return ReplyStore::Clock::now() + std::chrono::milliseconds(g_advanced_ms.load());
#else
  return ReplyStore::Clock::now();
#endif
}

// Hands the heap's free pages back once a large reply has gone; off the main loop, since a trim
// walks every arena. Replies dropped unfetched are freed there too.
void give_memory_back(std::vector<ReplyStore::Reply> dropped = {}) {
  runtime::spawn("reply-trim", [dropped = std::move(dropped)]() mutable {
    dropped.clear();
    release_free_memory();
  });
}

std::atomic<std::size_t> g_served{0};
std::atomic<std::size_t> g_streaming{0};

// The sweep runs only while replies are held, so an idle program has no timer for it.
guint g_sweep_source = 0;

gboolean on_sweep(gpointer) {
  std::vector<ReplyStore::Reply> dropped;
  const std::size_t left = store().sweep(reply_clock_now(), &dropped);
  if (!dropped.empty()) give_memory_back(std::move(dropped));
  if (left > 0) return G_SOURCE_CONTINUE;
  g_sweep_source = 0;
  return G_SOURCE_REMOVE;
}

void ensure_sweep() {
  if (g_sweep_source) return;
  const auto every = std::max<long long>(100, store().lifetime().count() / 4);
  g_sweep_source = g_timeout_add(static_cast<guint>(every), on_sweep, nullptr);
}

// Sends all of `data` on the non-blocking socket `fd`, waiting while the page reads; throws when
// the page has gone or has not read for the reply's lifetime.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      int ready = 0;
      {
        runtime::WaitOutside lend;  // a wait on the page's process: queued work may run meanwhile
        ready = ::poll(&p, 1, static_cast<int>(store().lifetime().count()));
      }
      if (ready > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
      if (ready == 0) throw std::runtime_error("the page stopped reading");
    }
    throw std::runtime_error("the page went away");
  }
}

// Runs on a worker: writes the reply, compressed, into the socket the page reads from.
void stream_reply(const ReplyStore::Reply& reply, int fd) {
  try {
    DeflateStream z([fd](std::string_view packed) { send_all(fd, packed); }, std::min(usable_cpus(), kDeflateThreads));
    reply([&](std::string_view piece) { z.write(piece); });
    z.finish();
  } catch (const std::exception& e) {
    // A page that reloads or closes during the transfer ends it; the reply is simply dropped.
    std::fprintf(stderr, "[shell] large reply not delivered: %s\n", e.what());
  }
  ::close(fd);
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

std::string offer_large_reply(JsonStream reply) {
  const std::string token = store().offer(std::move(reply), reply_clock_now());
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
  // Expired replies go first, freed off the main loop, so taking one never frees records here.
  std::vector<ReplyStore::Reply> expired;
  store().sweep(reply_clock_now(), &expired);
  if (!expired.empty()) give_memory_back(std::move(expired));
  ReplyStore::Reply reply = store().take(token, reply_clock_now());
  if (!reply) return finish_error(request, G_IO_ERROR_NOT_FOUND, "no such reply");
  ++g_served;

  // A worker writes the reply, compressed, into one end of a socket pair while WebKit reads the
  // other on the main loop: the text is written while it travels and never held whole.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::vector<ReplyStore::Reply> lost;
    lost.push_back(std::move(reply));
    give_memory_back(std::move(lost));
    return finish_error(request, G_IO_ERROR_FAILED, "no socket for the reply");
  }
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  ::shutdown(fds[0], SHUT_WR);
  auto stream = glib::take(g_unix_input_stream_new(fds[0], TRUE));
  auto response = glib::take(webkit_uri_scheme_response_new(stream.get(), -1));
  webkit_uri_scheme_response_set_content_type(response.get(), "application/octet-stream");
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
  ++g_streaming;
  runtime::spawn("reply-stream", [reply = std::move(reply), fd = fds[1]]() mutable {
    stream_reply(reply, fd);
    reply = nullptr;  // the records it wrote from go now, before the trim
    release_free_memory();
    --g_streaming;
  });
}

std::size_t held_large_replies() { return store().count(); }

std::chrono::milliseconds large_reply_lifetime() { return store().lifetime(); }

#ifdef VELMO_TEST_HOOKS
void advance_reply_clock(std::chrono::milliseconds d) {
  g_advanced_ms += d.count();
  std::vector<ReplyStore::Reply> dropped;
  store().sweep(reply_clock_now(), &dropped);
  if (!dropped.empty()) give_memory_back(std::move(dropped));
}
#endif

std::size_t served_large_replies() { return g_served.load(); }

std::size_t streaming_large_replies() { return g_streaming.load(); }

}  // namespace velmo::shell
