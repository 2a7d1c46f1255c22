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
  const std::filesystem::path base = r.home.value_or("/");
  r.config_dir = env_path("XDG_CONFIG_HOME").value_or(base / ".config");
  r.data_dir = env_path("XDG_DATA_HOME").value_or(base / ".local" / "share");
  return r;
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
