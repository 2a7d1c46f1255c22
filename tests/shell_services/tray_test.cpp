// The tray as a status-notifier item: a fake org.kde.StatusNotifierWatcher on a private session bus
// receives the item, and the test reads the item and its menu over D-Bus as a panel would, then
// chooses menu items through the menu's own protocol.
#include "app/setup.h"
#include "private_bus.h"
#include "shell/tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmo::shell {
namespace {

// Plays the panel's part against the real tray code. A fake watcher claims the well-known name on
// the private bus, the tray item registers with it, and the recorded sender and object path are
// then used to read the item's properties, fetch its menu and send a click for each entry. Two
// threads matter here: the item answers from the default main loop on the test thread, so blocking
// calls run on a worker while that loop turns. The watcher has to own its name before the tray is
// created, and the environment has to be ready before GTK starts.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// The panel's side: owns the watcher name on its own connection and thread and records the item
// that registers.
class FakeWatcher {
 public:
  // Both callbacks get `this` as their user data, so the object must stay at one address for as
  // long as the service runs.
  explicit FakeWatcher(const std::string& address)
      : service_(address, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml, &kVtable, this) {}
  bool owns_name() const { return service_.owns_name(); }
  GDBusConnection* connection() const { return service_.connection(); }
  // The registering item's bus name and object path, once it has registered.
  bool registered(std::string& sender, std::string& path) {
    // on_call writes these strings on the service's thread while the test polls from its own.
    std::lock_guard lock(mu_);
    // An empty sender means nothing has registered yet; the output arguments are then left
    // untouched.
    if (sender_.empty()) return false;
    sender = sender_;
    // An item may register with an object path or with a bus name. "/org/x/item" is used as the
    // path, while "org.x.Item-1" gives the default "/StatusNotifierItem". The caller is addressed
    // by its unique name in both cases.
    path = service_name_.starts_with("/") ? service_name_ : "/StatusNotifierItem";
    return true;
  }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      // "&s" borrows the string from params, so it must be copied into the member before this call
      // returns.
      g_variant_get(params, "(&s)", &service);
      std::lock_guard lock(self->mu_);
      self->sender_ = sender;
      self->service_name_ = service;
    }
    // Each method gets this empty reply, RegisterStatusNotifierHost included; without it the
    // caller would wait until its timeout. The lock above has already been released.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    // The item is told that a host is present, so it has no reason to fall back to another way of
    // showing itself.
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // Only RegisteredStatusNotifierItems is left at this point. Before registration the length 0
    // gives an empty array, not an array holding one empty string.
    std::lock_guard lock(self->mu_);
    const gchar* items[] = {self->sender_.c_str(), nullptr};
    return g_variant_new_strv(items, self->sender_.empty() ? 0 : 1);
  }

  static inline const GDBusInterfaceVTable kVtable = {on_call, on_get_property, nullptr, {}};

  std::mutex mu_;
  std::string sender_, service_name_;
  testing_support::FakeBusService service_;  // last: its thread uses the members above
};

// A private X server when the test runs without one, and a private session bus in any case.
class StatusNotifierDesktop : public ::testing::Test {
 protected:
  // Each early return leaves gtk_ready_ false, which SetUp turns into a skip. DISPLAY and
  // NO_AT_BRIDGE must be set before GTK is initialised, because it reads them then.
  static void SetUpTestSuite() {
    if (testing_support::private_session_bus().empty()) return;
    if (!g_getenv("DISPLAY") && !start_xvfb()) return;
    g_setenv("NO_AT_BRIDGE", "1", TRUE);  // no accessibility bus on the private bus
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
    if (!gtk_ready_) std::fprintf(stderr, "gtk_init_check failed on DISPLAY=%s\n", g_getenv("DISPLAY"));
  }
  static void TearDownTestSuite() {
    // The value is 0 when a display already existed and -1 after a failed fork. Passing either to
    // kill would signal a whole group of processes instead of one server.
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
  }
  void SetUp() override {
    if (!gtk_ready_) GTEST_SKIP() << "needs Xvfb (or a display) and dbus-daemon";
  }

  // Lets Xvfb choose a free display and waits for it to write the number to the pipe. It does so
  // once it is ready, so no sleep or retry is needed before connecting.
  static bool start_xvfb() {
    gchar* xvfb = g_find_program_in_path("Xvfb");
    if (!xvfb) return false;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    // A failed fork returns -1 and follows the parent's path: its write end is closed below, read
    // sees the end of the pipe and the function returns false.
    xvfb_ = ::fork();
    if (xvfb_ == 0) {
      ::close(fds[0]);
      if (fds[1] != 3) ::dup2(fds[1], 3);
      // execl returns only on failure. _exit then ends the child without running the test
      // program's exit handlers, and the closed pipe tells the parent.
      execl(xvfb, "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24", nullptr);
      _exit(127);
    }
    g_free(xvfb);
    ::close(fds[1]);
    // The number ends with a newline, so "1\n" becomes DISPLAY ":1". If the server dies first,
    // read returns 0 and the string stays empty.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return false;
    g_setenv("DISPLAY", (":" + number).c_str(), TRUE);
    return true;
  }

