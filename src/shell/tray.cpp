#include "shell/tray.h"

#include "platform/atomic_file.h"
#include "platform/glib_holders.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace velmo::shell {

namespace {

// libayatana-appindicator3 is opened at run time: the program must start on desktops that lack it.
// These are our own declarations of the few entry points we call, from their documented C
// signatures (AppIndicator is a GObject; the enums are plain C enums).
namespace appindicator {

using AppIndicator = void;
constexpr int kCategoryApplicationStatus = 0;  // APP_INDICATOR_CATEGORY_APPLICATION_STATUS
constexpr int kStatusActive = 1;               // APP_INDICATOR_STATUS_ACTIVE

struct Api {
  AppIndicator* (*create)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_icon_theme_path)(AppIndicator*, const char* path) = nullptr;
  void (*set_icon_full)(AppIndicator*, const char* icon_name, const char* description) = nullptr;
  void (*set_title)(AppIndicator*, const char* title) = nullptr;
  void (*set_menu)(AppIndicator*, GtkMenu* menu) = nullptr;
  void (*set_status)(AppIndicator*, int status) = nullptr;
};

// The library and its entry points; the error says which one is missing.
Result<Api> load() {
  void* lib = nullptr;
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
    lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib) break;
  }
  if (!lib) return make_error(fmt::format("libayatana-appindicator3 cannot be loaded: {}", ::dlerror()));
  Api api;
  auto bind = [&](auto& fn, const char* symbol) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, symbol));
    return fn != nullptr;
  };
  for (auto ok : {bind(api.create, "app_indicator_new"), bind(api.set_icon_theme_path, "app_indicator_set_icon_theme_path"),
                  bind(api.set_icon_full, "app_indicator_set_icon_full"), bind(api.set_title, "app_indicator_set_title"),
                  bind(api.set_menu, "app_indicator_set_menu"), bind(api.set_status, "app_indicator_set_status")})
    if (!ok) return make_error("libayatana-appindicator3 lacks an entry point we need");
  return api;  // the library stays loaded for the life of the process
}

}  // namespace appindicator

struct Tray {
  TraySpec spec;
  TrayBackend backend = TrayBackend::StatusIcon;
  GtkMenu* menu = nullptr;
  GObject* icon = nullptr;  // the AppIndicator or the GtkStatusIcon, kept for the life of the process
  int width = 0, height = 0;
};

Tray* g_tray = nullptr;

constexpr const char* kItemId = "velmo-tray-id";

void on_item_activate(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
  if (g_tray && id && g_tray->spec.on_menu) g_tray->spec.on_menu(id);
}

GtkMenu* build_menu(const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& it : items) {
    GtkWidget* item = gtk_menu_item_new_with_label(it.text.c_str());
    g_object_set_data_full(G_OBJECT(item), kItemId, g_strdup(it.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return GTK_MENU(g_object_ref_sink(menu));
}

Result<glib::Object<GdkPixbuf>> decode_png(const std::string& png) {
  auto loader = glib::take(gdk_pixbuf_loader_new_with_type("png", nullptr));
  glib::OwnedError err;
  bool ok = loader && gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                                              err.out());
  ok = loader && gdk_pixbuf_loader_close(loader.get(), ok ? err.out() : nullptr) && ok;
  auto pixbuf = glib::share(ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr);
  if (!pixbuf) return make_error(fmt::format("the tray image cannot be decoded: {}", err.message_or("not a PNG image")));
  return pixbuf;
}

// The status-notifier protocol carries icons by name, so the image goes to a private folder that
// the host is told to search.
Result<std::filesystem::path> write_icon_file(const std::string& png) {
  const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "velmo";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error(fmt::format("{}: {}", dir.string(), ec.message()));
  ::chmod(dir.c_str(), 0700);
  // Written once per start, by the one instance: whatever a kill mid-write left goes first.
  (void)remove_leftover_temporaries(dir / "velmo-tray.png");
  auto written = write_file_atomic(dir / "velmo-tray.png", png, 0600);
  if (!written) return make_error(written.error());
  return dir;
}

Result<void> install_appindicator(Tray& tray) {
  auto api = appindicator::load();
  if (!api) return make_error(api.error());
  auto dir = write_icon_file(tray.spec.icon_png);
  if (!dir) return make_error(fmt::format("the tray image cannot be written: {}", dir.error()));
  const appindicator::Api& a = api.value();
  auto* ind = a.create("velmo", "velmo-tray", appindicator::kCategoryApplicationStatus);
  if (!ind) return make_error("app_indicator_new failed");
  a.set_icon_theme_path(ind, dir.value().c_str());
  a.set_icon_full(ind, "velmo-tray", tray.spec.tooltip.c_str());
  // Hosts show the item's title where a tray icon would show its tooltip.
  a.set_title(ind, tray.spec.tooltip.c_str());
  a.set_menu(ind, tray.menu);
  a.set_status(ind, appindicator::kStatusActive);
  tray.icon = G_OBJECT(ind);
  tray.backend = TrayBackend::AppIndicator;
  return {};
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// GtkStatusIcon is deprecated in GTK 3 but remains the only X11 system-tray icon GTK offers; it is
// used only where no status-notifier host runs.

gboolean on_status_release(GtkStatusIcon*, GdkEventButton* event, gpointer) {
  if (event->type == GDK_BUTTON_RELEASE && event->button == GDK_BUTTON_PRIMARY && g_tray &&
      g_tray->spec.on_left_release)
    g_tray->spec.on_left_release();
  return FALSE;
}

void on_status_popup(GtkStatusIcon* icon, guint button, guint activate_time, gpointer) {
  if (g_tray) gtk_menu_popup(g_tray->menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, activate_time);
}

void install_status_icon(Tray& tray, GdkPixbuf* pixbuf) {
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(pixbuf);
  gtk_status_icon_set_title(icon, tray.spec.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, tray.spec.tooltip.c_str());
  // Left clicks come through the release handler only: "activate" is left unconnected, so the menu
  // opens on the secondary button alone.
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_status_release), nullptr);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_status_popup), nullptr);
  gtk_status_icon_set_visible(icon, TRUE);
  tray.icon = G_OBJECT(icon);
  tray.backend = TrayBackend::StatusIcon;
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

