// The software commands called through the dispatcher the way the page calls them.
#include "app/dispatcher.h"
#include "cleanup/commands.h"
#include "cleanup/installed_apps.h"
#include "platform/roots.h"
#include "software_fixture.h"
#include "../support/dispatch_call.h"

#include <gtest/gtest.h>

namespace velmo::cleanup {
namespace {

using testing_support::SoftwareTest;

// Calls the software commands by name with JSON argument text, as the page does, and checks the
// exact replies and the files they leave. Before each test SetUp points the home, system and
// process folders into the fixture's own tree and binds the commands to an inline dispatcher.
// Those overrides are set through free functions and would outlast the fixture object, so TearDown
// removes them, together with any energy attacher, before the base class cleans up.
class SoftwareCommands : public SoftwareTest {
 protected:
  void SetUp() override {
    SoftwareTest::SetUp();
    detail::reset_dpkg_index();
    Roots roots;
    roots.home = root_ / "home";
    roots.config_dir = root_ / "home/.config";
    roots.data_dir = root_ / "home/.local/share";
    roots.etc = root_ / "etc";
    roots.proc = root_ / "proc";
    roots.var = root_ / "sys/var";
    override_roots(roots);
    override_software_root(root_ / "sys");
    bind_commands(d);
  }
  void TearDown() override {
    override_software_root(std::nullopt);
    override_roots(std::nullopt);
    set_energy_attacher(nullptr);
    SoftwareTest::TearDown();
  }
  Outcome call(std::string_view name, const std::string& args = "{}") { return test_dispatch::call_once(d, name, args); }
  app::Dispatcher d = test_dispatch::inline_dispatcher();
};

TEST_F(SoftwareCommands, StartupProgramsAnswerATextHoldingCompactJson) {
  put("home/.config/autostart/a.desktop", "[Desktop Entry]\nName=A\nExec=/usr/bin/a -x\n");
  const auto o = call("get_startup_programs");
  ASSERT_TRUE(o.ok) << o.error;
  ASSERT_TRUE(o.value.is_string());
  const std::string loc = (root_ / "home/.config/autostart/a.desktop").string();
  // The reply is a string that itself holds JSON, so comparing the text also fixes the key order
  // and the absence of spaces.
  EXPECT_EQ(o.value.get<std::string>(),
            R"([{"Name":"A","DisplayName":"A","Command":"/usr/bin/a -x","Location":")" + loc +
                R"(","User":"tester","Sources":[")" + loc + R"("],"IsDisabled":false,"Safety":""}])");
}

TEST_F(SoftwareCommands, ToggleEnableAutostartAndUninstallReplies) {
  put("etc/xdg/autostart/s.desktop", "[Desktop Entry]\nName=S\n");
  auto o = call("toggle_startup_program", R"({"name":"S","enabled":false})");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.value, "Disabled S");
  // Disabling a system-wide entry writes a user copy under the same file name with Hidden=true,
  // which takes precedence under the desktop autostart rules.
  EXPECT_EQ(slurp(root_ / "home/.config/autostart/s.desktop"), "[Desktop Entry]\nName=S\nHidden=true\n");
  // Without "enabled" the command fails; it does not assume a direction.
  o = call("toggle_startup_program", R"({"name":"S"})");
  EXPECT_FALSE(o.ok);

  o = call("enable_autostart");
  ASSERT_TRUE(o.ok);
  EXPECT_TRUE(o.value.is_null());

  put("sys/opt/X.AppImage", "x");
  o = call("uninstall_app", R"({"uninstallString":"rm \")" + (root_ / "sys/opt/X.AppImage").string() + R"(\""})");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_TRUE(o.value.is_null());
  // A package removal needs a terminal to run in, and the fixture has none, so the command reports
  // that. The AppImage above needs no terminal.
  o = call("uninstall_app", R"({"uninstallString":"apt remove firefox"})");
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.error, "No terminal emulator found (gnome-terminal, konsole, xterm, ...)");
  o = call("dump_apps_audit");
  EXPECT_EQ(o.error, "dump_apps_audit is only available in debug builds");
}

TEST_F(SoftwareCommands, InstalledAppsGoThroughTheEnergyAttacher) {
  put("sys/opt/Big.AppImage", std::string(4096, 'x'));
  put("sys/opt/Small.AppImage", std::string(2048, 'x'));
  // The attacher works in two steps: calling it returns a function, and that function later fills
  // in the finished list.
  set_energy_attacher([]() -> EnergyFinish {
    return [](std::vector<InstalledApp>& apps) {
      for (auto& a : apps)
        if (a.name == "Small") a.current_mw = 12.5;
    };
  });
  const auto o = call("get_installed_apps");
  ASSERT_TRUE(o.ok) << o.error;
  const Json list = Json::parse(o.value_text());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Big");
  // Big was not given a figure, so its field is present as null and not as zero.
  EXPECT_TRUE(list[0]["current_mw"].is_null());
  EXPECT_EQ(list[1]["current_mw"], 12.5);
}

}  // namespace
}  // namespace velmo::cleanup
