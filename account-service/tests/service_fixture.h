#pragma once
// A running account service on a free loopback port with its own temporary data folder and a clock
// the test moves, and a client that sends requests the way the page's client library does.

#include "service.h"
#include "platform/json.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace velmo::account::testing {

struct Reply {
  int status = 0;  // 0: no answer at all
  Json body;       // null when the body is empty or not JSON
  std::string raw;
  httplib::Headers headers;
  std::string header(const char* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Session {
  std::string access_token;
  std::string refresh_token;
  std::string user_id;
};

class ServiceTest : public ::testing::Test {
 protected:
  // Tests adjust the configuration before calling start() (SetUp starts with the defaults).
  virtual void configure(ServiceConfig&) {}

  void SetUp() override {
    static std::atomic<int> counter{0};
    data_dir_ = std::filesystem::temp_directory_path() /
                ("velmo-account-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(data_dir_);
    ServiceConfig config;
    config.port = 0;
    config.data_dir = data_dir_;
    config.test_minimum_hash_cost = true;
    config.clock = [this] { return std::chrono::system_clock::now() + std::chrono::seconds(skew_.load()); };
    configure(config);
    key_ = config.public_key;
    auto service = AccountService::open(config);
    ASSERT_TRUE(service.ok()) << service.error();
    service_ = std::move(service.value());
    auto port = service_->bind();
    ASSERT_TRUE(port.ok()) << port.error();
    port_ = port.value();
    thread_ = std::thread([this] { service_->serve(); });
  }

  void TearDown() override {
    if (service_) service_->stop();
    if (thread_.joinable()) thread_.join();
    service_.reset();
    std::filesystem::remove_all(data_dir_);
  }

  void advance_clock(int seconds) { skew_ += seconds; }

  Reply send(const std::string& method, const std::string& path, const std::string& body = {},
             httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(20, 0);
    httplib::Result res(nullptr, httplib::Error::Unknown);
    if (method == "GET") res = client.Get(path, headers);
    else if (method == "POST") res = client.Post(path, headers, body, "application/json");
    else if (method == "DELETE") res = client.Delete(path, headers, body, "application/json");
    else if (method == "OPTIONS") res = client.Options(path, headers);
    else if (method == "PATCH") res = client.Patch(path, headers, body, "application/json");
    Reply reply;
    if (!res) return reply;
    reply.status = res->status;
    reply.raw = res->body;
    reply.headers = res->headers;
    reply.body = Json::parse(res->body, nullptr, false);
    if (reply.body.is_discarded()) reply.body = nullptr;
    return reply;
  }

  // The headers the client library sends: the public key always, the user's token when signed in.
  httplib::Headers headers(const std::string& token = {}, std::initializer_list<std::pair<std::string, std::string>> more = {}) {
    httplib::Headers h{{"apikey", key_}, {"Authorization", "Bearer " + (token.empty() ? key_ : token)},
                       {"X-Supabase-Api-Version", "2024-01-01"}};
    for (const auto& [k, v] : more) h.emplace(k, v);
    return h;
  }

  Reply sign_up_raw(const std::string& email, const std::string& password) {
    return send("POST", "/auth/v1/signup",
                dump_compact(Json{{"email", email}, {"password", password}, {"data", Json::object()}}), headers());
  }

  Reply sign_in_raw(const std::string& email, const std::string& password) {
    return send("POST", "/auth/v1/token?grant_type=password",
                dump_compact(Json{{"email", email}, {"password", password}}), headers());
  }

  Reply refresh_raw(const std::string& refresh_token) {
    return send("POST", "/auth/v1/token?grant_type=refresh_token",
                dump_compact(Json{{"refresh_token", refresh_token}}), headers());
  }

  static Session session_of(const Reply& r) {
    Session s;
    if (r.status != 200 || !r.body.is_object() || !r.body.contains("access_token")) return s;
    s.access_token = r.body["access_token"];
    s.refresh_token = r.body["refresh_token"];
    s.user_id = r.body["user"]["id"];
    return s;
  }

  Session sign_up(const std::string& email, const std::string& password = "correct horse") {
    Reply r = sign_up_raw(email, password);
    EXPECT_EQ(r.status, 200) << r.raw;
    return session_of(r);
  }

  // Table requests as the client library words them.
  Reply select(const Session& s, const std::string& table, const std::string& query, bool single = false) {
    auto h = headers(s.access_token, {{"Accept-Profile", "public"}});
    if (single) h.emplace("Accept", "application/vnd.pgrst.object+json");
    return send("GET", "/rest/v1/" + table + "?" + query, {}, h);
  }

  Reply insert(const Session& s, const std::string& table, const Json& rows, const std::string& query = {},
               const std::string& prefer = {}) {
    auto h = headers(s.access_token, {{"Content-Profile", "public"}});
    if (!prefer.empty()) h.emplace("Prefer", prefer);
    return send("POST", "/rest/v1/" + table + (query.empty() ? "" : "?" + query), dump_compact(rows), h);
  }

  Reply upsert(const Session& s, const std::string& table, const Json& rows, const std::string& on_conflict) {
    return insert(s, table, rows, "on_conflict=" + on_conflict, "resolution=merge-duplicates");
  }

  Reply remove(const Session& s, const std::string& table, const std::string& query, bool returning = false) {
    auto h = headers(s.access_token, {{"Content-Profile", "public"}});
    if (returning) h.emplace("Prefer", "return=representation");
    return send("DELETE", "/rest/v1/" + table + "?" + query, {}, h);
  }

  // The bytes of every database file, to show what is (not) stored in the clear.
  std::string database_bytes() const {
    std::string all;
    for (const char* name : {"accounts.db", "accounts.db-wal"}) {
      std::ifstream in(data_dir_ / name, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    return all;
  }

  std::filesystem::path data_dir_;
  std::string key_;
  int port_ = 0;
  std::atomic<int> skew_{0};
  std::unique_ptr<AccountService> service_;
  std::thread thread_;
};

}  // namespace velmo::account::testing
