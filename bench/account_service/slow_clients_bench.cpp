// Sign-in while slow clients hold connections to the local account service on loopback: 100
// connections that send a request line and never finish their head, and 40 that send one more
// header line every 5 s; then, beside those, 200 whose whole head announces a body that never comes
// (a length over 64 KiB, chunked, or waiting for "100 Continue"). Each sign-in must be answered
// within 1 s (the goal; exit status 1 when it is missed), and every stored row must still be there
// afterwards.
//
// Printed as ratios against the same sign-ins with no slow client connected, measured in the same
// run.
//
// Usage: bench_account_service_slow_clients [sign-ins, default 20]

#include "service.h"

#include <fmt/format.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using velmo::Json;
using velmo::dump_compact;

constexpr const char* kPassword = "benchmark password";
constexpr int kSilent = 100;
constexpr int kTricklers = 40;
constexpr auto kTrickleEvery = std::chrono::seconds(5);
constexpr int kWithheld = 200;
// The goal is held against the slowest sign-in of a series, not the median, so one late answer is
// enough to miss it.
constexpr double kGoalMs = 1000;

// The key header stays the same while the bearer varies: sign-up and sign-in pass the public key
// there too, and the row requests pass the access token from the sign-up answer.
httplib::Headers headers(const std::string& token) {
  return {{"apikey", std::string(velmo::account::kDevelopmentPublicKey)}, {"Authorization", "Bearer " + token}};
}

// Sends `first` once and leaves the socket open, so the request stays as unfinished as the caller
// wrote it. Returns -1 when the socket or the connection fails; otherwise the caller owns the
// descriptor and must close it.
int open_connection(int port, std::string_view first) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  (void)::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
  return fd;
}

// Latencies of `count` sign-ins one after the other, in ms; a failed one counts as infinite.
std::vector<double> sign_ins(int port, const std::string& email, int count) {
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    // A new client for each sign-in forces a new connection, so the measured time includes getting
    // accepted beside the slow clients. A kept-alive connection would hide that wait.
    httplib::Client client("127.0.0.1", port);
    // Far above the 1 s goal, so a late answer is measured as late instead of being cut off and
    // counted as failed.
    client.set_read_timeout(60, 0);
    const auto t = Clock::now();
    auto res = client.Post("/auth/v1/token?grant_type=password",
                           headers(std::string(velmo::account::kDevelopmentPublicKey)),
                           dump_compact(Json{{"email", email}, {"password", kPassword}}), "application/json");
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    // The huge value sorts to the end and becomes back(), so a single failed sign-in misses the
    // goal whatever the others took.
    ms.push_back(res && res->status == 200 ? took : 1e12);
  }
  // Callers rely on the ascending order: median() indexes the middle and back() is read as the
  // maximum.
  std::sort(ms.begin(), ms.end());
  return ms;
}

