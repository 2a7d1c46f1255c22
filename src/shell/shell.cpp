#include "shell/shell.h"

#include "platform/process.h"
#include "platform/roots.h"
#include "platform/runtime.h"
#include "shell/bridge_script.h"
#include "shell/host.h"
#include "shell/large_reply.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmo::shell {

namespace {

constexpr const char* kScheme = "velmo";
constexpr const char* kOrigin = "velmo://localhost";

std::thread::id g_main_thread_id;

struct Window {
  WindowConfig cfg;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool load_started = false;
  bool page_ready = false;
  std::deque<std::string> pending;  // deliveries waiting for the page to finish loading
  int next_listener_id = 1;
  int min_w = 0, min_h = 0;
  int want_w = 0, want_h = 0;  // the size the page asked for last
};

struct Host {
  const AppContext* ctx = nullptr;
  const app::Dispatcher* dispatcher = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
};

Host* g_host = nullptr;  // lives for the whole process

Window* find_window(std::string_view label) {
  if (!g_host) return nullptr;
  auto it = g_host->windows.find(label);
  return it == g_host->windows.end() ? nullptr : it->second.get();
}

Error missing(std::string_view label) { return make_error(fmt::format("window {} not found", label)); }

std::string js_literal(const Json& j) {
  // ASCII-only JSON is also a valid script literal; nothing in it can end the call early.
  return j.dump(-1, ' ', true, Json::error_handler_t::replace);
}

void run_script(Window& w, const std::string& script) {
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void deliver(Window& w, const std::string& event, const Json& payload, const std::optional<std::string>& to) {
  std::string script = fmt::format(
      "window.__VELMO_INTERNALS__&&window.__VELMO_INTERNALS__.__deliver({},{},{});", js_literal(Json(event)),
      js_literal(payload), to ? js_literal(Json(*to)) : std::string("null"));
  if (!w.page_ready) {
    w.pending.push_back(std::move(script));
    return;
  }
  run_script(w, script);
}

bool served_by_us(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with(std::string(kOrigin) + "/") || u == kOrigin;
}

// --- The asset scheme ---------------------------------------------------------------------------

// True when a request comes from one of our own pages: made by one of our web views, showing a page
// of our scheme, and not from a frame or worker of another origin inside it.
bool from_our_page(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (!view || !g_host) return false;
  bool ours = false;
  for (const auto& [_, w] : g_host->windows) ours = ours || w->view == view;
  if (!ours || !served_by_us(view)) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return !origin || std::string_view(origin) == kOrigin;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view(path).starts_with(kReplyPathPrefix)) {
    serve_large_reply(request, from_our_page(request));
    return;
  }
  auto asset = resolve_asset(g_host->ctx->assets, path ? path : "/");
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* holder = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   asset->content_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- Page messages ------------------------------------------------------------------------------

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCValue* message;  // keeps the context the answer is made in

  PendingReply(WebKitScriptMessageReply* r, JSCValue* m)
      : reply(webkit_script_message_reply_ref(r)), message(JSC_VALUE(g_object_ref(m))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(message);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const Json& envelope) { send_text(dump_compact(envelope)); }

  void send_text(const std::string& text) {
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};

// The reply envelope as text, written on the thread that has the outcome so that a large reply is
// never serialised on the main loop. A large value is held for the page to fetch instead, and the
// envelope only says where.
std::string envelope_text(app::Outcome o) {
  if (!o.ok) return dump_compact(Json{{"ok", false}, {"error", to_valid_utf8(o.error)}});
  std::string value = o.json_text.empty() ? dump_compact(o.value) : std::move(o.json_text);
  if (value.size() >= large_reply_threshold())
    return offer_large_reply(std::make_shared<const std::string>(std::move(value)));
  std::string text = "{\"ok\":true,\"value\":";
  text += value;
  text += '}';
  return text;
}

Json ok_envelope(Json value) {
  Json e;
  e["ok"] = true;
  e["value"] = std::move(value);
  return e;
}

Json error_envelope(const std::string& text) {
  Json e;
  e["ok"] = false;
  e["error"] = to_valid_utf8(text);
  return e;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<Window*>(data);
  // The last reference may be dropped by the worker that ran the command; WebKit's objects must
  // still be released on the main thread.
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, value), [](PendingReply* p) {
    if (on_main_thread())
      delete p;
    else
      post_to_main([p] { delete p; });
  });
  try {
    if (!served_by_us(w->view)) {
      pending->send(error_envelope("refused: the page is not served by Velmo"));
      return TRUE;
    }
    Json msg;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      msg = Json::parse(text ? text : "", nullptr, false);
      g_free(text);
    }
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
      pending->send(error_envelope("malformed call"));
      return TRUE;
    }
    const std::string cmd = msg["cmd"].get<std::string>();
    Json args = msg.contains("args") ? msg["args"] : Json::object();
    if (args.is_null()) args = Json::object();

    if (cmd.starts_with("plugin:")) {
      std::string_view rest = std::string_view(cmd).substr(7);
      auto bar = rest.find('|');
      if (bar == std::string_view::npos) {
        pending->send(error_envelope(fmt::format("Command {} not found", cmd)));
        return TRUE;
      }
      BuiltinReply r = call_builtin(w->cfg.label, rest.substr(0, bar), rest.substr(bar + 1), args);
      pending->send(r.ok ? ok_envelope(std::move(r.value)) : error_envelope(r.error));
      return TRUE;
    }

    auto respond = [pending](app::Outcome o) {
      std::string text = envelope_text(std::move(o));
      if (on_main_thread()) {
        pending->send_text(text);
      } else {
        post_to_main([pending, text = std::move(text)] { pending->send_text(text); });
      }
    };
    if (!g_host->dispatcher->dispatch(cmd, args, w->cfg.label, respond))
      pending->send(error_envelope(fmt::format("Command {} not found", cmd)));
  } catch (const std::exception& e) {
    pending->send(error_envelope(fmt::format("internal error: {}", e.what())));
  }
  return TRUE;
}

