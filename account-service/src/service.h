#pragma once
// The local account service: the account endpoints (/auth/v1) and the table endpoints (/rest/v1)
// that the page's client library calls, over HTTP on a loopback address by default.

#include "accounts.h"
#include "db.h"
#include "platform/result.h"
#include "request_gate.h"

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::account {

inline constexpr int kDefaultPort = 54321;

// The public client key for local development: not a secret (every page build carries its
// public key), only a default of the `--public-key` setting.
inline constexpr std::string_view kDevelopmentPublicKey =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJpc3MiOiJ2ZWxtby1hY2NvdW50LXNlcnZpY2UiLCJyZWYiOiJsb2NhbCIsInJvbGUiOiJhbm9uIiwiaWF0IjoxNzY1OTI5NjAwLCJleHAiOjIwODEyODk2MDB9."
    "XtXqwCUGk0dV74vP1zzbqiugLHlFBy45OnH8sEOZPBA";

struct ServiceConfig {
  std::string address = "127.0.0.1";
  int port = kDefaultPort;  // 0 picks a free port
  std::filesystem::path data_dir;
  std::string public_key = std::string(kDevelopmentPublicKey);
  std::int64_t token_lifetime_seconds = 3600;
  bool confirm_sign_ups = true;  // false: a new account must be confirmed before it can sign in
  std::vector<std::string> allowed_origins = {"velmo://localhost"};
  std::size_t max_body_bytes = 1 << 20;
  // How long a client has for a whole request head (and again for its body): a slow or silent one
  // is closed then, and never holds a worker meanwhile.
  std::chrono::milliseconds request_deadline{5000};
  // Tests only: cheap password hashes (there is no command-line option for it).
  bool test_minimum_hash_cost = false;
  // The wall clock; tests replace it to move time forward.
  std::function<std::chrono::system_clock::time_point()> clock;
};

// The folder used when no data folder is given: $XDG_DATA_HOME/velmo-account-service, or
// ~/.local/share/velmo-account-service.
std::filesystem::path default_data_dir();

class AccountService {
 public:
  // Creates the data folder (mode 0700), opens the database and loads or creates the signing
  // secret. Main thread, before serving.
  static Result<std::unique_ptr<AccountService>> open(ServiceConfig config);
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // Binds the listening socket and answers the bound port.
  Result<int> bind();
  // Serves until stop(); blocks the calling thread.
  bool serve();
  // Stops serving; any thread.
  void stop();

  // Marks the account with `email` confirmed; false when there is none.
  Result<bool> confirm_email(std::string_view email);

 private:
  AccountService(ServiceConfig config, Database db, std::unique_ptr<ReadPool> readers, std::string secret);
  void install_routes();
  std::chrono::system_clock::time_point now() const;

  ServiceConfig config_;
  Database db_;
  std::unique_ptr<ReadPool> readers_;
  Accounts accounts_;
  std::string secret_;
  GatedServer server_;
  int listen_fd_ = -1;
};

}  // namespace velmo::account
