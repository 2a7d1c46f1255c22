// Load benchmark of the local account service on loopback: 16 concurrent clients each sign in
// with a password, then repeatedly run the Activity view's 7-day `daily_system_stats` select.
// Every answer is checked; a single failed or lost request fails the run (exit status 1).
//
// Figures are printed as ratios against references measured in the same run:
//   - selects: the same requests, same client and connection settings, against a trivial HTTP
//     server of the same library that answers a fixed body of the same size;
//   - sign-ins: one Argon2id verification called directly (the floor a sign-in cannot beat).
//
// Usage: bench_account_service [requests per client, default 300]

#include "passwords.h"
#include "service.h"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using velmo::Json;
using velmo::dump_compact;

constexpr int kClients = 16;
constexpr const char* kPassword = "benchmark password";

struct Figures {
  double seconds = 0;
  std::vector<double> latencies_ms;
  int failures = 0;
  double rps() const { return latencies_ms.size() / seconds; }
  double percentile(double p) const {
    if (latencies_ms.empty()) return 0;
    std::vector<double> sorted = latencies_ms;
    std::sort(sorted.begin(), sorted.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
  }
};

httplib::Headers rest_headers(const std::string& token) {
  return {{"apikey", std::string(velmo::account::kDevelopmentPublicKey)},
          {"Authorization", "Bearer " + token},
          {"Accept-Profile", "public"}};
}

std::string date_key(int days_ago) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days_ago) * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Runs `per_client` requests on each of 16 threads; `request` answers true when the reply is right.
template <class Request>
Figures run_load(int per_client, Request request) {
  Figures figures;
  std::vector<std::vector<double>> per_thread(kClients);
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      per_thread[c].reserve(per_client);
      ++ready;
      while (!go) std::this_thread::yield();
      for (int i = 0; i < per_client; ++i) {
        const auto start = Clock::now();
        const bool ok = request(c);
        per_thread[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!ok) ++failures;
      }
    });
  }
  while (ready < kClients) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& v : per_thread) figures.latencies_ms.insert(figures.latencies_ms.end(), v.begin(), v.end());
  figures.failures = failures;
  return figures;
}

// The check every answer of the timed selects gets (the reference's answers too).
bool is_week(const std::string& body, const std::string& user_id) {
  const Json rows = Json::parse(body, nullptr, false);
  return rows.is_array() && rows.size() == 7 && rows[0]["user_id"] == user_id;
}

void print(const char* what, const Figures& f) {
  std::cout << fmt::format("  {:<34} {:>9.0f} req/s   p50 {:>8.3f} ms   p99 {:>8.3f} ms   max {:>8.3f} ms   failed {}\n", what,
                           f.rps(), f.percentile(0.50), f.percentile(0.99), f.percentile(1.0), f.failures);
}

}  // namespace

