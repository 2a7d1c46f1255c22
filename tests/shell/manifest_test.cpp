#include "shell/bridge_script.h"
#include "shell/manifest.h"

#include <gtest/gtest.h>

namespace velmo::shell {
namespace {

TEST(Capability, GrantsExactlyTheListedCommands) {
  EXPECT_EQ(capability_size(), 125u);
  EXPECT_TRUE(capability_allows("window", "set_size"));
  EXPECT_TRUE(capability_allows("shell", "open"));
  EXPECT_FALSE(capability_allows("window", "set_always_on_top"));
  EXPECT_FALSE(capability_allows("window", "create"));
  EXPECT_FALSE(capability_allows("fs", "read_file"));
  EXPECT_FALSE(capability_allows("Window", "show"));
}

TEST(Manifest, WindowsKeepTheirFixedSettings) {
  const Manifest& m = manifest();
  ASSERT_EQ(m.windows.size(), 2u);
  const WindowConfig& main = m.windows[0];
  const WindowConfig& popup = m.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.width, 400);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_EQ(popup.label, "agent-popup");
  EXPECT_TRUE(popup.always_on_top);
  EXPECT_TRUE(popup.skip_taskbar);
  EXPECT_FALSE(popup.resizable);
  ASSERT_TRUE(popup.position.has_value());
  EXPECT_EQ(*popup.position, std::make_pair(0, 0));
}

TEST(BridgeScript, LabelIsAnEscapedLiteral) {
  std::string s = bridge_script("x\"); alert(1); (\"");
  EXPECT_EQ(s.find("alert(1); (\""), std::string::npos);
  EXPECT_NE(s.find(R"("x\"); alert(1); (\"")"), std::string::npos);
}

}  // namespace
}  // namespace velmo::shell
