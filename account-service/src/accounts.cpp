/*
 * Stores users, sessions and refresh tokens in SQLite and swaps each refresh token for a new one
 * on renewal. Changes go through db_ under its mutex, while the lookups may use a pooled reading
 * connection. A session ends when its row is deleted, and its refresh tokens go with it by
 * cascade. Changes that must succeed together run in in_transaction(), and simple writes use
 * run(); both expect the caller to hold the mutex already.
 */
#include "accounts.h"

#include <fmt/format.h>

namespace velmo::account {

namespace {

// IF NOT EXISTS lets this run on a database that already has the tables, but it does not alter
// them. The cascades work because Database::open() turns foreign keys on for each connection.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY NOT NULL,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  user_metadata TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  email_confirmed_at TEXT,
  last_sign_in_at TEXT);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY NOT NULL,
  user_id TEXT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  created_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions (user_id);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  digest TEXT PRIMARY KEY NOT NULL,
  session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  revoked INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS refresh_tokens_session ON refresh_tokens (session_id);
)";

// read_user() reads these by position and create_user() binds them by position, so this order, the
// column numbers and the ?n placeholders must change together.
constexpr const char* kUserColumns =
    "id, email, password_hash, user_metadata, created_at, updated_at, email_confirmed_at, last_sign_in_at";

User read_user(const Statement& stmt) {
  User u;
  u.id = stmt.column_text(0);
  u.email = stmt.column_text(1);
  u.password_hash = stmt.column_text(2);
  u.user_metadata = Json::parse(stmt.column_text(3), nullptr, false);
  // Broken JSON parses to a discarded value instead of throwing; that and any non-object, such as
  // [1], become {}.
  if (!u.user_metadata.is_object()) u.user_metadata = Json::object();
  u.created_at = stmt.column_text(4);
  u.updated_at = stmt.column_text(5);
  u.email_confirmed_at = stmt.column_optional_text(6);
  u.last_sign_in_at = stmt.column_optional_text(7);
  return u;
}

// Runs `body` inside one transaction; rolls back when it fails.
template <class F>
auto in_transaction(Database& db, F&& body) -> decltype(body()) {
  // IMMEDIATE takes SQLite's write lock now, so waiting for another writer happens here and not
  // halfway through the body. Calls cannot be nested: SQLite refuses a BEGIN inside a transaction.
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return make_error(r.error());
  // Statements prepared inside the body are finalised when it returns, before COMMIT. Only an
  // error result rolls back; a refusal reported as a value is committed.
  auto result = body();
  if (!result) {
    (void)db.exec("ROLLBACK");
    return result;
  }
  // A failed COMMIT can leave the transaction open; the rollback ends it so that the next BEGIN
  // works.
  if (auto r = db.exec("COMMIT"); !r) {
    (void)db.exec("ROLLBACK");
    return make_error(r.error());
  }
  return result;
}

// Binds the params to ?1, ?2 and so on in list order. Matching no row is still success; callers
// that care check changes() before releasing the mutex.
Result<void> run(Database& db, std::string_view sql, std::initializer_list<std::string_view> params) {
  auto stmt = db.prepare(sql);
  if (!stmt) return make_error(stmt.error());
  int i = 1;
  for (std::string_view p : params) stmt.value().bind(i++, p);
  stmt.value().step();
  if (stmt.value().failed()) return make_error(stmt.value().error());
  return {};
}

}  // namespace

Result<void> Accounts::create_schema() {
  std::lock_guard lock(db_.mutex());
  return db_.exec(kSchema);
}

Result<bool> Accounts::create_user(const User& user) {
  std::lock_guard lock(db_.mutex());
  auto stmt = db_.prepare(fmt::format(
      "INSERT INTO users ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL) ON CONFLICT (email) DO NOTHING",
      kUserColumns));
  if (!stmt) return make_error(stmt.error());
  Statement& s = stmt.value();
  s.bind(1, user.id);
  s.bind(2, user.email);
  s.bind(3, user.password_hash);
  s.bind(4, dump_compact(user.user_metadata));
  s.bind(5, user.created_at);
  s.bind(6, user.updated_at);
  if (user.email_confirmed_at) s.bind(7, *user.email_confirmed_at);
  else s.bind_null(7);
  s.step();
  if (s.failed()) return make_error(s.error());
  // A taken e-mail inserts nothing, so changes() is 0 and the answer is false. A clash on id alone
  // is outside ON CONFLICT (email) and comes back as an error.
  return db_.changes() == 1;
}

std::optional<User> Accounts::find_by_email(std::string_view email) {
  Database& db = reader();
  std::lock_guard lock(db.mutex());
  auto stmt = db.prepare(fmt::format("SELECT {} FROM users WHERE email = ?1", kUserColumns));
  if (!stmt) return std::nullopt;
  stmt.value().bind(1, email);
  if (!stmt.value().step()) return std::nullopt;
  return read_user(stmt.value());
}

std::optional<User> Accounts::find_by_id(std::string_view id) {
  Database& db = reader();
  std::lock_guard lock(db.mutex());
  auto stmt = db.prepare(fmt::format("SELECT {} FROM users WHERE id = ?1", kUserColumns));
  if (!stmt) return std::nullopt;
  stmt.value().bind(1, id);
  if (!stmt.value().step()) return std::nullopt;
  return read_user(stmt.value());
}

