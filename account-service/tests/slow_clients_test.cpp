// Clients that are slow or silent: connections that send part of a request and stop, one header line
// every so often, or a head whose announced body never comes, never hold the workers a sign-in
// needs, are closed when their time for the request is up, and cost nothing stored. Kept-alive and pipelined requests still work through the
// same waiting room.

#include "service_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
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
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      answer.append(buf, static_cast<std::size_t>(n));
    }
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

// Heads that announce a body and then withhold it: by length beyond what fits in one read, chunked,
// or waiting for "100 Continue". The deadline is long, so none of them is closed for its time while
// the test runs; a sign-in can only be answered if none of them holds a worker.
class WithheldBodiesTest : public ServiceTest {
 protected:
  void configure(ServiceConfig& c) override { c.request_deadline = std::chrono::minutes(2); }
};

TEST_F(WithheldBodiesTest, SignInIsAnsweredWhileEveryWithheldBodyIsStillWaitedFor) {
  sign_up("ada@example.org");
  const std::string body = dump_compact(Json{{"email", "ada@example.org"}, {"password", "correct horse"}});
  const std::string line = "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key_ +
                           "\r\nContent-Type: application/json\r\n";
  auto hex = [](std::size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", n);
    return std::string(text);
  };
  // The whole body is a sign-in (a long one padded with spaces), so a finished one signs in.
  const std::string padded = body + std::string(100000 - body.size(), ' ');
  const std::string chunked = hex(10) + "\r\n" + body.substr(0, 10) + "\r\n" + hex(body.size() - 10) + "\r\n" +
                              body.substr(10) + "\r\n0\r\n\r\n";
  struct Kind {
    const char* name;
    std::string head;
    std::string body;     // all of it, as the client would send it
    std::size_t sent;     // how much of it is sent before the client stops
    bool continues;       // the head asks for "100 Continue"
  };
  const Kind kinds[] = {
      {"a length over 64 KiB, nothing sent", line + "Content-Length: 100000\r\n\r\n", padded, 0, false},
      {"a length over 64 KiB, part sent", line + "Content-Length: 100000\r\n\r\n", padded, 70000, false},
      {"chunked, nothing sent", line + "Transfer-Encoding: chunked\r\n\r\n", chunked, 0, false},
      {"chunked, one chunk sent", line + "Transfer-Encoding: chunked\r\n\r\n", chunked, 14, false},
      {"continue", line + "Content-Length: " + std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n", body,
       0, true},
      {"continue, chunked", line + "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n", chunked, 0, true},
  };
  constexpr int kWithheld = 200;
  constexpr std::size_t kKinds = std::size(kinds);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kWithheld; ++i) {
    const Kind& k = kinds[i % kKinds];
    clients.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_TRUE(clients.back()->send(k.head + k.body.substr(0, k.sent))) << k.name;
  }

  // The client gives the sign-in 20 s; before that, none of the 200 has reached its deadline.
  Reply signed_in = sign_in_raw("ada@example.org", "correct horse");
  ASSERT_EQ(signed_in.status, 200) << signed_in.raw;

  // Every withheld connection is still open, answered with nothing but "100 Continue" where its
  // head asked for it: none was answered or closed for its time before the sign-in was answered.
  for (int i = 0; i < kWithheld; ++i) {
    const Kind& k = kinds[i % kKinds];
    SCOPED_TRACE(std::string(k.name) + " #" + std::to_string(i));
    std::string answer;
    ASSERT_FALSE(clients[i]->closed_within(0, answer)) << answer;
    if (k.continues) {
      if (answer.empty()) answer = clients[i]->read_answers(1);
      EXPECT_EQ(answer, "HTTP/1.1 100 Continue\r\n\r\n");
    } else {
      EXPECT_EQ(answer, "");
    }
  }

  // A withheld body that comes at last is read and answered like any other.
  for (std::size_t i = 0; i < kKinds; ++i) {
    const Kind& k = kinds[i];
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(clients[i]->send(k.body.substr(k.sent)));
    const std::string text = clients[i]->read_answers(1);
    EXPECT_TRUE(text.starts_with("HTTP/1.1 200 ")) << text.substr(0, 300);
    EXPECT_NE(text.find("\"access_token\""), std::string::npos) << text.substr(0, 300);
  }
}

