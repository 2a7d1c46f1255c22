#include "service.h"

#include "passwords.h"
#include "tables.h"
#include "tokens.h"

#include <fmt/format.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>

namespace velmo::account {

namespace {

constexpr const char* kApiVersion = "2024-01-01";
constexpr std::size_t kMinPasswordLength = 6;
constexpr std::size_t kMaxPasswordLength = 1024;
constexpr int kMaxJsonDepth = 32;

std::string iso_time(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Deeper values are refused: writing them out again would recurse without bound.
bool too_deep(const Json& value, int depth = 0) {
  if (depth > kMaxJsonDepth) return true;
  if (value.is_structured())
    for (const auto& child : value) {
      if (too_deep(child, depth + 1)) return true;
    }
  return false;
}

void send_json(httplib::Response& res, int status, const Json& body,
               const char* type = "application/json; charset=utf-8") {
  res.status = status;
  res.set_content(dump_compact(body), type);
}

// Errors of the account endpoints, in the shape the auth client reads with the version header.
void auth_error(httplib::Response& res, int status, std::string_view code, std::string_view message) {
  Json body = Json::object();
  body["code"] = code;
  body["error_code"] = code;
  body["msg"] = message;
  send_json(res, status, body);
}

void rest_error(httplib::Response& res, const RequestError& e) { send_json(res, e.status, e.to_json()); }

// The body of an answer that has only its status to say: the server's own refusals and the
// gate's, in the shape of every other error.
Json status_error(int status) {
  const char* message = status == 404   ? "Not found"
                        : status == 413 ? "Payload Too Large"
                        : status == 405 ? "Method not allowed"
                        : status == 408 ? "Request Timeout"
                        : status == 417 ? "Expectation Failed"
                        : status == 431 ? "Request Header Fields Too Large"
                        : status == 501 ? "Not Implemented"
                                        : "Bad request";
  return RequestError(status, fmt::format("HTTP{}", status), message).to_json();
}

std::string normalize_email(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool plausible_email(std::string_view email) {
  const auto at = email.find('@');
  if (email.size() > 255 || at == std::string_view::npos || at == 0 || at + 1 >= email.size()) return false;
  if (email.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view domain = email.substr(at + 1);
  if (domain.front() == '.' || domain.back() == '.' || domain.find('.') == std::string_view::npos) return false;
  return std::none_of(email.begin(), email.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; });
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  if (header.size() < 8) return std::nullopt;
  std::string scheme = header.substr(0, 7);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "bearer ") return std::nullopt;
  std::string token = header.substr(7);
  while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  if (token.empty()) return std::nullopt;
  return token;
}

Json user_json(const User& u) {
  Json j = Json::object();
  j["id"] = u.id;
  j["aud"] = "authenticated";
  j["role"] = "authenticated";
  j["email"] = u.email;
  j["email_confirmed_at"] = u.email_confirmed_at ? Json(*u.email_confirmed_at) : Json(nullptr);
  j["phone"] = "";
  j["confirmed_at"] = u.email_confirmed_at ? Json(*u.email_confirmed_at) : Json(nullptr);
  j["last_sign_in_at"] = u.last_sign_in_at ? Json(*u.last_sign_in_at) : Json(nullptr);
  j["app_metadata"] = Json{{"provider", "email"}, {"providers", Json::array({"email"})}};
  j["user_metadata"] = u.user_metadata;
  j["identities"] = Json::array();
  j["created_at"] = u.created_at;
  j["updated_at"] = u.updated_at;
  j["is_anonymous"] = false;
  return j;
}

// Who a request's bearer token names, or why it names nobody.
struct Caller {
  enum class Kind { Missing, Anonymous, Invalid, Expired, Ended, User } kind = Kind::Missing;
  std::string user_id;
  std::string session_id;
};

}  // namespace

std::filesystem::path default_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg) / "velmo-account-service";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local/share/velmo-account-service";
}

