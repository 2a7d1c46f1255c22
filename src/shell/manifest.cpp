#include "shell/manifest.h"

#include <algorithm>
#include <utility>

namespace velmo::shell {

namespace {

struct Grant {
  std::string_view service;
  std::vector<std::string_view> commands;
};

const std::vector<Grant>& grants() {
  static const std::vector<Grant> g = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"window",
       {"available_monitors", "center", "close", "current_monitor", "cursor_position", "get_all_windows", "hide",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
        "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "set_focus", "set_min_size", "set_position", "set_size",
        "show", "start_dragging", "theme", "title", "toggle_maximize", "unmaximize"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"shell", {"execute", "open", "spawn"}},
  };
  return g;
}

}  // namespace

const Manifest& manifest() {
  static const Manifest m = [] {
    Manifest m;
    m.product_name = "Velmo";
    m.version = "0.3.1";
    m.identifier = "com.velmo.zelvane";
    m.description =
        "Velmo - Reduce your digital carbon footprint with file cleanup, startup optimization, and per-app energy "
        "insights";
    WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = "Velmo Zelvane";
    main.width = 400;
    main.height = 600;
    main.min_width = 400;
    main.min_height = 600;
    main.transparent = true;
    main.background = Rgba{9, 20, 193, 255};
    WindowConfig popup;
    popup.label = "agent-popup";
    popup.page = "popup.html";
    popup.title = "Velmo Agent";
    popup.width = 280;
    popup.height = 260;
    popup.position = std::pair{0, 0};
    popup.transparent = true;
    popup.always_on_top = true;
    popup.skip_taskbar = true;
    popup.resizable = false;
    popup.shadow = false;
    m.windows = {main, popup};
    return m;
  }();
  return m;
}

bool capability_allows(std::string_view service, std::string_view command) {
  for (const auto& g : grants())
    if (g.service == service) return std::find(g.commands.begin(), g.commands.end(), command) != g.commands.end();
  return false;
}

AppContext build_app_context() {
  AppContext ctx;
  ctx.manifest = &manifest();
  ctx.assets = embedded_assets();
  for (const auto& e : ctx.assets) {
    if (e.path && std::string_view(e.path) == "/velmo-logo-color-32.png") {
      if (auto png = brotli_decode(e.data, e.size)) ctx.window_icon_png = std::move(*png);
    }
  }
  return ctx;
}

}  // namespace velmo::shell