// --- Navigation, loading, closing ---------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string_view uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (uri.starts_with(std::string(kOrigin) + "/") || uri == kOrigin || uri == "about:blank") {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The first window's page loads at once; the others start once it has loaded (or after a short
// wait), so they do not compete with it for the processor while the user waits for the main page.
constexpr guint kLaterPagesDelayMs = 1500;

void load_page(Window& w) {
  if (w.load_started) return;
  w.load_started = true;
  const std::string uri = fmt::format("{}/{}", kOrigin, w.cfg.page);
  webkit_web_view_load_uri(w.view, uri.c_str());
}

void load_later_pages() {
  if (!g_host) return;
  for (auto& [_, w] : g_host->windows) load_page(*w);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    w->page_ready = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    w->page_ready = true;
    load_later_pages();
    while (!w->pending.empty()) {
      run_script(*w, w->pending.front());
      w->pending.pop_front();
    }
  }
}

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
  // A close only hides: the windows live as long as the process.
  gtk_widget_hide(widget);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // the pages have no use for the browser's menu
}

void apply_min_size(Window& w) {
  GdkGeometry g{};
  g.min_width = w.min_w;
  g.min_height = w.min_h;
  gtk_window_set_geometry_hints(w.window, nullptr, &g, w.min_w > 0 || w.min_h > 0 ? GDK_HINT_MIN_SIZE : GdkWindowHints(0));
}

void resize_to_wish(Window& w) {
  if (w.want_w <= 0 || w.want_h <= 0) return;
  gtk_window_resize(w.window, std::max(w.want_w, w.min_w), std::max(w.want_h, w.min_h));
}

GdkMonitor* monitor_of(Window& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (!gw) {
    gtk_widget_realize(GTK_WIDGET(w.window));
    gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  }
  GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
  if (!m) m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return m;
}

