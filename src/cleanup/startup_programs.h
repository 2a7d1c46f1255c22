#pragma once
// Programs that start when the user signs in: freedesktop autostart entries of the user's and the
// system's autostart folder, and systemd user services; listing them and switching one on or off. Every function here blocks (folder reads, systemctl runs): call it off the main thread.

#include "platform/result.h"
#include "platform/roots.h"

#include "platform/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::cleanup {

// One listed program. JSON keys are the field names, in this order.
struct StartupProgram {
  std::string Name;
  std::string DisplayName;
  std::string Command;
  std::string Location;
  std::string User;
  std::vector<std::string> Sources;
  bool IsDisabled = false;
  std::string Safety;
};

Json to_json(const StartupProgram& p);

// Where the entries live and who the user is; tests point every part at a fixture.
struct StartupEnv {
  std::optional<std::filesystem::path> home;  // the user folder is ".config/autostart" below it
  std::filesystem::path etc = "/etc";         // the system folder is "xdg/autostart" below it
  std::optional<std::string> user;            // $USER; "user" when unset or not valid UTF-8

  static StartupEnv from(const Roots& roots);  // roots plus $USER
  std::optional<std::filesystem::path> user_folder() const;
  std::filesystem::path system_folder() const;
  std::string user_name() const;
};

// The reply of get_startup_programs: user entries, then system entries not shadowed by a user file
// of the same name, then user services; later records with an earlier one's duplicate key left out.
// A user entry switched off (Hidden=true, X-GNOME-Autostart-enabled=false) and a disabled user
// service that enabling would start at sign-in are listed with IsDisabled, so whatever was switched
// off here can be switched on again after any reload.
std::vector<StartupProgram> list_startup_programs(const StartupEnv& env);

// Reads one autostart entry; nothing when it is unreadable, not UTF-8, hidden or switched off, or
// has neither Name nor Exec.
std::optional<StartupProgram> parse_linux_autostart_entry(const std::filesystem::path& path, const StartupEnv& env);

// The systemd user services, through `systemctl --user` (one list run, one show per unit): the
// enabled ones, and with IsDisabled the disabled ones whose unit file (not a template) would start
// them at sign-in. Static, masked and generated units are left out.
std::vector<StartupProgram> read_systemd_user_units(const StartupEnv& env);

// Switches one program on or off; the answer is the short status text, the error the text shown.
Result<std::string> toggle_startup_program(std::string_view name, bool enabled, const StartupEnv& env);

// The first entry of `folder` whose file stem, file name, DisplayName or Name equals `name`
// ignoring ASCII case; a switched-off entry is found by its names as well.
std::optional<std::filesystem::path> find_autostart_entry(std::string_view name, const std::filesystem::path& folder,
                                                          const StartupEnv& env);

namespace detail {

// The record an entry's text gives (`location` is its path as text), or nothing. A switched-off
// entry gives nothing, or with `with_switched_off` its record with IsDisabled; one left out for
// NoDisplay gives nothing either way.
std::optional<StartupProgram> parse_autostart_text(std::string_view text, const std::string& location,
                                                   const StartupEnv& env, bool with_switched_off = false);

// The entry's text with every Hidden line of its [Desktop Entry] section set to the new value (one
// added at the section's end when switching off and there is none); switching on also turns an
// X-GNOME-Autostart-enabled=false there into true. Every line ends with a single line feed.
std::string rewrite_hidden(std::string_view text, bool enabled);

// One line of `systemctl --user list-unit-files`: the unit and its state ("enabled", "disabled").
struct UnitFile {
  std::string name, state;
  bool operator==(const UnitFile&) const = default;
};
// The units of `systemctl --user list-unit-files` output whose name ends in ".service".
std::vector<UnitFile> parse_unit_list(std::string_view output);

// Whether a unit file's [Install] section would start it at sign-in: WantedBy= or RequiredBy=
// naming default.target or graphical-session.target (an empty assignment clears the earlier ones).
bool starts_at_sign_in(std::string_view unit_text);

// Description, ExecStart and FragmentPath of `systemctl show` output.
struct UnitDetails {
  std::string description, exec_start, fragment_path;
};
UnitDetails parse_unit_show(std::string_view output);

// The program path of an ExecStart value ("{ path=/usr/bin/x ; argv[]=... }" or a plain command).
std::string command_from_exec_start(std::string_view value);

// A user service name safe to hand to systemctl: unit-name characters only, ending ".service", not
// beginning with "-", at most 255 bytes.
bool is_valid_service_name(std::string_view name);

// "{DisplayName lower}|{file name of Command lower}", the key that drops repeated programs.
std::string duplicate_key(const StartupProgram& p);

}  // namespace detail

}  // namespace velmo::cleanup
