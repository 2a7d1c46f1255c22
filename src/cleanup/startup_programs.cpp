/*
 * Builds one list of what starts at sign-in from two desktop-entry folders and systemd's user
 * services, and switches one item on or off. Listing reads each source into StartupProgram
 * records, user folder first, then drops records whose duplicate key was already seen, so source
 * order decides which one survives. Switching sends names ending in ".service" to systemctl; other
 * names are looked up in the folders and the entry's text is rewritten into the user's folder,
 * never below `etc`. The parsing and rewriting in `detail` works on text alone, while the
 * functions around it do the file and process work.
 */
#include "cleanup/startup_programs.h"

#include "cleanup/folder_walk.h"
#include "cleanup/software_text.h"
#include "platform/atomic_file.h"
#include "platform/json.h"
#include "platform/process.h"
#include "platform/sysread.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace velmo::cleanup {

namespace fs = std::filesystem;

namespace {

// Folds A to Z by hand, so the result does not depend on the locale. Other bytes must match
// exactly: "TRUE" equals "true", but an accented letter in another case does not match.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The extension test of the listing: exactly "desktop" after the last dot, where a name whose only
// dot is its first character has none.
bool has_desktop_extension(std::string_view file_name) {
  // The last dot counts and case matters: "a.b.desktop" passes, "a.Desktop" does not.
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.substr(dot + 1) == "desktop";
}

// The result is for records and messages. Opening files goes on using the fs::path, because text
// repaired to valid UTF-8 may no longer name the same file.
std::string path_text(const fs::path& p) { return to_valid_utf8(p.native()); }

// Regular autostart entries of one folder, in name order.
std::vector<std::string> desktop_names(const fs::path& folder) {
  std::vector<std::string> out;
  // Nothing is sorted here; the name order is the one list_dir returns, and both the listing and
  // find_autostart_entry inherit it.
  for (auto& name : sysread::list_dir(folder))
    if (has_desktop_extension(name)) out.push_back(std::move(name));
  return out;
}

// Two switches of the same entry must not interleave their read and replace.
std::mutex g_rewrite_mutex;

}  // namespace

Json to_json(const StartupProgram& p) {
  Json j = Json::object();
  j["Name"] = p.Name;
  j["DisplayName"] = p.DisplayName;
  j["Command"] = p.Command;
  j["Location"] = p.Location;
  j["User"] = p.User;
  j["Sources"] = p.Sources;
  j["IsDisabled"] = p.IsDisabled;
  j["Safety"] = p.Safety;
  return j;
}

StartupEnv StartupEnv::from(const Roots& roots) {
  StartupEnv env;
  env.home = roots.home;
  env.etc = roots.etc;
  // getenv gives null for an unset variable, and a std::string must not be built from null. `user`
  // then stays empty and user_name() supplies the fallback.
  if (const char* u = std::getenv("USER")) env.user = u;
  return env;
}

// Without a home there is no user folder: listing skips that source, and switching a desktop entry
// fails with an error. Services do not depend on it.
std::optional<fs::path> StartupEnv::user_folder() const {
  if (!home) return std::nullopt;
  return *home / ".config" / "autostart";
}

fs::path StartupEnv::system_folder() const { return etc / "xdg" / "autostart"; }

std::string StartupEnv::user_name() const {
  if (user && text::is_valid_utf8(*user)) return *user;
  return "user";
}

