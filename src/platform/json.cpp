#include "platform/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace velmo {

Utf8Sequence utf8_sequence_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, 1};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  std::size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
  }
  return {need + 1, k};
}

std::string to_valid_utf8(std::string_view s) {
  // Decodes as browsers do: each maximal prefix of a valid sequence that breaks off becomes one
  // U+FFFD, and every other stray byte becomes one too.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {  // the common case, without a call
      out += s[i++];
      continue;
    }
    const auto seq = utf8_sequence_at(s, i);
    if (seq.expected != 0 && seq.valid == seq.expected) {
      out.append(s.substr(i, seq.valid));
      i += seq.valid;
    } else {
      out += "\xEF\xBF\xBD";
      i += seq.valid == 0 ? 1 : seq.valid;
    }
  }
  return out;
}

std::string dump_compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_pretty(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string shortest_float(float v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

Json json_float32(float v) {
  if (!std::isfinite(v)) return nullptr;
  // Going through the shortest text keeps "23.45" instead of 23.450000762939453 in the file.
  double d = 0;
  std::string s = shortest_float(v);
  std::from_chars(s.data(), s.data() + s.size(), d);
  return d;
}

std::string format_fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

double round_half_away(double v, int decimals) {
  if (!std::isfinite(v)) return v;
  const double scale = std::pow(10.0, decimals);
  return std::round(v * scale) / scale;  // std::round already takes halves away from zero
}

namespace {

// Bytes taken by the first `chars` code points of UTF-8 `text` (all of it when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (seen == chars) return i;
    ++seen;
  }
  return text.size();
}

}  // namespace

namespace {

// The JSON library's word for a kind of value, in the reader's terms.
std::string_view kind_in_words(std::string_view library_name) {
  if (library_name == "string") return "a text";
  if (library_name == "number") return "a number";
  if (library_name == "boolean") return "true or false";
  if (library_name == "array") return "a list";
  if (library_name == "object") return "an object";
  if (library_name == "null") return "null";
  return "a value";
}

// What the parser's complaint ("invalid string: ill-formed UTF-8 byte") means to whoever wrote the
// text.
std::string_view syntax_problem(std::string_view problem) {
  if (problem.starts_with("invalid string: surrogate")) return "a lone surrogate escape in a text";
  if (problem.starts_with("invalid string: ill-formed UTF-8")) return "a text that is not valid UTF-8";
  if (problem.starts_with("invalid string: control character")) return "an unescaped control character in a text";
  if (problem.starts_with("invalid string: missing closing quote")) return "a text without its closing quote";
  if (problem.starts_with("invalid string: '\\u'")) return "a \\u escape without four hex digits";
  if (problem.starts_with("invalid string")) return "a broken escape in a text";
  if (problem.starts_with("invalid number")) return "a malformed number";
  if (problem.starts_with("invalid literal")) return "a word that is not true, false or null";
  if (problem.starts_with("unexpected end of input")) return "the text ends too early";
  if (problem.starts_with("unexpected")) return "an unexpected character";
  return "text that is not JSON";
}

}  // namespace

std::string json_error_text(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  if (what.starts_with("parse error")) {
    if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  // "syntax error while parsing value - invalid literal; last read: 'x'; expected ...": the
  // problem, then what was read where it arose.
  constexpr std::string_view kSyntax = "syntax error while parsing ";
  if (what.starts_with(kSyntax)) {
    const std::size_t dash = what.find(" - ");
    std::string_view problem = dash == std::string_view::npos ? std::string_view() : what.substr(dash + 3);
    std::string_view read;
    if (auto at = problem.find("; last read: '"); at != std::string_view::npos) {
      read = problem.substr(at + 14);
      problem = problem.substr(0, at);
      const std::size_t quote = read.rfind("'");
      if (quote != std::string_view::npos) read = read.substr(0, quote);
    }
    std::string text(syntax_problem(problem));
    if (!read.empty()) text += fmt::format(", at `{}`", clip_for_message(read));
    return text;
  }
  constexpr std::string_view kOverflow = "number overflow parsing '";
  if (what.starts_with(kOverflow)) {
    std::string_view number = what.substr(kOverflow.size());
    if (!number.empty() && number.back() == '\'') number.remove_suffix(1);
    return fmt::format("a number too large to hold: {}", clip_for_message(number));
  }
  // A handler that took a value of the wrong kind: "type must be string, but is number".
  constexpr std::string_view kType = "type must be ";
  if (what.starts_with(kType)) {
    const std::string_view rest = what.substr(kType.size());
    if (auto but = rest.find(", but is "); but != std::string_view::npos)
      return fmt::format("expected {}, got {}", kind_in_words(rest.substr(0, but)), kind_in_words(rest.substr(but + 9)));
  }
  return clip_for_message(what);
}

std::string clip_for_message(std::string_view text) {
  const std::size_t cut = prefix_bytes(text, kQuoteLimit);
  if (cut == text.size()) return std::string(text);
  return std::string(text.substr(0, cut)) + "\u2026";
}

std::string describe_json(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return j.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return fmt::format("the number {}", j.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("the number {}", j.get<std::uint64_t>());
    case Json::value_t::number_float: {
      // 12.0 is shown as written, so "a whole number" refusing it reads as it should.
      const double v = j.get<double>();
      if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) return fmt::format("the number {:.1f}", v);
      return fmt::format("the number {}", v);
    }
    case Json::value_t::string: {
      const auto& text = j.get_ref<const std::string&>();
      const std::size_t cut = prefix_bytes(text, kQuoteLimit);
      if (cut == text.size()) return fmt::format("the text {}", dump_compact(j));
      return fmt::format("the text {}\u2026 ({} bytes)", dump_compact(Json(text.substr(0, cut))), text.size());
    }
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    default: return "a value";
  }
}

}  // namespace velmo
