#include "shell/bridge_script.h"
#include "shell/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace velmo::shell {
namespace {

// Every built-in call ("plugin:window|set_size") written in `text`, as service and command.
std::set<std::pair<std::string, std::string>> builtin_calls(const std::string& text) {
  static const std::regex call(R"(plugin:([a-z_]+)\|([a-z_]+))");
  std::set<std::pair<std::string, std::string>> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
    out.emplace((*it)[1].str(), (*it)[2].str());
  return out;
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Capability, GrantsEveryBuiltinCallOfThePagesAndTheBridge) {
  // The pages' sources (not their tests, which also call what they must be refused) and the script
  // the shell puts into every page.
  std::set<std::pair<std::string, std::string>> calls = builtin_calls(bridge_script("main"));
  const std::filesystem::path src = std::filesystem::path(VELMO_SOURCE_DIR) / "web" / "src";
  ASSERT_TRUE(std::filesystem::is_directory(src)) << src;
  for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name.find(".test.") != std::string::npos) continue;
    if (!name.ends_with(".ts") && !name.ends_with(".tsx")) continue;
    calls.merge(builtin_calls(file_text(e.path())));
  }
  // What the window frame, the event bridge and links use, so the scan itself cannot come up empty.
  for (const auto& known : {std::pair<std::string, std::string>{"window", "set_size"}, {"window", "start_dragging"},
                            {"event", "listen"}, {"shell", "open"}})
    EXPECT_TRUE(calls.count(known)) << known.first << "|" << known.second << " not found in the sources";
  for (const auto& [service, command] : calls)
    EXPECT_TRUE(capability_allows(service, command)) << "plugin:" << service << "|" << command << " is not granted";
}

TEST(Capability, RefusesWhatIsNotGranted) {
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
