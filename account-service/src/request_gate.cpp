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

std::size_t head_end(std::string_view received, std::size_t from) {
  // Lines may end in "\n" alone; the head ends at its first empty line. The two bytes before `from`
  // are looked at again: a line end may have been cut there.
  from = from > 2 ? from - 2 : 0;
  for (std::size_t i = received.find('\n', from); i != std::string_view::npos; i = received.find('\n', i + 1)) {
    if (i + 1 < received.size() && received[i + 1] == '\n') return i + 2;
    if (i + 2 < received.size() && received[i + 1] == '\r' && received[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

// One line of `text` from `start` to its line feed, without its ending; npos when it has none yet.
std::size_t line_at(std::string_view text, std::size_t start, std::string_view& line) {
  const std::size_t nl = text.find('\n', start);
  if (nl == std::string_view::npos) return nl;
  line = text.substr(start, nl - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return nl;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A chunk-size line longer than this is no chunk size.
constexpr std::size_t kMaxChunkLine = 1024;

}  // namespace

std::string_view RequestReader::refusal_text() const {
  switch (refusal_) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "Error";
  }
}

RequestReader::State RequestReader::refuse(int status) {
  refusal_ = status;
  return state_ = State::Refused;
}

RequestReader::State RequestReader::advance(std::string_view received) {
  if (state_ == State::Head) {
    head_end_ = head_end(received, scanned_);
    if (head_end_ == std::string_view::npos) {
      scanned_ = received.size();
      if (received.size() > max_head_) return refuse(431);
      return state_;
    }
    if (head_end_ > max_head_) return refuse(431);
    if (read_head(received.substr(0, head_end_)) == State::Refused) return state_;
    state_ = State::Body;
    pos_ = head_end_;
  }
  if (state_ != State::Body) return state_;
  if (chunked_) return read_chunks(received);
  if (received.size() - head_end_ >= length_) {
    consumed_ = head_end_ + length_;
    state_ = State::Complete;
  }
  return state_;
}

RequestReader::State RequestReader::read_head(std::string_view head) {
  std::string te;
  bool has_te = false, has_length = false;
  std::size_t length = 0;
  std::string_view line;
  std::size_t nl = line_at(head, 0, line);
  head_.assign(line);  // the request line
  head_ += "\r\n";
  for (std::size_t start = nl + 1; start < head.size(); start = nl + 1) {
    nl = line_at(head, start, line);
    if (nl == std::string_view::npos || line.empty()) break;  // the blank line that ends the head
    // A header folded over lines could hide a length from whoever reads it after us.
    if (line.front() == ' ' || line.front() == '\t') return refuse(400);
    const std::size_t colon = line.find(':');
    const std::string name = lower(trim(line.substr(0, colon == std::string_view::npos ? 0 : colon)));
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : trim(line.substr(colon + 1));
    if (name == "transfer-encoding") {
      has_te = true;
      if (!te.empty()) te += ',';
      te += lower(value);
    } else if (name == "content-length") {
      std::size_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || value.front() == '+' || ec != std::errc() || end != value.data() + value.size())
        return refuse(ec == std::errc::result_out_of_range ? 413 : 400);
      if (has_length && n != length) return refuse(400);
      has_length = true;
      length = n;
    } else if (name == "expect") {
      if (lower(value) != "100-continue") return refuse(417);
      expects_continue_ = true;
    } else {
      head_.append(line);
      head_ += "\r\n";
    }
  }
  if (has_te) {
    // Only chunked is read here; a body in any other coding has no length the gate could wait for.
    if (trim(te) != "chunked") return refuse(501);
    chunked_ = true;
  } else {
    if (length > max_body_) return refuse(413);
    length_ = length;
  }
  return state_;
}

RequestReader::State RequestReader::read_chunks(std::string_view received) {
  while (state_ == State::Body) {
    // Each byte of a body may come in a chunk of its own: the encoded body is bounded too.
    if (pos_ - head_end_ > 2 * max_body_ + kMaxChunkLine) return refuse(413);
    std::string_view line;
    switch (chunk_) {
      case Chunk::Size: {
        const std::size_t nl = line_at(received, pos_, line);
        if (nl == std::string_view::npos) {
          if (received.size() - pos_ > kMaxChunkLine) return refuse(400);
          return state_;
        }
        std::size_t size = 0, i = 0;
        for (; i < line.size() && hex_digit(line[i]) >= 0; ++i) {
          if (size > (max_body_ >> 4)) return refuse(413);
          size = size * 16 + static_cast<std::size_t>(hex_digit(line[i]));
        }
        const std::string_view rest = trim(line.substr(i));
        if (i == 0 || (!rest.empty() && rest.front() != ';')) return refuse(400);
        if (decoded_.size() + size > max_body_) return refuse(413);
        pos_ = nl + 1;
        left_ = size;
        chunk_ = size == 0 ? Chunk::Trailer : Chunk::Data;
        trailer_start_ = pos_;
        break;
      }
      case Chunk::Data: {
        const std::size_t n = std::min(left_, received.size() - pos_);
        decoded_.append(received.substr(pos_, n));
        pos_ += n;
        left_ -= n;
        if (left_ > 0) return state_;
        chunk_ = Chunk::DataEnd;
        break;
      }
      case Chunk::DataEnd: {
        const std::size_t nl = line_at(received, pos_, line);
        if (nl == std::string_view::npos) {
          if (received.size() - pos_ >= 2) return refuse(400);
          return state_;
        }
        if (!line.empty()) return refuse(400);
        pos_ = nl + 1;
        chunk_ = Chunk::Size;
        break;
      }
      case Chunk::Trailer: {
        // Trailer fields are read past and dropped: nothing here reads them.
        const std::size_t nl = line_at(received, pos_, line);
        if (nl == std::string_view::npos) {
          if (received.size() - trailer_start_ > max_head_) return refuse(431);
          return state_;
        }
        pos_ = nl + 1;
        if (line.empty()) {
          consumed_ = pos_;
          state_ = State::Complete;
        }
        break;
      }
    }
  }
  return state_;
}

std::string RequestReader::request(std::string_view received) const {
  const std::string_view body =
      chunked_ ? std::string_view(decoded_) : received.substr(head_end_, length_);
  std::string out;
  out.reserve(head_.size() + 40 + body.size());
  out += head_;
  out += "Content-Length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace detail

namespace {

void close_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

int millis_until(Clock::time_point t, Clock::time_point now) {
  if (t <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

// A whole request as the library's request reader sees it: only what the gate has received, never
// the socket, so a worker never waits on its client. Answers go to the socket, each wait for room
// bounded by the write timeout.
class ReceivedStream : public httplib::Stream {
 public:
  ReceivedStream(int fd, std::string received, std::chrono::milliseconds write_timeout)
      : fd_(fd), buffer_(std::move(received)), write_timeout_(write_timeout) {}

  bool is_readable() const override { return pos_ < buffer_.size(); }

  bool is_writable() const override {
    pollfd p{fd_, POLLOUT, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(write_timeout_.count()));
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLOUT);
  }

  ssize_t read(char* ptr, size_t size) override {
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
  std::chrono::milliseconds write_timeout_;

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
      : server_(server), limits_(limits), max_body_(server.payload_max_length_),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), workers_(limits.workers) {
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

  // A connection whose next request is still to come (`received` may hold its start).
  void admit(int fd, std::string received, unsigned served) {
    {
      std::lock_guard lock(m_);
      if (!stopping_) {
        incoming_.push_back(Waiting{fd, std::move(received), Clock::now() + limits_.request_deadline, served,
                                    detail::RequestReader(limits_.max_head_bytes, max_body_)});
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
    detail::RequestReader reader;
    bool continued = false;  // "100 Continue" sent

    std::size_t bytes() const { return received.size() + reader.held(); }
  };

  GatedServer& server_;
  const GateLimits limits_;
  const std::size_t max_body_;  // the server's body limit: bodies announced larger are refused unread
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

  // A short answer to a connection that is being closed; whatever does not fit at once is dropped.
  void answer_and_close(int fd, int status, std::string_view text) const {
    const std::string body = limits_.refusal_body ? limits_.refusal_body(status) : std::string();
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(text) + "\r\n";
    if (!body.empty()) answer += "Content-Type: application/json; charset=utf-8\r\n";
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close_connection(fd);
  }

  // Goes over what `w` has received. Hands it to a worker once it holds a whole request, refuses
  // it, or leaves it waiting: true when it is still waiting.
  bool examine(Waiting& w, Clock::time_point now) {
    const bool had_head = w.reader.state() != detail::RequestReader::State::Head;
    switch (w.reader.advance(w.received)) {
      case detail::RequestReader::State::Complete:
        hand_over(std::move(w));
        return false;
      case detail::RequestReader::State::Refused:
        answer_and_close(w.fd, w.reader.refusal(), w.reader.refusal_text());
        return false;
      case detail::RequestReader::State::Body:
        if (!had_head) {
          // The body has its own time, as the head had.
          w.deadline = now + limits_.request_deadline;
          if (w.reader.expects_continue() && !w.continued) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            (void)::send(w.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            w.continued = true;
          }
        }
        return true;
      case detail::RequestReader::State::Head:
        return true;
    }
    return true;
  }

  void watch() {
    std::deque<Waiting> waiting;  // oldest first
    std::vector<pollfd> fds;
    char buf[16384];
    for (;;) {
      auto now = Clock::now();
      std::vector<Waiting> arrived;
      {
        std::lock_guard lock(m_);
        if (stopping_) break;
        arrived.swap(incoming_);
      }
      // A connection handed back may hold its next request already.
      for (auto& w : arrived)
        if (examine(w, now)) waiting.push_back(std::move(w));
      while (waiting.size() > limits_.max_waiting) {
        close_connection(waiting.front().fd);
        waiting.pop_front();
      }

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
      std::size_t held = 0;
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        Waiting& w = waiting[i];
        bool closed = false, still = true;
        if (fds[i + 1].revents) {
          // Read only while the request is unfinished: what comes after it waits in the socket.
          while (still) {
            const ssize_t n = ::recv(w.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
              w.received.append(buf, static_cast<std::size_t>(n));
              still = examine(w, now);
              continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            closed = true;  // the client went, or the connection failed
            break;
          }
        }
        if (!still) continue;  // handed over or refused
        if (closed) {
          close_connection(w.fd);
        } else if (now >= w.deadline) {
          // Nothing of a request yet is an idle kept-alive connection: closed without a word.
          if (w.received.empty())
            close_connection(w.fd);
          else
            answer_and_close(w.fd, 408, "Request Timeout");
        } else {
          held += w.bytes();
          kept.push_back(std::move(w));
        }
      }
      while (held > limits_.max_waiting_bytes && !kept.empty()) {
        held -= kept.front().bytes();
        close_connection(kept.front().fd);
        kept.pop_front();
      }
      waiting.swap(kept);
    }
    for (auto& w : waiting) close_connection(w.fd);
  }

  void hand_over(Waiting w) {
    std::string request = w.reader.request(w.received);
    request.append(w.received, w.reader.consumed());
    workers_.enqueue([this, fd = w.fd, request = std::move(request), served = w.served]() mutable {
      server_.serve_one(*this, fd, std::move(request), served);
    });
  }
};

GatedServer::GatedServer(GateLimits limits) : limits_(std::move(limits)) {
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
  const auto write_timeout = std::chrono::duration_cast<milliseconds>(std::chrono::seconds(write_timeout_sec_)) +
                             std::chrono::duration_cast<milliseconds>(std::chrono::microseconds(write_timeout_usec_));
  ReceivedStream stream(sock, std::move(received), std::max(write_timeout, milliseconds(1)));
  const bool last = served + 1 >= keep_alive_max_count_;
  bool closed = false;
  const bool ok = process_request(stream, last, closed, nullptr);
  if (ok && !last && !closed)
    gate.admit(sock, stream.take_rest(), served + 1);
  else
    close_connection(sock);
}

}  // namespace velmo::account
