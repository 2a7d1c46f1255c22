#pragma once
// A stand-in for the desktop's notification service (org.freedesktop.Notifications) on a private
// bus, on its own connection and thread. A silent one takes the name but never answers.

#include "private_bus.h"

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <vector>

namespace velmo::testing_support {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// A stand-in for the desktop's notification service on its own connection and thread. A silent one
// takes the name but never answers.
class FakeNotificationServer {
 public:
  FakeNotificationServer(const std::string& address, bool silent)
      : silent_(silent),
        service_(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kIntrospection,
                 &kVtable, this, [this] {
                   for (GDBusMethodInvocation* held : held_)
                     g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed",
                                                                "shutting down");
                 }) {}
  bool owns_name() const { return service_.owns_name(); }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::string app_name, summary, body;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 expire = 0;
    GVariantIter *actions = nullptr, *hints = nullptr;
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &expire);
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    {
      std::lock_guard lock(self->mu_);
      self->app_name = app;
      self->summary = summary;
      self->body = body;
      ++self->calls_;
    }
    if (self->silent_)
      self->held_.push_back(invocation);
    else
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  }

  static inline const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

  bool silent_;
  std::mutex mu_;
  int calls_ = 0;
  std::vector<GDBusMethodInvocation*> held_;
  FakeBusService service_;  // last: its thread uses the members above
};

}  // namespace velmo::testing_support