MonitorGeometry geometry_of(GdkMonitor* m) {
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  return MonitorGeometry{r.x, r.y, r.width, r.height, static_cast<double>(gdk_monitor_get_scale_factor(m))};
}

Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  MonitorGeometry g = geometry_of(m);
  const double s = g.scale;
  Json j;
  const char* model = gdk_monitor_get_model(m);
  j["name"] = model ? Json(to_valid_utf8(model)) : Json(nullptr);
  j["size"] = {{"width", static_cast<int>(g.width * s)}, {"height", static_cast<int>(g.height * s)}};
  j["position"] = {{"x", static_cast<int>(g.x * s)}, {"y", static_cast<int>(g.y * s)}};
  j["scaleFactor"] = s;
  return j;
}

int scale_of(Window& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

Json size_json(int width, int height, int scale) {
  return Json{{"width", width * scale}, {"height", height * scale}};
}

void center_window(Window& w) {
  GdkMonitor* m = monitor_of(w);
  if (!m) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(m, &area);
  int ww = 0, wh = 0;
  gtk_window_get_size(w.window, &ww, &wh);
  if (w.want_w > 0) ww = std::max(w.want_w, w.min_w);
  if (w.want_h > 0) wh = std::max(w.want_h, w.min_h);
  gtk_window_move(w.window, area.x + (area.width - ww) / 2, area.y + (area.height - wh) / 2);
}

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

BuiltinReply done(Json v = nullptr) { return {true, std::move(v), {}}; }
BuiltinReply fail(std::string e) { return {false, nullptr, std::move(e)}; }

BuiltinReply window_command(Window& caller, std::string_view cmd, const Json& args) {
  Window* target = &caller;
  if (args.contains("label")) {
    if (!args["label"].is_string()) return fail("label must be a string");
    target = find_window(args["label"].get<std::string>());
    if (!target) return fail(fmt::format("window {} not found", args["label"].get<std::string>()));
  }
  Window& w = *target;
  GtkWidget* widget = GTK_WIDGET(w.window);
  GdkWindow* gw = gtk_widget_get_window(widget);
  const int scale = scale_of(w);

  if (cmd == "minimize") return gtk_window_iconify(w.window), done();
  if (cmd == "maximize") return gtk_window_maximize(w.window), done();
  if (cmd == "unmaximize") return gtk_window_unmaximize(w.window), done();
  if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
    // A window the user cannot resize cannot be maximised by a double click either.
    if (!w.cfg.resizable) return done();
    if (gtk_window_is_maximized(w.window))
      gtk_window_unmaximize(w.window);
    else
      gtk_window_maximize(w.window);
    return done();
  }
  if (cmd == "is_maximized") return done(static_cast<bool>(gtk_window_is_maximized(w.window)));
  if (cmd == "is_minimized")
    return done(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (cmd == "is_fullscreen") return done(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (cmd == "is_visible") return done(static_cast<bool>(gtk_widget_get_visible(widget)));
  if (cmd == "is_focused") return done(static_cast<bool>(gtk_window_is_active(w.window)));
  if (cmd == "is_decorated") return done(static_cast<bool>(gtk_window_get_decorated(w.window)));
  if (cmd == "is_resizable") return done(static_cast<bool>(gtk_window_get_resizable(w.window)));
  if (cmd == "is_always_on_top") return done(w.cfg.always_on_top);
  if (cmd == "is_enabled") return done(static_cast<bool>(gtk_widget_get_sensitive(widget)));
  if (cmd == "is_maximizable") return done(w.cfg.resizable);
  if (cmd == "is_minimizable" || cmd == "is_closable") return done(true);
  if (cmd == "close") return gtk_window_close(w.window), done();
  if (cmd == "hide") return gtk_widget_hide(widget), done();
  if (cmd == "show") return gtk_widget_show_all(widget), done();
  if (cmd == "set_focus") return gtk_window_present(w.window), done();
  if (cmd == "center") return center_window(w), done();
  if (cmd == "title") return done(to_valid_utf8(gtk_window_get_title(w.window) ? gtk_window_get_title(w.window) : ""));
  if (cmd == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return done(dark ? "dark" : "light");
  }
  if (cmd == "scale_factor") return done(static_cast<double>(scale));
  if (cmd == "set_size") {
    auto size = read_size(args);
    if (!size) return fail("set_size expects a value with a width and a height");
    w.want_w = size->first;
    w.want_h = size->second;
    resize_to_wish(w);
    return done();
  }
  if (cmd == "set_min_size") {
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
  if (cmd == "set_position") {
    const Json* v = args.contains("value") ? &args["value"] : &args;
    if (v->is_object() && v->contains("Logical")) v = &(*v)["Logical"];
    if (!v->is_object() || !(*v).contains("x") || !(*v)["x"].is_number() || !(*v).contains("y") ||
        !(*v)["y"].is_number())
      return fail("set_position expects a value with x and y");
    gtk_window_move(w.window, static_cast<int>((*v)["x"].get<double>()), static_cast<int>((*v)["y"].get<double>()));
    return done();
  }
  if (cmd == "inner_size" || cmd == "outer_size") {
    int ww = 0, wh = 0;
    gtk_window_get_size(w.window, &ww, &wh);
    return done(size_json(ww, wh, scale));
  }
  if (cmd == "inner_position" || cmd == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w.window, &x, &y);
    return done(Json{{"x", x * scale}, {"y", y * scale}});
  }
  if (cmd == "current_monitor") return done(monitor_json(monitor_of(w)));
  if (cmd == "primary_monitor") {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    return done(monitor_json(m));
  }
  if (cmd == "available_monitors") {
    GdkDisplay* d = gdk_display_get_default();
    Json list = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    return done(list);
  }
  if (cmd == "monitor_from_point") {
    if (!args.contains("x") || !args["x"].is_number() || !args.contains("y") || !args["y"].is_number())
      return fail("monitor_from_point expects x and y");
    GdkDisplay* d = gdk_display_get_default();
    return done(monitor_json(gdk_display_get_monitor_at_point(d, static_cast<int>(args["x"].get<double>()),
                                                              static_cast<int>(args["y"].get<double>()))));
  }
  if (cmd == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    int x = 0, y = 0;
    if (seat && gdk_seat_get_pointer(seat)) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    return done(Json{{"x", x * scale}, {"y", y * scale}});
  }
  if (cmd == "get_all_windows") {
    Json list = Json::array();
    for (const auto& [label, _] : g_host->windows) list.push_back(label);
    return done(list);
  }
  if (cmd == "start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    int x = 0, y = 0;
    if (seat && gdk_seat_get_pointer(seat)) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
    return done();
  }
  return fail(fmt::format("window.{} is not supported", cmd));
}

BuiltinReply path_command(std::string_view cmd, const Json& args) {
  namespace fs = std::filesystem;
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
    return std::nullopt;
  };
  if (cmd == "join") {
    if (!args.contains("paths") || !args["paths"].is_array()) return fail("join expects paths");
    fs::path p;
    for (const auto& part : args["paths"]) {
      if (!part.is_string()) return fail("join expects strings");
      p /= part.get<std::string>();
    }
    return done(to_valid_utf8(p.lexically_normal().string()));
  }
  if (cmd == "resolve_directory") {
    // Only the user's own folders that the program itself uses.
    Roots r = current_roots();
    std::string dir = args.contains("directory") && args["directory"].is_string() ? args["directory"].get<std::string>() : "";
    fs::path base;
    if (dir == "Home" && r.home) base = *r.home;
    else if (dir == "Config") base = r.config_dir;
    else if (dir == "Data" || dir == "LocalData") base = r.data_dir;
    else if (dir == "AppConfig") base = r.config_dir / "com.velmo.zelvane";
    else if (dir == "AppData" || dir == "AppLocalData") base = r.data_dir / "com.velmo.zelvane";
    else return fail("unknown directory");
    if (auto p = text("path"); p && !p->empty()) base /= *p;
    return done(to_valid_utf8(base.string()));
  }
  auto p = text("path");
  if (!p) return fail(fmt::format("path.{} expects a path", cmd));
  fs::path path(*p);
  if (cmd == "basename") return done(to_valid_utf8(path.filename().string()));
  if (cmd == "dirname") return done(to_valid_utf8(path.parent_path().string()));
  if (cmd == "extname") {
    std::string e = path.extension().string();
    return done(to_valid_utf8(e.empty() ? e : e.substr(1)));
  }
  if (cmd == "is_absolute") return done(path.is_absolute());
  if (cmd == "normalize") return done(to_valid_utf8(path.lexically_normal().string()));
  if (cmd == "resolve") {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return done(to_valid_utf8((ec ? path : abs).lexically_normal().string()));
  }
  return fail(fmt::format("path.{} is not supported", cmd));
}

}  // namespace

