#pragma once
// Removing an installed application from its removal text: a Debian package, snap or flatpak by its
// package tool inside a terminal window (the user authenticates and follows it there), an AppImage
// by deleting its file. Blocking (a PATH search, a file removal): call it off the main thread.

#include "cleanup/installed_apps.h"
#include "platform/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo::cleanup {

// A terminal emulator and the arguments that come before the program it should run.
struct Terminal {
  std::string program;
  std::vector<std::string> args;
  // True for a terminal that takes the program as one command line it splits itself; false for one
  // that takes the program's argument vector as its remaining arguments.
  bool one_string = false;
};

// The terminals tried, in order of preference.
const std::vector<Terminal>& terminal_table();

// The first terminal of the table found as an executable on PATH, or nothing.
std::optional<Terminal> detect_linux_terminal();

// Deletes the AppImage or starts the package removal in a terminal; the error is the text shown.
Result<void> uninstall_app(std::string_view uninstall_string, const SoftwareEnv& env);

namespace detail {

enum class PackageTool { Apt, Snap, Flatpak };
struct PackageRemoval {
  PackageTool tool;
  std::string name;
};
struct AppImageRemoval {
  std::string path;
};

// What a removal text asks for, or the error text when it asks for nothing this program does.
std::variant<PackageRemoval, AppImageRemoval, Error> parse_uninstall_string(std::string_view text);

// Package-name checks of each source; every one refuses a name that begins with "-".
bool is_valid_debian_package(std::string_view name);
bool is_valid_snap_name(std::string_view name);
bool is_valid_flatpak_id(std::string_view name);

// The argument vector that starts the removal in `terminal`. The name reaches bash as a positional
// parameter, never inside the script text.
std::vector<std::string> terminal_command(const Terminal& terminal, const PackageRemoval& removal);

// `s` as one POSIX shell word taken literally.
std::string shell_quote(std::string_view s);

// The AppImage deletion with its safety tests; `folders` are the folders the discovery scans.
Result<void> delete_appimage(const std::string& path, const std::vector<std::filesystem::path>& folders);

}  // namespace detail

}  // namespace velmo::cleanup