Result<std::unique_ptr<AccountService>> AccountService::open(ServiceConfig config) {
  if (!init_crypto()) return make_error("the crypto library (libsodium) could not start");
  if (config.data_dir.empty()) config.data_dir = default_data_dir();
  std::error_code ec;
  std::filesystem::create_directories(config.data_dir, ec);
  if (ec) return make_error(fmt::format("cannot create {}: {}", config.data_dir.string(), ec.message()));
  ::chmod(config.data_dir.c_str(), 0700);

  auto secret = load_or_create_secret(config.data_dir / "jwt-secret");
  if (!secret) return make_error(secret.error());
  auto db = Database::open(config.data_dir / "accounts.db");
  if (!db) return make_error(db.error());

  {
    Accounts accounts(db.value());
    if (auto r = accounts.create_schema(); !r)
      return make_error(fmt::format("cannot create the account tables: {}", r.error()));
    std::lock_guard lock(db.value().mutex());
    if (auto r = create_table_schema(db.value()); !r) return make_error(r.error());
  }
  auto readers = ReadPool::open(config.data_dir / "accounts.db", 8);
  if (!readers) return make_error(readers.error());
  std::unique_ptr<AccountService> service(new AccountService(
      std::move(config), std::move(db.value()), std::move(readers.value()), std::move(secret.value())));
  service->install_routes();
  return service;
}

AccountService::AccountService(ServiceConfig config, Database db, std::unique_ptr<ReadPool> readers,
                               std::string secret)
    : config_(std::move(config)),
      db_(std::move(db)),
      readers_(std::move(readers)),
      accounts_(db_, readers_.get()),
      secret_(std::move(secret)),
      server_(GateLimits{.request_deadline = config_.request_deadline,
                         .refusal_body = [](int status) { return dump_compact(status_error(status)); }}) {}

AccountService::~AccountService() { stop(); }

std::chrono::system_clock::time_point AccountService::now() const {
  return config_.clock ? config_.clock() : std::chrono::system_clock::now();
}

Result<int> AccountService::bind() {
  // The library's default options share the port (SO_REUSEPORT) with any other process of the same
  // user, so a second service would silently take half the requests; plain SO_REUSEADDR refuses it.
  server_.set_socket_options([this](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    listen_fd_ = sock;
  });
  int port = config_.port;
  if (port == 0) {
    port = server_.bind_to_any_port(config_.address);
    if (port <= 0) return make_error(fmt::format("cannot listen on {}", config_.address));
  } else if (!server_.bind_to_port(config_.address, port)) {
    return make_error(fmt::format("cannot listen on {}:{} (in use?)", config_.address, port));
  }
  // The library listens with a backlog of 5: a burst of new connections (a web view opens several
  // at once) would lose SYNs and wait a second for the retry. Listening again widens the queue.
  if (listen_fd_ >= 0) ::listen(listen_fd_, SOMAXCONN);
  return port;
}

bool AccountService::serve() { return server_.listen_after_bind(); }

void AccountService::stop() { server_.stop(); }

Result<bool> AccountService::confirm_email(std::string_view email) {
  return accounts_.confirm_email(normalize_email(email), iso_time(now()));
}