// --- Public API -----------------------------------------------------------------------------------

void mark_main_thread() { g_main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread_id; }

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "[shell] main-thread task failed: %s\n", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void emit_all(const std::string& event, const Json& payload) {
  auto body = [event, payload] {
    if (!g_host) return;
    for (auto& [_, w] : g_host->windows) deliver(*w, event, payload, std::nullopt);
  };
  if (on_main_thread())
    body();
  else
    post_to_main(body);
}

void emit_to(const std::string& label, const std::string& event, const Json& payload) {
  auto body = [label, event, payload] {
    if (Window* w = find_window(label)) deliver(*w, event, payload, label);
  };
  if (on_main_thread())
    body();
  else
    post_to_main(body);
}

bool window_exists(const std::string& label) { return find_window(label) != nullptr; }

Result<void> show_window(const std::string& label) {
  Window* w = find_window(label);
  if (!w) return missing(label);
  gtk_widget_show_all(GTK_WIDGET(w->window));
  return {};
}

Result<void> hide_window(const std::string& label) {
  Window* w = find_window(label);
  if (!w) return missing(label);
  gtk_widget_hide(GTK_WIDGET(w->window));
  return {};
}

Result<void> focus_window(const std::string& label) {
  Window* w = find_window(label);
  if (!w) return missing(label);
  gtk_window_present(w->window);
  return {};
}

