#pragma once
// Calling commands through the dispatcher the way a page does, in the tests of every feature that
// binds commands: the work runs at once on the calling thread, and each call must answer once.

#include "app/dispatcher.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace velmo::test_dispatch {

// A dispatcher whose tasks run at once, on the caller's thread.
inline app::Dispatcher inline_dispatcher() {
  return app::Dispatcher{[](std::string, std::function<void()> fn) { fn(); }};
}

// Calls `name` with `args` (JSON text) from the main page and answers its reply; an unknown name, or
// a call answered other than exactly once, fails the test.
inline Outcome call_once(app::Dispatcher& d, std::string_view name, const std::string& args = "{}") {
  Outcome out;
  int replies = 0;
  EXPECT_TRUE(d.dispatch(name, Json::parse(args), "main", [&](const Outcome& o) {
    ++replies;
    out = o;
  }));
  EXPECT_EQ(replies, 1);
  return out;
}

}  // namespace velmo::test_dispatch
