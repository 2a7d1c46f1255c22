#pragma once
// Accounts, sessions and refresh tokens in the service's database. Refresh tokens are stored only
// as SHA-256 digests; each one is good for a single renewal. Every method takes the database
// mutex itself and may be called from any thread.

#include "db.h"
#include "platform/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmo::account {

struct User {
  std::string id;
  std::string email;
  std::string password_hash;
  Json user_metadata = Json::object();
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> email_confirmed_at;
  std::optional<std::string> last_sign_in_at;
};

enum class RefreshOutcome { Rotated, NotFound, AlreadyUsed };

struct Rotation {
  RefreshOutcome outcome = RefreshOutcome::NotFound;
  std::string session_id;
  std::string user_id;
};

enum class SignOutScope { Global, Local, Others };

class Accounts {
 public:
  // Writes go to `db`; lookups to `readers` when given.
  explicit Accounts(Database& db, ReadPool* readers = nullptr) : db_(db), readers_(readers) {}

  // Creates the account tables when they do not exist. Caller holds nothing.
  Result<void> create_schema();

  // Stores a new account; false when the e-mail is already registered.
  Result<bool> create_user(const User& user);
  std::optional<User> find_by_email(std::string_view email);
  std::optional<User> find_by_id(std::string_view id);
  // Marks the account confirmed; false when there is no such account.
  Result<bool> confirm_email(std::string_view email, std::string_view now);

  // Opens a session for `user_id` with its first refresh token, and records the sign-in time.
  Result<void> open_session(std::string_view session_id, std::string_view user_id,
                            std::string_view refresh_digest, std::string_view now);
  // Spends the refresh token with digest `old_digest` and stores `new_digest` in its place. A token
  // already spent ends its session (AlreadyUsed).
  Result<Rotation> rotate_refresh_token(std::string_view old_digest, std::string_view new_digest,
                                        std::string_view now);
  // Whether the session exists and belongs to `user_id`.
  bool session_alive(std::string_view session_id, std::string_view user_id);
  // Ends the session `session_id`, every session of the account, or all others.
  Result<void> end_sessions(std::string_view user_id, std::string_view session_id, SignOutScope scope);

 private:
  Database& reader() { return readers_ ? readers_->any() : db_; }

  Database& db_;
  ReadPool* readers_;
};

}  // namespace velmo::account
