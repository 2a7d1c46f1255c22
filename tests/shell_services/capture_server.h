#pragma once
// A one-shot HTTP server on 127.0.0.1 for tests: records the first request it gets (request line,
// headers, body) and answers with a fixed status. Its reason phrase is deliberately wrong, so a
// test sees whether the client names the status from its own table.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <poll.h>
#include <string>
#include <thread>

namespace velmo::testing_support {

struct CapturedRequest {
  std::string request_line;                  // "POST /emails HTTP/1.1"
  std::map<std::string, std::string> headers;  // lower-case names; values as sent, after ": "
  std::string body;
};

class CaptureServer {
 public:
  // status 0: accept and never answer (a service that hangs).
  explicit CaptureServer(int status) : status_(status) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~CaptureServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }
  // Valid once the client call has returned.
  const CapturedRequest& captured() const { return captured_; }

  // A port on which nothing listens: bound, then closed.
  static int refused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    std::string data;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    pollfd p{c, POLLIN, 0};
    while (!stop_) {
      if (head_end != std::string::npos && data.size() >= head_end + 4 + want) break;
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        parse_head(data.substr(0, head_end));
        auto it = captured_.headers.find("content-length");
        want = it == captured_.headers.end() ? 0 : std::stoul(it->second);
      }
    }
    if (head_end == std::string::npos) return;
    captured_.body = data.substr(head_end + 4, want);
    if (status_ == 0) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                         " Whatever\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
                         "{\"id\":\"x\"}\n";
    (void)::write(c, answer.data(), answer.size());
  }

  void parse_head(const std::string& head) {
    std::size_t pos = head.find("\r\n");
    captured_.request_line = head.substr(0, pos);
    while (pos != std::string::npos && pos < head.size()) {
      std::size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        captured_.headers[name] = value;
      }
      pos = next;
    }
  }

  int status_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  CapturedRequest captured_;
  std::thread thread_;
};

}  // namespace velmo::testing_support