namespace detail {

// Makes a single pass that collects values from the [Desktop Entry] section and decides at the
// end, so the order of keys in the file does not matter. Keys are compared whole, so a translated
// "Name[de]" is ignored.
std::optional<StartupProgram> parse_autostart_text(std::string_view text, const std::string& location,
                                                   const StartupEnv& env, bool with_switched_off) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  bool in_section = false, hidden = false, no_display = false, autostart_off = false;
  std::string name, exec;
  for (std::string_view raw : text::lines(text, false)) {
    const std::string_view line = text::trim(raw);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      in_section = line == "[Desktop Entry]";
      continue;
    }
    if (!in_section) continue;
    if (line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = text::trim(line.substr(0, eq));
    const std::string_view value = text::trim(line.substr(eq + 1));
    if (key == "Name") {
      // The first non-empty Name is kept, and Exec below works the same way; later repeats are
      // ignored.
      if (name.empty()) name = value;
    } else if (key == "Exec") {
      if (exec.empty()) exec = value;
    } else if (key == "Hidden") {
      // Here the last line decides, unlike Name and Exec, and a value other than "true" in any
      // case, such as "1", sets it back to false.
      hidden = ascii_iequals(value, "true");
    } else if (key == "NoDisplay") {
      no_display = ascii_iequals(value, "true");
    } else if (key == "X-GNOME-Autostart-enabled") {
      autostart_off = ascii_iequals(value, "false");
    }
  }
  if (no_display) return std::nullopt;
  const bool switched_off = hidden || autostart_off;
  if (switched_off && !with_switched_off) return std::nullopt;
  std::string display = name;
  if (display.empty()) {
    // With no Name, the first word of Exec is shown: "/usr/bin/foo --tray" gives "/usr/bin/foo".
    // An entry with a Name but no Exec is still kept, with an empty Command.
    const auto w = text::words(exec);
    if (w.empty()) return std::nullopt;
    display = w.front();
  }
  const std::string etc = env.etc.native();
  // The owner is told from the start of the path text: with `etc` as "/etc",
  // "/etc/xdg/autostart/a.desktop" is shown as "All users".
  const bool system = location.compare(0, etc.size(), etc) == 0;
  StartupProgram p;
  p.Name = name.empty() ? display : name;
  p.DisplayName = display;
  p.Command = exec;
  p.Location = location;
  p.User = system ? "All users" : env.user_name();
  p.Sources = {location};
  p.IsDisabled = switched_off;
  return p;
}

// Copies the text line by line and changes just the lines that decide whether the entry starts.
// Switching on adds no Hidden line where none exists, since parse_autostart_text takes a missing
// one as not hidden.
std::string rewrite_hidden(std::string_view text, bool enabled) {
  const std::string hidden_line = enabled ? "Hidden=false\n" : "Hidden=true\n";
  std::string out;
  // The spare 16 bytes cover one added "Hidden=true" line (12 bytes with its line feed) and a line
  // feed missing at the end of the text.
  out.reserve(text.size() + 16);
  bool in_section = false, written = false;
  for (std::string_view line : text::lines(text, true)) {
    const std::string_view t = text::trim(line);
    if (t.empty()) {
      // The untrimmed line is copied, here and below, so indentation and blank lines survive; the
      // trimmed view serves for tests only.
      out.append(line).push_back('\n');
      continue;
    }
    if (t.front() == '[' && t.back() == ']') {
      // The section is about to end, so this is the last place where the new line still belongs to
      // it. "[Desktop Entry]", "Name=A", "[Desktop Action x]" gets "Hidden=true" just before the
      // third line; after that header the parser would ignore it.
      if (in_section && !written && !enabled) {
        out += hidden_line;
        written = true;
      }
      in_section = t == "[Desktop Entry]";
      out.append(line).push_back('\n');
      continue;
    }
    // Repeated Hidden lines are each replaced, not just the first, because the last one decides
    // when the entry is read back. A commented-out line starts with "#" and so does not match.
    if (in_section && t.size() >= 6 && t.starts_with("Hidden") && t.find('=') != std::string_view::npos) {
      out += hidden_line;
      written = true;
      continue;
    }
    if (in_section && enabled && t.front() != '#') {
      // An entry switched off the GNOME way stays off whatever Hidden says: switching it on clears
      // that too.
      const std::size_t eq = t.find('=');
      if (eq != std::string_view::npos && text::trim(t.substr(0, eq)) == "X-GNOME-Autostart-enabled" &&
          ascii_iequals(text::trim(t.substr(eq + 1)), "false")) {
        out += "X-GNOME-Autostart-enabled=true\n";
        continue;
      }
    }
    out.append(line).push_back('\n');
  }
  // Covers a [Desktop Entry] section that runs to the end of the text, where no later header
  // triggered the insertion above.
  if (in_section && !written && !enabled) out += hidden_line;
  return out;
}

std::vector<UnitFile> parse_unit_list(std::string_view output) {
  std::vector<UnitFile> units;
  // The views made below point into this copy, so it must outlive the loop; the returned units
  // hold strings of their own.
  const std::string text = to_valid_utf8(output);
  for (std::string_view line : text::lines(text, false)) {
    const auto w = text::words(line);
    if (w.empty() || !text::ends_with(w.front(), ".service")) continue;
    // The first two columns are taken and further ones ignored. A row with a single column gets an
    // empty state, which read_systemd_user_units then skips.
    units.push_back({std::string(w.front()), w.size() > 1 ? std::string(w[1]) : std::string()});
  }
  return units;
}

