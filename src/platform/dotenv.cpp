#include "platform/dotenv.h"

#include "platform/atomic_file.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace velmo::dotenv {

namespace {

bool is_name_char(char c, bool first) {
  if (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '.');
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Parses one value; nullopt when it is malformed (an unclosed quote, text after the closing quote).
std::optional<std::string> parse_value(std::string_view v) {
  v = trim(v);
  if (v.empty()) return std::string();
  char q = v.front();
  if (q == '"' || q == '\'') {
    std::string out;
    std::size_t i = 1;
    for (; i < v.size(); ++i) {
      char c = v[i];
      if (c == q) break;
      if (q == '"' && c == '\\' && i + 1 < v.size()) {
        char e = v[++i];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          default: out += e; break;
        }
        continue;
      }
      out += c;
    }
    if (i >= v.size()) return std::nullopt;
    std::string_view rest = trim(v.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    return out;
  }
  // Unquoted: up to an inline comment that follows white space.
  std::size_t hash = std::string_view::npos;
  for (std::size_t i = 1; i < v.size(); ++i)
    if (v[i] == '#' && (v[i - 1] == ' ' || v[i - 1] == '\t')) {
      hash = i;
      break;
    }
  return std::string(trim(v.substr(0, hash)));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> vars;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = trim(line.substr(7));
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) break;
    std::string_view name = trim(line.substr(0, eq));
    bool ok = !name.empty();
    for (std::size_t i = 0; ok && i < name.size(); ++i) ok = is_name_char(name[i], i == 0);
    if (!ok) break;
    auto value = parse_value(line.substr(eq + 1));
    if (!value) break;
    vars.emplace_back(std::string(name), std::move(*value));
  }
  return vars;
}

std::optional<std::filesystem::path> find(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path dir = start;
  for (;;) {
    std::filesystem::path candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

void load(const std::filesystem::path& start, const std::vector<std::string>& allowed) {
  auto path = find(start);
  if (!path) return;
  auto text = read_file(*path);
  if (!text) return;
  for (auto& [name, value] : parse(text.value())) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) continue;
    ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0);
  }
}

}  // namespace velmo::dotenv
