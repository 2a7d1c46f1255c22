#include "platform/json_read.h"

#include "platform/json_tree_builder.h"

#include <fmt/format.h>

#include <limits>
#include <vector>

namespace velmo::json_read {

namespace {

// Builds the document like nlohmann's DOM parser, except that a repeated key is appended as a second
// entry of the object instead of overwriting the first (ordered_map is a vector of pairs), and that
// nothing nests deeper than kMaxFileDepth: the parse itself keeps its own stack, but copying,
// comparing and freeing a value recurse once per level.
class DuplicateKeepingBuilder : public JsonTreeBuilder {
 public:
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t n) { return within_limit() && JsonTreeBuilder::start_object(n); }
  bool start_array(std::size_t n) { return within_limit() && JsonTreeBuilder::start_array(n); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error = fmt::format("invalid JSON at byte {}: {}", position, json_error_text(ex.what()));
    return false;
  }

 private:
  bool within_limit() {
    if (depth() < kMaxFileDepth) return true;
    error = fmt::format("nested deeper than {} levels", kMaxFileDepth);
    return false;
  }
};

template <class T>
std::string unsigned_value(const Json& j, T& out, std::string_view name) {
  if (j.is_number_unsigned()) {
    const std::uint64_t v = j.get<std::uint64_t>();
    if (v > std::numeric_limits<T>::max()) return type_error(j, name);
    out = static_cast<T>(v);
    return {};
  }
  return type_error(j, name);
}

constexpr std::string_view kU64 = "a whole number, 0 or more";
constexpr std::string_view kU32 = "a whole number from 0 to 4294967295";
constexpr std::string_view kI64 = "a whole number from -9223372036854775808 to 9223372036854775807";

}  // namespace

Result<Json> parse_keeping_duplicates(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of the input: what follows would pass unseen.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return make_error(fmt::format("invalid JSON at byte {}: a NUL byte", nul));
  DuplicateKeepingBuilder b;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &b);
  } catch (const std::exception& e) {
    return make_error(fmt::format("invalid JSON: {}", json_error_text(e.what())));
  }
  if (!ok) return make_error(b.error.empty() ? "invalid JSON" : b.error);
  return std::move(b.root);
}

std::string type_error(const Json& j, std::string_view expected) {
  return fmt::format("expected {}, got {}", expected, describe_json(j));
}

std::string within(std::string_view segment, const std::string& message) {
  const bool index = segment.starts_with('[');
  const std::string_view word = index ? "item `" : "field `";
  for (std::string_view placed : {std::string_view("field `"), std::string_view("item `")}) {
    if (!message.starts_with(placed)) continue;
    const std::string_view path = std::string_view(message).substr(placed.size());
    return fmt::format("{}{}{}{}", word, clip_for_message(segment), path.starts_with('[') ? "" : ".", path);
  }
  return fmt::format("{}{}`: {}", word, clip_for_message(segment), message);
}

std::string read_value(const Json& j, std::string& out) {
  if (!j.is_string()) return type_error(j, "a text");
  out = j.get_ref<const std::string&>();
  return {};
}

std::string read_value(const Json& j, bool& out) {
  if (!j.is_boolean()) return type_error(j, "true or false");
  out = j.get<bool>();
  return {};
}

std::string read_value(const Json& j, double& out) {
  if (!j.is_number()) return type_error(j, "a number");
  out = j.get<double>();
  return {};
}

std::string read_value(const Json& j, float& out) {
  if (!j.is_number()) return type_error(j, "a number");
  out = static_cast<float>(j.get<double>());
  return {};
}

std::string read_value(const Json& j, std::uint64_t& out) { return unsigned_value(j, out, kU64); }

std::string read_value(const Json& j, std::uint32_t& out) { return unsigned_value(j, out, kU32); }

std::string read_value(const Json& j, std::int64_t& out) {
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<std::int64_t>();
    return {};
  }
  if (j.is_number_unsigned()) {
    const std::uint64_t v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return type_error(j, kI64);
    out = static_cast<std::int64_t>(v);
    return {};
  }
  return type_error(j, kI64);
}

std::string read_fields(const Json& j, std::string_view record, std::initializer_list<Field> fields) {
  if (!j.is_object()) return type_error(j, fmt::format("an object ({})", record));
  // Records have at most a few dozen members: a linear match beats hashing here.
  bool seen[64] = {};
  const std::size_t n = fields.size();
  for (const auto& [key, value] : j.get_ref<const Json::object_t&>()) {
    std::size_t i = 0;
    for (const Field& f : fields) {
      if (f.key == key) break;
      ++i;
    }
    if (i == n) continue;
    if (i < 64 && seen[i]) return fmt::format("duplicate field `{}`", key);
    if (i < 64) seen[i] = true;
    if (std::string e = (fields.begin() + i)->read(value); !e.empty()) return within(key, e);
  }
  std::size_t i = 0;
  for (const Field& f : fields) {
    if (f.required && !(i < 64 && seen[i])) return fmt::format("missing field `{}`", f.key);
    ++i;
  }
  return {};
}

}  // namespace velmo::json_read
