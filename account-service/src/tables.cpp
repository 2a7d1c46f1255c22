#include "tables.h"

#include "platform/local_date.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>

namespace velmo::account {

namespace {

using enum ColumnType;

const std::vector<Table>& table_list() {
  static const std::vector<Table> tables = {
      {"profiles",
       {{"id", Text, true},
        {"email", Text},
        {"first_name", Text},
        {"last_name", Text},
        {"full_name", Text},
        {"country", Text}},
       "id",
       {{"id"}},
       R"(CREATE TABLE IF NOT EXISTS profiles (
            id TEXT PRIMARY KEY NOT NULL, email TEXT, first_name TEXT, last_name TEXT, full_name TEXT,
            country TEXT))"},
      {"carbon_savings",
       {{"id", Integer, true, true},
        {"user_id", Text, true},
        {"date", Date},
        {"source", Text},
        {"co2_grams_saved", Number},
        {"description", Text},
        {"created_at", Timestamp}},
       "user_id",
       {{"id"}},
       R"(CREATE TABLE IF NOT EXISTS carbon_savings (
            id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, date TEXT, source TEXT,
            co2_grams_saved REAL, description TEXT, created_at TEXT);
          CREATE INDEX IF NOT EXISTS carbon_savings_user_created ON carbon_savings (user_id, created_at);
          CREATE INDEX IF NOT EXISTS carbon_savings_user_date ON carbon_savings (user_id, date))"},
      {"daily_system_stats",
       {{"user_id", Text, true},
        {"date", Date, true},
        {"device_name", Text, true},
        {"uptime_hours", Number},
        {"total_memory_gb", Number},
        {"used_memory_gb", Number},
        {"top_apps", JsonValue},
        {"top_background", JsonValue},
        {"total_co2_grams", Number},
        {"fast_startup_detected", Boolean},
        {"sleep_energy_wh", Number},
        {"snapshot_time", Text}},
       "user_id",
       {{"user_id", "date", "device_name"}},
       R"(CREATE TABLE IF NOT EXISTS daily_system_stats (
            user_id TEXT NOT NULL, date TEXT NOT NULL, device_name TEXT NOT NULL, uptime_hours REAL,
            total_memory_gb REAL, used_memory_gb REAL, top_apps TEXT, top_background TEXT,
            total_co2_grams REAL, fast_startup_detected INTEGER, sleep_energy_wh REAL,
            snapshot_time TEXT, PRIMARY KEY (user_id, date, device_name)))"},
  };
  return tables;
}

std::string quoted(std::string_view identifier) { return fmt::format("\"{}\"", identifier); }

std::string_view type_name(ColumnType type) {
  switch (type) {
    case Text: return "text";
    case Number: return "double precision";
    case Integer: return "bigint";
    case Boolean: return "boolean";
    case JsonValue: return "jsonb";
    case Date: return "date";
    case Timestamp: return "timestamp with time zone";
  }
  return "text";
}

RequestError bad_value(const Column& column, std::string_view shown) {
  return RequestError(400, "22P02",
                      fmt::format("invalid input syntax for type {}: {}", type_name(column.type), shown));
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view text, std::size_t pos, std::size_t width, unsigned& out) {
  if (pos + width > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

bool parse_date_prefix(std::string_view text, unsigned& y, unsigned& m, unsigned& d) {
  return digits(text, 0, 4, y) && text.size() >= 10 && text[4] == '-' && digits(text, 5, 2, m) &&
         text[7] == '-' && digits(text, 8, 2, d) && y >= 1 && m >= 1 && m <= 12 && d >= 1 &&
         d <= days_in_month(y, m);
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const Column& column_or_throw(const Table& table, std::string_view name) {
  if (const Column* c = table.find(name)) return *c;
  throw RequestError(400, "42703", fmt::format("column {}.{} does not exist", table.name, name));
}

// A filter's text as the column's stored value.
SqlValue filter_value(const Column& column, std::string_view text) {
  switch (column.type) {
    case Text: return std::string(text);
    case Date:
      if (auto d = normalize_date(text)) return *d;
      throw bad_value(column, fmt::format("\"{}\"", text));
    case Timestamp:
      if (auto t = normalize_timestamp(text)) return *t;
      throw bad_value(column, fmt::format("\"{}\"", text));
    case Number: {
      double v = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec == std::errc() && ptr == text.data() + text.size() && !text.empty()) return v;
      throw bad_value(column, fmt::format("\"{}\"", text));
    }
    case Integer: {
      std::int64_t v = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec == std::errc() && ptr == text.data() + text.size() && !text.empty()) return v;
      throw bad_value(column, fmt::format("\"{}\"", text));
    }
    case Boolean:
      if (text == "true" || text == "t") return std::int64_t{1};
      if (text == "false" || text == "f") return std::int64_t{0};
      throw bad_value(column, fmt::format("\"{}\"", text));
    case JsonValue: break;
  }
  throw RequestError(400, "42883", fmt::format("cannot filter on the jsonb column {}", column.name));
}

void bind_value(Statement& stmt, int index, const SqlValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) stmt.bind(index, *s);
  else if (const auto* d = std::get_if<double>(&value)) stmt.bind(index, *d);
  else if (const auto* i = std::get_if<std::int64_t>(&value)) stmt.bind(index, *i);
  else stmt.bind_null(index);
}

