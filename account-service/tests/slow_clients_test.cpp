// Clients that are slow or silent: connections that send part of a request and stop, or one header
// line every so often, never hold the workers a sign-in needs, are closed when their time for the
// request is up, and cost nothing stored. Kept-alive and pipelined requests still work through the
// same waiting room.

#include "service_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace velmo::account::testing {
namespace {

// A raw loopback connection to the service.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Waits up to `ms` for the service to answer or close: true once it has closed the connection,
  // with what it sent before in `answer`.
  bool closed_within(int ms, std::string& answer) {
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0) {
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      answer.append(buf, static_cast<std::size_t>(n));
      ms = 0;  // only what is there already
    }
    return false;
  }
  // Reads until `count` answers have come (or the connection ends, or 20 s pass); the whole text.
  std::string read_answers(int count) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (static_cast<int>(count_of(text, "HTTP/1.1 ")) < count || !bodies_done(text)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

  static std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
    return n;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;

  // Whether the last answer's body (by its Content-Length) has come whole.
  static bool bodies_done(const std::string& text) {
    const auto start = text.rfind("HTTP/1.1 ");
    const auto head_end = text.find("\r\n\r\n", start);
    if (head_end == std::string::npos) return false;
    const auto cl = text.find("Content-Length: ", start);
    if (cl == std::string::npos || cl > head_end) return true;
    const std::size_t length = std::stoul(text.substr(cl + 16));
    return text.size() - (head_end + 4) >= length;
  }
};

