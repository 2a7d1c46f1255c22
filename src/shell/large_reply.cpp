#include "shell/large_reply.h"

#include "platform/cpus.h"
#include "platform/json.h"
#include "platform/memory.h"
#include "platform/runtime.h"
#include "shell/deflate.h"
#include "shell/shell.h"
#include "shell/windows.h"

#include <fmt/format.h>
#include <glib-unix.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace velmo::shell {

namespace {

constexpr std::size_t kThreshold = 1 << 20;
// Slices packed side by side: past a few, the page cannot take the text any faster.
constexpr unsigned kDeflateThreads = 4;
constexpr std::chrono::milliseconds kLifetime{30000};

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
std::atomic<std::size_t> g_sent_bytes{0};
// Reply bytes written by the thread that runs the main loop: none, by design; tests check it.
std::atomic<std::size_t> g_main_loop_bytes{0};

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

// Reads a request's head from the non-blocking socket `fd`: what a page sends at once, so a client
// that dawdles is given a few seconds and no more.
ReplyRequest receive_request(int fd) {
  constexpr std::size_t kMaxHead = 16 * 1024;
  constexpr int kPatienceMs = 5000;
  std::string head;
  char buffer[2048];
  for (;;) {
    const ReplyRequest r = read_reply_request(head);
    if (r.complete) return r;
    if (head.size() > kMaxHead) throw std::invalid_argument("request head too long");
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      head.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) throw std::runtime_error("closed before its request");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw std::runtime_error("the request could not be read");
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    {
      runtime::WaitOutside lend;
      ready = ::poll(&p, 1, kPatienceMs);
    }
    if (ready == 0) throw std::runtime_error("no request came");
  }
}

std::string response_head(std::string_view status, bool chunked) {
  // The engine lets only a page of the origin named here read any of these answers.
  return fmt::format("HTTP/1.1 {}\r\nAccess-Control-Allow-Origin: {}\r\nVary: Origin\r\nCache-Control: no-store\r\n"
                     "Content-Type: {}\r\n{}Connection: close\r\n\r\n",
                     status, detail::kOrigin, chunked ? "application/octet-stream" : "text/plain",
                     chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: 0\r\n");
}

// Sends `piece` as one chunk of the chunked body, in as few writes as the socket takes.
void send_chunk(int fd, std::string_view piece) {
  if (piece.empty()) return;
  const std::string size = fmt::format("{:x}\r\n", piece.size());
  iovec parts[3] = {{const_cast<char*>(size.data()), size.size()},
                    {const_cast<char*>(piece.data()), piece.size()},
                    {const_cast<char*>("\r\n"), 2}};
  const ssize_t n = ::writev(fd, parts, 3);
  std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) throw std::runtime_error("the page went away");
  // Whatever writev left is sent piece by piece, waiting on the page.
  for (const iovec& part : parts) {
    const std::size_t skip = std::min(sent, part.iov_len);
    sent -= skip;
    send_all(fd, std::string_view(static_cast<const char*>(part.iov_base) + skip, part.iov_len - skip));
  }
}

// Writes the reply's text as it is written, packed, in chunks, into the socket the page reads from;
// the closing chunk tells the page the body is whole, so a transfer cut short is an error there.
void stream_reply(const ReplyStore::Reply& reply, int fd) {
  send_all(fd, response_head("200 OK", true));
  // Packed in slices of about a megabyte, so the page inflates and parses the text as it arrives.
  // The engine hands a fetched body to the page in pieces of a few kilobytes, each costing its
  // network process, its IPC and the page's threads far more than the packing does here.
  DeflateStream packed([fd](std::string_view slice) { send_chunk(fd, slice); }, std::min(usable_cpus(), kDeflateThreads));
  reply([&](std::string_view piece) {
    if (piece.empty()) return;
    packed.write(piece);
    g_sent_bytes += piece.size();
    if (g_main_context_is_owner(nullptr)) g_main_loop_bytes += piece.size();
  });
  packed.finish();
  send_all(fd, "0\r\n\r\n");
}

// Runs on a worker for one connection: the request, then the reply it names, once, for our pages.
void serve_connection(int fd) {
  bool taken = false;
  try {
    const ReplyRequest request = receive_request(fd);
    // A refused request leaves the reply where it is: only our page's own fetch takes it.
    if (request.origin != detail::kOrigin) {
      send_all(fd, response_head("403 Forbidden", false));
    } else if (request.method != "GET") {
      send_all(fd, response_head("405 Method Not Allowed", false));
    } else if (!std::string_view(request.target).starts_with(kReplyPathPrefix)) {
      send_all(fd, response_head("404 Not Found", false));
    } else {
      // Expired replies go first, so a reply is never handed out past its lifetime.
      std::vector<ReplyStore::Reply> expired;
      store().sweep(reply_clock_now(), &expired);
      expired.clear();
      ReplyStore::Reply reply = store().take(std::string_view(request.target).substr(kReplyPathPrefix.size()), reply_clock_now());
      if (!reply) {
        send_all(fd, response_head("404 Not Found", false));
      } else {
        taken = true;
        ++g_served;
        ++g_streaming;
        try {
          stream_reply(reply, fd);
        } catch (...) {
          --g_streaming;
          throw;
        }
        reply = nullptr;  // the records it wrote from go now, before the trim
        release_free_memory();
        --g_streaming;
      }
    }
  } catch (const std::exception& e) {
    // A page that reloads or closes during the transfer ends it; the reply is simply dropped.
    if (taken) std::fprintf(stderr, "[shell] large reply not delivered: %s\n", e.what());
  }
  ::close(fd);
}

// The loopback listener the page fetches held replies from, made on the first large reply. The
// network process of the engine reads each reply straight from the worker that writes it, so the
// main loop only accepts connections and never carries a byte of a reply.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  std::string error;
};

Listener make_listener() {
  Listener l;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    l.error = fmt::format("no loopback address for large replies: {}", std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return l;
  }
  l.fd = fd;
  l.port = ntohs(addr.sin_port);
  return l;
}

gboolean on_connection(gint listener, GIOCondition, gpointer) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) break;
    runtime::spawn("reply-stream", [fd] { serve_connection(fd); });
  }
  return G_SOURCE_CONTINUE;
}

const Listener& listener() {
  // Never closed: the port is the program's for its whole run.
  static const Listener* l = [] {
    auto* made = new Listener(make_listener());
    if (made->fd >= 0) {
      const int fd = made->fd;
      post_to_main([fd] { g_unix_fd_add(fd, G_IO_IN, on_connection, nullptr); });
    }
    return made;
  }();
  return *l;
}

}  // namespace

std::size_t large_reply_threshold() {
  static const std::size_t n = env_number("VELMO_TEST_LARGE_REPLY_BYTES", kThreshold);
  return n;
}

std::string offer_large_reply(JsonStream reply) {
  const Listener& l = listener();
  if (l.fd < 0) return fmt::format("{{\"ok\":false,\"error\":{}}}", dump_compact(Json(l.error)));
  const std::string token = store().offer(std::move(reply), reply_clock_now());
  post_to_main(ensure_sweep);
  return fmt::format("{{\"ok\":true,\"fetch\":\"http://127.0.0.1:{}{}{}\"}}", l.port, kReplyPathPrefix, token);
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

std::size_t sent_large_reply_bytes() { return g_sent_bytes.load(); }

std::size_t main_loop_large_reply_bytes() { return g_main_loop_bytes.load(); }

}  // namespace velmo::shell
