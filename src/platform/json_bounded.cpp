#include "platform/json_bounded.h"

#include "platform/json_tree_builder.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace velmo {

namespace {

// Builds the value as the shared tree builder does, within the nesting limit, refusing NUL
// characters and binary values, and checking each object for repeated keys once it is complete, by
// sorting: k log k for k keys.
class BoundedBuilder : public JsonTreeBuilder {
 public:
  BoundedBuilder(const JsonLimits& limits, std::string_view named_member)
      : limits_(limits), named_member_(named_member) {}

  bool null() { return value_read() && JsonTreeBuilder::null(); }
  bool boolean(bool v) { return value_read() && JsonTreeBuilder::boolean(v); }
  bool number_integer(Json::number_integer_t v) { return value_read() && JsonTreeBuilder::number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value_read() && JsonTreeBuilder::number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return value_read() && JsonTreeBuilder::number_float(v, s);
  }
  bool string(Json::string_t& v) {
    if (!no_nul(v)) return false;
    value_read();
    return put(Json(std::move(v)));
  }
  bool binary(Json::binary_t&) {
    error = "invalid JSON: binary values are not JSON";
    return false;
  }

  bool start_object(std::size_t) { return open_within_limit(Json::object()); }
  bool key(Json::string_t& k) {
    if (!no_nul(k)) return false;
    last_key_ = k;
    value_due_ = true;
    add_key(std::move(k));
    return true;
  }
  bool end_object() {
    container_keys_.pop_back();
    return unique_keys(close().get_ref<const Json::object_t&>());
  }
  bool start_array(std::size_t) { return open_within_limit(Json::array()); }
  bool end_array() {
    container_keys_.pop_back();
    return JsonTreeBuilder::end_array();
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The byte offset says where in one number; the library's line and column add nothing.
    error = fmt::format("invalid JSON at byte {}{}: {}", position, member_place(), json_error_text(ex.what()));
    return false;
  }

 private:
  const JsonLimits& limits_;
  const std::string_view named_member_;
  // Where the parse is: the key each open array or object sits under ("" in an array and at the
  // top), and the key whose value is read next.
  std::vector<std::string> container_keys_;
  std::string last_key_;
  bool value_due_ = false;

  bool value_read() {
    value_due_ = false;
    return true;
  }

  // " in argument `k`" when the parse failed inside member `k` of the top-level object's
  // `named_member_` object; else "".
  std::string member_place() const {
    if (named_member_.empty() || container_keys_.size() < 2 || container_keys_[1] != named_member_) return {};
    std::string_view member;
    if (container_keys_.size() > 2)
      member = container_keys_[2];
    else if (value_due_)
      member = last_key_;
    if (member.empty()) return {};
    return fmt::format(" in argument `{}`", clip_for_message(member));
  }

  bool no_nul(const std::string& s) {
    if (s.find('\0') == std::string::npos) return true;
    error = "text with a NUL character in the message";
    return false;
  }

  bool open_within_limit(Json empty) {
    if (depth() >= limits_.max_depth) {
      error = nesting_error(limits_);
      return false;
    }
    container_keys_.push_back(value_due_ ? last_key_ : std::string());
    value_due_ = false;
    open(std::move(empty));
    return true;
  }

  bool unique_keys(const Json::object_t& members) {
    const auto& obj = static_cast<const Json::object_t::Container&>(members);  // by position, not key
    const std::size_t n = obj.size();
    const std::string* repeated = nullptr;
    if (n <= 8) {
      for (std::size_t i = 0; i < n && !repeated; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
          if (obj[i].first == obj[j].first) {
            repeated = &obj[i].first;
            break;
          }
    } else {
      std::vector<const std::string*> keys(n);
      for (std::size_t i = 0; i < n; ++i) keys[i] = &obj[i].first;
      std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
      for (std::size_t i = 1; i < n && !repeated; ++i)
        if (*keys[i] == *keys[i - 1]) repeated = keys[i];
    }
    if (!repeated) return true;
    error = fmt::format("duplicate key {} in the message", dump_compact(Json(clip_for_message(*repeated))));
    return false;
  }
};

}  // namespace

std::string nesting_error(const JsonLimits& limits) {
  return fmt::format("message too deeply nested: over the limit of {} levels", limits.max_depth);
}

std::string size_error_suffix(const JsonLimits& limits) {
  return fmt::format(" bytes, over the limit of {} bytes ({} MiB)", limits.max_bytes, limits.max_bytes / double(1 << 20));
}

std::string size_error(std::size_t bytes, const JsonLimits& limits) {
  return fmt::format("{}{}{}", kSizeErrorPrefix, bytes, size_error_suffix(limits));
}

Result<Json> parse_bounded(std::string_view text, const JsonLimits& limits, std::string_view named_member) {
  if (text.size() > limits.max_bytes) return make_error(size_error(text.size(), limits));
  // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0..." would pass as "{}".
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return make_error(fmt::format("invalid JSON at byte {}: a NUL byte", nul));
  BoundedBuilder b(limits, named_member);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &b);
  } catch (const std::exception& e) {
    return make_error(fmt::format("invalid JSON: {}", json_error_text(e.what())));
  }
  if (!ok) return make_error(b.error.empty() ? std::string("invalid JSON") : std::move(b.error));
  return std::move(b.root);
}

}  // namespace velmo
