#pragma once
// One private session bus (a dbus-daemon of its own) for the whole test process, started on first
// use, so no test reaches the desktop's real services. It is never stopped by hand: GIO keeps its
// shared session connection for the life of the process, and GTestDBus's watcher ends the daemon
// when the process exits.

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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

// A stand-in for a desktop service: its own connection, main loop and thread, owning `name` and
// exporting one object at `path` whose first interface is described by `xml`. The vtable's
// handlers run on the service's thread with `data`; `before_close` runs there too, last.
class FakeBusService {
 public:
  FakeBusService(const std::string& address, const char* name, const char* path, const char* xml,
                 const GDBusInterfaceVTable* vtable, gpointer data, std::function<void()> before_close = {})
      : before_close_(std::move(before_close)) {
    thread_ = std::thread([=, this] { run(address, name, path, xml, vtable, data); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~FakeBusService() {
    g_main_context_invoke(ctx_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  bool owns_name() const { return owns_; }
  GDBusConnection* connection() const { return conn_; }

 private:
  void run(const std::string& address, const char* name, const char* path, const char* xml,
           const GDBusInterfaceVTable* vtable, gpointer data) {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    if (conn_) {
      g_dbus_connection_register_object(conn_, path, info->interfaces[0], vtable, data, nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        owns_ = code == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        g_variant_unref(r);
      }
    }
    {
      std::lock_guard lock(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    if (before_close_) before_close_();
    if (conn_) {
      g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  std::function<void()> before_close_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owns_ = false;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
};

}  // namespace velmo::testing_support
