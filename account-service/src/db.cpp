/*
 * Wraps SQLite connections and statements so that failures become error results and handles are
 * released by destructors. Database::open() prepares a connection fully before handing it out, and
 * ReadPool::open() repeats that for each of its connections. Locking is left to the callers.
 */
#include "db.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::account {

void Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so callers may bind temporaries.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

bool Statement::step() {
  rc_ = sqlite3_step(stmt_);
  return rc_ == SQLITE_ROW;
}

std::string Statement::column_text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  // The byte count is asked for after the text, since fetching the text may convert the value;
  // using it keeps embedded zero bytes.
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::column_optional_text(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return column_text(col);
}

Result<Database> Database::open(const std::filesystem::path& file) {
  // Create the file ourselves first so it never exists with the default (wider) mode.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error(fmt::format("cannot open {}: {}", file.string(), std::strerror(errno)));
  ::close(fd);

  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. It
    // is null when memory ran out.
    std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return make_error(fmt::format("cannot open {}: {}", file.string(), why));
  }
  Database out(db);
  sqlite3_busy_timeout(db, 5000);
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL"}) {
    if (auto r = out.exec(pragma); !r)
      return make_error(fmt::format("cannot set up {}: {}", file.string(), r.error()));
  }
  return out;
}

Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

Result<void> Database::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied before being freed.
    std::string why = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return make_error(why);
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in the text is compiled; SQL with several, such as the schema, needs
  // exec().
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return make_error(sqlite3_errmsg(db_));
  return Statement(db_, stmt);
}

Result<std::unique_ptr<ReadPool>> ReadPool::open(const std::filesystem::path& file, std::size_t connections) {
  auto pool = std::make_unique<ReadPool>();
  // At least one connection is opened even when 0 is asked for, because any() takes a remainder by
  // the pool's size.
  for (std::size_t i = 0; i < std::max<std::size_t>(connections, 1); ++i) {
    auto db = Database::open(file);
    if (!db) return make_error(db.error());
    pool->connections_.push_back(std::make_unique<Database>(std::move(db.value())));
  }
  return pool;
}

}  // namespace velmo::account