// A body announced larger than the service takes is refused at once, unread: the client never gets a
// worker or a wait.
TEST_F(WithheldBodiesTest, BodiesTheServiceWouldRefuseAreRefusedWithoutWaitingForThem) {
  const std::string line = "POST /rest/v1/carbon_savings HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key_ + "\r\n";
  const struct {
    const char* name;
    std::string head;
    const char* status;
  } cases[] = {
      {"a length over the limit", line + "Content-Length: 1000000000\r\n\r\n", "HTTP/1.1 413 "},
      {"a chunk over the limit", line + "Transfer-Encoding: chunked\r\n\r\n40000000\r\n", "HTTP/1.1 413 "},
      {"a length over the limit, waiting for continue",
       line + "Content-Length: 1000000000\r\nExpect: 100-continue\r\n\r\n", "HTTP/1.1 413 "},
      {"another coding", line + "Transfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501 "},
      {"another expectation", line + "Content-Length: 2\r\nExpect: 200-ok\r\n\r\n", "HTTP/1.1 417 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    ASSERT_TRUE(client.send(c.head));
    std::string answer;
    // Within the client's 20 s and far inside the two-minute deadline: refused, not timed out.
    ASSERT_TRUE(client.closed_within(20000, answer)) << answer;
    EXPECT_TRUE(answer.starts_with(c.status)) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_NE(answer.find("{\"code\":\"HTTP"), std::string::npos) << "an error in the service's own shape: " << answer;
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

// What the waiting room reads of a request to know when a worker can take it, and what the worker
// then gets: the head stating the body's length, then the body.
TEST(RequestHead, WhereItEnds) {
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
  // Looking again from where the last look stopped finds a line end cut between two reads.
  EXPECT_EQ(detail::head_end("GET / HTTP/1.1\r\n\r\n", 17), 18u);
}

TEST(RequestHead, WhatBodyIsWaitedForAndWhatTheWorkerGets) {
  using State = detail::RequestReader::State;
  constexpr std::size_t kMaxBody = 100;
  const struct Case {
    const char* name;
    std::string received;
    State state;
    int refusal;              // when refused
    std::string request;      // when complete: what the worker reads
    std::string after;        // the start of the next request, sent with it
    bool expects_continue;
  } cases[] = {
      {"no body", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", State::Complete, 0,
       "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "GET /next", false},
      {"a body by length, whole", "POST / HTTP/1.1\r\ncontent-LENGTH:\t 2 \r\n\r\n{}", State::Complete, 0,
       "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", "POST", false},
      {"a body by length, part", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", State::Body, 0, "", "", false},
      {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\na", State::Complete, 0,
       "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\na", "", false},
      {"lines ending in a line feed alone", "POST / HTTP/1.1\nHost: x\nContent-Length: 1\n\na", State::Complete, 0,
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\na", "", false},
      {"chunked, whole, with an extension and a trailer",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n",
       State::Complete, 0, "POST / HTTP/1.1\r\nContent-Length: 13\r\n\r\nabc0123456789", "NEXT", false},
      {"chunked, no chunk yet", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::Body, 0, "", "", false},
      {"chunked, inside a chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", State::Body, 0, "", "",
       false},
      {"chunked, last chunk without its blank line", "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n",
       State::Body, 0, "", "", false},
      {"chunked wins over a length", "POST / HTTP/1.1\r\nContent-Length: 50\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       State::Complete, 0, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", false},
      {"continue, body still to come", "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\n", State::Body,
       0, "", "", true},
      {"continue, body sent anyway", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n{}",
       State::Complete, 0, "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", "", true},
      {"a head still coming", "POST / HTTP/1.1\r\nContent-Length: 2\r\n", State::Head, 0, "", "", false},
      // Refused at once, without waiting for a body.
      {"a length over the limit", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", State::Refused, 413, "", "", false},
      {"a length no number holds", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", State::Refused,
       413, "", "", false},
      {"a chunk over the limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n", State::Refused, 413, "",
       "", false},
      {"chunks adding up over the limit",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" + std::string(50, 'a') + "\r\n33\r\n",
       State::Refused, 413, "", "", false},
      {"a chunk size with endless digits",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(100, '0') + "1\r\na\r\n0\r\n\r\n",
       State::Complete, 0, "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\na", "GET", false},
      {"a chunk size line that never ends", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(2000, ' '),
       State::Refused, 400, "", "", false},
      {"a chunk that is no number", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", State::Refused, 400,
       "", "", false},
      {"a chunk longer than it said", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", State::Refused,
       400, "", "", false},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", State::Refused, 400, "", "",
       false},
      {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", State::Refused, 400, "", "", false},
      {"a negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", State::Refused, 400, "", "", false},
      {"a folded header", "POST / HTTP/1.1\r\nX-A: 1\r\n Content-Length: 5\r\n\r\n", State::Refused, 400, "", "", false},
      {"another coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", State::Refused, 501, "", "",
       false},
      {"another expectation", "POST / HTTP/1.1\r\nExpect: something\r\n\r\n", State::Refused, 417, "", "", false},
      {"a head over its limit", "GET / HTTP/1.1\r\nX-Long: " + std::string(300, 'a'), State::Refused, 431, "", "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sent = c.received + c.after;
    detail::RequestReader reader(200, kMaxBody);
    ASSERT_EQ(reader.advance(sent), c.state);
    if (c.state == State::Refused) {
      EXPECT_EQ(reader.refusal(), c.refusal);
    }
    if (c.state == State::Complete) {
      EXPECT_EQ(reader.request(sent), c.request);
      EXPECT_EQ(reader.consumed(), c.received.size());
    }
    if (c.state != State::Head && c.state != State::Refused) {
      EXPECT_EQ(reader.expects_continue(), c.expects_continue);
    }

    // The same bytes one at a time end the same way: nothing depends on how reads cut the request.
    detail::RequestReader bytewise(200, kMaxBody);
    State state = State::Head;
    for (std::size_t n = 1; n <= sent.size(); ++n) {
      state = bytewise.advance(std::string_view(sent).substr(0, n));
      if (state == State::Complete || state == State::Refused) break;
    }
    EXPECT_EQ(state, c.state);
    if (c.state == State::Refused) {
      EXPECT_EQ(bytewise.refusal(), c.refusal);
    }
    if (c.state == State::Complete) {
      EXPECT_EQ(bytewise.request(sent), c.request);
      EXPECT_EQ(bytewise.consumed(), c.received.size());
    }
  }
}

}  // namespace
}  // namespace velmo::account::testing
