#include "shell/notifications.h"

#include "private_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace velmo::shell {
namespace {

using testing_support::private_session_bus;

// Every test talks over a private session bus, so nothing reaches the desktop's real notification
// service.
class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (private_session_bus().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  }
  static std::string address() { return private_session_bus(); }
};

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
  testing_support::FakeBusService service_;  // last: its thread uses the members above
};

using Notifications = PrivateBus;

TEST_F(Notifications, ServiceReceivesSummaryAndBody) {
  FakeNotificationServer server(address(), false);
  ASSERT_TRUE(server.owns_name());
  // Callers are worker threads (the agent's tasks); so is this one.
  Result<void> r = make_error("not run");
  std::thread([&] { r = notify("Velmo Agent ran", "Found 3 opportunities, 69 g CO2 discoverable"); }).join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(server.calls(), 1);
  EXPECT_EQ(server.summary, "Velmo Agent ran");
  EXPECT_EQ(server.body, "Found 3 opportunities, 69 g CO2 discoverable");
  EXPECT_EQ(server.app_name, "Velmo");
}

TEST_F(Notifications, TextThatIsNotUtf8IsRepairedNotRefused) {
  FakeNotificationServer server(address(), false);
  ASSERT_TRUE(server.owns_name());
  auto r = notify("bad \xff byte", "ok");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(server.summary, "bad \xEF\xBF\xBD byte");
}

TEST_F(Notifications, NoServiceFailsWithTextWithinTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  auto r = notify("s", "b", std::chrono::milliseconds(2000));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("org.freedesktop.Notifications"), std::string::npos) << r.error();
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(Notifications, SilentServiceEndsAtTheTimeLimit) {
  FakeNotificationServer server(address(), true);
  ASSERT_TRUE(server.owns_name());
  const auto start = std::chrono::steady_clock::now();
  auto r = notify("s", "b", std::chrono::milliseconds(600));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_GE(took, std::chrono::milliseconds(500));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(server.calls(), 1);
}

}  // namespace
}  // namespace velmo::shell
