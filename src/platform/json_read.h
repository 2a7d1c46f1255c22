#pragma once
// Strict reading of JSON records: named keys in any order, unknown keys skipped unseen, a named key
// given twice refused, integers only within their type's range, null only where a member is
// optional. Messages say, in the terms of whoever wrote the record, where the problem is, what was
// expected and what came ("field `history[2].date`: expected a text, got the number 5", "missing
// field `x`", "duplicate field `x`"), so command errors read alike everywhere.

#include "platform/json.h"
#include "platform/result.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::json_read {

// The deepest nesting a file of the program's own holds (arrays and objects inside each other, the
// outermost counting 1); its real records nest a few levels.
inline constexpr std::size_t kMaxFileDepth = 64;

// Parses JSON text (UTF-8, as nlohmann's strict parser accepts it), keeping every occurrence of a key
// an object repeats, so that read_fields can refuse duplicates of the keys a record names. Only
// pass the result to the readers below; a plain lookup sees the first occurrence. Text nested
// deeper than kMaxFileDepth is refused ("nested deeper than 64 levels") without building it: the
// parse keeps its own stack and never recurses. Any thread.
Result<Json> parse_keeping_duplicates(std::string_view text);

// "expected {expected}, got {what j is}".
std::string type_error(const Json& j, std::string_view expected);

// A member's or an element's message placed under it: `segment` is a key ("date") or an index
// ("[2]"), added in front of the path the message already names ("field `history[2].date`: ...").
std::string within(std::string_view segment, const std::string& message);

// Readers of one value. Each returns "" when the value was taken into `out`, else the message.
std::string read_value(const Json& j, std::string& out);
std::string read_value(const Json& j, bool& out);
std::string read_value(const Json& j, double& out);        // any JSON number
std::string read_value(const Json& j, float& out);         // any JSON number, nearest float
std::string read_value(const Json& j, std::uint64_t& out);  // a JSON integer in range only
std::string read_value(const Json& j, std::uint32_t& out);
std::string read_value(const Json& j, std::int64_t& out);

// The containers, declared first so that each can hold the others.
template <class T>
std::string read_value(const Json& j, std::optional<T>& out);
template <class T>
std::string read_value(const Json& j, std::vector<T>& out);
template <class T>
std::string read_value(const Json& j, std::map<std::string, T>& out);

// null reads as absent.
template <class T>
std::string read_value(const Json& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  T v{};
  if (std::string e = read_value(j, v); !e.empty()) return e;
  out = std::move(v);
  return {};
}

// An array; one failing element fails the whole list.
template <class T>
std::string read_value(const Json& j, std::vector<T>& out) {
  if (!j.is_array()) return type_error(j, "a list");
  std::vector<T> list;
  list.reserve(j.size());
  for (const auto& e : j) {
    T v{};
    if (std::string err = read_value(e, v); !err.empty()) return within("[" + std::to_string(list.size()) + "]", err);
    list.push_back(std::move(v));
  }
  out = std::move(list);
  return {};
}

// An object whose keys are taken as they stand; a repeated key keeps its last value.
template <class T>
std::string read_value(const Json& j, std::map<std::string, T>& out) {
  if (!j.is_object()) return type_error(j, "an object");
  std::map<std::string, T> m;
  for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) {
    T value{};
    if (std::string err = read_value(v, value); !err.empty()) return within(k, err);
    m.insert_or_assign(k, std::move(value));
  }
  out = std::move(m);
  return {};
}

// One named member of a record: its key, whether a missing key fails the read, and its reader.
struct Field {
  std::string_view key;
  bool required;
  std::function<std::string(const Json&)> read;
};

// A member whose missing key fails the read.
template <class T>
Field required(std::string_view key, T& out) {
  return Field{key, true, [&out](const Json& v) { return read_value(v, out); }};
}

// A member whose missing key leaves `out` at the value it already holds (its default).
template <class T>
Field defaulted(std::string_view key, T& out) {
  return Field{key, false, [&out](const Json& v) { return read_value(v, out); }};
}

// Reads an object into its named members, in the document's key order; the first failure ends the
// read. After the last key a missing required member fails, the first one in `fields` order.
// `record` names the record for a value that is not an object ("expected an object ({record})"); a
// member's message names the member ("field `{key}`: ...").
std::string read_fields(const Json& j, std::string_view record, std::initializer_list<Field> fields);

}  // namespace velmo::json_read