Json read_value(const Statement& stmt, int col, const Column& column) {
  if (stmt.column_type(col) == SQLITE_NULL) return nullptr;
  switch (column.type) {
    case Number: return stmt.column_double(col);
    case Integer: return stmt.column_int(col);
    case Boolean: return stmt.column_int(col) != 0;
    case JsonValue: {
      Json parsed = Json::parse(stmt.column_text(col), nullptr, false);
      return parsed.is_discarded() ? Json(nullptr) : parsed;
    }
    default: return stmt.column_text(col);
  }
}

std::string column_list(const std::vector<const Column*>& columns) {
  std::string out;
  for (const Column* c : columns) {
    if (!out.empty()) out += ", ";
    out += quoted(c->name);
  }
  return out;
}

[[noreturn]] void throw_internal(std::string_view step, const std::string& why) {
  throw RequestError(500, "XX000", fmt::format("{} failed: {}", step, why));
}

Statement prepare_or_throw(Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) throw_internal("preparing a statement", stmt.error());
  return std::move(stmt.value());
}

// Turns a failed write into the error the client library knows.
[[noreturn]] void throw_write_failure(const Table& table, const Statement& stmt) {
  const int code = stmt.extended_code();
  if (code == SQLITE_CONSTRAINT_NOTNULL)
    throw RequestError(400, "23502",
                       fmt::format("null value in a not-null column of relation \"{}\"", table.name),
                       stmt.error());
  if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE)
    throw RequestError(409, "23505",
                       fmt::format("duplicate key value violates unique constraint \"{}_pkey\"", table.name));
  throw_internal("writing a row", stmt.error());
}

// Each step of a statement, collecting the returned rows as JSON objects of `select`; the owner
// column is always returned first and checked.
std::vector<Json> collect_rows(const Table& table, Statement& stmt,
                               const std::vector<const Column*>& select, bool owner_first) {
  std::vector<Json> rows;
  const int offset = owner_first ? 1 : 0;
  while (stmt.step()) {
    Json row = Json::object();
    for (std::size_t i = 0; i < select.size(); ++i)
      row[std::string(select[i]->name)] = read_value(stmt, static_cast<int>(i) + offset, *select[i]);
    rows.push_back(std::move(row));
  }
  if (stmt.failed()) throw_write_failure(table, stmt);
  return rows;
}

std::string where_clause(const Table& table, const TableQuery& query) {
  std::string sql = fmt::format(" WHERE {} = ?1", quoted(table.owner));
  int index = 2;
  for (const Filter& f : query.filters)
    sql += fmt::format(" AND {} {} ?{}", quoted(f.column->name), f.op == FilterOp::Eq ? "=" : ">=", index++);
  return sql;
}

void bind_where(Statement& stmt, const TableRequest& request) {
  stmt.bind(1, request.user_id);
  int index = 2;
  for (const Filter& f : request.query.filters) bind_value(stmt, index++, f.value);
}