Result<bool> Accounts::confirm_email(std::string_view email, std::string_view now) {
  std::lock_guard lock(db_.mutex());
  // COALESCE keeps the first confirmation time: confirming at T1 and again at T2 leaves
  // email_confirmed_at at T1 and moves updated_at to T2. The repeat still changes the row, so it
  // returns true.
  if (auto r = run(db_, "UPDATE users SET email_confirmed_at = COALESCE(email_confirmed_at, ?2), updated_at = ?2 "
                        "WHERE email = ?1",
                   {email, now});
      !r)
    return make_error(r.error());
  return db_.changes() == 1;
}

Result<void> Accounts::open_session(std::string_view session_id, std::string_view user_id,
                                    std::string_view refresh_digest, std::string_view now) {
  std::lock_guard lock(db_.mutex());
  // The session row goes in first because the token row refers to it. An unknown user_id breaks
  // the foreign key, and the rollback leaves neither row.
  return in_transaction(db_, [&]() -> Result<void> {
    if (auto r = run(db_, "INSERT INTO sessions (id, user_id, created_at) VALUES (?1, ?2, ?3)",
                     {session_id, user_id, now});
        !r)
      return r;
    if (auto r = run(db_, "INSERT INTO refresh_tokens (digest, session_id, created_at) VALUES (?1, ?2, ?3)",
                     {refresh_digest, session_id, now});
        !r)
      return r;
    return run(db_, "UPDATE users SET last_sign_in_at = ?2 WHERE id = ?1", {user_id, now});
  });
}

// Example: digest A is live, so the first call revokes it, stores B and returns Rotated. A second
// call with A finds it revoked, deletes the session with both A and B, and returns AlreadyUsed. A
// third finds no row and returns NotFound.
Result<Rotation> Accounts::rotate_refresh_token(std::string_view old_digest, std::string_view new_digest,
                                                std::string_view now) {
  std::lock_guard lock(db_.mutex());
  return in_transaction(db_, [&]() -> Result<Rotation> {
    auto stmt = db_.prepare(
        "SELECT t.revoked, s.id, s.user_id FROM refresh_tokens t JOIN sessions s ON s.id = t.session_id "
        "WHERE t.digest = ?1");
    if (!stmt) return make_error(stmt.error());
    Statement& s = stmt.value();
    s.bind(1, old_digest);
    Rotation rotation;
    if (!s.step()) {
      if (s.failed()) return make_error(s.error());
      return rotation;
    }
    const bool spent = s.column_int(0) != 0;
    rotation.session_id = s.column_text(1);
    rotation.user_id = s.column_text(2);
    // A spent token coming back means someone else holds (or held) a copy of the session's tokens:
    // the session ends, so neither party can renew it. Spent tokens are kept for this check until
    // their session ends.
    auto end_session = [&]() -> Result<Rotation> {
      if (auto r = run(db_, "DELETE FROM sessions WHERE id = ?1", {rotation.session_id}); !r)
        return make_error(r.error());
      // Reported as a value, because an error would make in_transaction() roll the deletion back.
      rotation.outcome = RefreshOutcome::AlreadyUsed;
      return rotation;
    };
    if (spent) return end_session();
    if (auto r = run(db_, "UPDATE refresh_tokens SET revoked = 1 WHERE digest = ?1 AND revoked = 0", {old_digest}); !r)
      return make_error(r.error());
    if (db_.changes() != 1) return end_session();
    if (auto r = run(db_, "INSERT INTO refresh_tokens (digest, session_id, created_at) VALUES (?1, ?2, ?3)",
                     {new_digest, rotation.session_id, now});
        !r)
      return make_error(r.error());
    rotation.outcome = RefreshOutcome::Rotated;
    return rotation;
  });
}

bool Accounts::session_alive(std::string_view session_id, std::string_view user_id) {
  Database& db = reader();
  std::lock_guard lock(db.mutex());
  auto stmt = db.prepare("SELECT 1 FROM sessions WHERE id = ?1 AND user_id = ?2");
  if (!stmt) return false;
  stmt.value().bind(1, session_id);
  stmt.value().bind(2, user_id);
  // A failed query also gives false, so an error reads as a session that has ended.
  return stmt.value().step();
}

// Each DELETE is tied to user_id, so another account's session id matches nothing, which still
// counts as success.
Result<void> Accounts::end_sessions(std::string_view user_id, std::string_view session_id, SignOutScope scope) {
  std::lock_guard lock(db_.mutex());
  switch (scope) {
    case SignOutScope::Global: return run(db_, "DELETE FROM sessions WHERE user_id = ?1", {user_id});
    case SignOutScope::Local:
      return run(db_, "DELETE FROM sessions WHERE user_id = ?1 AND id = ?2", {user_id, session_id});
    case SignOutScope::Others:
      return run(db_, "DELETE FROM sessions WHERE user_id = ?1 AND id <> ?2", {user_id, session_id});
  }
  return {};
}

}  // namespace velmo::account
