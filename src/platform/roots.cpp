#include "platform/roots.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace velmo {

namespace {

std::mutex g_mutex;
std::optional<Roots> g_override;

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // The base-directory rules ignore relative paths.
  if (v && *v == '/') return std::filesystem::path(v);
  return std::nullopt;
}

}  // namespace

Roots Roots::from_environment() {
  Roots r;
  if (auto h = env_path("HOME")) {
    r.home = *h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') {
    r.home = std::filesystem::path(pw->pw_dir);
  }
  // Without a home the defaults do not exist either: the folders stay empty rather than falling to
  // "/", where a normal user can write nothing. Their users fall back on their own.
  r.config_dir = env_path("XDG_CONFIG_HOME").value_or(r.home ? *r.home / ".config" : std::filesystem::path());
  r.data_dir = env_path("XDG_DATA_HOME").value_or(r.home ? *r.home / ".local" / "share" : std::filesystem::path());
  return r;
}

std::filesystem::path settings_base(const Roots& roots) {
  if (!roots.config_dir.empty()) return roots.config_dir;
  if (!roots.data_dir.empty()) return roots.data_dir;
  return ".";
}

Roots current_roots() {
  std::lock_guard lock(g_mutex);
  if (g_override) return *g_override;
  return Roots::from_environment();
}

void override_roots(std::optional<Roots> roots) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(roots);
}

}  // namespace velmo