int main(int argc, char** argv) {
  const int per_client = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const auto data_dir = std::filesystem::temp_directory_path() / fmt::format("velmo-account-bench-{}", ::getpid());
  std::filesystem::remove_all(data_dir);

  velmo::account::ServiceConfig config;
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
  std::thread server([&] { service.serve(); });

  // Accounts, each with a week of daily rows (made before the clock starts).
  std::vector<std::string> emails;
  int setup_failures = 0;
  for (int c = 0; c < kClients; ++c) {
    httplib::Client client("127.0.0.1", port.value());
    client.set_read_timeout(120, 0);
    emails.push_back(fmt::format("bench{}@example.org", c));
    auto res = client.Post("/auth/v1/signup", rest_headers(std::string(velmo::account::kDevelopmentPublicKey)),
                           dump_compact(Json{{"email", emails.back()}, {"password", kPassword}}), "application/json");
    if (!res || res->status != 200) {
      ++setup_failures;
      continue;
    }
    const Json session = Json::parse(res->body);
    Json rows = Json::array();
    for (int d = 0; d < 7; ++d)
      rows.push_back({{"user_id", session["user"]["id"]}, {"date", date_key(d)}, {"device_name", "Unknown Device"},
                      {"uptime_hours", 6.5}, {"total_memory_gb", 16}, {"used_memory_gb", 8.5},
                      {"top_apps", Json::array({Json{{"name", "firefox"}, {"power_w", 3.2}, {"cpu", 12.5}}})},
                      {"top_background", Json::array()}, {"total_co2_grams", 40.0 + d},
                      {"fast_startup_detected", false}, {"sleep_energy_wh", 0}, {"snapshot_time", "2026-12-17T20:00:00Z"}});
    auto h = rest_headers(session["access_token"]);
    h.emplace("Prefer", "resolution=merge-duplicates");
    auto up = client.Post("/rest/v1/daily_system_stats?on_conflict=user_id,date,device_name", h, dump_compact(rows),
                          "application/json");
    if (!up || up->status != 201) ++setup_failures;
  }
  if (setup_failures) {
    std::cerr << "setup failed for " << setup_failures << " accounts\n";
    return 1;
  }

  // 1. Sign-in: one per client, all at once.
  std::vector<std::string> tokens(kClients), user_ids(kClients);
  Figures sign_in = run_load(1, [&](int c) {
    httplib::Client client("127.0.0.1", port.value());
    client.set_read_timeout(120, 0);  // 16 Argon2id checks at once take seconds on a busy machine
    auto res = client.Post("/auth/v1/token?grant_type=password",
                           rest_headers(std::string(velmo::account::kDevelopmentPublicKey)),
                           dump_compact(Json{{"email", emails[c]}, {"password", kPassword}}), "application/json");
    if (!res || res->status != 200) return false;
    const Json s = Json::parse(res->body, nullptr, false);
    if (!s.is_object() || !s.contains("access_token")) return false;
    tokens[c] = s["access_token"];
    user_ids[c] = s["user"]["id"];
    return true;
  });

  // 2. The 7-day select, over one kept-alive connection per client.
  const std::string since = date_key(6);
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", port.value()));
    clients.back()->set_keep_alive(true);
    clients.back()->set_tcp_nodelay(true);
    clients.back()->set_read_timeout(60, 0);
  }
  std::string sample_body;
  Figures select = run_load(per_client, [&](int c) {
    auto res = clients[c]->Get(
        fmt::format("/rest/v1/daily_system_stats?select=*&user_id=eq.{}&date=gte.{}&order=date.asc", user_ids[c], since),
        rest_headers(tokens[c]));
    if (!res || res->status != 200 || !is_week(res->body, user_ids[c])) return false;
    if (c == 0 && sample_body.empty()) sample_body = res->body;
    return true;
  });
  service.stop();
  server.join();
  std::filesystem::remove_all(data_dir);

  // Reference: a trivial server of the same library answering a body of the same size.
  httplib::Server echo;
  echo.new_task_queue = [] { return new httplib::ThreadPool(32); };
  echo.set_tcp_nodelay(true);
  echo.set_keep_alive_max_count(100);  // as the service
  echo.Get(R"(/rest/v1/([^/]+))", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(sample_body, "application/json; charset=utf-8");
  });
  int echo_fd = -1;
  echo.set_socket_options([&](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    echo_fd = sock;
  });
  const int echo_port = echo.bind_to_any_port("127.0.0.1");
  ::listen(echo_fd, SOMAXCONN);  // the service's wider accept queue
  std::thread echo_thread([&] { echo.listen_after_bind(); });
  std::vector<std::unique_ptr<httplib::Client>> echo_clients;
  for (int c = 0; c < kClients; ++c) {
    echo_clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", echo_port));
    echo_clients.back()->set_keep_alive(true);
    echo_clients.back()->set_tcp_nodelay(true);
    echo_clients.back()->set_read_timeout(60, 0);
  }
  Figures reference = run_load(per_client, [&](int c) {
    auto res = echo_clients[c]->Get(
        fmt::format("/rest/v1/daily_system_stats?select=*&user_id=eq.{}&date=gte.{}&order=date.asc", user_ids[c], since),
        rest_headers(tokens[c]));
    return res && res->status == 200 && is_week(res->body, user_ids[0]);
  });
  echo.stop();
  echo_thread.join();

  // Reference: the password check alone, 16 at once like the sign-ins.
  auto hashed = velmo::account::hash_password(kPassword);
  Figures verify = run_load(1, [&](int) { return hashed && velmo::account::verify_password(hashed.value(), kPassword); });

  std::cout << fmt::format("Account service on loopback, {} clients, {} selects each ({} bytes per answer)\n", kClients,
                           per_client, sample_body.size());
  print("sign-in (password grant)", sign_in);
  print("reference: Argon2id verification", verify);
  print("7-day daily_system_stats select", select);
  print("reference: fixed-body server", reference);
  std::cout << fmt::format("Ratios (service / reference): select throughput {:.2f}, p50 {:.2f}, p99 {:.2f}; "
                           "sign-in p50 {:.2f}\n",
                           select.rps() / reference.rps(), select.percentile(0.5) / reference.percentile(0.5),
                           select.percentile(0.99) / reference.percentile(0.99),
                           sign_in.percentile(0.5) / verify.percentile(0.5));
  const int failed = sign_in.failures + select.failures + reference.failures + verify.failures;
  if (failed) {
    std::cout << fmt::format("FAILED: {} requests failed or were lost\n", failed);
    return 1;
  }
  return 0;
}