// Needs a sorted, non-empty vector. With an even count it takes the upper of the two middle
// values: for 20 sign-ins that is v[10], the eleventh.
double median(const std::vector<double>& v) { return v[v.size() / 2]; }

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max raises that to 1, so the latency vectors
  // have at least one element for median() and back().
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const auto data_dir =
      std::filesystem::temp_directory_path() / fmt::format("velmo-account-slow-bench-{}", ::getpid());
  std::filesystem::remove_all(data_dir);
  velmo::account::ServiceConfig config;
  // Port 0 leaves the choice of a free port to the system; the number to connect to is the one
  // bind() returns.
  config.port = 0;
  config.data_dir = data_dir;
  auto opened = velmo::account::AccountService::open(config);
  if (!opened) {
    std::cerr << opened.error() << "\n";
    return 1;
  }
  auto& service = *opened.value();
  auto port = service.bind();
  if (!port) {
    std::cerr << port.error() << "\n";
    return 1;
  }
  // serve() occupies its own thread while main plays the clients; stop() followed by join() ends
  // it below.
  std::thread server([&] { service.serve(); });

  const std::string email = "slow-bench@example.org";
  httplib::Client setup("127.0.0.1", port.value());
  setup.set_read_timeout(60, 0);
  auto up = setup.Post("/auth/v1/signup", headers(std::string(velmo::account::kDevelopmentPublicKey)),
                       dump_compact(Json{{"email", email}, {"password", kPassword}}), "application/json");
  if (!up || up->status != 200) {
    std::cerr << "sign-up failed\n";
    return 1;
  }
  const Json session = Json::parse(up->body);
  const std::string user_id = session["user"]["id"];
  const Json row = {{"user_id", user_id},       {"date", "2026-12-01"},     {"source", "clean"},
                    {"co2_grams_saved", 5},     {"description", "bench"},  {"created_at", "2026-12-01T10:00:00.000Z"}};
  auto stored = setup.Post("/rest/v1/carbon_savings", headers(session["access_token"]), dump_compact(row),
                           "application/json");
  if (!stored || stored->status != 201) {
    std::cerr << "insert failed\n";
    return 1;
  }

  // The baseline has to be taken before the first slow connection is opened, since those stay open
  // until the end.
  const std::vector<double> quiet = sign_ins(port.value(), email, count);

  // Holds the silent connections and later the withheld ones too. They stay open through all
  // remaining measurements, so the load adds up.
  std::vector<int> fds;
  for (int i = 0; i < kSilent; ++i)
    fds.push_back(open_connection(port.value(), "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\n"));
  std::vector<int> tricklers;
  for (int i = 0; i < kTricklers; ++i) tricklers.push_back(open_connection(port.value(), "GET /auth/v1/user HTTP/1.1\r\n"));
  // Shared with the trickling thread, hence atomic. The tricklers vector needs no lock because it
  // is complete before that thread starts and is not changed afterwards.
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int round = 0; !stop; ++round) {
      for (int waited = 0; waited < 50 && !stop; ++waited) std::this_thread::sleep_for(kTrickleEvery / 50);
      // 11 is the length of the line with its CR LF and without a blank line, so the head remains
      // unfinished. MSG_NOSIGNAL matters if the service has closed a connection: a plain send
      // could raise SIGPIPE and end the benchmark.
      for (int fd : tricklers) (void)::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
    }
  });
  const std::vector<double> loaded = sign_ins(port.value(), email, count);

  // Ends after the Host line without the blank line; each variant below adds its own header and
  // then the blank line that completes the head.
  const std::string head = "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\n";
  const std::string withheld_heads[] = {
      head + "Content-Length: 100000\r\n\r\n",
      head + "Transfer-Encoding: chunked\r\n\r\n",
      head + "Content-Length: 40\r\nExpect: 100-continue\r\n\r\n",
  };
  // i % 3 deals the variants out in turn: 67 with the long length, 67 chunked and 66 waiting for
  // the go-ahead.
  for (int i = 0; i < kWithheld; ++i) fds.push_back(open_connection(port.value(), withheld_heads[i % 3]));
  const std::vector<double> withheld = sign_ins(port.value(), email, count);
  stop = true;
  trickle.join();

  // Asked while the silent and withheld connections are still open, so the stored row must also be
  // readable under that load.
  auto check = setup.Get("/rest/v1/carbon_savings?select=date", headers(session["access_token"]));
  // The comparison is exact: a lost row and an extra one both count as not kept. Parsing without
  // exceptions turns a broken body into a value that does not match.
  const bool kept = check && check->status == 200 && Json::parse(check->body, nullptr, false) ==
                                                         Json::parse(R"([{"date":"2026-12-01"}])");
  for (int fd : fds) ::close(fd);
  for (int fd : tricklers) ::close(fd);
  service.stop();
  server.join();
  // Removed after the join, when the service thread no longer works on these files.
  std::filesystem::remove_all(data_dir);

  fmt::print("sign-in, no slow client:        p50 {:8.1f} ms  max {:8.1f} ms\n", median(quiet), quiet.back());
  fmt::print("sign-in, {} silent + {} trickling: p50 {:8.1f} ms  max {:8.1f} ms\n", kSilent, kTricklers,
             median(loaded), loaded.back());
  fmt::print("sign-in, also {} withheld bodies:  p50 {:8.1f} ms  max {:8.1f} ms\n", kWithheld, median(withheld),
             withheld.back());
  fmt::print("ratio loaded/quiet: p50 {:.2f}, max {:.2f}; with withheld bodies: p50 {:.2f}, max {:.2f}; stored rows "
             "kept: {}\n",
             median(loaded) / median(quiet), loaded.back() / quiet.back(), median(withheld) / median(quiet),
             withheld.back() / quiet.back(), kept ? "yes" : "NO");
  if (!kept || loaded.back() > kGoalMs || withheld.back() > kGoalMs) {
    fmt::print("GOAL MISSED: every sign-in within {:.0f} ms and nothing stored lost\n", kGoalMs);
    return 1;
  }
  return 0;
}