  // Runs `work` on another thread while this one keeps the main loop turning (the item answers
  // from it), so the test can make blocking D-Bus calls as a panel would.
  template <class F>
  static void while_main_loop_runs(F work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      work();
      done = true;
      // The loop below may be blocked with no event due. The flag is set before this wake-up, so
      // the loop finds it true when it checks again.
      g_main_context_wakeup(nullptr);
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    // After the join, everything `work` wrote through its references can be read without a lock.
    t.join();
  }

  static bool gtk_ready_;
  static pid_t xvfb_;
};
bool StatusNotifierDesktop::gtk_ready_ = false;
pid_t StatusNotifierDesktop::xvfb_ = 0;

struct MenuEntry {
  gint32 id;
  std::string label;
};

// The reply is a revision and a root node of id, properties and children, where each child is a
// variant holding a node of the same shape. Only the root's direct children are read; submenus are
// not followed.
std::vector<MenuEntry> menu_entries(GVariant* layout_reply) {
  std::vector<MenuEntry> out;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout_reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    // A missing label leaves the pointer null and becomes an empty string below. A found one
    // points into props, so it is copied before props is released.
    g_variant_lookup(props, "label", "&s", &label);
    out.push_back({id, label ? label : ""});
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return out;
}

TEST_F(StatusNotifierDesktop, ItemCarriesIconTitleAndMenuAndMenuChoicesReachTheHandler) {
  FakeWatcher watcher(testing_support::private_session_bus());
  ASSERT_TRUE(watcher.owns_name());
  ASSERT_TRUE(status_notifier_host_present());

  std::vector<std::string> chosen;
  int left_releases = 0;
  TraySpec spec;
  spec.icon_png = app::tray_icon_png();
  spec.tooltip = "Velmo";
  spec.menu = {{"open", "Open Velmo"}, {"quit", "Quit"}};
  spec.on_left_release = [&] { ++left_releases; };
  spec.on_menu = [&](const std::string& id) { chosen.push_back(id); };
  // An empty icon would make the file comparison below pass even when the file is missing, as both
  // sides would be empty.
  ASSERT_FALSE(spec.icon_png.empty());
  ASSERT_TRUE(create_tray(spec).ok());
  EXPECT_EQ(tray_state()["backend"], "appindicator");

  std::string sender, path;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Registration is recorded on the watcher's thread, which does not wake this loop. Non-blocking
  // turns with a short sleep keep the deadline effective.
  while (!watcher.registered(sender, path) && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(sender.empty()) << "the item never registered with the watcher";

  std::string title, icon_name, theme_path, menu_path;
  std::vector<MenuEntry> entries;
  while_main_loop_runs([&] {
    // A null reply, for example after the 5000 ms limit, ends the worker early. The strings stay
    // empty and the checks after it fail instead of hanging.
    GVariant* all = g_dbus_connection_call_sync(watcher.connection(), sender.c_str(), path.c_str(),
                                                "org.freedesktop.DBus.Properties", "GetAll",
                                                g_variant_new("(s)", "org.kde.StatusNotifierItem"),
                                                G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!all) return;
    GVariant* dict = g_variant_get_child_value(all, 0);
    const gchar* s = nullptr;
    if (g_variant_lookup(dict, "Title", "&s", &s)) title = s;
    if (g_variant_lookup(dict, "IconName", "&s", &s)) icon_name = s;
    if (g_variant_lookup(dict, "IconThemePath", "&s", &s)) theme_path = s;
    // The menu is a D-Bus object path, so it needs "&o"; a lookup with "&s" would not match its
    // type.
    if (g_variant_lookup(dict, "Menu", "&o", &s)) menu_path = s;
    g_variant_unref(dict);
    g_variant_unref(all);
    if (menu_path.empty()) return;
    // Parent 0 is the menu's root, depth -1 asks for the whole tree and the empty name list asks
    // for all properties.
    GVariant* layout = g_dbus_connection_call_sync(
        watcher.connection(), sender.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (!layout) return;
    entries = menu_entries(layout);
    g_variant_unref(layout);
    // Entries are clicked in layout order, which is why the handler is expected to see "open"
    // before "quit".
    for (const auto& e : entries) {
      GVariant* r = g_dbus_connection_call_sync(
          watcher.connection(), sender.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
          g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
          nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
  });

  EXPECT_EQ(title, "Velmo");
  EXPECT_EQ(icon_name, "velmo-tray");
  ASSERT_FALSE(theme_path.empty());
  std::ifstream icon(theme_path + "/velmo-tray.png", std::ios::binary);
  std::stringstream bytes;
  bytes << icon.rdbuf();
  EXPECT_EQ(bytes.str(), spec.icon_png) << "the host must find the logo under the item's icon theme path";

  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "Open Velmo");
  EXPECT_EQ(entries[1].label, "Quit");
  // The menu's events are handled on the main loop after the calls return.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (chosen.size() < 2 && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(chosen, (std::vector<std::string>{"open", "quit"}));
  // Only menu events were sent, so none of them may reach the left-click handler.
  EXPECT_EQ(left_releases, 0);
}

}  // namespace
}  // namespace velmo::shell
