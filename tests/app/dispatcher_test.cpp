#include "app/dispatcher.h"
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <random>
#include <set>

namespace velmo::app {
namespace {

// Task-mode calls run inline here so every reply can be checked right after dispatch.
Dispatcher inline_dispatcher() {
  return Dispatcher([](std::string, std::function<void()> fn) { fn(); });
}

struct Reply {
  int count = 0;
  Outcome last;
};

struct ArgCase {
  const char* name;
  const char* command;
  const char* args;  // JSON
  bool ok;
  const char* error;  // expected rejection when !ok
};

std::ostream& operator<<(std::ostream& os, const ArgCase& c) { return os << c.name; }

class DispatcherArgs : public testing::TestWithParam<ArgCase> {};

TEST_P(DispatcherArgs, ChecksParametersInOrder) {
  const ArgCase& c = GetParam();
  Dispatcher d = inline_dispatcher();
  std::vector<Json> seen;
  auto echo = [&](const Invocation& inv) {
    seen = inv.params;
    return Outcome::success(Json(inv.params));
  };
  for (const char* name : {"scan_files", "kill_process", "toggle_startup_program", "agent_daily_preview",
                           "move_to_recycle_bin", "set_user_grid_intensity", "send_support_email"})
    d.bind(name, echo);

  Reply r;
  ASSERT_TRUE(d.dispatch(c.command, Json::parse(c.args), "main", [&](const Outcome& o) {
    ++r.count;
    r.last = o;
  }));
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(r.last.ok, c.ok) << r.last.error;
  if (!c.ok) {
    EXPECT_EQ(r.last.error, c.error);
    EXPECT_TRUE(seen.empty()) << "the handler must not run";
  }
}

const ArgCase kArgCases[] = {
    {"MissingKey", "scan_files", "{}", false,
     "invalid args `path` for command `scan_files`: command scan_files missing required key path"},
    {"WrongType", "scan_files", R"({"path":5})", false,
     "invalid args `path` for command `scan_files`: expected a text, got the number 5"},
    {"StringIsNotCoercedFromBool", "scan_files", R"({"path":true})", false,
     "invalid args `path` for command `scan_files`: expected a text, got true"},
    {"PathGiven", "scan_files", R"({"path":"/home/u"})", true, ""},
    {"U32Negative", "kill_process", R"({"pid":-1})", false,
     "invalid args `pid` for command `kill_process`: expected a whole number from 0 to 4294967295, got the number -1"},
    {"U32Fraction", "kill_process", R"({"pid":1.5})", false,
     "invalid args `pid` for command `kill_process`: expected a whole number from 0 to 4294967295, got the number 1.5"},
    {"U32TooLarge", "kill_process", R"({"pid":4294967296})", false,
     "invalid args `pid` for command `kill_process`: expected a whole number from 0 to 4294967295, got the number 4294967296"},
    {"U32Max", "kill_process", R"({"pid":4294967295})", true, ""},
    {"U32String", "kill_process", R"({"pid":"42"})", false,
     "invalid args `pid` for command `kill_process`: expected a whole number from 0 to 4294967295, got the text \"42\""},
    {"OptionalNull", "agent_daily_preview", R"({"tone":null})", true, ""},
    {"OptionalAbsent", "agent_daily_preview", "{}", true, ""},
    {"OptionalNoObjectAtAll", "agent_daily_preview", "null", true, ""},
    {"OptionalWrongType", "agent_daily_preview", R"({"tone":3})", false,
     "invalid args `tone` for command `agent_daily_preview`: expected a text, got the number 3"},
    {"FirstBadParameterNamed", "toggle_startup_program", R"({"enabled":"yes"})", false,
     "invalid args `name` for command `toggle_startup_program`: command toggle_startup_program missing required "
     "key name"},
    {"SecondParameterChecked", "toggle_startup_program", R"({"name":"x","enabled":"yes"})", false,
     "invalid args `enabled` for command `toggle_startup_program`: expected true or false, got the text "
     "\"yes\""},
    {"ArrayWithNonString", "move_to_recycle_bin", R"({"paths":["/a",2]})", false,
     "invalid args `paths` for command `move_to_recycle_bin`: item `[1]`: expected a text, got the number 2"},
    {"ArrayNotArray", "move_to_recycle_bin", R"({"paths":"/a"})", false,
     "invalid args `paths` for command `move_to_recycle_bin`: expected a list of texts, got the text \"/a\""},
    {"NumberAcceptsInteger", "set_user_grid_intensity", R"({"gPerKwh":400})", true, ""},
    {"NumberRefusesString", "set_user_grid_intensity", R"({"gPerKwh":"400"})", false,
     "invalid args `gPerKwh` for command `set_user_grid_intensity`: expected a number, got the text \"400\""},
    {"UnknownKeysIgnored", "scan_files", R"({"path":"/","extra":1})", true, ""},
    {"ThreeStrings", "send_support_email", R"({"name":"a","email":"b","message":null})", false,
     "invalid args `message` for command `send_support_email`: expected a text, got null"},
};

INSTANTIATE_TEST_SUITE_P(Table, DispatcherArgs, testing::ValuesIn(kArgCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dispatcher, UnknownNamesAreRefusedWithoutAReply) {
  Dispatcher d = inline_dispatcher();
  int replies = 0;
  auto count = [&](const Outcome&) { ++replies; };
  for (const char* name : {"x", "", "Scan_Files", " scan_files", "scan_files ", "scan_file",
                           "a_command_name_longer_than_28_bytes"})
    EXPECT_FALSE(d.dispatch(name, Json::object(), "main", count)) << name;
  EXPECT_EQ(replies, 0);
}

TEST(Dispatcher, UnboundCommandSaysItIsNotAvailable) {
  Dispatcher d = inline_dispatcher();
  Outcome got;
  ASSERT_TRUE(d.dispatch("get_gpu_info", Json::object(), "main", [&](const Outcome& o) { got = o; }));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, "get_gpu_info is not available yet");
}

TEST(Dispatcher, ArgumentErrorsComeBeforeAvailability) {
  Dispatcher d = inline_dispatcher();
  Outcome got;
  ASSERT_TRUE(d.dispatch("kill_process", Json::object(), "main", [&](const Outcome& o) { got = o; }));
  EXPECT_EQ(got.error, "invalid args `pid` for command `kill_process`: command kill_process missing required key pid");
}

TEST(Dispatcher, QuickCommandsRunAtOnceAndOthersGoToTheRunner) {
  std::vector<std::string> queued;
  std::vector<std::function<void()>> jobs;
  Dispatcher d([&](std::string tag, std::function<void()> fn) {
    queued.push_back(tag);
    jobs.push_back(std::move(fn));
  });
  d.bind("is_autostart", [](const Invocation&) { return Outcome::success(false); });
  d.bind("get_agent_state", [](const Invocation&) { return Outcome::success(Json::object()); });
  int quick = 0, slow = 0;
  d.dispatch("is_autostart", {}, "main", [&](const Outcome&) { ++quick; });
  d.dispatch("get_agent_state", {}, "main", [&](const Outcome&) { ++slow; });
  EXPECT_EQ(quick, 1);
  EXPECT_EQ(slow, 0);
  ASSERT_EQ(queued, std::vector<std::string>{"get_agent_state"});
  jobs[0]();
  EXPECT_EQ(slow, 1);
}

// Thirty choosers open at once on a pool of one place: none holds it, so another command still
// answers; each call then gets exactly one reply, the dropped one its fixed failure.
TEST(Dispatcher, ALaterHandlerHoldsNoThreadWhileItWaits) {
  runtime::TaskPool pool(runtime::PoolLimits{1, 0});
  Dispatcher d([&pool](std::string tag, std::function<void()> fn) { pool.spawn(std::move(tag), std::move(fn)); });
  std::mutex m;
  std::vector<LaterReply> open;
  d.bind_later("pick_folder", [&](const Invocation&, LaterReply r) {
    std::lock_guard lock(m);
    open.push_back(std::move(r));
  }, "Folder picker cancelled: channel closed");
  d.bind_later("reset_file_filter", [](const Invocation&, LaterReply) { throw std::runtime_error("boom"); }, "dropped");
  d.bind("get_gpu_info", [](const Invocation&) { return Outcome::success(7); });

  constexpr int kChoosers = 30;
  std::vector<std::vector<Outcome>> got(kChoosers + 2);
  auto collect = [&](int i) {
    return [&, i](const Outcome& o) {
      std::lock_guard lock(m);
      got[i].push_back(o);
    };
  };
  auto settled = [&](auto pred) {
    for (int n = 0; n < 10000; ++n) {
      {
        std::lock_guard lock(m);
        if (pred()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  for (int i = 0; i < kChoosers; ++i) ASSERT_TRUE(d.dispatch("pick_folder", Json::object(), "main", collect(i)));
  ASSERT_TRUE(settled([&] { return open.size() == kChoosers; }));
  ASSERT_TRUE(d.dispatch("get_gpu_info", Json::object(), "main", collect(kChoosers)));
  ASSERT_TRUE(settled([&] { return got[kChoosers].size() == 1; })) << "a waiting chooser held the only place";
  EXPECT_EQ(got[kChoosers][0].value, 7);
  ASSERT_TRUE(d.dispatch("reset_file_filter", Json::object(), "main", collect(kChoosers + 1)));
  ASSERT_TRUE(settled([&] { return got[kChoosers + 1].size() == 1; }));
  EXPECT_EQ(got[kChoosers + 1][0].error, "reset_file_filter failed: boom");

  std::vector<LaterReply> answering;
  {
    std::lock_guard lock(m);
    answering.swap(open);
    for (int i = 0; i < kChoosers; ++i) EXPECT_TRUE(got[i].empty()) << "answered before the user did";
  }
  for (int i = 0; i + 1 < kChoosers; ++i) {
    answering[i](Outcome::success(i));
    answering[i](Outcome::success(-1));  // a second answer goes nowhere
  }
  answering.clear();  // the last chooser's answer is dropped
  std::lock_guard lock(m);
  for (int i = 0; i < kChoosers + 2; ++i) ASSERT_EQ(got[i].size(), 1u) << i;
  for (int i = 0; i + 1 < kChoosers; ++i) EXPECT_EQ(got[i][0].value, i);
  EXPECT_EQ(got[kChoosers - 1][0].error, "Folder picker cancelled: channel closed");
  EXPECT_EQ(pool.stats().peak_threads, 1u);
}

TEST(Dispatcher, HandlerExceptionBecomesTheErrorText) {
  Dispatcher d = inline_dispatcher();
  d.bind("get_gpu_info", [](const Invocation&) -> Outcome { throw std::runtime_error("sensor gone"); });
  Outcome got;
  d.dispatch("get_gpu_info", {}, "main", [&](const Outcome& o) { got = o; });
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, "get_gpu_info failed: sensor gone");
}

TEST(Dispatcher, RecordReaderMessageIsWrapped) {
  Dispatcher d = inline_dispatcher();
  d.bind_record("AgentPopupPayload", [](const Json& j) -> Result<std::any> {
    if (j.is_object() && j.contains("title")) return std::any(j);
    return make_error("missing field `title`");
  });
  d.bind("show_agent_popup", [](const Invocation&) { return Outcome::success(); });
  Outcome got;
  d.dispatch("show_agent_popup", Json::parse(R"({"payload":{}})"), "main", [&](const Outcome& o) { got = o; });
  EXPECT_EQ(got.error, "invalid args `payload` for command `show_agent_popup`: missing field `title`");
}

// The record's check parses the argument once, and the handler works on that parse, not on a
// second reading of the JSON.
TEST(Dispatcher, RecordIsParsedOnceAndReachesTheHandler) {
  struct Payload {
    std::string title;
  };
  Dispatcher d = inline_dispatcher();
  int parses = 0;
  d.bind_record("AgentPopupPayload", [&](const Json& j) -> Result<std::any> {
    ++parses;
    if (!j.is_object() || !j.contains("title") || !j["title"].is_string()) return make_error("missing field `title`");
    return std::any(Payload{"parsed:" + j["title"].get<std::string>()});
  });
  std::string seen;
  d.bind("show_agent_popup", [&](const Invocation& inv) {
    seen = inv.record<Payload>(0).title;
    return Outcome::success();
  });
  Outcome got;
  d.dispatch("show_agent_popup", Json::parse(R"({"payload":{"title":"Hi"}})"), "main",
             [&](const Outcome& o) { got = o; });
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_EQ(seen, "parsed:Hi");
  EXPECT_EQ(parses, 1);
}

TEST(Dispatcher, BindingRejectsUnknownAndDuplicateNames) {
  Dispatcher d = inline_dispatcher();
  auto h = [](const Invocation&) { return Outcome::success(); };
  EXPECT_THROW(d.bind("no_such_command", h), std::logic_error);
  d.bind("get_gpu_info", h);
  EXPECT_THROW(d.bind("get_gpu_info", h), std::logic_error);
}

TEST(CommandTable, HasSixtyTwoUniqueNamesAndFiveQuickOnes) {
  std::set<std::string_view> names;
  std::set<std::string_view> quick;
  for (const auto& c : command_table()) {
    names.insert(c.name);
    if (c.mode == Mode::AtOnce) quick.insert(c.name);
  }
  EXPECT_EQ(command_table().size(), 62u);
  EXPECT_EQ(names.size(), 62u);
  EXPECT_EQ(quick, (std::set<std::string_view>{"show_window", "is_autostart", "stop_scan", "begin_cpu_sampling",
                                               "open_file_location"}));
}

// Whatever arguments arrive, every known command answers exactly once and nothing escapes.
TEST(Dispatcher, RandomArgumentsAlwaysGetExactlyOneReply) {
  Dispatcher d = inline_dispatcher();
  for (const auto& c : command_table())
    d.bind(c.name, [](const Invocation& inv) { return Outcome::success(Json(inv.params)); });
  std::mt19937 rng(1234);
  auto random_value = [&](auto& self, int depth) -> Json {
    switch (rng() % 9) {
      case 0: return nullptr;
      case 1: return static_cast<bool>(rng() % 2);
      case 2: return static_cast<std::int64_t>(rng()) - (1ll << 31);
      case 3: return static_cast<double>(rng()) / 7.0;
      case 4: return std::string(rng() % 5, static_cast<char>('a' + rng() % 26));
      case 5: return std::string("\xff\xfe\x00z", 4);
      case 6: {
        Json a = Json::array();
        if (depth < 3)
          for (unsigned i = 0; i < rng() % 4; ++i) a.push_back(self(self, depth + 1));
        return a;
      }
      case 7: return 18446744073709551615ull;
      default: {
        Json o = Json::object();
        if (depth < 3)
          for (unsigned i = 0; i < rng() % 4; ++i) o["k" + std::to_string(rng() % 3)] = self(self, depth + 1);
        return o;
      }
    }
  };
  for (int round = 0; round < 200; ++round) {
    for (const auto& c : command_table()) {
      Json args = Json::object();
      for (const auto& p : c.params)
        if (rng() % 4) args[std::string(p.key)] = random_value(random_value, 0);
      if (rng() % 10 == 0) args = random_value(random_value, 0);
      int replies = 0;
      ASSERT_TRUE(d.dispatch(c.name, args, "main", [&](const Outcome& o) {
        ++replies;
        if (!o.ok) {
          EXPECT_EQ(o.error.rfind("invalid args `", 0), 0u) << o.error;
        }
      }));
      ASSERT_EQ(replies, 1) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmo::app
