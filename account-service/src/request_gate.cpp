#include "request_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmo::account {

using Clock = std::chrono::steady_clock;

namespace detail {

std::size_t head_end(std::string_view received) {
  // Lines may end in "\n" alone; the head ends at its first empty line.
  for (std::size_t i = received.find('\n'); i != std::string_view::npos; i = received.find('\n', i + 1)) {
    if (i + 1 < received.size() && received[i + 1] == '\n') return i + 2;
    if (i + 2 < received.size() && received[i + 1] == '\r' && received[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

namespace {

bool iequal_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

}  // namespace

std::size_t plain_body_length(std::string_view head) {
  std::size_t length = std::string_view::npos;
  std::size_t pos = head.find('\n');  // after the request line
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    const std::size_t start = pos + 1;
    pos = head.find('\n', start);
    std::string_view line = head.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    if (iequal_prefix(line, "transfer-encoding:") || iequal_prefix(line, "expect:")) return std::string_view::npos;
    if (!iequal_prefix(line, "content-length:")) continue;
    std::string_view v = line.substr(15);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size()) return std::string_view::npos;
    if (length != std::string_view::npos && length != n) return std::string_view::npos;
    length = n;
  }
  return length;
}

}  // namespace detail

namespace {

void close_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// A short answer to a connection that is being closed; whatever does not fit at once is dropped.
void answer_and_close(int fd, std::string_view status) {
  const std::string text = "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  close_connection(fd);
}

int millis_until(Clock::time_point t, Clock::time_point now) {
  if (t <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

// The connection as the library's request reader sees it: first what the gate has received, then
// the socket, each wait bounded by the read timeout and all reading by the request's deadline.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int fd, std::string received, Clock::time_point deadline, std::chrono::milliseconds read_timeout,
                 std::chrono::milliseconds write_timeout)
      : fd_(fd),
        buffer_(std::move(received)),
        deadline_(deadline),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout) {}

  bool is_readable() const override { return pos_ < buffer_.size() || wait_readable(); }

  bool is_writable() const override {
    pollfd p{fd_, POLLOUT, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(write_timeout_.count()));
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLOUT);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
      if (!wait_readable()) return -1;
      buffer_.resize(4096);
      ssize_t n;
      do n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
      while (n < 0 && errno == EINTR);
      buffer_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n <= 0) return n;
    }
    const std::size_t n = std::min(size, buffer_.size() - pos_);
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

  // What was received beyond the request just answered: the start of the next one.
  std::string take_rest() { return buffer_.substr(pos_); }

 private:
  int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  Clock::time_point deadline_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;

  bool wait_readable() const {
    const auto now = Clock::now();
    if (now >= deadline_) return false;
    const int wait = std::min(millis_until(deadline_, now), static_cast<int>(read_timeout_.count()));
    pollfd p{fd_, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, wait);
    while (r < 0 && errno == EINTR);
    return r > 0;
  }

  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (get(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }
};

}  // namespace

// The waiting room and the workers, for one run of listen(): the accept loop hands each new
// connection to it as its "task", which only registers the connection and returns.
class GatedServer::Gate : public httplib::TaskQueue {
 public:
  Gate(GatedServer& server, const GateLimits& limits)
      : server_(server), limits_(limits), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        workers_(limits.workers) {
    poller_ = std::thread([this] { watch(); });
  }

  ~Gate() override { shutdown(); }

  // The accept loop's hand-over: runs at once, on the accept loop's thread.
  void enqueue(std::function<void()> fn) override { fn(); }