std::string order_clause(const TableQuery& query) {
  std::string sql;
  for (const Order& o : query.order) {
    sql += sql.empty() ? " ORDER BY " : ", ";
    // Postgres puts nulls last when ascending and first when descending unless told otherwise.
    const bool nulls_first = o.nulls_first.value_or(!o.ascending);
    sql += fmt::format("{} {} NULLS {}", quoted(o.column->name), o.ascending ? "ASC" : "DESC",
                       nulls_first ? "FIRST" : "LAST");
  }
  return sql;
}

std::vector<Json> run_select(Database& db, const TableRequest& request) {
  const TableQuery& q = request.query;
  Statement stmt = prepare_or_throw(
      db, fmt::format("SELECT {} FROM {}{}{}", column_list(q.select), quoted(request.table->name),
                      where_clause(*request.table, q), order_clause(q)));
  bind_where(stmt, request);
  return collect_rows(*request.table, stmt, q.select, false);
}

std::vector<Json> run_delete(Database& db, const TableRequest& request) {
  const TableQuery& q = request.query;
  Statement stmt = prepare_or_throw(
      db, fmt::format("DELETE FROM {}{} RETURNING {}", quoted(request.table->name),
                      where_clause(*request.table, q), column_list(q.select)));
  bind_where(stmt, request);
  return collect_rows(*request.table, stmt, q.select, false);
}