std::string sign_in_request(const std::string& key, const std::string& email, const std::string& password) {
  const std::string body = dump_compact(Json{{"email", email}, {"password", password}});
  return "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class SlowClientsTest : public ServiceTest {};

// Clients that trickle one header line every `every` until stopped or closed by the service.
class Tricklers {
 public:
  Tricklers(int port, int count, std::chrono::milliseconds every) {
    for (int i = 0; i < count; ++i) clients_.push_back(std::make_unique<RawClient>(port));
    for (auto& c : clients_) c->send("GET /auth/v1/user HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    thread_ = std::thread([this, every] {
      // Bounded: 200 rounds at most, whatever happens.
      for (int round = 0; round < 200 && !stop_; ++round) {
        std::this_thread::sleep_for(every);  // the client's own pace, not a wait for the service
        for (auto& c : clients_) c->send("X-Slow: " + std::to_string(round) + "\r\n");
      }
    });
  }
  ~Tricklers() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::vector<std::unique_ptr<RawClient>> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(SlowClientsTest, SilentAndTricklingConnectionsLeaveSignInAnsweringAndLoseNothing) {
  const Session ada = sign_up("ada@example.org");
  ASSERT_FALSE(ada.access_token.empty());
  const Json row = {{"user_id", ada.user_id},         {"date", "2026-12-01"},
                    {"source", "clean"},              {"co2_grams_saved", 5},
                    {"description", "Deleted 3 files"}, {"created_at", "2026-12-01T10:00:00.000Z"}};
  ASSERT_EQ(insert(ada, "carbon_savings", row).status, 201);

  // More silent connections than there are workers, each stopped inside its head, and more that
  // send one header line every second, for longer than a worker's read timeout.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 100; ++i) {
    silent.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(silent.back()->connected());
    ASSERT_TRUE(silent.back()->send("POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  Tricklers tricklers(port_, 40, std::chrono::milliseconds(1000));

  // Each sign-in has a generous limit (the client's 20 s); the time it takes is the benchmark's.
  for (int i = 0; i < 3; ++i) {
    Reply signed_in = sign_in_raw("ada@example.org", "correct horse");
    ASSERT_EQ(signed_in.status, 200) << signed_in.raw;
    ASSERT_EQ(select(session_of(signed_in), "carbon_savings", "select=date,co2_grams_saved").body,
              Json::parse(R"([{"date":"2026-12-01","co2_grams_saved":5}])"));
  }
}

class ShortDeadlineTest : public ServiceTest {
 protected:
  void configure(ServiceConfig& c) override { c.request_deadline = std::chrono::milliseconds(1500); }
};

TEST_F(ShortDeadlineTest, AHeadThatNeverEndsIsClosedWhateverTheClientKeepsSending) {
  struct Case {
    const char* name;
    const char* start;
    const char* line;  // sent every 100 ms; empty: nothing more
  };
  const Case cases[] = {
      {"silent after the request line", "GET /auth/v1/user HTTP/1.1\r\n", ""},
      {"one header line at a time", "GET /auth/v1/user HTTP/1.1\r\n", "X-Slow: 1\r\n"},
      {"one byte at a time", "GET /auth/v1/user HTTP/1.1\r\nX-Slow: ", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    ASSERT_TRUE(client.send(c.start));
    std::string answer;
    bool closed = false;
    // 100 rounds of 100 ms is far past the deadline; the service closes long before.
    for (int round = 0; round < 100 && !closed; ++round) {
      closed = client.closed_within(100, answer);
      if (!closed && *c.line) client.send(c.line);
    }
    ASSERT_TRUE(closed) << "the service kept the connection open";
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
  }
  // The service itself is unharmed.
  EXPECT_EQ(sign_up_raw("ada@example.org", "correct horse").status, 200);
}

TEST_F(SlowClientsTest, KeptAliveAndPipelinedRequestsAreAllAnswered) {
  sign_up("ada@example.org");
  // Several requests over one connection, one after the other.
  {
    httplib::Client client("127.0.0.1", port_);
    client.set_keep_alive(true);
    for (int i = 0; i < 5; ++i) {
      auto res = client.Post("/auth/v1/token?grant_type=password", headers(),
                             dump_compact(Json{{"email", "ada@example.org"}, {"password", "correct horse"}}),
                             "application/json");
      ASSERT_TRUE(res) << i;
      EXPECT_EQ(res->status, 200) << i;
    }
  }
  // Three requests in one write: the second and third arrive with the first.
  RawClient client(port_);
  const std::string one = sign_in_request(key_, "ada@example.org", "correct horse");
  const std::string wrong = sign_in_request(key_, "ada@example.org", "wrong horse");
  ASSERT_TRUE(client.send(one + wrong + one));
  const std::string text = client.read_answers(3);
  EXPECT_EQ(RawClient::count_of(text, "HTTP/1.1 200 "), 2u) << text;
  EXPECT_EQ(RawClient::count_of(text, "HTTP/1.1 400 "), 1u) << text;
  EXPECT_LT(text.find("HTTP/1.1 200 "), text.find("HTTP/1.1 400 ")) << "answered out of order";
}

TEST_F(SlowClientsTest, ABodyThatComesSlowlyAfterItsHeadIsStillRead) {
  sign_up("ada@example.org");
  RawClient client(port_);
  const std::string request = sign_in_request(key_, "ada@example.org", "correct horse");
  const auto split = request.find("\r\n\r\n") + 4 + 5;  // the head and five bytes of the body
  ASSERT_TRUE(client.send(request.substr(0, split)));
  std::string answer;
  ASSERT_FALSE(client.closed_within(200, answer)) << answer;
  ASSERT_TRUE(client.send(request.substr(split)));
  EXPECT_TRUE(client.read_answers(1).starts_with("HTTP/1.1 200 "));
}

// What the waiting room reads of a head to know when a worker can take the request.
TEST(RequestHead, WhereItEndsAndWhatBodyIsWaitedFor) {
  constexpr std::size_t none = std::string_view::npos;
  const struct {
    std::string_view received;
    std::size_t end;
  } ends[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 27},
      {"GET / HTTP/1.1\nHost: x\n\nbody", 24},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 38},
      {"GET / HTTP/1.1\r\nHost: x\r\n", none},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r", none},
      {"", none},
  };
  for (const auto& c : ends) EXPECT_EQ(detail::head_end(c.received), c.end) << c.received;

  const struct {
    std::string_view head;
    std::size_t length;
  } lengths[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n", 12},
      {"POST / HTTP/1.1\r\ncontent-LENGTH:\t 7 \r\n\r\n", 7},
      {"POST / HTTP/1.1\nContent-Length: 0\n\n", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 5},
      // The library reads these bodies itself, under the request's deadline.
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", none},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", none},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n", none},
      {"POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", none},
      {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", none},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", none},
      // A request line is no header.
      {"POST /Content-Length: 5 HTTP/1.1\r\n\r\n", none},
  };
  for (const auto& c : lengths) EXPECT_EQ(detail::plain_body_length(c.head), c.length) << c.head;
}

}  // namespace
}  // namespace velmo::account::testing
