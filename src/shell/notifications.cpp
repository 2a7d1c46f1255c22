#include "shell/notifications.h"

#include "platform/glib_holders.h"
#include "platform/json.h"

#include <fmt/format.h>
#include <gio/gio.h>

namespace velmo::shell {

Result<void> notify(const std::string& summary, const std::string& body, std::chrono::milliseconds limit) {
  glib::OwnedError err;
  // The process-wide session connection: GDBus runs its I/O on its own thread, so a blocking call
  // here never needs the main loop.
  auto bus = glib::take(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  if (!bus) return make_error(fmt::format("no session bus: {}", err.message_or("unknown error")));
  // D-Bus strings must be valid UTF-8.
  const std::string s = to_valid_utf8(summary);
  const std::string b = to_valid_utf8(body);
  GVariant* params = g_variant_new("(susssasa{sv}i)", "Velmo", 0u, "", s.c_str(), b.c_str(), nullptr, nullptr, -1);
  const int timeout_ms = static_cast<int>(std::max<long long>(1, limit.count()));
  glib::Variant reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.Notifications",
                                                  "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                  "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                  timeout_ms, nullptr, err.out()));
  if (!reply)
    return make_error(fmt::format("the notification service did not take the notification: {}",
                                  err.message_or("unknown error")));
  return {};
}

}  // namespace velmo::shell
