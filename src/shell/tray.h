#pragma once
// The tray icon and its menu. Where the desktop runs a status-notifier host (KDE Plasma, GNOME with
// the AppIndicator extension, Cinnamon, XFCE, MATE and most panels today) the icon is a
// status-notifier item through libayatana-appindicator3, loaded at run time so the program still
// starts where it is missing; elsewhere it is a GtkStatusIcon in the X11 system tray.

#include "platform/json.h"
#include "platform/result.h"

#include <functional>
#include <string>
#include <vector>

namespace velmo::shell {

struct TrayMenuItem {
  std::string id;    // handed to on_menu when the item is chosen
  std::string text;  // the item's label
};

struct TraySpec {
  std::string icon_png;  // PNG bytes of the icon
  std::string tooltip;
  std::vector<TrayMenuItem> menu;  // plain, enabled items in this order
  // A release of the left button on the icon itself. Status-notifier hosts open the menu on a left
  // click and never report it, so there the menu is the only way in.
  std::function<void()> on_left_release;
  std::function<void(const std::string& id)> on_menu;
};

enum class TrayBackend { AppIndicator, StatusIcon };

// Builds the menu, decodes the image and registers the icon for the life of the process. The error
// names the step that failed. Main thread, once.
Result<void> create_tray(TraySpec spec);

// Whether a status-notifier host is announced on the session bus (the name
// org.kde.StatusNotifierWatcher has an owner). Main thread; waits at most 1 s for the bus.
bool status_notifier_host_present();

#ifdef VELMO_TEST_HOOKS
// Test builds: the installed tray ({"backend", "tooltip", "menu":[{"id","text"}], "image":{"width",
// "height"}, "menu_open"}, or null before create_tray) and its handlers driven as the desktop would. Main thread.
Json tray_state();
// A mouse button pressed or released on the X11 tray icon, through the icon's own signals (a status-
// notifier item gets no clicks). False when there is no X11 tray icon.
bool tray_button(unsigned button, bool release);
// A menu item chosen through the item's own signal; an id that no item has goes to on_menu directly.
void tray_choose(const std::string& id);
#endif

}  // namespace velmo::shell