// Collects the targets first and tests them after the last line, because a later empty assignment
// can still cancel earlier ones.
bool starts_at_sign_in(std::string_view unit_text) {
  std::vector<std::string> targets;
  bool in_install = false;
  for (std::string_view line : text::lines(unit_text, false)) {
    line = text::trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      in_install = line == "[Install]";
      continue;
    }
    if (!in_install) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = text::trim(line.substr(0, eq));
    if (key != "WantedBy" && key != "RequiredBy") continue;
    const auto values = text::words(line.substr(eq + 1));
    // "WantedBy=default.target" followed by "WantedBy=" leaves no target, so the answer is false.
    // Non-empty assignments add up instead of replacing each other.
    if (values.empty()) targets.clear();
    for (std::string_view v : values) targets.emplace_back(v);
  }
  for (const auto& t : targets)
    if (t == "default.target" || t == "graphical-session.target") return true;
  return false;
}

UnitDetails parse_unit_show(std::string_view output) {
  UnitDetails d;
  const std::string text = to_valid_utf8(output);
  for (std::string_view line : text::lines(text, false)) {
    // Splitting at the first "=" keeps later ones in the value, as in "ExecStart={ path=/usr/bin/x
    // ; ... }". If a property is repeated, its last line wins.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string value(text::trim(line.substr(eq + 1)));
    if (key == "Description") d.description = value;
    else if (key == "ExecStart") d.exec_start = value;
    else if (key == "FragmentPath") d.fragment_path = value;
  }
  return d;
}

// Strips the outer braces, then walks the pieces between semicolons to the first that starts with
// "path=". "{ path=/usr/bin/x ; argv[]=/usr/bin/x -f }" gives "/usr/bin/x".
std::string command_from_exec_start(std::string_view value) {
  std::string_view v = text::trim(value);
  if (!v.empty() && v.front() == '{') v.remove_prefix(1);
  if (!v.empty() && v.back() == '}') v.remove_suffix(1);
  std::size_t start = 0;
  while (start <= v.size()) {
    std::size_t semi = v.find(';', start);
    if (semi == std::string_view::npos) semi = v.size();
    const std::string_view piece = text::trim(v.substr(start, semi - start));
    if (piece.size() >= 5 && piece.starts_with("path=")) return std::string(text::trim(piece.substr(5)));
    // When no semicolon is left, `semi` is v.size(), so this moves `start` past the end and stops
    // the loop.
    start = semi + 1;
  }
  // Without a "path=" piece the value is taken as a plain command: "/usr/bin/x -f" gives
  // "/usr/bin/x", and an empty value gives an empty string.
  const auto w = text::words(value);
  return w.empty() ? std::string() : std::string(w.front());
}