void AccountService::install_routes() {
  // Bodies up to a few times the limit are read and refused with our own answer; larger ones are
  // refused by the server before they are read.
  server_.set_payload_max_length(config_.max_body_bytes * 4);
  // Headers and body go out in separate writes; without this, Nagle's algorithm holds the body
  // back until the client's delayed acknowledgement (about 40 ms per answer).
  server_.set_tcp_nodelay(true);
  server_.set_keep_alive_max_count(100);
  server_.set_read_timeout(10, 0);
  server_.set_write_timeout(10, 0);

  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    const bool allowed = !origin.empty() && std::find(config_.allowed_origins.begin(), config_.allowed_origins.end(),
                                                      origin) != config_.allowed_origins.end();
    if (allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
      res.set_header("Access-Control-Expose-Headers", "Content-Range, X-Supabase-Api-Version");
    }
    if (req.method == "OPTIONS") {
      if (allowed) {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS");
        // The origin is trusted, so whatever headers its client library asks for are fine.
        const std::string asked = req.get_header_value("Access-Control-Request-Headers");
        res.set_header("Access-Control-Allow-Headers",
                       asked.empty() ? "authorization, apikey, content-type, prefer, accept, accept-profile, "
                                       "content-profile, x-client-info, x-supabase-api-version, x-retry-count"
                                     : asked);
        res.set_header("Access-Control-Max-Age", "600");
      }
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    send_json(res, res.status, status_error(res.status));
  });

  server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::cerr << "velmo-account-service: request failed: " << what << "\n";
    send_json(res, 500, RequestError(500, "XX000", "internal error").to_json());
  });

  auto key_ok = [this](const httplib::Request& req) {
    return constant_time_equal(req.get_header_value("apikey"), config_.public_key);
  };

  // Who the bearer token names; checks signature, expiry, claims and that the session still lives.
  auto caller_of = [this](const httplib::Request& req) {
    Caller caller;
    auto token = bearer_token(req);
    if (!token) return caller;
    if (constant_time_equal(*token, config_.public_key)) {
      caller.kind = Caller::Kind::Anonymous;
      return caller;
    }
    VerifiedJwt jwt = verify_jwt(*token, secret_, unix_seconds(now()));
    if (jwt.fault == JwtFault::Expired) {
      caller.kind = Caller::Kind::Expired;
      return caller;
    }
    const Json& c = jwt.claims;
    if (jwt.fault != JwtFault::None || !c.contains("sub") || !c["sub"].is_string() || !c.contains("session_id") ||
        !c["session_id"].is_string() || c.value("role", "") != "authenticated") {
      caller.kind = Caller::Kind::Invalid;
      return caller;
    }
    caller.user_id = c["sub"].get<std::string>();
    caller.session_id = c["session_id"].get<std::string>();
    caller.kind = accounts_.session_alive(caller.session_id, caller.user_id) ? Caller::Kind::User : Caller::Kind::Ended;
    return caller;
  };

  // The session answer of a sign-in, sign-up or renewal.
  auto issue_session = [this](const User& user, const std::string& session_id, const std::string& refresh_token) {
    const auto t = now();
    const std::int64_t iat = unix_seconds(t);
    const std::int64_t exp = iat + config_.token_lifetime_seconds;
    Json claims = Json::object();
    claims["aud"] = "authenticated";
    claims["exp"] = exp;
    claims["iat"] = iat;
    claims["iss"] = "velmo-account-service";
    claims["sub"] = user.id;
    claims["email"] = user.email;
    claims["phone"] = "";
    claims["app_metadata"] = Json{{"provider", "email"}, {"providers", Json::array({"email"})}};
    claims["user_metadata"] = user.user_metadata;
    claims["role"] = "authenticated";
    claims["aal"] = "aal1";
    claims["amr"] = Json::array({Json{{"method", "password"}, {"timestamp", iat}}});
    claims["session_id"] = session_id;
    claims["is_anonymous"] = false;
    Json body = Json::object();
    body["access_token"] = sign_jwt(claims, secret_);
    body["token_type"] = "bearer";
    body["expires_in"] = config_.token_lifetime_seconds;
    body["expires_at"] = exp;
    body["refresh_token"] = refresh_token;
    body["user"] = user_json(user);
    return body;
  };

  // Opens a new session for `user` and answers it.
  auto start_session = [this, issue_session](httplib::Response& res, const std::string& user_id) {
    const std::string session_id = new_uuid();
    const std::string refresh = random_token(32);
    if (auto r = accounts_.open_session(session_id, user_id, sha256_hex(refresh), iso_time(now())); !r) {
      std::cerr << "velmo-account-service: cannot open a session: " << r.error() << "\n";
      auth_error(res, 500, "unexpected_failure", "Could not start a session");
      return;
    }
    auto user = accounts_.find_by_id(user_id);
    if (!user) {
      auth_error(res, 500, "unexpected_failure", "Could not start a session");
      return;
    }
    send_json(res, 200, issue_session(*user, session_id, refresh));
  };

  // Parses the JSON object of an account request; answers the error itself when it is not one.
  auto auth_body = [this, key_ok](const httplib::Request& req, httplib::Response& res) -> std::optional<Json> {
    res.set_header("X-Supabase-Api-Version", kApiVersion);
    if (!key_ok(req)) {
      auth_error(res, 401, "no_api_key", "Invalid API key");
      return std::nullopt;
    }
    if (req.method == "GET") return Json::object();
    if (req.body.size() > config_.max_body_bytes) {
      auth_error(res, 413, "request_too_large", "Request body too large");
      return std::nullopt;
    }
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || too_deep(body)) {
      auth_error(res, 400, "bad_json", "Could not parse request body as JSON");
      return std::nullopt;
    }
    return body;
  };

  auto string_field = [](const Json& body, const char* name) -> std::optional<std::string> {
    const auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };

  server_.Post("/auth/v1/signup", [=, this](const httplib::Request& req, httplib::Response& res) {
    auto body = auth_body(req, res);
    if (!body) return;
    const auto email_field = string_field(*body, "email");
    const auto password = string_field(*body, "password");
    if (!email_field || email_field->empty())
      return auth_error(res, 400, "validation_failed", "To signup, please provide your email");
    const std::string email = normalize_email(*email_field);
    if (!plausible_email(email))
      return auth_error(res, 400, "validation_failed", "Unable to validate email address: invalid format");
    if (!password || password->empty())
      return auth_error(res, 400, "validation_failed", "Signup requires a valid password");
    if (password->size() < kMinPasswordLength) {
      Json weak = Json::object();
      weak["code"] = "weak_password";
      weak["error_code"] = "weak_password";
      weak["msg"] = fmt::format("Password should be at least {} characters.", kMinPasswordLength);
      weak["weak_password"] = Json{{"reasons", Json::array({"length"})}};
      return send_json(res, 422, weak);
    }
    if (password->size() > kMaxPasswordLength)
      return auth_error(res, 422, "validation_failed",
                        fmt::format("Password cannot be longer than {} characters", kMaxPasswordLength));
    Json metadata = Json::object();
    if (const auto it = body->find("data"); it != body->end() && !it->is_null()) {
      if (!it->is_object()) return auth_error(res, 400, "validation_failed", "data must be an object");
      metadata = *it;
    }
    if (accounts_.find_by_email(email)) return auth_error(res, 422, "user_already_exists", "User already registered");

    auto hashed = hash_password(*password, config_.test_minimum_hash_cost ? HashCost::TestMinimum : HashCost::Interactive);
    if (!hashed) {
      std::cerr << "velmo-account-service: " << hashed.error() << "\n";
      return auth_error(res, 500, "unexpected_failure", "Could not store the password");
    }
    User user;
    user.id = new_uuid();
    user.email = email;
    user.password_hash = std::move(hashed.value());
    user.user_metadata = std::move(metadata);
    user.created_at = user.updated_at = iso_time(now());
    if (config_.confirm_sign_ups) user.email_confirmed_at = user.created_at;
    auto created = accounts_.create_user(user);
    if (!created) {
      std::cerr << "velmo-account-service: cannot store an account: " << created.error() << "\n";
      return auth_error(res, 500, "unexpected_failure", "Could not create the account");
    }
    if (!created.value()) return auth_error(res, 422, "user_already_exists", "User already registered");
    if (config_.confirm_sign_ups) return start_session(res, user.id);
    send_json(res, 200, user_json(user));
  });

  server_.Post("/auth/v1/token", [=, this](const httplib::Request& req, httplib::Response& res) {
    auto body = auth_body(req, res);
    if (!body) return;
    const std::string grant = req.get_param_value("grant_type");
    if (grant == "password") {
      const std::string email = normalize_email(string_field(*body, "email").value_or(""));
      const std::string password = string_field(*body, "password").value_or("");
      auto user = email.empty() ? std::nullopt : accounts_.find_by_email(email);
      if (!user) {
        verify_password_decoy(password);
        return auth_error(res, 400, "invalid_credentials", "Invalid login credentials");
      }
      // A password refused without hashing would answer faster than an unknown address does.
      if (password.empty() || password.size() > kMaxPasswordLength) {
        verify_password_decoy(password);
        return auth_error(res, 400, "invalid_credentials", "Invalid login credentials");
      }
      if (!verify_password(user->password_hash, password))
        return auth_error(res, 400, "invalid_credentials", "Invalid login credentials");
      if (!user->email_confirmed_at) return auth_error(res, 400, "email_not_confirmed", "Email not confirmed");
      return start_session(res, user->id);
    }
    if (grant == "refresh_token") {
      const std::string token = string_field(*body, "refresh_token").value_or("");
      if (token.empty()) return auth_error(res, 400, "validation_failed", "A refresh token is required");
      const std::string fresh = random_token(32);
      auto rotation = accounts_.rotate_refresh_token(sha256_hex(token), sha256_hex(fresh), iso_time(now()));
      if (!rotation) {
        std::cerr << "velmo-account-service: cannot renew a session: " << rotation.error() << "\n";
        return auth_error(res, 500, "unexpected_failure", "Could not renew the session");
      }
      switch (rotation.value().outcome) {
        case RefreshOutcome::NotFound:
          return auth_error(res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        case RefreshOutcome::AlreadyUsed:
          return auth_error(res, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
        case RefreshOutcome::Rotated: break;
      }
      auto user = accounts_.find_by_id(rotation.value().user_id);
      if (!user) return auth_error(res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      return send_json(res, 200, issue_session(*user, rotation.value().session_id, fresh));
    }
    auth_error(res, 400, "unsupported_grant_type", "unsupported_grant_type");
  });

  // Answers the caller's error for the account endpoints; true when the caller is a live user.
  auto auth_caller_ok = [](const Caller& caller, httplib::Response& res) {
    switch (caller.kind) {
      case Caller::Kind::User: return true;
      case Caller::Kind::Missing:
      case Caller::Kind::Anonymous:
        auth_error(res, 401, "no_authorization", "This endpoint requires a valid Bearer token");
        return false;
      case Caller::Kind::Expired:
        auth_error(res, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired");
        return false;
      case Caller::Kind::Invalid:
        auth_error(res, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature, signature is invalid");
        return false;
      case Caller::Kind::Ended:
        auth_error(res, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
        return false;
    }
    return false;
  };

  server_.Get("/auth/v1/user", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (!auth_body(req, res)) return;
    const Caller caller = caller_of(req);
    if (!auth_caller_ok(caller, res)) return;
    auto user = accounts_.find_by_id(caller.user_id);
    if (!user) return auth_error(res, 403, "user_not_found", "User from sub claim in JWT does not exist");
    send_json(res, 200, user_json(*user));
  });

  server_.Post("/auth/v1/logout", [=, this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Supabase-Api-Version", kApiVersion);
    if (!key_ok(req)) return auth_error(res, 401, "no_api_key", "Invalid API key");
    const std::string scope_text = req.has_param("scope") ? req.get_param_value("scope") : "global";
    SignOutScope scope = SignOutScope::Global;
    if (scope_text == "local") scope = SignOutScope::Local;
    else if (scope_text == "others") scope = SignOutScope::Others;
    else if (scope_text != "global") return auth_error(res, 400, "validation_failed", "Unsupported sign-out scope");
    const Caller caller = caller_of(req);
    if (!auth_caller_ok(caller, res)) return;
    if (auto r = accounts_.end_sessions(caller.user_id, caller.session_id, scope); !r) {
      std::cerr << "velmo-account-service: cannot end sessions: " << r.error() << "\n";
      return auth_error(res, 500, "unexpected_failure", "Could not sign out");
    }
    res.status = 204;
  });

  auto table_handler = [=, this](TableMethod method) {
    return [=, this](const httplib::Request& req, httplib::Response& res) {
      try {
        const std::string apikey = req.get_header_value("apikey");
        if (apikey.empty())
          throw RequestError(401, "no_api_key", "No API key found in request", {},
                             "No `apikey` request header or url param was found.");
        if (!key_ok(req)) throw RequestError(401, "invalid_api_key", "Invalid API key");
        const std::string name = req.matches[1];
        const Table* table = find_table(name);
        if (!table)
          throw RequestError(404, "PGRST205", fmt::format("Could not find the table 'public.{}' in the schema cache", name));
        for (const char* header : {"Accept-Profile", "Content-Profile"}) {
          if (req.has_header(header) && req.get_header_value(header) != "public")
            throw RequestError(406, "PGRST106", "The schema must be one of the following: public");
        }
        const Caller caller = caller_of(req);
        switch (caller.kind) {
          case Caller::Kind::User: break;
          case Caller::Kind::Missing:
          case Caller::Kind::Anonymous:
            throw RequestError(401, "42501", fmt::format("permission denied for table {}", table->name), {},
                               "Sign in first: rows belong to accounts.");
          case Caller::Kind::Expired: throw RequestError(401, "PGRST303", "JWT expired");
          case Caller::Kind::Invalid: throw RequestError(401, "PGRST301", "JWT could not be verified");
          case Caller::Kind::Ended: throw RequestError(401, "PGRST301", "JWT session has ended");
        }

        TableRequest request;
        request.table = table;
        request.method = method;
        std::vector<std::pair<std::string, std::string>> params(req.params.begin(), req.params.end());
        request.query = parse_table_query(*table, params);
        std::vector<std::string> prefer;
        for (std::size_t i = 0, n = req.get_header_value_count("Prefer"); i < n; ++i)
          prefer.push_back(req.get_header_value("Prefer", i));
        request.prefer = parse_prefer(prefer);
        request.single = req.get_header_value("Accept").find("application/vnd.pgrst.object+json") != std::string::npos;
        request.user_id = caller.user_id;
        if (method == TableMethod::Insert) {
          if (req.body.size() > config_.max_body_bytes) throw RequestError(413, "PGRST413", "Payload Too Large");
          Json parsed = Json::parse(req.body, nullptr, false);
          if (parsed.is_discarded() || too_deep(parsed)) throw RequestError(400, "PGRST102", "Empty or invalid json");
          request.body = std::move(parsed);
        }

        TableAnswer answer =
            run_table_request(method == TableMethod::Select ? readers_->any() : db_, request);
        res.status = answer.status;
        if (!answer.content_range.empty()) res.set_header("Content-Range", answer.content_range);
        if (answer.body)
          res.set_content(dump_compact(*answer.body), request.single
                                                          ? "application/vnd.pgrst.object+json; charset=utf-8"
                                                          : "application/json; charset=utf-8");
      } catch (const RequestError& e) {
        if (e.status >= 500) std::cerr << "velmo-account-service: " << e.message << "\n";
        rest_error(res, e.status >= 500 ? RequestError(e.status, e.code, "internal error") : e);
      }
    };
  };

  server_.Get(R"(/rest/v1/([^/]+))", table_handler(TableMethod::Select));
  server_.Post(R"(/rest/v1/([^/]+))", table_handler(TableMethod::Insert));
  server_.Delete(R"(/rest/v1/([^/]+))", table_handler(TableMethod::Delete));
}

}  // namespace velmo::account
