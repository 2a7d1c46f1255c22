#include "cleanup/app_uninstall.h"

#include "cleanup/folder_walk.h"
#include "cleanup/software_text.h"
#include "platform/json.h"
#include "platform/process.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::cleanup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrompt = "Press Enter to close...";

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const std::vector<Terminal>& terminal_table() {
  // Each with the form its own documentation gives for running a program with arguments.
  static const std::vector<Terminal> table = {
      {"xdg-terminal-exec", {}, false},
      {"gnome-terminal", {"--"}, false},
      {"konsole", {"-e"}, false},
      {"xfce4-terminal", {"-x"}, false},
      {"mate-terminal", {"-x"}, false},
      {"kitty", {}, false},
      {"alacritty", {"-e"}, false},
      {"tilix", {"-e"}, true},
      {"xterm", {"-e"}, false},
  };
  return table;
}

std::optional<Terminal> detect_linux_terminal() {
  for (const auto& t : terminal_table())
    if (detail::on_path(t.program)) return t;
  return std::nullopt;
}

namespace detail {

bool is_valid_debian_package(std::string_view n) {
  // Debian policy: lower-case letters, digits, "+", "-" and "."; at least two characters, the first
  // alphanumeric.
  if (n.size() < 2 || !is_lower_or_digit(n.front())) return false;
  for (char c : n)
    if (!is_lower_or_digit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool is_valid_snap_name(std::string_view n) {
  // A snap name, optionally with the "_key" of a parallel install: lower-case letters, digits and
  // single hyphens inside, at least one letter, at most 40 characters.
  std::string_view key;
  if (const std::size_t u = n.find('_'); u != std::string_view::npos) {
    key = n.substr(u + 1);
    n = n.substr(0, u);
    if (key.empty() || key.size() > 10) return false;
    for (char c : key)
      if (!is_lower_or_digit(c)) return false;
  }
  if (n.empty() || n.size() > 40 || n.front() == '-' || n.back() == '-' || n.find("--") != std::string_view::npos)
    return false;
  bool letter = false;
  for (char c : n) {
    if (!is_lower_or_digit(c) && c != '-') return false;
    letter = letter || (c >= 'a' && c <= 'z');
  }
  return letter;
}

bool is_valid_flatpak_id(std::string_view n) {
  // Reverse-DNS application ids: three or more dot-separated elements of letters, digits, "_" and
  // "-", none empty and none beginning with a digit or "-"; at most 255 characters.
  if (n.empty() || n.size() > 255) return false;
  int elements = 0;
  std::size_t start = 0;
  while (start <= n.size()) {
    std::size_t dot = n.find('.', start);
    if (dot == std::string_view::npos) dot = n.size();
    const std::string_view e = n.substr(start, dot - start);
    if (e.empty() || is_digit(e.front()) || e.front() == '-') return false;
    for (char c : e)
      if (!is_alpha(c) && !is_digit(c) && c != '_' && c != '-') return false;
    ++elements;
    start = dot + 1;
  }
  return elements >= 3;
}

std::variant<PackageRemoval, AppImageRemoval, Error> parse_uninstall_string(std::string_view raw) {
  const std::string_view t = text::trim(raw);
  if (t.empty()) return make_error("No uninstall command available for this app");
  const Error unrecognised = make_error(fmt::format("Unrecognized uninstall command shape on Linux: {}", text::quoted(clip_for_message(t))));
  if (t.starts_with("rm ")) {
    std::string_view p = text::trim(t.substr(3));
    while (!p.empty() && p.front() == '"') p.remove_prefix(1);
    while (!p.empty() && p.back() == '"') p.remove_suffix(1);
    while (!p.empty() && p.front() == '\'') p.remove_prefix(1);
    while (!p.empty() && p.back() == '\'') p.remove_suffix(1);
    return AppImageRemoval{std::string(p)};
  }
  struct Shape {
    std::string_view prefix;
    PackageTool tool;
    bool (*valid)(std::string_view);
  };
  static const Shape shapes[] = {{"apt remove ", PackageTool::Apt, &is_valid_debian_package},
                                 {"snap remove ", PackageTool::Snap, &is_valid_snap_name},
                                 {"flatpak uninstall ", PackageTool::Flatpak, &is_valid_flatpak_id}};
  for (const auto& s : shapes) {
    if (!t.starts_with(s.prefix)) continue;
    const std::string_view name = text::trim(t.substr(s.prefix.size()));
    // Only a name its own package tool could have listed goes on; anything else is not a removal
    // text this program wrote.
    if (!s.valid(name)) return unrecognised;
    return PackageRemoval{s.tool, std::string(name)};
  }
  return unrecognised;
}

std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::vector<std::string> terminal_command(const Terminal& terminal, const PackageRemoval& removal) {
  std::string removal_line;
  switch (removal.tool) {
    case PackageTool::Apt: removal_line = "sudo apt-get remove --purge \"$1\""; break;
    case PackageTool::Snap: removal_line = "sudo snap remove \"$1\""; break;
    case PackageTool::Flatpak: removal_line = "flatpak uninstall \"$1\""; break;
  }
  const std::string script = fmt::format("{}; echo; read -p \"{}\"", removal_line, kPrompt);
  const std::vector<std::string> program = {"bash", "-c", script, "velmo-uninstall", removal.name};
  std::vector<std::string> argv = {terminal.program};
  argv.insert(argv.end(), terminal.args.begin(), terminal.args.end());
  if (terminal.one_string) {
    std::string line;
    for (const auto& word : program) {
      if (!line.empty()) line += ' ';
      line += shell_quote(word);
    }
    argv.push_back(std::move(line));
  } else {
    argv.insert(argv.end(), program.begin(), program.end());
  }
  return argv;
}

Result<void> delete_appimage(const std::string& path, const std::vector<fs::path>& folders) {
  if (path.empty() || path.front() != '/') return make_error(fmt::format("Refusing to delete non-absolute path: {}", path));
  const std::string lower = unicode_lower(path);
  const Error not_appimage = make_error(fmt::format("Refusing to delete non-AppImage path: {}", path));
  if (lower.size() < 9 || !text::ends_with(lower, ".appimage")) return not_appimage;
  // Only a file directly inside a folder the discovery scans: no "." or ".." steps (a link before
  // ".." would lead elsewhere), and the parent exactly one of those folders.
  const fs::path p(path);
  for (const auto& part : p)
    if (part == "." || part == "..") return not_appimage;
  auto folder_text = [](const fs::path& x) {
    std::string s = x.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  const std::string parent = folder_text(p.parent_path());
  bool scanned = false;
  for (const auto& f : folders) scanned = scanned || folder_text(f) == parent;
  if (!scanned) return not_appimage;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return make_error(fmt::format("Failed to delete {}: {}", path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return not_appimage;
  // A link goes itself; its target stays.
  if (::unlink(path.c_str()) != 0) return make_error(fmt::format("Failed to delete {}: {}", path, std::strerror(errno)));
  return {};
}

}  // namespace detail

Result<void> uninstall_app(std::string_view uninstall_string, const SoftwareEnv& env) {
  auto parsed = detail::parse_uninstall_string(uninstall_string);
  if (auto* e = std::get_if<Error>(&parsed)) return *e;
  if (auto* a = std::get_if<detail::AppImageRemoval>(&parsed)) return detail::delete_appimage(a->path, env.appimage_folders());
  const auto& removal = std::get<detail::PackageRemoval>(parsed);
  const auto terminal = detect_linux_terminal();
  if (!terminal) return make_error("No terminal emulator found (gnome-terminal, konsole, xterm, ...)");
  // Detached: the window lives on after this call and is never killed, only reaped.
  auto started = spawn_detached(detail::terminal_command(*terminal, removal));
  if (!started) return make_error(fmt::format("Failed to launch terminal {}: {}", terminal->program, started.error()));
  return {};
}

}  // namespace velmo::cleanup
