#pragma once
// One private session bus (a dbus-daemon of its own) for the whole test process, started on first
// use, so no test reaches the desktop's real services. It is never stopped by hand: GIO keeps its
// shared session connection for the life of the process, and GTestDBus's watcher ends the daemon
// when the process exits.

#include <gio/gio.h>

#include <string>

namespace velmo::testing_support {

// The bus's address, or "" when dbus-daemon is not installed. Sets DBUS_SESSION_BUS_ADDRESS.
inline std::string private_session_bus() {
  static const std::string address = [] {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (!daemon) return std::string();
    g_free(daemon);
    // Bringing the bus up unsets DISPLAY; a test that needs X keeps its display.
    const char* display = g_getenv("DISPLAY");
    const std::string kept = display ? display : "";
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    if (!kept.empty()) g_setenv("DISPLAY", kept.c_str(), TRUE);
    return std::string(g_test_dbus_get_bus_address(bus));
  }();
  return address;
}

}  // namespace velmo::testing_support