bool status_notifier_host_present() {
  auto bus = glib::take(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  glib::Variant reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

Result<void> create_tray(TraySpec spec) {
  if (g_tray) return make_error("the tray icon exists already");
  auto tray = std::make_unique<Tray>();
  tray->spec = std::move(spec);
  tray->menu = build_menu(tray->spec.menu);
  if (!tray->menu) return make_error("the tray menu cannot be created");
  auto pixbuf = decode_png(tray->spec.icon_png);
  if (!pixbuf) return make_error(pixbuf.error());
  tray->width = gdk_pixbuf_get_width(pixbuf.value().get());
  tray->height = gdk_pixbuf_get_height(pixbuf.value().get());

  g_tray = tray.get();  // the handlers look the tray up from here
  bool installed = false;
  if (status_notifier_host_present()) {
    auto r = install_appindicator(*tray);
    if (r)
      installed = true;
    else
      std::fprintf(stderr, "[tray] status-notifier icon unavailable (%s); using the X11 tray icon instead\n",
                   r.error().c_str());
  }
  if (!installed) install_status_icon(*tray, pixbuf.value().get());
  tray.release();  // lives as long as the process
  return {};
}

#ifdef VELMO_TEST_HOOKS
Json tray_state() {
  if (!g_tray) return nullptr;
  Json menu = Json::array();
  for (const auto& it : g_tray->spec.menu) menu.push_back({{"id", it.id}, {"text", it.text}});
  return Json{{"backend", g_tray->backend == TrayBackend::AppIndicator ? "appindicator" : "status-icon"},
              {"tooltip", g_tray->spec.tooltip},
              {"menu", menu},
              {"image", {{"width", g_tray->width}, {"height", g_tray->height}}},
              {"menu_open", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(g_tray->menu)))}};
}

bool tray_button(unsigned button, bool release) {
  if (!g_tray || g_tray->backend != TrayBackend::StatusIcon) return false;
  GdkEvent* event = gdk_event_new(release ? GDK_BUTTON_RELEASE : GDK_BUTTON_PRESS);
  event->button.button = button;
  event->button.time = GDK_CURRENT_TIME;
  gboolean handled = FALSE;
  g_signal_emit_by_name(g_tray->icon, release ? "button-release-event" : "button-press-event", event, &handled);
  gdk_event_free(event);
  return true;
}

void tray_choose(const std::string& id) {
  if (!g_tray) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(g_tray->menu));
  GtkMenuItem* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) {
    const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), kItemId));
    if (item_id && id == item_id) found = GTK_MENU_ITEM(l->data);
  }
  g_list_free(children);
  if (found)
    gtk_menu_item_activate(found);  // through the item's own signal, as a real choice
  else if (g_tray->spec.on_menu)
    g_tray->spec.on_menu(id);
}
#endif

}  // namespace velmo::shell
