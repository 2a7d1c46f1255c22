// Hostile messages from a page, as the bridge takes them apart and the dispatcher routes them:
// nesting far past any record, objects of tens of thousands of keys, texts of a mebibyte, and JSON
// that no page's encoder writes. Every message is either refused with one clear error before any
// command runs, or routed and answered exactly once; no error quotes more than 200 characters of it.
#include "app/dispatcher.h"
#include "shell/page_message.h"

#include <gtest/gtest.h>

#include <random>

namespace velmo::app {
namespace {

// Message texts are built as text: building a deep value first would itself recurse per level.
std::string message(std::string_view cmd, const std::string& args_text) {
  return "{\"cmd\":\"" + std::string(cmd) + "\",\"args\":" + args_text + "}";
}

std::string deep(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

std::string wide(std::size_t keys) {
  std::string s = "{";
  for (std::size_t i = 0; i < keys; ++i) s += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  s.back() = '}';
  return s;
}

std::string long_list(std::size_t n) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) s += "\"/p\",";
  s.back() = ']';
  return s;
}

struct Shape {
  const char* name;
  // The arguments object's text; `key` is a parameter of the command (or "x" when it has none).
  std::function<std::string(const std::string& key)> args;
  const char* refused;  // the start of the one error the message gets, or "" when it is routed
};

const Shape kShapes[] = {
    // The envelope and the arguments object are two levels: 62 more reach the limit exactly.
    {"DeepWithinTheLimit", [](const std::string& k) { return "{\"" + k + "\":" + deep(61) + "}"; }, ""},
    {"DeepOneOver", [](const std::string& k) { return "{\"" + k + "\":" + deep(63) + "}"; },
     "message too deeply nested: over the limit of 64 levels"},
    {"DeepTenThousand", [](const std::string& k) { return "{\"" + k + "\":" + deep(10000) + "}"; },
     "message too deeply nested: over the limit of 64 levels"},
    {"DeepHundredThousand", [](const std::string& k) { return "{\"" + k + "\":" + deep(100000) + "}"; },
     "message too deeply nested: over the limit of 64 levels"},
    {"ArgumentsThemselvesDeep", [](const std::string&) { return deep(12000); },
     "message too deeply nested: over the limit of 64 levels"},
    {"WideTenThousandKeys", [](const std::string&) { return wide(10000); }, ""},
    {"WideFiftyThousandKeys", [](const std::string&) { return wide(50000); }, ""},
    {"WideHundredThousandKeys", [](const std::string&) { return wide(100000); },
     "message too large: "},
    {"WideParameterValue", [](const std::string& k) { return "{\"" + k + "\":" + wide(30000) + "}"; }, ""},
    {"LongTextWithinTheLimit", [](const std::string& k) { return "{\"" + k + "\":\"" + std::string(1000000, 'a') + "\"}"; },
     ""},
    {"LongTextOverTheLimit", [](const std::string& k) { return "{\"" + k + "\":\"" + std::string(1 << 20, 'a') + "\"}"; },
     "message too large: "},
    {"LongList", [](const std::string& k) { return "{\"" + k + "\":" + long_list(150000) + "}"; }, ""},
    {"LoneSurrogate", [](const std::string& k) { return "{\"" + k + "\":\"\\ud800\"}"; }, "invalid JSON at byte"},
    {"NulInAText", [](const std::string& k) { return "{\"" + k + "\":\"/tmp\\u0000/x\"}"; },
     "text with a NUL character in the message"},
    {"RawNulAfterTheArguments", [](const std::string&) { return std::string("{}\0{\"x\":1}", 10); },
     "invalid JSON at byte"},
    {"HugeNumber", [](const std::string& k) { return "{\"" + k + "\":1e99999}"; }, "invalid JSON at byte"},
    {"DuplicateKey", [](const std::string& k) { return "{\"" + k + "\":1,\"" + k + "\":\"a\"}"; },
     "duplicate key"},
};

std::ostream& operator<<(std::ostream& os, const Shape& s) { return os << s.name; }

class HostileCalls : public testing::TestWithParam<Shape> {};

TEST_P(HostileCalls, RefusedWithOneErrorOrAnsweredExactlyOnce) {
  const Shape& shape = GetParam();
  Dispatcher d([](std::string, std::function<void()> fn) { fn(); });
  int ran = 0;
  for (const auto& c : command_table())
    d.bind(c.name, [&ran](const Invocation& inv) {
      ++ran;
      return Outcome::success(Json(inv.params.size()));
    });

  // A few commands at random each time (every command for the small shapes): the big shapes cost
  // a parse of a mebibyte each.
  std::mt19937 rng(std::hash<std::string_view>{}(shape.name));
  const auto& table = command_table();
  for (int round = 0; round < 6; ++round) {
    const CommandSpec& c = table[rng() % table.size()];
    const std::string key = c.params.empty() ? "x" : std::string(c.params[rng() % c.params.size()].key);
    const std::string text = message(c.name, shape.args(key));
    SCOPED_TRACE(std::string(c.name) + " with " + key);

    ran = 0;
    auto call = shell::decode_page_call(text);
    if (*shape.refused != '\0') {
      ASSERT_FALSE(call.ok()) << "a hostile message reached the dispatcher";
      EXPECT_EQ(call.error().rfind(shape.refused, 0), 0u) << call.error();
      EXPECT_LT(call.error().size(), 400u);
      EXPECT_EQ(ran, 0);
      continue;
    }
    ASSERT_TRUE(call.ok()) << call.error();
    ASSERT_EQ(call.value().cmd, c.name);
    int replies = 0;
    Outcome last;
    ASSERT_TRUE(d.dispatch(call.value().cmd, call.value().args, "main", [&](const Outcome& o) {
      ++replies;
      last = o;
    }));
    ASSERT_EQ(replies, 1);
    if (!last.ok) {
      EXPECT_EQ(last.error.rfind("invalid args `", 0), 0u) << last.error.substr(0, 300);
      EXPECT_LT(last.error.size(), 600u) << "an argument error quotes at most 200 characters of the value";
      EXPECT_EQ(ran, 0);
    } else {
      EXPECT_EQ(ran, 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostileCalls, testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo::app