// Both the listing and toggle_service ask this before a unit name reaches a systemctl command
// line. Spaces, slashes and non-ASCII bytes are refused.
bool is_valid_service_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '-' || !text::ends_with(name, ".service")) return false;
  // ".service" alone has the right ending but no name before it.
  if (name.size() == std::string_view(".service").size()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                    c == '_' || c == '.' || c == '\\' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string duplicate_key(const StartupProgram& p) {
  // The file-name part of the command read as a path: "." pieces and trailing slashes ignored,
  // nothing when it ends in "..".
  std::string_view last;
  // The whole command, arguments included, is read as one path. DisplayName "Foo" with Command
  // "/usr/bin/Foo" gives "foo|foo", and "/usr/bin/foo --tray" gives "foo --tray" as its second
  // part.
  std::string_view cmd = p.Command;
  std::size_t start = 0;
  while (start <= cmd.size()) {
    std::size_t slash = cmd.find('/', start);
    if (slash == std::string_view::npos) slash = cmd.size();
    const std::string_view piece = cmd.substr(start, slash - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = slash + 1;
  }
  if (last == "..") last = {};
  return fmt::format("{}|{}", detail::unicode_lower(p.DisplayName), detail::unicode_lower(last));
}

}  // namespace detail

namespace {

std::optional<StartupProgram> read_autostart_entry(const fs::path& path, const StartupEnv& env, bool with_switched_off) {
  const auto text = sysread::read_text(path, 1024 * 1024);
  if (!text) return std::nullopt;
  return detail::parse_autostart_text(*text, path_text(path), env, with_switched_off);
}

}  // namespace

std::optional<StartupProgram> parse_linux_autostart_entry(const fs::path& path, const StartupEnv& env) {
  return read_autostart_entry(path, env, false);
}

// Asks systemctl for the unit list, then once more for each unit that passes the name and state
// checks, so the time taken grows with the number of services.
std::vector<StartupProgram> read_systemd_user_units(const StartupEnv& env) {
  std::vector<StartupProgram> out;
  ProcessOptions opts;
  opts.c_locale = true;
  opts.capture_stderr = false;
  auto list = run_process({"systemctl", "--user", "list-unit-files", "--type=service", "--state=enabled,disabled",
                           "--no-legend", "--no-pager"},
                          opts);
  // A failed or unsuccessful run gives an empty list, not an error, so the desktop entries are
  // still listed.
  if (!list || !list.value().success()) return out;
  for (const auto& [unit, state] : detail::parse_unit_list(list.value().out)) {
    const bool disabled = state == "disabled";
    if (!disabled && state != "enabled") continue;
    // A name systemctl could read as an option, or one with characters no unit has, is left out.
    if (!detail::is_valid_service_name(unit)) continue;
    // A template ("name@.service") is enabled only as an instance: there is nothing here to switch on.
    if (disabled && text::ends_with(unit, "@.service")) continue;
    detail::UnitDetails d;
    auto show = run_process(
        {"systemctl", "--user", "show", "--property=Description,ExecStart,FragmentPath", "--", unit}, opts);
    // If this run fails, `d` stays empty. An enabled unit is still listed, under its unit name and
    // with a "systemd: ..." location; a disabled one is dropped just below, having no file to
    // check.
    if (show && show.value().success()) d = detail::parse_unit_show(show.value().out);
    if (disabled) {
      // Listed only when enabling it would start it at sign-in, as its own file says.
      if (d.fragment_path.empty()) continue;
      const auto text = sysread::read_text(d.fragment_path, 1024 * 1024);
      if (!text || !detail::starts_at_sign_in(*text)) continue;
    }
    StartupProgram p;
    p.IsDisabled = disabled;
    p.Name = unit;
    if (!d.description.empty()) {
      p.DisplayName = d.description;
    } else {
      // The view shortens without touching `unit`, which stays whole in Name because
      // toggle_startup_program recognises a service by its ".service" ending.
      std::string_view n = unit;
      while (text::ends_with(n, ".service")) n.remove_suffix(8);
      p.DisplayName = n;
    }
    p.Command = detail::command_from_exec_start(d.exec_start);
    p.Location = d.fragment_path.empty() ? fmt::format("systemd: {}", unit) : d.fragment_path;
    p.User = env.user_name();
    p.Sources = {"systemd_user"};
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<StartupProgram> list_startup_programs(const StartupEnv& env) {
  std::vector<StartupProgram> all;
  std::set<std::string> user_names;
  if (auto folder = env.user_folder()) {
    for (const auto& name : desktop_names(*folder)) {
      // Recorded before the file is read, so a user file that gives no record, for example one
      // with NoDisplay=true, still hides the system entry of the same name.
      user_names.insert(name);
      if (auto p = read_autostart_entry(*folder / name, env, true)) all.push_back(std::move(*p));
    }
  }
  const fs::path system = env.system_folder();
  for (const auto& name : desktop_names(system)) {
    // A user entry of the same file name stands in for the system one (the autostart rules), so a
    // system entry switched off through a user copy is not listed as starting.
    if (user_names.count(name)) continue;
    if (auto p = parse_linux_autostart_entry(system / name, env)) all.push_back(std::move(*p));
  }
  for (auto& p : read_systemd_user_units(env)) all.push_back(std::move(p));

  std::vector<StartupProgram> kept;
  // The first record with a key is kept, so a user entry wins over a system entry, and either wins
  // over a service. IsDisabled is not part of the key.
  std::set<std::string> seen;
  for (auto& p : all)
    if (seen.insert(detail::duplicate_key(p)).second) kept.push_back(std::move(p));
  return kept;
}

// Tries each file against all four names before going to the next, so file order outranks the kind
// of match: if "a.desktop" shows the name "b", a search for "b" finds it before "b.desktop".
std::optional<fs::path> find_autostart_entry(std::string_view name, const fs::path& folder, const StartupEnv& env) {
  for (const auto& file : desktop_names(folder)) {
    // Cuts ".desktop", 8 bytes. desktop_names lets through only names with that ending and
    // something before it, so the subtraction cannot wrap around.
    const std::string_view stem = std::string_view(file).substr(0, file.size() - 8);
    if (ascii_iequals(stem, name) || ascii_iequals(file, name)) return folder / file;
    // An entry that gives no record, such as one with NoDisplay=true, can be found by its file
    // name but not by its shown name.
    if (auto p = read_autostart_entry(folder / file, env, true)) {
      if (ascii_iequals(p->DisplayName, name) || ascii_iequals(p->Name, name)) return folder / file;
    }
  }
  return std::nullopt;
}

namespace {

Result<std::string> toggle_service(std::string_view name, bool enabled) {
  const std::string action = enabled ? "enable" : "disable";
  if (!detail::is_valid_service_name(name))
    return make_error(fmt::format("Invalid unit name {}", text::quoted(clip_for_message(name))));
  ProcessOptions opts;
  opts.capture_stderr = false;
  auto r = run_process({"systemctl", "--user", action, "--", std::string(name)}, opts);
  if (!r) return make_error(fmt::format("Failed to invoke systemctl: {}", r.error()));
  const ProcessOutput& o = r.value();
  // Adding "d" to the action makes the status text, such as "enabled foo.service".
  if (o.success()) return fmt::format("{}d {}", action, name);
  // Exit code 1 reads "Some(1)"; a run that timed out or has a negative exit code reads "None".
  const std::string status = o.exit_code >= 0 && !o.timed_out ? fmt::format("Some({})", o.exit_code) : "None";
  return make_error(fmt::format("systemctl --user {} {} exited with {}", action, clip_for_message(name), status));
}

Result<void> rewrite_entry(const fs::path& source, const fs::path& target, bool enabled) {
  auto text = read_file(source);
  if (!text) return Error{text.error()};
  // Stops before anything is written, so a file in another encoding keeps its bytes.
  if (!text::is_valid_utf8(text.value()))
    return make_error(fmt::format("{}: stream did not contain valid UTF-8", path_text(source)));
  // Replaced through a new file and a rename: a link in the user folder becomes a file there, and
  // whatever it pointed to is left alone.
  return write_file_atomic(target, detail::rewrite_hidden(text.value(), enabled));
}

}  // namespace

Result<std::string> toggle_startup_program(std::string_view name, bool enabled, const StartupEnv& env) {
  // The ending alone decides: a name such as "foo.service" goes to systemctl and is never looked
  // up among the desktop entries. This path needs neither a home folder nor the mutex.
  if (text::ends_with(name, ".service")) return toggle_service(name, enabled);
  const auto user_folder = env.user_folder();
  if (!user_folder) return make_error("Cannot determine home directory");

  // Taken before the lookup and held through the write, so a second switch in this process finds
  // and reads the finished result of the first.
  std::lock_guard lock(g_rewrite_mutex);
  const auto in_user = find_autostart_entry(name, *user_folder, env);
  fs::path source, target;
  if (in_user) {
    source = target = *in_user;
  } else {
    const auto in_system = find_autostart_entry(name, env.system_folder(), env);
    if (!in_system) return make_error(fmt::format("Startup entry {} not found", text::quoted(clip_for_message(name))));
    const fs::path shadow = *user_folder / in_system->filename();
    struct stat st {};
    // Reached when the user's file exists but did not match `name`: the system's "a.desktop" is
    // called "Foo", the user's "a.desktop" is called "Bar", and "Foo" is being switched. lstat
    // does not follow links, so even a dangling link counts as the user's file.
    if (::lstat(shadow.c_str(), &st) == 0) {
      // The user's own file of that name is what the desktop follows: change it, never replace it
      // with a copy of the system entry.
      source = target = shadow;
    } else if (enabled) {
      return fmt::format("{} already enabled", name);
    } else {
      std::error_code ec;
      // An existing folder is no error here. The folder has to exist before the copy can be
      // written into it.
      fs::create_directories(*user_folder, ec);
      if (ec) return make_error(fmt::format("{}: {}", path_text(*user_folder), ec.message()));
      // Switching off a system entry reads the system file and writes a copy with Hidden=true
      // under the same file name in the user's folder. From then on that copy is listed in its
      // place, marked IsDisabled, and is what a later switch finds and changes.
      source = *in_system;
      target = shadow;
    }
  }
  auto written = rewrite_entry(source, target, enabled);
  if (!written) return Error{written.error()};
  return fmt::format("{} {}", enabled ? "Enabled" : "Disabled", name);
}

}  // namespace velmo::cleanup
