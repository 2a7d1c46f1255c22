// The windows: creation from the manifest, page loading and navigation policy, the window
// operations the rest of the program uses, and the geometry the built-in services report.
#include "shell/windows.h"

#include "platform/glib_holders.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <sys/stat.h>

namespace velmo::shell {

namespace detail {

Host* g_host = nullptr;

Window* find_window(std::string_view label) {
  if (!g_host) return nullptr;
  auto it = g_host->windows.find(label);
  return it == g_host->windows.end() ? nullptr : it->second.get();
}

Error missing(std::string_view label) { return make_error(fmt::format("window {} not found", label)); }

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
  GdkRectangle r{}, work{};
  gdk_monitor_get_geometry(m, &r);
  gdk_monitor_get_workarea(m, &work);
  MonitorGeometry g{r.x, r.y, r.width, r.height, static_cast<double>(gdk_monitor_get_scale_factor(m))};
  g.work_x = work.x;
  g.work_y = work.y;
  g.work_width = work.width;
  g.work_height = work.height;
  return g;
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

void hide_in_place(Window& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  if (!gtk_widget_get_visible(widget)) return;
  // GTK forgets an unmapped window's place, so the next map would leave it to the window manager,
  // which puts it wherever it puts new windows. Handing the window its place and size back as the
  // ones to map with brings it back where the user left it; a move or resize asked for while it is
  // hidden (the popup's placement, the page's own sizing) comes later and wins. A maximised window
  // is brought back maximised by GTK itself, and its size then is not the one to keep.
  const bool keep = gtk_widget_get_mapped(widget) && !gtk_window_is_maximized(w.window);
  int x = 0, y = 0, width = 0, height = 0;
  if (keep) {
    gtk_window_get_position(w.window, &x, &y);
    gtk_window_get_size(w.window, &width, &height);
  }
  gtk_widget_hide(widget);
  if (!keep) return;
  gtk_window_move(w.window, x, y);
  gtk_window_resize(w.window, width, height);
}

}  // namespace detail

using namespace detail;

namespace {

// --- Navigation, loading, closing ---------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    ++w->refused_navigations;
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
    ++w->refused_navigations;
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

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  // A close only hides: the windows live as long as the process.
  hide_in_place(*static_cast<Window*>(data));
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // the pages have no use for the browser's menu
}

// The shared window icon, decoded once; null when the build has none or it does not decode.
glib::Object<GdkPixbuf> decode_window_icon(const std::string& png) {
  if (png.empty()) return nullptr;
  auto loader = glib::take(gdk_pixbuf_loader_new());
  if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr))
    return glib::share(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  return nullptr;
}

}  // namespace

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
  hide_in_place(*w);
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

namespace {

// The pages draw translucent cards with a backdrop blur. Without damage information the compositor
// redraws, and blurs again, the whole window for every changed figure, which on a machine without a
// GPU costs a tenth of a second or more per poll; with it only the changed boxes are drawn again.
// A WebKit that lacks the switch keeps its own behaviour.
void composite_damaged_regions_only(WebKitSettings* settings) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (std::string_view(webkit_feature_get_identifier(f)) == "UseDamagingInformationForCompositing")
      webkit_settings_set_feature_enabled(settings, f, TRUE);
  }
  webkit_feature_list_unref(all);
}

// Whether the machine has a GPU that WebKit could composite on: a DRM render node. Without one,
// GL is a software rasteriser (llvmpipe) that composites and reads back the whole window for every
// frame, several times the cost of painting only the changed boxes on the CPU.
bool has_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

// With a GPU, WebKit's own choice (compositing on the GPU) stands. Without one, the pages are
// painted without compositing: a changed figure then costs a repaint of its own box. The one thing
// lost is the backdrop blur of menus and dialog overlays, which only a compositor draws; their
// translucent tint stays.
void paint_without_gpu_compositing(WebKitSettings* settings) {
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

void create_windows(GtkApplication* app, const AppContext& ctx, CommandRouter router, const HostOptions& options) {
  g_host = new Host;
  g_host->ctx = new AppContext(ctx);
  g_host->router = std::move(router);

  std::error_code ec;
  std::filesystem::create_directories(options.web_data_dir, ec);
  ::chmod(options.web_data_dir.c_str(), 0700);
  const std::string data = (options.web_data_dir / "data").string();
  const std::string cache = (options.web_data_dir / "cache").string();
  auto manager = glib::take(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                            "base-cache-directory", cache.c_str(), nullptr));
  g_host->web_context = webkit_web_context_new_with_website_data_manager(manager.get());
  register_asset_scheme(g_host->web_context);

  const glib::Object<GdkPixbuf> icon = decode_window_icon(g_host->ctx->window_icon_png);
  WebKitWebView* first_view = nullptr;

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
    if (icon) gtk_window_set_icon(w->window, icon.get());
    if (cfg.position) gtk_window_move(w->window, cfg.position->first, cfg.position->second);
    if (cfg.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w->window));
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w->window), visual);
      gtk_widget_set_app_paintable(GTK_WIDGET(w->window), TRUE);
    }
    apply_min_size(*w);

    connect_page_bridge(*w);

    auto settings = glib::take(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), options.developer_extras);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    composite_damaged_regions_only(settings.get());
    paint_without_gpu_compositing(settings.get());
    // Every later window's page lives in the first window's web process: a second process would
    // cost its own idle wake-ups and memory all day for a page as small as the popup's. Each window
    // keeps its own content manager, so its bridge still knows which window it serves.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_host->web_context,
                                           "user-content-manager", w->ucm, "settings", settings.get(),
                                           "related-view", first_view, nullptr));
    if (!first_view) first_view = w->view;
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
  g_timeout_add(kLaterPagesDelayMs, [](gpointer) -> gboolean {
    load_later_pages();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

#ifdef VELMO_TEST_HOOKS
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
  j["refused_navigations"] = w->refused_navigations;
  // Whether the window has the keyboard, as GTK knows it, and its X window (to ask the X server).
  j["active"] = static_cast<bool>(gtk_window_is_active(w->window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  j["xid"] = gdk && GDK_IS_X11_WINDOW(gdk) ? Json(static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk))) : Json(nullptr);
  return j;
}

void request_close(const std::string& label) {
  if (Window* w = find_window(label)) gtk_window_close(w->window);
}
#endif

}  // namespace velmo::shell