std::vector<Json> run_insert(Database& db, const TableRequest& request) {
  const Table& table = *request.table;
  const TableQuery& q = request.query;

  const Json& body = request.body;
  std::vector<Json> rows;
  if (body.is_object()) rows.push_back(body);
  else if (body.is_array()) rows.assign(body.begin(), body.end());
  else throw RequestError(400, "PGRST102", "Empty or invalid json");
  for (const Json& row : rows)
    if (!row.is_object()) throw RequestError(400, "PGRST102", "Empty or invalid json");
  if (rows.empty()) return {};

  // The written columns: the `columns` parameter, or the keys of the first row (every row must
  // then have the same keys).
  std::vector<const Column*> columns;
  if (q.columns) {
    columns = *q.columns;
  } else {
    for (const auto& [key, value] : rows.front().items()) {
      const Column* c = table.find(key);
      if (!c)
        throw RequestError(400, "PGRST204",
                           fmt::format("Could not find the '{}' column of '{}' in the schema cache", key, table.name));
      columns.push_back(c);
    }
    for (const Json& row : rows) {
      bool same = row.size() == columns.size();
      for (const Column* c : columns) same = same && row.contains(std::string(c->name));
      if (!same) throw RequestError(400, "PGRST102", "All object keys must match");
    }
  }
  if (columns.empty()) throw RequestError(400, "PGRST102", "Empty or invalid json");
  for (const Column* c : columns)
    if (c->generated)
      throw RequestError(400, "428C9", fmt::format("cannot insert a non-DEFAULT value into column \"{}\"", c->name),
                         fmt::format("Column \"{}\" is an identity column defined as GENERATED ALWAYS.", c->name));
  const Column* owner = table.find(table.owner);
  if (std::find(columns.begin(), columns.end(), owner) == columns.end())
    throw RequestError(403, "42501",
                       fmt::format("new row violates row-level security policy for table \"{}\"", table.name));

  // The conflict target of an upsert must be one of the table's unique keys.
  const bool upsert = request.prefer.merge_duplicates || request.prefer.ignore_duplicates;
  std::vector<const Column*> key = q.on_conflict;
  if (key.empty())
    for (std::string_view name : table.unique_keys.front()) key.push_back(table.find(name));
  if (upsert) {
    std::set<std::string_view> wanted;
    for (const Column* c : key) wanted.insert(c->name);
    const bool matches = std::any_of(table.unique_keys.begin(), table.unique_keys.end(), [&](const auto& k) {
      return std::set<std::string_view>(k.begin(), k.end()) == wanted;
    });
    if (!matches)
      throw RequestError(400, "42P10",
                         "there is no unique or exclusion constraint matching the ON CONFLICT specification");
    for (const Column* c : key)
      if (std::find(columns.begin(), columns.end(), c) == columns.end())
        throw RequestError(400, "42P10", fmt::format("the conflict column \"{}\" is not among the written columns", c->name));
  }

  std::string placeholders;
  for (std::size_t i = 1; i <= columns.size(); ++i) placeholders += fmt::format("{}?{}", i > 1 ? ", " : "", i);
  const int owner_index = static_cast<int>(columns.size()) + 1;
  std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", quoted(table.name), column_list(columns),
                                placeholders);
  if (upsert) {
    std::string key_list = column_list(key);
    if (request.prefer.ignore_duplicates) {
      sql += fmt::format(" ON CONFLICT ({}) DO NOTHING", key_list);
    } else {
      // Only the given columns change; the key columns stay as they are. The owner condition
      // makes a row of another account impossible to touch: it returns nothing and is refused.
      std::string sets;
      for (const Column* c : columns) {
        if (std::find(key.begin(), key.end(), c) != key.end()) continue;
        sets += fmt::format("{}{} = excluded.{}", sets.empty() ? "" : ", ", quoted(c->name), quoted(c->name));
      }
      if (sets.empty()) sets = fmt::format("{} = excluded.{}", quoted(key.front()->name), quoted(key.front()->name));
      sql += fmt::format(" ON CONFLICT ({}) DO UPDATE SET {} WHERE {}.{} = ?{}", key_list, sets,
                         quoted(table.name), quoted(table.owner), owner_index);
    }
  }
  std::vector<const Column*> returned{owner};
  returned.insert(returned.end(), q.select.begin(), q.select.end());
  sql += fmt::format(" RETURNING {}", column_list(returned));
  Statement stmt = prepare_or_throw(db, sql);

  std::set<std::string> seen_keys;
  std::vector<Json> out;
  for (const Json& row : rows) {
    Json key_values = Json::array();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const Column& c = *columns[i];
      const auto found = row.find(std::string(c.name));
      const Json value = found == row.end() ? Json(nullptr) : *found;
      if (&c == owner && (!value.is_string() || value.get<std::string>() != request.user_id))
        throw RequestError(403, "42501",
                           fmt::format("new row violates row-level security policy for table \"{}\"", table.name));
      if (std::find(key.begin(), key.end(), &c) != key.end()) key_values.push_back(value);
      bind_value(stmt, static_cast<int>(i) + 1, to_sql_value(table, c, value));
    }
    if (upsert && !seen_keys.insert(dump_compact(key_values)).second)
      throw RequestError(400, "21000", "ON CONFLICT DO UPDATE command cannot affect row a second time",
                         "", "Ensure that no rows proposed for insertion within the same command have duplicate constrained values.");
    if (upsert && !request.prefer.ignore_duplicates) stmt.bind(owner_index, request.user_id);

    bool got_row = false;
    while (stmt.step()) {
      got_row = true;
      Json result = Json::object();
      for (std::size_t i = 0; i < q.select.size(); ++i)
        result[std::string(q.select[i]->name)] = read_value(stmt, static_cast<int>(i) + 1, *q.select[i]);
      out.push_back(std::move(result));
    }
    if (stmt.failed()) throw_write_failure(table, stmt);
    if (!got_row && !request.prefer.ignore_duplicates)
      throw RequestError(403, "42501",
                         fmt::format("new row violates row-level security policy for table \"{}\"", table.name));
    stmt.reset();
  }
  return out;
}

}  // namespace

const Column* Table::find(std::string_view column) const {
  for (const Column& c : columns)
    if (c.name == column) return &c;
  return nullptr;
}

const Table* find_table(std::string_view name) {
  for (const Table& t : table_list())
    if (t.name == name) return &t;
  return nullptr;
}

const std::vector<Table>& all_tables() { return table_list(); }

Json RequestError::to_json() const {
  Json j = Json::object();
  j["code"] = code;
  j["details"] = details.empty() ? Json(nullptr) : Json(details);
  j["hint"] = hint.empty() ? Json(nullptr) : Json(hint);
  j["message"] = message;
  return j;
}

