// The "window" built-in service: what a page may ask of its own window (or another by label).
#include "shell/windows.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace velmo::shell::detail {

namespace {

BuiltinReply done(Json v = nullptr) { return {true, std::move(v), {}}; }
BuiltinReply fail(std::string e) { return {false, nullptr, std::move(e)}; }

std::optional<std::pair<int, int>> read_size(const Json& args) {
  const Json* v = args.contains("value") ? &args["value"] : &args;
  if (v->is_object() && v->contains("Logical")) v = &(*v)["Logical"];
  if (!v->is_object() || !v->contains("width") || !v->contains("height")) return std::nullopt;
  const Json& w = (*v)["width"];
  const Json& h = (*v)["height"];
  if (!w.is_number() || !h.is_number()) return std::nullopt;
  double dw = w.get<double>(), dh = h.get<double>();
  if (!(dw >= 0 && dw <= 100000 && dh >= 0 && dh <= 100000)) return std::nullopt;
  return std::pair{static_cast<int>(dw), static_cast<int>(dh)};
}

GtkWidget* widget_of(Window& w) { return GTK_WIDGET(w.window); }

bool has_state(Window& w, GdkWindowState flag) {
  GdkWindow* gw = gtk_widget_get_window(widget_of(w));
  return gw && (gdk_window_get_state(gw) & flag) != 0;
}

Json pointer_position(int scale) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  int x = 0, y = 0;
  if (seat && gdk_seat_get_pointer(seat)) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  return Json{{"x", x * scale}, {"y", y * scale}};
}

BuiltinReply toggle_maximize(Window& w, const Json&) {
  // A window the user cannot resize cannot be maximised by a double click either.
  if (!w.cfg.resizable) return done();
  if (gtk_window_is_maximized(w.window))
    gtk_window_unmaximize(w.window);
  else
    gtk_window_maximize(w.window);
  return done();
}

BuiltinReply set_size(Window& w, const Json& args) {
  auto size = read_size(args);
  if (!size) return fail("set_size expects a value with a width and a height");
  w.want_w = size->first;
  w.want_h = size->second;
  resize_to_wish(w);
  return done();
}

BuiltinReply set_min_size(Window& w, const Json& args) {
  const Json value = args.contains("value") ? args["value"] : Json(nullptr);
  if (value.is_null()) {
    w.min_w = w.min_h = 0;
  } else {
    auto size = read_size(args);
    if (!size) return fail("set_min_size expects a value with a width and a height, or null");
    w.min_w = size->first;
    w.min_h = size->second;
  }
  apply_min_size(w);
  // A lower minimum must not leave the window at the size the old minimum forced on it.
  resize_to_wish(w);
  return done();
}

BuiltinReply set_position(Window& w, const Json& args) {
  const Json* v = args.contains("value") ? &args["value"] : &args;
  if (v->is_object() && v->contains("Logical")) v = &(*v)["Logical"];
  if (!v->is_object() || !(*v).contains("x") || !(*v)["x"].is_number() || !(*v).contains("y") ||
      !(*v)["y"].is_number())
    return fail("set_position expects a value with x and y");
  gtk_window_move(w.window, static_cast<int>((*v)["x"].get<double>()), static_cast<int>((*v)["y"].get<double>()));
  return done();
}

BuiltinReply size_of(Window& w, const Json&) {
  int ww = 0, wh = 0;
  gtk_window_get_size(w.window, &ww, &wh);
  return done(size_json(ww, wh, scale_of(w)));
}

BuiltinReply position_of(Window& w, const Json&) {
  int x = 0, y = 0;
  gtk_window_get_position(w.window, &x, &y);
  const int scale = scale_of(w);
  return done(Json{{"x", x * scale}, {"y", y * scale}});
}

BuiltinReply primary_monitor_json(Window&, const Json&) {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  return done(monitor_json(m));
}

BuiltinReply available_monitors(Window&, const Json&) {
  GdkDisplay* d = gdk_display_get_default();
  Json list = Json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
  return done(list);
}

BuiltinReply monitor_from_point(Window&, const Json& args) {
  if (!args.contains("x") || !args["x"].is_number() || !args.contains("y") || !args["y"].is_number())
    return fail("monitor_from_point expects x and y");
  GdkDisplay* d = gdk_display_get_default();
  return done(monitor_json(gdk_display_get_monitor_at_point(d, static_cast<int>(args["x"].get<double>()),
                                                            static_cast<int>(args["y"].get<double>()))));
}

BuiltinReply all_windows(Window&, const Json&) {
  Json list = Json::array();
  for (const auto& [label, _] : g_host->windows) list.push_back(label);
  return done(list);
}