Result<void> unminimize_window(const std::string& label) {
  Window* w = find_window(label);
  if (!w) return missing(label);
  gtk_window_deiconify(w->window);
  return {};
}

Result<bool> is_window_visible(const std::string& label) {
  Window* w = find_window(label);
  if (!w) return missing(label);
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
}

Result<void> set_window_position(const std::string& label, int x, int y) {
  Window* w = find_window(label);
  if (!w) return missing(label);
  gtk_window_move(w->window, x, y);
  return {};
}

std::optional<MonitorGeometry> window_monitor(const std::string& label) {
  Window* w = find_window(label);
  if (!w) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
  GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
  if (!m) return std::nullopt;
  return geometry_of(m);
}

std::optional<MonitorGeometry> primary_monitor() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  return geometry_of(m);
}

void exit_process(int status) {
  runtime::run_exit_hooks();
  runtime::begin_shutdown();
  std::fflush(nullptr);
  // No static destructors while worker threads may still run.
  ::_exit(status);
}

Result<void> open_external(const std::string& address) {
  std::string_view a(address);
  auto lower_prefix = [&](std::string_view p) {
    if (a.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (g_ascii_tolower(a[i]) != p[i]) return false;
    return true;
  };
  if (!(lower_prefix("http://") || lower_prefix("https://") || lower_prefix("mailto:") || lower_prefix("tel:")))
    return make_error("only http, https, mailto and tel addresses can be opened");
  if (address.find_first_of("\r\n") != std::string::npos) return make_error("invalid address");
  auto r = spawn_detached({"xdg-open", address});
  if (r) return {};
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "no application can open it";
    if (err) g_error_free(err);
    return make_error(fmt::format("could not open {}: {}", address, text));
  }
  return {};
}

