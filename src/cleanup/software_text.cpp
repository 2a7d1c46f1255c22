/*
 * Checks, trims, splits and quotes text that may hold malformed UTF-8. Validation, trimming, word
 * splitting and quoting step through it by sequence_length and decode a code point only when that
 * length is nonzero. A malformed byte fails validation, counts as ordinary content when trimming
 * or splitting, and becomes a hex escape when quoted. Line splitting and the suffix test work on
 * plain bytes. What trim, words and lines hand back are views into the caller's text, which must
 * outlive them.
 */
#include "cleanup/software_text.h"

#include "platform/json.h"

#include <fmt/format.h>
#include <glib.h>

#include <cstdint>
#include <cstring>

namespace velmo::cleanup::text {

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the byte there starts none.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  // A sequence whose valid part is shorter than its expected length also gives 0, so callers must
  // handle 0 before stepping by the result, or their loops would stand still.
  const auto seq = velmo::utf8_sequence_at(s, i);
  return seq.expected != 0 && seq.valid == seq.expected ? seq.expected : 0;
}

// `len` must be a nonzero result of sequence_length for the same `i`: on malformed input GLib
// returns an error value, not a character.
gunichar decode(std::string_view s, std::size_t i, std::size_t len) {
  return g_utf8_get_char_validated(s.data() + i, static_cast<gssize>(len));
}

bool is_space(gunichar c) {
  // Unicode White_Space: the ASCII spaces, NEL, NBSP, OGHAM SPACE MARK, the general punctuation
  // spaces, the line and paragraph separators, NNBSP, MMSP and the ideographic space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // The common case, ASCII, eight bytes at a time and without a call.
    std::uint64_t word;
    if (i + sizeof word <= bytes.size()) {
      // Copied rather than cast, since the address may not be aligned for a 64-bit read.
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = sequence_length(s, begin);
    if (n == 0 || !is_space(decode(s, begin, n))) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const std::size_t n = sequence_length(s, start);
    // The character must end exactly at `end`. In a space followed by a stray 0x80 the step back
    // lands on the space, whose length 1 stops short of `end`, so the stray byte stays as content.
    if (n == 0 || start + n != end || !is_space(decode(s, start, n))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, word_start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t n = sequence_length(s, i);
    const bool space = n != 0 && is_space(decode(s, i, n));
    // A malformed byte advances by one and joins the current word.
    const std::size_t step = n == 0 ? 1 : n;
    if (space) {
      if (word_start != std::string_view::npos) out.push_back(s.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += step;
  }
  if (word_start != std::string_view::npos) out.push_back(s.substr(word_start));
  return out;
}

std::vector<std::string_view> lines(std::string_view s, bool drop_final_empty) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      // With `drop_final_empty`, "a\r\nb\n" gives "a" and "b", and empty text gives no lines;
      // without it both end in an empty line. A '\r' on an unterminated last line is kept.
      if (start < s.size() || !drop_final_empty) out.push_back(s.substr(start));
      break;
    }
    std::string_view line = s.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  bool first = true;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = sequence_length(s, i);
    if (n == 0) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[i]));
      ++i;
      first = false;
      continue;
    }
    const gunichar c = decode(s, i, n);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: {
        const GUnicodeType type = g_unichar_type(c);
        const bool mark = type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_ENCLOSING_MARK ||
                          type == G_UNICODE_SPACING_MARK;
        const bool invisible = type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT ||
                               type == G_UNICODE_UNASSIGNED || type == G_UNICODE_SURROGATE ||
                               type == G_UNICODE_LINE_SEPARATOR || type == G_UNICODE_PARAGRAPH_SEPARATOR ||
                               type == G_UNICODE_PRIVATE_USE || (c != ' ' && type == G_UNICODE_SPACE_SEPARATOR);
        if (invisible || (first && mark))
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
          out.append(s.substr(i, n));
      }
    }
    first = false;
    i += n;
  }
  out += '"';
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test must come first, as the unsigned subtraction would wrap for a suffix longer than
  // `s`.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace velmo::cleanup::text