BuiltinReply start_dragging(Window& w, const Json&) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  int x = 0, y = 0;
  if (seat && gdk_seat_get_pointer(seat)) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
  return done();
}

BuiltinReply theme(Window&, const Json&) {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return done(dark ? "dark" : "light");
}

using WindowCommand = BuiltinReply (*)(Window&, const Json&);

struct WindowCommandEntry {
  std::string_view name;
  WindowCommand run;
};

// Every command of the service; a name not listed here is answered "window.{name} is not supported".
constexpr WindowCommandEntry kWindowCommands[] = {
    {"minimize", [](Window& w, const Json&) { return gtk_window_iconify(w.window), done(); }},
    {"maximize", [](Window& w, const Json&) { return gtk_window_maximize(w.window), done(); }},
    {"unmaximize", [](Window& w, const Json&) { return gtk_window_unmaximize(w.window), done(); }},
    {"toggle_maximize", toggle_maximize},
    {"internal_toggle_maximize", toggle_maximize},
    {"is_maximized", [](Window& w, const Json&) { return done(static_cast<bool>(gtk_window_is_maximized(w.window))); }},
    {"is_minimized", [](Window& w, const Json&) { return done(has_state(w, GDK_WINDOW_STATE_ICONIFIED)); }},
    {"is_fullscreen", [](Window& w, const Json&) { return done(has_state(w, GDK_WINDOW_STATE_FULLSCREEN)); }},
    {"is_visible", [](Window& w, const Json&) { return done(static_cast<bool>(gtk_widget_get_visible(widget_of(w)))); }},
    {"is_focused", [](Window& w, const Json&) { return done(static_cast<bool>(gtk_window_is_active(w.window))); }},
    {"is_decorated", [](Window& w, const Json&) { return done(static_cast<bool>(gtk_window_get_decorated(w.window))); }},
    {"is_resizable", [](Window& w, const Json&) { return done(static_cast<bool>(gtk_window_get_resizable(w.window))); }},
    {"is_always_on_top", [](Window& w, const Json&) { return done(w.cfg.always_on_top); }},
    {"is_enabled", [](Window& w, const Json&) { return done(static_cast<bool>(gtk_widget_get_sensitive(widget_of(w)))); }},
    {"is_maximizable", [](Window& w, const Json&) { return done(w.cfg.resizable); }},
    {"is_minimizable", [](Window&, const Json&) { return done(true); }},
    {"is_closable", [](Window&, const Json&) { return done(true); }},
    {"close", [](Window& w, const Json&) { return gtk_window_close(w.window), done(); }},
    {"hide", [](Window& w, const Json&) { return hide_in_place(w), done(); }},
    {"show", [](Window& w, const Json&) { return gtk_widget_show_all(widget_of(w)), done(); }},
    {"set_focus", [](Window& w, const Json&) { return gtk_window_present(w.window), done(); }},
    {"center", [](Window& w, const Json&) { return center_window(w), done(); }},
    {"title",
     [](Window& w, const Json&) {
       const char* t = gtk_window_get_title(w.window);
       return done(to_valid_utf8(t ? t : ""));
     }},
    {"theme", theme},
    {"scale_factor", [](Window& w, const Json&) { return done(static_cast<double>(scale_of(w))); }},
    {"set_size", set_size},
    {"set_min_size", set_min_size},
    {"set_position", set_position},
    {"inner_size", size_of},
    {"outer_size", size_of},
    {"inner_position", position_of},
    {"outer_position", position_of},
    {"current_monitor", [](Window& w, const Json&) { return done(monitor_json(monitor_of(w))); }},
    {"primary_monitor", primary_monitor_json},
    {"available_monitors", available_monitors},
    {"monitor_from_point", monitor_from_point},
    {"cursor_position", [](Window& w, const Json&) { return done(pointer_position(scale_of(w))); }},
    {"get_all_windows", all_windows},
    {"start_dragging", start_dragging},
};

}  // namespace

BuiltinReply window_service(Window& caller, std::string_view command, const Json& args) {
  Window* target = &caller;
  if (args.contains("label")) {
    if (!args["label"].is_string()) return fail("label must be a string");
    target = find_window(args["label"].get<std::string>());
    if (!target) return fail(fmt::format("window {} not found", clip_for_message(args["label"].get_ref<const std::string&>())));
  }
  for (const auto& c : kWindowCommands)
    if (c.name == command) return c.run(*target, args);
  return fail(fmt::format("window.{} is not supported", command));
}

}  // namespace velmo::shell::detail
