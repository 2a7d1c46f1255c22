#include "platform/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace velmo {

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto cont = [&](std::size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (cont(i + 1)) len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (cont(i + 1) && cont(i + 2)) {
        unsigned char c1 = p[i + 1];
        bool overlong = c == 0xE0 && c1 < 0xA0;
        bool surrogate = c == 0xED && c1 >= 0xA0;
        if (!overlong && !surrogate) len = 3;
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        unsigned char c1 = p[i + 1];
        bool overlong = c == 0xF0 && c1 < 0x90;
        bool too_big = c == 0xF4 && c1 >= 0x90;
        if (!overlong && !too_big) len = 4;
      }
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      // A broken multi-byte sequence counts as one replacement, as most decoders do.
      while (i < n && (p[i] & 0xC0) == 0x80 && c >= 0xC2) ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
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

std::string describe_json(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", j.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", j.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", j.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", j.get<double>());
    case Json::value_t::string: return fmt::format("string {}", dump_compact(j));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace velmo
