#pragma once
// The fixed description of the application: identity, the two windows, and the built-in services
// the pages may call. Nothing here changes while the process runs.

#include "shell/assets.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::shell {

struct Rgba {
  unsigned char r, g, b, a;
};

struct WindowConfig {
  std::string label;
  std::string page;  // asset path without the leading "/"
  std::string title;
  int width = 0, height = 0;          // logical pixels
  int min_width = 0, min_height = 0;  // 0: no minimum
  std::optional<std::pair<int, int>> position;
  bool transparent = false;
  std::optional<Rgba> background;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool shadow = true;
};

struct Manifest {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<WindowConfig> windows;
};

const Manifest& manifest();

// Whether the capability grants `service`.`command` to the pages.
bool capability_allows(std::string_view service, std::string_view command);

struct AppContext {
  const Manifest* manifest = nullptr;
  std::span<const AssetEntry> assets;
  std::string window_icon_png;  // the 32-pixel colour logo, decoded from the asset table
};

// Built once at start-up on its own thread.
AppContext build_app_context();

}  // namespace velmo::shell