  void shutdown() override {
    {
      std::lock_guard lock(m_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake();
    if (poller_.joinable()) poller_.join();
    workers_.shutdown();  // answers in progress end first
    std::lock_guard lock(m_);
    for (auto& w : incoming_) close_connection(w.fd);
    incoming_.clear();
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
  }

  // A connection whose next request head is still to come.
  void admit(int fd, std::string received, unsigned served) {
    {
      std::lock_guard lock(m_);
      if (!stopping_) {
        incoming_.push_back({fd, std::move(received), Clock::now() + limits_.request_deadline, served});
        fd = -1;
      }
    }
    if (fd >= 0)
      close_connection(fd);
    else
      wake();
  }

 private:
  struct Waiting {
    int fd;
    std::string received;
    Clock::time_point deadline;
    unsigned served;
  };

  GatedServer& server_;
  const GateLimits limits_;
  int wake_;
  std::mutex m_;
  bool stopping_ = false;
  std::vector<Waiting> incoming_;  // guarded by m_
  httplib::ThreadPool workers_;
  std::thread poller_;

  void wake() {
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)::write(wake_, &one, sizeof one);
  }

  // Whether everything the worker needs has come: the head, and a small body announced by length.
  bool complete(const std::string& received) const {
    const std::size_t end = detail::head_end(received);
    if (end == std::string::npos) return false;
    const std::size_t body = detail::plain_body_length(std::string_view(received).substr(0, end));
    if (body == std::string::npos || body > limits_.max_waited_body) return true;
    return received.size() - end >= body;
  }

  void watch() {
    std::deque<Waiting> waiting;  // oldest first
    std::vector<pollfd> fds;
    char buf[16384];
    for (;;) {
      {
        std::lock_guard lock(m_);
        if (stopping_) break;
        for (auto& w : incoming_) waiting.push_back(std::move(w));
        incoming_.clear();
      }
      while (waiting.size() > limits_.max_waiting) {
        close_connection(waiting.front().fd);
        waiting.pop_front();
      }
      // A connection handed back may hold its next request already.
      std::deque<Waiting> still;
      for (auto& w : waiting) {
        if (complete(w.received))
          hand_over(std::move(w));
        else
          still.push_back(std::move(w));
      }
      waiting.swap(still);

      auto now = Clock::now();
      int timeout = -1;
      fds.assign(1, pollfd{wake_, POLLIN, 0});
      for (const auto& w : waiting) {
        fds.push_back(pollfd{w.fd, POLLIN, 0});
        const int left = millis_until(w.deadline, now);
        timeout = timeout < 0 ? left : std::min(timeout, left);
      }
      int r;
      do r = ::poll(fds.data(), fds.size(), timeout);
      while (r < 0 && errno == EINTR);
      if (fds[0].revents & POLLIN) {
        std::uint64_t n;
        (void)::read(wake_, &n, sizeof n);
      }

      now = Clock::now();
      std::deque<Waiting> kept;
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        Waiting& w = waiting[i];
        bool closed = false;
        if (fds[i + 1].revents) {
          for (;;) {
            const ssize_t n = ::recv(w.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
              w.received.append(buf, static_cast<std::size_t>(n));
              if (w.received.size() > limits_.max_head_bytes + limits_.max_waited_body) break;
              continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            closed = true;  // the client went, or the connection failed
            break;
          }
        }
        if (closed) {
          close_connection(w.fd);
        } else if (complete(w.received)) {
          hand_over(std::move(w));
        } else if (w.received.size() > limits_.max_head_bytes) {
          answer_and_close(w.fd, "431 Request Header Fields Too Large");
        } else if (now >= w.deadline) {
          // Nothing of a request yet is an idle kept-alive connection: closed without a word.
          if (w.received.empty())
            close_connection(w.fd);
          else
            answer_and_close(w.fd, "408 Request Timeout");
        } else {
          kept.push_back(std::move(w));
        }
      }
      waiting.swap(kept);
    }
    for (auto& w : waiting) close_connection(w.fd);
  }

  void hand_over(Waiting w) {
    workers_.enqueue([this, fd = w.fd, received = std::move(w.received), served = w.served]() mutable {
      server_.serve_one(*this, fd, std::move(received), served);
    });
  }
};

GatedServer::GatedServer(GateLimits limits) : limits_(limits) {
  new_task_queue = [this] {
    auto* gate = new Gate(*this, limits_);
    gate_ = gate;
    return gate;
  };
}

GatedServer::~GatedServer() = default;

bool GatedServer::process_and_close_socket(socket_t sock) {
  gate_->admit(sock, {}, 0);
  return true;
}

void GatedServer::serve_one(Gate& gate, socket_t sock, std::string received, unsigned served) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const auto read_timeout = std::chrono::duration_cast<milliseconds>(seconds(read_timeout_sec_)) +
                            std::chrono::duration_cast<milliseconds>(std::chrono::microseconds(read_timeout_usec_));
  const auto write_timeout = std::chrono::duration_cast<milliseconds>(seconds(write_timeout_sec_)) +
                             std::chrono::duration_cast<milliseconds>(std::chrono::microseconds(write_timeout_usec_));
  DeadlineStream stream(sock, std::move(received), Clock::now() + limits_.request_deadline,
                        std::max(read_timeout, milliseconds(1)), std::max(write_timeout, milliseconds(1)));
  const bool last = served + 1 >= keep_alive_max_count_;
  bool closed = false;
  const bool ok = process_request(stream, last, closed, nullptr);
  if (ok && !last && !closed)
    gate.admit(sock, stream.take_rest(), served + 1);
  else
    close_connection(sock);
}

}  // namespace velmo::account