BuiltinReply call_builtin(const std::string& label, std::string_view service, std::string_view command,
                          const Json& args) {
  if (label != kMainWindow && label != kPopupWindow) return fail("refused: unknown window");
  if (!capability_allows(service, command)) return fail(fmt::format("{}.{} not allowed", service, command));
  Window* caller = find_window(label);
  if (!caller) return fail(fmt::format("window {} not found", label));

  if (service == "window") return window_command(*caller, command, args);
  if (service == "event") {
    if (command == "listen") {
      if (!args.contains("event") || !args["event"].is_string()) return fail("listen expects an event name");
      if (!args.contains("handler") || !args["handler"].is_number_integer()) return fail("listen expects a handler");
      return done(caller->next_listener_id++);
    }
    if (command == "unlisten") return done();
    if (!args.contains("event") || !args["event"].is_string()) return fail(fmt::format("{} expects an event name", command));
    const std::string event = args["event"].get<std::string>();
    const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    if (command == "emit") {
      emit_all(event, payload);
      return done();
    }
    // emit_to
    if (!args.contains("target") || !args["target"].is_string()) return fail("emit_to expects a target label");
    emit_to(args["target"].get<std::string>(), event, payload);
    return done();
  }
  if (service == "app") {
    const Manifest& m = manifest();
    if (command == "name") return done(m.product_name);
    if (command == "version") return done(m.version);
    if (command == "identifier") return done(m.identifier);
    if (command == "shell_version")
      return done(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                              webkit_get_micro_version()));
    if (command == "bundle_type") return done(nullptr);
    return done();  // register_listener, remove_listener: nothing to keep
  }
  if (service == "webview") {
    if (command == "get_all_webviews") {
      Json list = Json::array();
      for (const auto& [l, _] : g_host->windows) list.push_back(Json{{"label", l}, {"windowLabel", l}});
      return done(list);
    }
    if (command == "webview_size") {
      GtkAllocation a{};
      gtk_widget_get_allocation(GTK_WIDGET(caller->view), &a);
      return done(size_json(a.width, a.height, scale_of(*caller)));
    }
    if (command == "webview_position") return done(Json{{"x", 0}, {"y", 0}});
    if (command == "internal_toggle_devtools") {
      WebKitSettings* s = webkit_web_view_get_settings(caller->view);
      if (!webkit_settings_get_enable_developer_extras(s)) return fail("developer tools are off in this build");
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(caller->view);
      webkit_web_inspector_show(inspector);
      return done();
    }
  }
  if (service == "path") return path_command(command, args);
  if (service == "shell") {
    if (command == "open") {
      std::string path = args.contains("path") && args["path"].is_string() ? args["path"].get<std::string>() : "";
      auto r = open_external(path);
      return r ? done() : fail(r.error());
    }
    // Unscoped program execution: no page needs it.
    return fail(fmt::format("shell.{} is not allowed", command));
  }
  return fail(fmt::format("{}.{} is not supported", service, command));
}

