// What the binder list leaves unbound. The list below may only shrink: a module that lands binds its
// commands through the binder list and takes them off it here.
#include "app/command_binders.h"
#include "app/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::app {
namespace {

const std::vector<std::string_view> kStillUnbound = {};

// A value each parameter type accepts, so that the call reaches the handler look-up.
Json acceptable(ParamType t) {
  switch (t) {
    case ParamType::String:
    case ParamType::OptionalString: return "x";
    case ParamType::StringArray: return Json::array({"/x"});
    case ParamType::Number: return 1.5;
    case ParamType::U32: return 7;
    case ParamType::Boolean: return true;
    case ParamType::Record: return Json::object();
  }
  return nullptr;
}

class BinderList : public testing::Test {
 protected:
  void SetUp() override { bind_all_commands(d_); }
  Dispatcher d_{[](std::string, std::function<void()> fn) { fn(); }};
};

TEST_F(BinderList, LeavesExactlyTheListedCommandsUnbound) {
  EXPECT_THAT(d_.unbound(), testing::UnorderedElementsAreArray(kStillUnbound));
}

TEST_F(BinderList, EveryUnboundCommandSaysItIsNotAvailableYet) {
  for (const auto& spec : command_table()) {
    if (std::find(kStillUnbound.begin(), kStillUnbound.end(), spec.name) == kStillUnbound.end()) continue;
    Json args = Json::object();
    for (const auto& p : spec.params) args[std::string(p.key)] = acceptable(p.type);
    int replies = 0;
    Outcome got;
    ASSERT_TRUE(d_.dispatch(spec.name, args, "main", [&](const Outcome& o) {
      ++replies;
      got = o;
    })) << spec.name;
    EXPECT_EQ(replies, 1) << spec.name;
    EXPECT_FALSE(got.ok) << spec.name;
    EXPECT_EQ(got.error, std::string(spec.name) + " is not available yet");
  }
}

}  // namespace
}  // namespace velmo::app
