#include "shell/notifications.h"

#include "fake_notifications.h"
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

using testing_support::FakeNotificationServer;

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

// With nobody to ask, the bus says so at once: the error is its answer ("Timeout was reached" is
// the limit's, and names no service).
TEST_F(Notifications, NoServiceFailsWithTheBusText) {
  auto r = notify("s", "b", std::chrono::seconds(60));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("org.freedesktop.Notifications"), std::string::npos) << r.error();
}

TEST_F(Notifications, SilentServiceEndsAtTheTimeLimit) {
  FakeNotificationServer server(address(), true);
  ASSERT_TRUE(server.owns_name());
  const auto start = std::chrono::steady_clock::now();
  auto r = notify("s", "b", std::chrono::milliseconds(600));
  const auto took = std::chrono::steady_clock::now() - start;
  // The service never answers: only the limit can have ended the call, and not before its time.
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_GE(took, std::chrono::milliseconds(500));
  EXPECT_EQ(server.calls(), 1);
}

}  // namespace
}  // namespace velmo::shell