void create_windows(GtkApplication* app, const AppContext& ctx, const app::Dispatcher& dispatcher,
                    const HostOptions& options) {
  g_host = new Host;
  g_host->ctx = new AppContext(ctx);
  g_host->dispatcher = &dispatcher;

  std::error_code ec;
  std::filesystem::create_directories(options.web_data_dir, ec);
  ::chmod(options.web_data_dir.c_str(), 0700);
  const std::string data = (options.web_data_dir / "data").string();
  const std::string cache = (options.web_data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  g_host->web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(g_host->web_context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(g_host->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);

  GdkPixbuf* icon = nullptr;
  if (!g_host->ctx->window_icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const auto& png = g_host->ctx->window_icon_png;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      icon = gdk_pixbuf_loader_get_pixbuf(loader);
      if (icon) g_object_ref(icon);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  for (const WindowConfig& cfg : ctx.manifest->windows) {
    auto w = std::make_unique<Window>();
    w->cfg = cfg;
    w->min_w = cfg.min_width;
    w->min_h = cfg.min_height;
    w->window = GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_title(w->window, cfg.title.c_str());
    gtk_window_set_default_size(w->window, cfg.width, cfg.height);
    gtk_window_set_decorated(w->window, FALSE);
    gtk_window_set_resizable(w->window, cfg.resizable);
    gtk_window_set_keep_above(w->window, cfg.always_on_top);
    gtk_window_set_skip_taskbar_hint(w->window, cfg.skip_taskbar);
    gtk_window_set_skip_pager_hint(w->window, cfg.skip_taskbar);
    gtk_window_set_focus_on_map(w->window, TRUE);
    if (icon) gtk_window_set_icon(w->window, icon);
    if (cfg.position) gtk_window_move(w->window, cfg.position->first, cfg.position->second);
    if (cfg.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w->window));
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w->window), visual);
      gtk_widget_set_app_paintable(GTK_WIDGET(w->window), TRUE);
    }
    apply_min_size(*w);

    w->ucm = webkit_user_content_manager_new();
    std::string script = bridge_script(cfg.label);
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->ucm, us);
    webkit_user_script_unref(us);
    g_signal_connect(w->ucm, "script-message-with-reply-received::velmo", G_CALLBACK(on_script_message), w.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "velmo", nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, options.developer_extras);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_host->web_context,
                                           "user-content-manager", w->ucm, "settings", settings, nullptr));
    g_object_unref(settings);
    GdkRGBA bg{0, 0, 0, 0};
    if (cfg.background)
      bg = GdkRGBA{cfg.background->r / 255.0, cfg.background->g / 255.0, cfg.background->b / 255.0,
                   cfg.background->a / 255.0};
    webkit_web_view_set_background_color(w->view, &bg);
    if (!cfg.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), cfg.width, cfg.height);

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
    g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w.get());
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), w.get());
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));  // the window itself stays hidden

    if (g_host->windows.empty()) load_page(*w);
    g_host->windows.emplace(cfg.label, std::move(w));
  }
  if (icon) g_object_unref(icon);
  g_timeout_add(kLaterPagesDelayMs, [](gpointer) -> gboolean {
    load_later_pages();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

#ifdef VELMO_TEST_HOOKS
void evaluate_in_page(const std::string& label, const std::string& script,
                      std::function<void(bool ok, std::string json_or_error)> done_cb) {
  Window* w = find_window(label);
  if (!w) {
    done_cb(false, fmt::format("window {} not found", label));
    return;
  }
  auto* cb = new std::function<void(bool, std::string)>(std::move(done_cb));
  webkit_web_view_call_async_javascript_function(
      w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(bool, std::string)>> f(static_cast<std::function<void(bool, std::string)>*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          (*f)(false, err ? err->message : "script failed");
          if (err) g_error_free(err);
          return;
        }
        std::string json = "null";
        if (!jsc_value_is_undefined(v)) {
          char* text = jsc_value_to_json(v, 0);
          if (text) json = text;
          g_free(text);
        }
        g_object_unref(v);
        (*f)(true, json);
      },
      cb);
}

Json window_state(const std::string& label) {
  Window* w = find_window(label);
  if (!w) return nullptr;
  int ww = 0, wh = 0, x = 0, y = 0;
  gtk_window_get_size(w->window, &ww, &wh);
  gtk_window_get_position(w->window, &x, &y);
  Json j;
  j["visible"] = static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
  j["width"] = ww;
  j["height"] = wh;
  j["x"] = x;
  j["y"] = y;
  j["min_width"] = w->min_w;
  j["min_height"] = w->min_h;
  j["decorated"] = static_cast<bool>(gtk_window_get_decorated(w->window));
  j["resizable"] = static_cast<bool>(gtk_window_get_resizable(w->window));
  j["keep_above"] = w->cfg.always_on_top;
  j["skip_taskbar"] = static_cast<bool>(gtk_window_get_skip_taskbar_hint(w->window));
  j["maximized"] = static_cast<bool>(gtk_window_is_maximized(w->window));
  j["title"] = gtk_window_get_title(w->window) ? gtk_window_get_title(w->window) : "";
  const char* uri = webkit_web_view_get_uri(w->view);
  j["uri"] = uri ? uri : "";
  j["page_ready"] = w->page_ready;
  return j;
}

void request_close(const std::string& label) {
  if (Window* w = find_window(label)) gtk_window_close(w->window);
}
#endif

}  // namespace velmo::shell
