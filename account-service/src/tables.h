#pragma once
// The three data tables and the query language the page's client library speaks for them: a
// column list, `eq.` and `gte.` filters, ascending or descending order, insert, upsert on a unique
// key (updating only the given columns) and delete. Every statement is restricted to the rows of
// the account that asks; values are always bound, identifiers come only from the schema below.

#include "db.h"
#include "platform/json.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmo::account {

enum class ColumnType { Text, Number, Integer, Boolean, JsonValue, Date, Timestamp };

struct Column {
  std::string_view name;
  ColumnType type = ColumnType::Text;
  bool not_null = false;
  bool generated = false;  // assigned by the service; a client may not write it
};

struct Table {
  std::string_view name;
  std::vector<Column> columns;
  std::string_view owner;  // the column holding the owning account's id
  std::vector<std::vector<std::string_view>> unique_keys;  // the first is the primary key
  std::string_view create_sql;

  const Column* find(std::string_view column) const;
};

// The table called `name`, or null. Any thread.
const Table* find_table(std::string_view name);
// Every table, for creating the schema.
const std::vector<Table>& all_tables();

// A refusal of a request, answered as a 4xx (or 5xx) JSON error in the PostgREST shape
// {code, details, hint, message}.
struct RequestError : std::exception {
  RequestError(int status, std::string code, std::string message, std::string details = {},
               std::string hint = {})
      : status(status), code(std::move(code)), message(std::move(message)), details(std::move(details)),
        hint(std::move(hint)) {}
  const char* what() const noexcept override { return message.c_str(); }
  Json to_json() const;

  int status;
  std::string code;
  std::string message;
  std::string details;
  std::string hint;
};

// "YYYY-MM-DD" when `text` is exactly a valid calendar date.
std::optional<std::string> normalize_date(std::string_view text);
// An ISO 8601 date and time (offset or "Z"; none counts as UTC) as "YYYY-MM-DDTHH:MM:SS.mmmZ" in
// UTC, or nothing when it is not one.
std::optional<std::string> normalize_timestamp(std::string_view text);

using SqlValue = std::variant<std::monostate, std::string, double, std::int64_t>;

// A JSON value as the stored value of `column`; throws RequestError when it does not fit.
SqlValue to_sql_value(const Table& table, const Column& column, const Json& value);

// What the `Prefer` request headers ask for (several headers or comma lists).
struct Prefer {
  bool return_representation = false;
  bool merge_duplicates = false;
  bool ignore_duplicates = false;
};
Prefer parse_prefer(const std::vector<std::string>& headers);

enum class FilterOp { Eq, Gte };

struct Filter {
  const Column* column = nullptr;
  FilterOp op = FilterOp::Eq;
  SqlValue value;
};

struct Order {
  const Column* column = nullptr;
  bool ascending = true;
  std::optional<bool> nulls_first;
};

struct TableQuery {
  std::vector<const Column*> select;  // every column when the parameter is absent or "*"
  std::vector<Filter> filters;
  std::vector<Order> order;
  std::vector<const Column*> on_conflict;  // empty: the primary key
  std::optional<std::vector<const Column*>> columns;
};

// Reads the query parameters of a table request; throws RequestError on anything it does not know.
TableQuery parse_table_query(const Table& table,
                             const std::vector<std::pair<std::string, std::string>>& params);

enum class TableMethod { Select, Insert, Delete };

struct TableRequest {
  const Table* table = nullptr;
  TableMethod method = TableMethod::Select;
  TableQuery query;
  Prefer prefer;
  bool single = false;  // the client asked for one object, not a list
  Json body;            // the row or rows to write
  std::string user_id;  // the account that asks; owner of every row touched
};

struct TableAnswer {
  int status = 200;
  std::optional<Json> body;  // none: no content
  std::string content_range;
};

// Creates the tables when they do not exist. Caller holds the database mutex.
Result<void> create_table_schema(Database& db);

// Runs one request in one transaction: either all its rows are written or none. Takes the database
// mutex. Throws RequestError for refusals; nothing is left half written.
TableAnswer run_table_request(Database& db, const TableRequest& request);

}  // namespace velmo::account
