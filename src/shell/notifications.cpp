#include "shell/notifications.h"

#include "platform/json.h"

#include <fmt/format.h>
#include <gio/gio.h>

namespace velmo::shell {

Result<void> notify(const std::string& summary, const std::string& body, std::chrono::milliseconds limit) {
  GError* err = nullptr;
  // The process-wide session connection: GDBus runs its I/O on its own thread, so a blocking call
  // here never needs the main loop.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::string text = fmt::format("no session bus: {}", err ? err->message : "unknown error");
    if (err) g_error_free(err);
    return make_error(text);
  }
  // D-Bus strings must be valid UTF-8.
  const std::string s = to_valid_utf8(summary);
  const std::string b = to_valid_utf8(body);
  GVariant* params = g_variant_new("(susssasa{sv}i)", "Velmo", 0u, "", s.c_str(), b.c_str(), nullptr, nullptr, -1);
  const int timeout_ms = static_cast<int>(std::max<long long>(1, limit.count()));
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    std::string text = fmt::format("the notification service did not take the notification: {}",
                                   err ? err->message : "unknown error");
    if (err) g_error_free(err);
    return make_error(text);
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace velmo::shell
