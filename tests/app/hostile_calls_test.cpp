// Hostile messages from a page, as the bridge takes them apart and the dispatcher routes them:
// nesting far past any record, objects of tens of thousands of keys, texts of a mebibyte, and JSON
// that no page's encoder writes. Every message is either refused with one clear error before any
// command runs, or routed and answered exactly once; no error quotes more than 200 characters of it.
#include "app/command_binders.h"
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

// The record checks of the real binders, and handlers that only count: a bad argument is refused
// by the checks alone, and no command's real work can run here.
class RecordChecksOnly final : public CommandBinder {
 public:
  explicit RecordChecksOnly(Dispatcher& d) : d_(d) {}
  void bind(std::string_view, Handler) override {}
  void bind_later(std::string_view, LaterHandler, std::string) override {}
  void bind_record(std::string_view record, RecordCheck check) override { d_.bind_record(record, std::move(check)); }

 private:
  Dispatcher& d_;
};

// What a page is told about a bad argument, from the message text to the reply: the argument or
// field, what was expected and what came, in the page's words, and never a library's own wording.
TEST(ArgumentErrors, SpeakThePagesTerms) {
  Dispatcher d([](std::string, std::function<void()> fn) { fn(); });
  int ran = 0;
  for (const auto& c : command_table())
    d.bind(c.name, [&ran](const Invocation&) {
      ++ran;
      return Outcome::success();
    });
  RecordChecksOnly checks(d);
  bind_all_commands(checks);

  const std::string state =
      R"({"schedule":"weekly","trust_files":"a","trust_startup":"a","trust_processes":"a","trust_system":"a","history":[)";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"cmd":"update_notification_settings","args":{"settings":[]}})",
       "invalid args `settings` for command `update_notification_settings`: expected an object "
       "(NotificationSettings), got a list"},
      {R"({"cmd":"update_notification_settings","args":{"settings":{"daily_summary_enabled":"on"}}})",
       "invalid args `settings` for command `update_notification_settings`: field `daily_summary_enabled`: expected "
       "true or false, got the text \"on\""},
      {R"({"cmd":"save_agent_state","args":{"state":[1]}})",
       "invalid args `state` for command `save_agent_state`: expected an object (AgentState), got a list"},
      {R"({"cmd":"save_agent_state","args":{"state":{}}})",
       "invalid args `state` for command `save_agent_state`: missing field `schedule`"},
      {R"({"cmd":"save_agent_state","args":{"state":)" + state +
           R"({"total_size_bytes":-2}]}}})",
       "invalid args `state` for command `save_agent_state`: field `history[0].total_size_bytes`: expected a whole "
       "number, 0 or more, got the number -2"},
      {R"({"cmd":"save_agent_state","args":{"state":)" + state +
           R"(],"daily_metrics":{"uptime_hours":[]}}}})",
       "invalid args `state` for command `save_agent_state`: field `daily_metrics.uptime_hours`: expected an "
       "object, got a list"},
      {R"({"cmd":"save_agent_state","args":{"state":)" + state +
           R"(],"smart_alert_cooldowns":{"last_high_ram":1.5}}}})",
       "invalid args `state` for command `save_agent_state`: field `smart_alert_cooldowns.last_high_ram`: expected "
       "a whole number from -9223372036854775808 to 9223372036854775807, got the number 1.5"},
      {R"({"cmd":"save_agent_state","args":{"state":)" + state + R"({"candidate_count":12.0}]}}})",
       "invalid args `state` for command `save_agent_state`: field `history[0].candidate_count`: expected a whole "
       "number, 0 or more, got the number 12.0"},
      {R"({"cmd":"show_agent_popup","args":{"payload":{"findings_count":4294967296}}})",
       "invalid args `payload` for command `show_agent_popup`: field `findings_count`: expected a whole number from 0 "
       "to 4294967295, got the number 4294967296"},
      {R"({"cmd":"save_agent_run","args":{"result":{"total_size_bytes":12.5}}})",
       "invalid args `result` for command `save_agent_run`: field `total_size_bytes`: expected a whole number, 0 or "
       "more, got the number 12.5"},
      {R"({"cmd":"save_agent_run","args":{"result":{"system":{"ram_band":"Healthy"}}}})",
       "invalid args `result` for command `save_agent_run`: field `system.ram_band`: expected one of "
       "\"healthy\", \"moderate\", \"critical\", got the text \"Healthy\""},
      {R"({"cmd":"show_agent_popup","args":{"payload":["t","b",1,2,3]}})",
       "invalid args `payload` for command `show_agent_popup`: expected an object (AgentPopupPayload) or a list of "
       "its 7 values, got a list of 5"},
      {R"({"cmd":"show_agent_popup","args":{"payload":["t","b","1",2,3,4]}})",
       "invalid args `payload` for command `show_agent_popup`: item `[2]`: expected a number, got the text \"1\""},
      {R"({"cmd":"kill_process","args":{"pid":-1}})",
       "invalid args `pid` for command `kill_process`: expected a whole number from 0 to 4294967295, got the "
       "number -1"},
      {R"({"cmd":"kill_process","args":{"pid":"42"}})",
       "invalid args `pid` for command `kill_process`: expected a whole number from 0 to 4294967295, got the text "
       "\"42\""},
      {R"({"cmd":"scan_files","args":{"path":5}})",
       "invalid args `path` for command `scan_files`: expected a text, got the number 5"},
      {R"({"cmd":"move_to_recycle_bin","args":{"paths":["/a",2]}})",
       "invalid args `paths` for command `move_to_recycle_bin`: item `[1]`: expected a text, got the number 2"},
      {R"({"cmd":"move_to_recycle_bin","args":{"paths":{"a":1}}})",
       "invalid args `paths` for command `move_to_recycle_bin`: expected a list of texts, got an object"},
      {R"({"cmd":"toggle_startup_program","args":{"name":"x","enabled":"yes"}})",
       "invalid args `enabled` for command `toggle_startup_program`: expected true or false, got the text \"yes\""},
      {R"({"cmd":"set_user_grid_intensity","args":{"gPerKwh":null}})",
       "invalid args `gPerKwh` for command `set_user_grid_intensity`: expected a number, got null"},
      // Text that is no JSON at all: the problem and where, in the page's words.
      {R"({"cmd":"set_user_grid_intensity","args":{"gPerKwh":1e999}})",
       "invalid JSON at byte 56 in argument `gPerKwh`: a number too large to hold: 1e999"},
      {R"({"cmd":"scan_files","args":{"path":"\ud800"}})",
       "invalid JSON at byte 43 in argument `path`: a lone surrogate escape in a text, at `\"\\ud800\"`"},
      {R"({"cmd":"scan_files","args":{"path":tru}})",
       "invalid JSON at byte 39 in argument `path`: a word that is not true, false or null, at `\"path\":tru}`"},
      {R"({"cmd":"scan_files","args":{"path":"/a)", "invalid JSON at byte 39 in argument `path`: a text without its "
                                                    "closing quote, at `\"/a`"},
      {"scan_files", "invalid JSON at byte 1: a word that is not true, false or null, at `s`"},
  };
  // Words of the JSON library, and of the type names a reader of other programs' messages knows.
  const char* const kLibraryWords[] = {"struct ", "i64", "u32", "u64", "f64", "f32", "sequence", "a map", "syntax error",
                                       "last read", "parse error", "json.exception", "invalid type", "invalid value",
                                       "floating point", "integer `", "enum ", "variant", "string \"", "boolean `"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    std::string error;
    auto call = shell::decode_page_call(c.text);
    if (!call.ok()) {
      error = call.error();
    } else {
      int replies = 0;
      ASSERT_TRUE(d.dispatch(call.value().cmd, call.value().args, "main", [&](const Outcome& o) {
        ++replies;
        ASSERT_FALSE(o.ok);
        error = o.error;
      }));
      ASSERT_EQ(replies, 1);
    }
    EXPECT_EQ(error, c.error);
    for (const char* word : kLibraryWords) EXPECT_EQ(error.find(word), std::string::npos) << word << " in: " << error;
  }
  EXPECT_EQ(ran, 0) << "a bad argument reached a handler";
}

}  // namespace
}  // namespace velmo::app
