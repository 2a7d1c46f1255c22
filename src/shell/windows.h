#pragma once
// Inside the shell only: the windows it created, how the other parts of the shell find them, and the
// geometry helpers they share. Main thread only.

#include "platform/result.h"
#include "shell/host.h"
#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmo::shell::detail {

// The pages' own scheme and origin: only pages served from here may call the backend.
inline constexpr const char* kScheme = "velmo";
inline constexpr const char* kOrigin = "velmo://localhost";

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
  unsigned refused_navigations = 0;  // navigations and new windows refused so far (tests read it)
};

struct Host {
  const AppContext* ctx = nullptr;
  CommandRouter router;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
};

extern Host* g_host;  // set once by create_windows; lives for the whole process

// The window with `label`; null when there is none (or no window was created yet).
Window* find_window(std::string_view label);
// The error "window {label} not found".
Error missing(std::string_view label);

// --- Geometry (windows.cpp) ---
// Applies the window's minimum size as a geometry hint (none when both are 0).
void apply_min_size(Window& w);
// Resizes to the size the page asked for last, never below the minimum.
void resize_to_wish(Window& w);
// The monitor the window is on, else the primary one, else the first; null without monitors.
GdkMonitor* monitor_of(Window& w);
MonitorGeometry geometry_of(GdkMonitor* m);
// The page's monitor record (name, size and position in device pixels, scale factor); null for null.
Json monitor_json(GdkMonitor* m);
int scale_of(Window& w);
// {"width","height"} in device pixels.
Json size_json(int width, int height, int scale);
// Centres the window in its monitor's work area, at the size it will have.
void center_window(Window& w);
// Hides the window so that, shown again, it comes back at the place and size it has now.
void hide_in_place(Window& w);

// --- Page bridge (page_bridge.cpp) ---
// True when the view shows a page of our own scheme.
bool served_by_us(WebKitWebView* view);
// Runs `script` in the window's page now, ignoring its value.
void run_script(Window& w, const std::string& script);
// Sends an event to the window's page, queued until the page has loaded.
void deliver(Window& w, const std::string& event, const Json& payload, const std::optional<std::string>& to);
// Connects the page's message channel of `w` to the router.
void connect_page_bridge(Window& w);

// --- Asset scheme (asset_scheme.cpp) ---
// Serves the embedded assets under kScheme in `context`, as a secure, CORS-enabled origin.
void register_asset_scheme(WebKitWebContext* context);

// --- Built-in services ---
// The "window" service for the page of `caller` (window_service.cpp).
BuiltinReply window_service(Window& caller, std::string_view command, const Json& args);

}  // namespace velmo::shell::detail
