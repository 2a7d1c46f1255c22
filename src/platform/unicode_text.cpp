#include "platform/unicode_text.h"

#include "platform/json.h"

#include <glib.h>

#include <memory>

namespace velmo::text {

namespace {

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};

std::string map_case(std::string_view s, gchar* (*fn)(const gchar*, gssize)) {
  const std::string valid = to_valid_utf8(s);
  std::unique_ptr<gchar, GFreeDeleter> out(fn(valid.data(), static_cast<gssize>(valid.size())));
  return out ? std::string(out.get()) : std::string();
}

}  // namespace

std::string lower(std::string_view s) { return map_case(s, g_utf8_strdown); }
std::string upper(std::string_view s) { return map_case(s, g_utf8_strup); }

bool is_space(char32_t c) { return g_unichar_isspace(static_cast<gunichar>(c)); }
bool is_alpha(char32_t c) { return g_unichar_isalpha(static_cast<gunichar>(c)); }
bool is_alnum(char32_t c) { return g_unichar_isalnum(static_cast<gunichar>(c)); }

char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t left = s.size() - pos;
  const unsigned char c = p[0];
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (n > left) n = left;
  len = n;
  if (n == 1) return c;
  char32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return cp;
}

std::string trim(std::string_view in) {
  const std::string s = to_valid_utf8(in);
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 0;
    if (!is_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  // Walk forwards, remembering where the last non-space character ended.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    std::size_t len = 0;
    const char32_t c = decode_at(s, i, len);
    i += len;
    if (!is_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (g_ascii_tolower(s[i]) != g_ascii_tolower(prefix[i])) return false;
  return true;
}

}  // namespace velmo::text