std::optional<std::string> normalize_date(std::string_view text) {
  unsigned y = 0, m = 0, d = 0;
  if (text.size() != 10 || !parse_date_prefix(text, y, m, d)) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> normalize_timestamp(std::string_view text) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (!parse_date_prefix(text, y, mo, d)) return std::nullopt;
  std::size_t pos = 10;
  std::int64_t offset_minutes = 0;
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
    if (!digits(text, pos + 1, 2, h) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, mi))
      return std::nullopt;
    pos += 6;
    if (pos < text.size() && text[pos] == ':') {
      if (!digits(text, pos + 1, 2, s)) return std::nullopt;
      pos += 3;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t count = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          if (count < 3) ms = ms * 10 + static_cast<unsigned>(text[pos] - '0');
          ++count;
          ++pos;
        }
        if (count == 0) return std::nullopt;
        for (; count < 3; ++count) ms *= 10;
      }
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    if (pos < text.size()) {
      const char sign = text[pos];
      if (sign == 'Z' || sign == 'z') {
        ++pos;
      } else if (sign == '+' || sign == '-') {
        unsigned oh = 0, om = 0;
        if (!digits(text, pos + 1, 2, oh)) return std::nullopt;
        pos += 3;
        if (pos < text.size() && text[pos] == ':') ++pos;
        if (pos < text.size()) {
          if (!digits(text, pos, 2, om)) return std::nullopt;
          pos += 2;
        }
        if (oh > 15 || om > 59) return std::nullopt;
        offset_minutes = (sign == '+' ? 1 : -1) * static_cast<std::int64_t>(oh * 60 + om);
      }
      if (pos != text.size()) return std::nullopt;
    }
  }
  std::int64_t seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset_minutes * 60;
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  std::int64_t rest = seconds - days * 86400;
  const CivilDate c = civil_from_days(days);
  if (c.year < 1 || c.year > 9999) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", c.year, c.month, c.day, rest / 3600, rest % 3600 / 60,
                     rest % 60, ms);
}

SqlValue to_sql_value(const Table& table, const Column& column, const Json& value) {
  (void)table;
  if (value.is_null()) return std::monostate{};
  switch (column.type) {
    case Text:
      if (value.is_string()) return value.get<std::string>();
      break;
    case Number:
      if (value.is_number()) return value.get<double>();
      break;
    case Integer:
      if (value.is_number_integer()) return value.get<std::int64_t>();
      break;
    case Boolean:
      if (value.is_boolean()) return std::int64_t{value.get<bool>() ? 1 : 0};
      break;
    case JsonValue:
      return dump_compact(value);
    case Date:
      if (value.is_string())
        if (auto d = normalize_date(value.get<std::string>())) return *d;
      break;
    case Timestamp:
      if (value.is_string())
        if (auto t = normalize_timestamp(value.get<std::string>())) return *t;
      break;
  }
  throw bad_value(column, describe_json(value));
}

Prefer parse_prefer(const std::vector<std::string>& headers) {
  Prefer p;
  for (const std::string& header : headers) {
    for (std::string_view item : split(header, ',')) {
      item = trim(item);
      if (item == "return=representation") p.return_representation = true;
      else if (item == "resolution=merge-duplicates") p.merge_duplicates = true;
      else if (item == "resolution=ignore-duplicates") p.ignore_duplicates = true;
    }
  }
  return p;
}

