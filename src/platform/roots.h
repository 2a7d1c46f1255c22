#pragma once
// Where the program looks on the machine. Every file-system root comes from here, so tests can point
// each one at a temporary tree.

#include <filesystem>
#include <optional>

namespace velmo {

struct Roots {
  std::optional<std::filesystem::path> home;  // unset when no home directory is known
  std::filesystem::path config_dir;           // $XDG_CONFIG_HOME or ~/.config; empty when neither is known
  std::filesystem::path data_dir;             // $XDG_DATA_HOME or ~/.local/share; empty when neither is known
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
  std::filesystem::path etc = "/etc";
  std::filesystem::path tmp = "/tmp";  // the system's temporary files
  std::filesystem::path var = "/var";  // variable data: the system's caches ("cache") and logs ("log")

  // From HOME (then the password database) and the XDG variables, as the base-directory rules say.
  static Roots from_environment();
};

// Where the program keeps its own settings: the configuration folder, else the local data folder,
// else the working folder (".", so the path stays relative).
std::filesystem::path settings_base(const Roots& roots);

// The roots in force for this process. Any thread.
Roots current_roots();

// Replaces the roots for the rest of the process (tests only); nullopt goes back to the environment.
void override_roots(std::optional<Roots> roots);

}  // namespace velmo
