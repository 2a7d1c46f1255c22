#pragma once
// A thin owner of one SQLite connection and its prepared statements. Values are always bound as
// parameters; only identifiers from the service's own schema are ever written into SQL text.

#include "platform/result.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::account {

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, as in SQLite.
  void bind(int index, std::string_view text);
  void bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
  void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void bind_null(int index) { sqlite3_bind_null(stmt_, index); }

  // Advances to the next row: true with a row, false when done; errors leave `error()` set.
  bool step();
  // Makes the statement ready to run again with new parameters.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  bool failed() const { return rc_ != SQLITE_ROW && rc_ != SQLITE_DONE && rc_ != SQLITE_OK; }
  int result_code() const { return rc_; }
  int extended_code() const { return sqlite3_extended_errcode(db_); }
  std::string error() const { return sqlite3_errmsg(db_); }

  int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
  std::string column_text(int col) const;
  std::optional<std::string> column_optional_text(int col) const;
  double column_double(int col) const { return sqlite3_column_double(stmt_, col); }
  std::int64_t column_int(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  int rc_ = SQLITE_OK;
};

class Database {
 public:
  // Opens (creating when needed) the database at `file`, mode 0600, with WAL and foreign keys.
  static Result<Database> open(const std::filesystem::path& file);
  ~Database();
  Database(Database&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs SQL without parameters (schema, transactions).
  Result<void> exec(const char* sql);
  // Prepares one statement; an error means a fault in the service's own SQL.
  Result<Statement> prepare(std::string_view sql);
  std::int64_t changes() const { return sqlite3_changes64(db_); }

  // Serialises every use of the connection; hold it for a whole transaction.
  std::mutex& mutex() { return mutex_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::mutex mutex_;
};

// A few connections for reading only, so that reads of different requests run side by side; in WAL
// mode they see every committed write of the writing connection at once.
class ReadPool {
 public:
  static Result<std::unique_ptr<ReadPool>> open(const std::filesystem::path& file, std::size_t connections);
  // One of the connections, in turn; the caller still takes its mutex. Any thread.
  Database& any() { return *connections_[next_++ % connections_.size()]; }

 private:
  std::vector<std::unique_ptr<Database>> connections_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace velmo::account