TableQuery parse_table_query(const Table& table,
                             const std::vector<std::pair<std::string, std::string>>& params) {
  TableQuery q;
  bool select_seen = false;
  for (const auto& [key, value] : params) {
    if (key == "select") {
      if (select_seen) throw RequestError(400, "PGRST100", "the select parameter is given twice");
      select_seen = true;
      // A column named again adds nothing to the answer's objects, but each repeat would widen
      // the statement, up to a size SQLite refuses.
      auto add = [&q](const Column* c) {
        if (std::find(q.select.begin(), q.select.end(), c) == q.select.end()) q.select.push_back(c);
      };
      for (std::string_view item : split(value, ',')) {
        item = trim(item);
        if (item == "*") {
          for (const Column& c : table.columns) add(&c);
        } else if (item.empty() || item.find_first_of(":()!->\"") != std::string_view::npos) {
          throw RequestError(400, "PGRST100", fmt::format("failed to parse select parameter ({})", value));
        } else {
          add(&column_or_throw(table, item));
        }
      }
    } else if (key == "order") {
      for (std::string_view item : split(value, ',')) {
        auto parts = split(item, '.');
        Order o;
        o.column = &column_or_throw(table, parts[0]);
        for (std::size_t i = 1; i < parts.size(); ++i) {
          if (parts[i] == "asc") o.ascending = true;
          else if (parts[i] == "desc") o.ascending = false;
          else if (parts[i] == "nullsfirst") o.nulls_first = true;
          else if (parts[i] == "nullslast") o.nulls_first = false;
          else throw RequestError(400, "PGRST100", fmt::format("failed to parse order ({})", value));
        }
        // A later mention of a column already sorted on cannot change the order; SQLite would
        // refuse a statement with too many of them.
        const bool repeated = std::any_of(q.order.begin(), q.order.end(),
                                          [&](const Order& earlier) { return earlier.column == o.column; });
        if (!repeated) q.order.push_back(o);
      }
    } else if (key == "on_conflict") {
      // A column named twice is still the same key; SQL would refuse the repeated column.
      for (std::string_view item : split(value, ',')) {
        const Column* c = &column_or_throw(table, trim(item));
        if (std::find(q.on_conflict.begin(), q.on_conflict.end(), c) == q.on_conflict.end()) q.on_conflict.push_back(c);
      }
    } else if (key == "columns") {
      std::vector<const Column*> columns;
      for (std::string_view item : split(value, ',')) {
        item = trim(item);
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
        const Column* c = table.find(item);
        if (!c)
          throw RequestError(400, "PGRST204",
                             fmt::format("Could not find the '{}' column of '{}' in the schema cache", item, table.name));
        if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
      }
      q.columns = std::move(columns);
    } else {
      const Column& column = column_or_throw(table, key);
      const auto dot = value.find('.');
      const std::string_view op = std::string_view(value).substr(0, dot);
      if (dot == std::string::npos || (op != "eq" && op != "gte"))
        throw RequestError(400, "PGRST100", fmt::format("failed to parse filter ({})", value));
      q.filters.push_back(
          {&column, op == "eq" ? FilterOp::Eq : FilterOp::Gte, filter_value(column, std::string_view(value).substr(dot + 1))});
    }
  }
  if (!select_seen)
    for (const Column& c : table.columns) q.select.push_back(&c);
  return q;
}

Result<void> create_table_schema(Database& db) {
  for (const Table& t : all_tables()) {
    if (auto r = db.exec(std::string(t.create_sql).c_str()); !r)
      return make_error(fmt::format("cannot create table {}: {}", t.name, r.error()));
  }
  return {};
}

TableAnswer run_table_request(Database& db, const TableRequest& request) {
  std::lock_guard lock(db.mutex());
  const bool writes = request.method != TableMethod::Select;
  if (auto r = db.exec(writes ? "BEGIN IMMEDIATE" : "BEGIN"); !r) throw_internal("starting a transaction", r.error());
  try {
    std::vector<Json> rows;
    switch (request.method) {
      case TableMethod::Select: rows = run_select(db, request); break;
      case TableMethod::Insert: rows = run_insert(db, request); break;
      case TableMethod::Delete: rows = run_delete(db, request); break;
    }
    const bool representation = request.method == TableMethod::Select || request.prefer.return_representation;
    if (request.single && representation && rows.size() != 1)
      throw RequestError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                         fmt::format("The result contains {} rows", rows.size()));
    if (auto r = db.exec("COMMIT"); !r) throw_internal("committing", r.error());

    TableAnswer answer;
    answer.status = request.method == TableMethod::Insert ? 201 : 200;
    if (!representation) {
      if (request.method == TableMethod::Delete) answer.status = 204;
      return answer;
    }
    answer.content_range = rows.empty() ? "*/*" : fmt::format("0-{}/*", rows.size() - 1);
    if (request.single) {
      answer.body = std::move(rows.front());
    } else {
      Json list = Json::array();
      for (Json& row : rows) list.push_back(std::move(row));
      answer.body = std::move(list);
    }
    return answer;
  } catch (...) {
    (void)db.exec("ROLLBACK");
    throw;
  }
}

}  // namespace velmo::account
