// The agent state commands, called through the dispatcher the way the page calls them.
#include "agent/agent_state.h"
#include "agent/state_commands.h"
#include "app/dispatcher.h"
#include "store_fixture.h"
#include "../support/dispatch_call.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmo::agent {
namespace {

using testing_support::settled_state_json;
using testing_support::StoreTest;

class StateCommands : public StoreTest {
 protected:
  app::Dispatcher d = test_dispatch::inline_dispatcher();

  void SetUp() override {
    StoreTest::SetUp();
    bind_state_commands(d);
  }

  Outcome call(std::string_view name, const std::string& args = "{}") { return test_dispatch::call_once(d, name, args); }

  Json ok(std::string_view name, const std::string& args = "{}") {
    Outcome o = call(name, args);
    EXPECT_TRUE(o.ok) << name << ": " << o.error;
    return o.value;
  }

  AgentState stored() {
    auto s = parse_agent_state(file_text());
    EXPECT_TRUE(s.ok()) << s.error();
    return s ? s.value() : AgentState{};
  }
};

constexpr const char* kRun =
    R"({"files":[{"name":"a","path":"/a","reason":"r","size_bytes":10,"co2_savings_g":1,"recommended_action":"x"},)"
    R"({"name":"b","path":"/b","reason":"r","size_bytes":20,"co2_savings_g":1,"recommended_action":"x"}],)"
    R"("startup":[{"name":"s","exe":"/s","reason":"r","co2_savings_g":1,"recommended_action":"x"}],)"
    R"("processes":[{"name":"p","pid":1,"reason":"r","watts":1,"cpu_percent":1,"ram_mb":1,"co2_savings_g":1,"recommended_action":"x"},)"
    R"({"name":"p","pid":2,"reason":"r","watts":1,"cpu_percent":1,"ram_mb":1,"co2_savings_g":1,"recommended_action":"x"},)"
    R"({"name":"p","pid":3,"reason":"r","watts":1,"cpu_percent":1,"ram_mb":1,"co2_savings_g":1,"recommended_action":"x"}],)"
    R"("system":{"ram_used_percent":1,"disk_used_percent":1,"uptime_hours":1,"overall_health":"good"},)"
    R"("total_co2_savings_g":12.5,"total_energy_savings_kwh":0.02,"total_size_bytes":30,"scanned_at":"RUN"})";

std::string run_args(const std::string& scanned_at) {
  std::string r = kRun;
  r.replace(r.find("RUN"), 3, scanned_at);
  return std::string(R"({"result":)") + r + "}";
}

TEST_F(StateCommands, GetAgentStateWithoutAFileAnswersTheFreshState) {
  Json reply = ok("get_agent_state");
  AgentState fresh = default_state();
  fresh.stats_reset_v1 = true;
  EXPECT_EQ(reply, to_json(fresh));
  EXPECT_EQ(dump_compact(reply), dump_compact(Json::parse(file_text()))) << "reply and file hold the same";
}

TEST_F(StateCommands, SaveAgentRunRecordsAndAnswersLikeGetAgentState) {
  Json reply = ok("save_agent_run", run_args("2025-03-04T05:06:07+00:00"));
  EXPECT_EQ(reply, ok("get_agent_state"));
  AgentState s = stored();
  ASSERT_EQ(s.history.size(), 1u);
  EXPECT_EQ(s.history[0], (AgentRunHistoryEntry{"2025-03-04T05:06:07+00:00", 12.5, 0.02, 30, 6}));
  EXPECT_EQ(s.last_run, "2025-03-04T05:06:07+00:00");
  EXPECT_EQ(s.lifetime_runs, 1u);
  EXPECT_EQ(s.lifetime_co2_savings_g, 12.5);
  EXPECT_EQ(s.lifetime_energy_savings_kwh, 0.02);

  for (int i = 2; i <= 6; ++i) ok("save_agent_run", run_args("run-" + std::to_string(i)));
  s = stored();
  ASSERT_EQ(s.history.size(), 5u);
  EXPECT_EQ(s.history.front().scanned_at, "run-2");
  EXPECT_EQ(s.history.back().scanned_at, "run-6");
  EXPECT_EQ(s.lifetime_runs, 6u);
}

TEST_F(StateCommands, SaveAgentRunKeepsTheNewestOfALongHandWrittenHistoryAndSaturates) {
  std::string history;
  for (int i = 1; i <= 8; ++i)
    history += std::string(i > 1 ? "," : "") + R"({"scanned_at":"h)" + std::to_string(i) +
               R"(","total_co2_savings_g":1,"total_size_bytes":1,"candidate_count":1})";
  std::string file = settled_state_json(R"(,"lifetime_runs":18446744073709551615)");
  file.replace(file.find(R"("history":[])"), 12, "\"history\":[" + history + "]");
  put_state_file(file);

  ok("save_agent_run", run_args("new"));
  AgentState s = stored();
  std::vector<std::string> times;
  for (const auto& e : s.history) times.push_back(e.scanned_at);
  EXPECT_EQ(times, (std::vector<std::string>{"h5", "h6", "h7", "h8", "new"}));
  EXPECT_EQ(s.lifetime_runs, 18446744073709551615u);
}

TEST_F(StateCommands, ArgumentErrorsNameTheArgumentAndTouchNothing) {
  std::string bad_pid = run_args("x");
  bad_pid.replace(bad_pid.find(R"("pid":1)"), 7, R"("pid":12.0)");
  Outcome o = call("save_agent_run", bad_pid);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "invalid args `result` for command `save_agent_run`: field `processes[0].pid`: expected a whole "
                     "number from 0 to 4294967295, got the number 12.0");

  o = call("save_agent_state", R"({"state":{"schedule":"daily","trust_files":"a","trust_startup":"a",)"
                               R"("trust_processes":"a","trust_system":"a"}})");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "invalid args `state` for command `save_agent_state`: missing field `history`");

  o = call("update_notification_settings", "{}");
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.error.find("`settings`"), std::string::npos) << o.error;

  o = call("update_notification_settings", R"({"settings":{"daily_summary":{"enabled":null}}})");
  EXPECT_EQ(o.error,
            "invalid args `settings` for command `update_notification_settings`: field `daily_summary.enabled`: "
            "expected true or false, got null");

  o = call("set_user_grid_intensity", R"({"gPerKwh":"420"})");
  EXPECT_FALSE(o.ok);
  EXPECT_FALSE(std::filesystem::exists(state_file())) << "no argument error may read or write the file";
}

TEST_F(StateCommands, SaveAgentStateTakesOnlyWhatThePageEdits) {
  Json stale = ok("get_agent_state");  // the page's copy, read before the changes below
  ok("save_agent_run", run_args("r1"));
  ok("set_user_grid_intensity", R"({"gPerKwh":300})");
  ASSERT_TRUE(stamp_smart_alert_cooldown(SmartAlertKind::HighCpu, 1234).ok());

  stale["schedule"] = "weekly";
  stale["trust_files"] = "auto";
  stale["trust_startup"] = "skip";
  stale["trust_processes"] = "auto";
  stale["trust_system"] = "skip";
  stale["file_filter"] = Json{{"folders", {"/picked"}}, {"min_size_kb", 1}, {"min_age_days", 2}};
  stale["stats_reset_v1"] = false;
  stale["notification_defaults_v3"] = false;
  Json history = Json::array();
  for (int i = 0; i < 7; ++i)
    history.push_back(Json{{"scanned_at", "p"}, {"total_co2_savings_g", 1}, {"total_size_bytes", 1}, {"candidate_count", 1}});
  stale["history"] = history;
  EXPECT_TRUE(ok("save_agent_state", Json{{"state", stale}}.dump()).is_null());

  AgentState s = stored();
  EXPECT_EQ(s.schedule, "weekly");
  EXPECT_EQ(s.trust_files, "auto");
  EXPECT_EQ(s.trust_startup, "skip");
  EXPECT_EQ(s.trust_processes, "auto");
  EXPECT_EQ(s.trust_system, "skip");
  EXPECT_EQ(s.file_filter, (AgentFileFilter{{"/picked"}, 1, 2}));
  // Everything else is the file's: the run, the intensity and the cooldown made meanwhile stay.
  ASSERT_EQ(s.history.size(), 1u);
  EXPECT_EQ(s.history[0].scanned_at, "r1");
  EXPECT_EQ(s.lifetime_runs, 1u);
  EXPECT_EQ(s.user_grid_intensity_g_per_kwh, 300.0);
  EXPECT_EQ(s.smart_alert_cooldowns.last_high_cpu, 1234);
  EXPECT_TRUE(s.stats_reset_v1 && s.notification_defaults_v3) << "markers never go back to false";
}

TEST_F(StateCommands, SaveAgentStateWithoutFilterStoresTheDefaultFilter) {
  ok("save_agent_state", std::string(R"({"state":)") + settled_state_json() + "}");
  EXPECT_EQ(stored().file_filter, default_file_filter());
  EXPECT_EQ(stored().schedule, "daily");
}

TEST_F(StateCommands, ResetFileFilter) {
  put_state_file(settled_state_json(R"(,"file_filter":{"folders":["/x"],"min_size_kb":1024,"min_age_days":7},)"
                                    R"("lifetime_runs":4)"));
  Json reply = ok("reset_file_filter");
  AgentState s = stored();
  EXPECT_EQ(s.file_filter, default_file_filter());
  EXPECT_EQ(s.file_filter.min_size_kb, 10240u);
  EXPECT_EQ(s.lifetime_runs, 4u);
  EXPECT_EQ(reply, to_json(s));

  put_state_file(settled_state_json(R"(,"file_filter":{"min_size_mb":3})"));
  ok("reset_file_filter");
  EXPECT_EQ(file_text().find("min_size_mb"), std::string::npos);
  EXPECT_NE(file_text().find("\"min_size_kb\": 10240"), std::string::npos);
}

TEST_F(StateCommands, ResetFileFilterWithoutAFileCreatesIt) {
  Json reply = ok("reset_file_filter");
  EXPECT_EQ(reply, Json::parse(file_text()));
  EXPECT_EQ(stored().file_filter, default_file_filter());
}

TEST_F(StateCommands, WriteFailuresAreTheReply) {
  std::filesystem::create_directories(root / "config");
  { std::ofstream(root / "config" / "Velmo") << "x"; }
  testing::internal::CaptureStderr();
  for (const char* cmd : {"reset_file_filter", "set_user_grid_intensity", "update_notification_settings"}) {
    std::string args = std::string(cmd) == "set_user_grid_intensity" ? R"({"gPerKwh":1})"
                       : std::string(cmd) == "update_notification_settings" ? R"({"settings":{}})"
                                                                            : "{}";
    Outcome o = call(cmd, args);
    EXPECT_FALSE(o.ok) << cmd;
    EXPECT_EQ(o.error.rfind("Failed to create state dir: ", 0), 0u) << cmd << ": " << o.error;
  }
  testing::internal::GetCapturedStderr();
}

TEST_F(StateCommands, NotificationSettingsRoundTrip) {
  EXPECT_EQ(ok("get_notification_settings"), to_json(NotificationSettings{}));

  EXPECT_TRUE(ok("update_notification_settings", R"({"settings":{}})").is_null());
  NotificationSettings want;
  want.smart_alerts.high_gpu = false;
  EXPECT_EQ(stored().notification_settings, want);

  ok("update_notification_settings", R"({"settings":{"daily_summary":{"enabled":false,"time":"99:99"},)"
                                     R"("quiet_hours":{"start":"7:05"}}})");
  Json got = ok("get_notification_settings");
  EXPECT_EQ(got["daily_summary"]["time"], "99:99");
  EXPECT_EQ(got["quiet_hours"]["start"], "7:05");

  // Only smart_alerts given: the other groups go back to their defaults.
  ok("update_notification_settings", R"({"settings":{"smart_alerts":{"high_ram":false}}})");
  NotificationSettings only_alerts;
  only_alerts.smart_alerts.high_ram = false;
  EXPECT_EQ(ok("get_notification_settings"), to_json(only_alerts));
}

// ---- Sizes the page may make the store keep ----------------------------------------------------

struct BoundCase {
  const char* name;
  const char* command;
  const char* key;                     // the argument: "state", "settings" or "result"
  std::function<void(Json&)> change;   // applied to a valid record of that argument
  const char* error;                   // "" when the call must succeed
};

std::ostream& operator<<(std::ostream& os, const BoundCase& c) { return os << c.name; }

Json folders(std::size_t n, std::size_t each_bytes) {
  Json list = Json::array();
  for (std::size_t i = 0; i < n; ++i) list.push_back("/" + std::string(each_bytes - 1, 'f'));
  return list;
}

Json file_candidates(std::size_t n) {
  Json one = Json::parse(kRun)["files"][0];
  return Json(std::vector<Json>(n, one));
}

const BoundCase kBoundCases[] = {
    {"ScheduleAtTheLimit", "save_agent_state", "state", [](Json& s) { s["schedule"] = std::string(256, 's'); }, ""},
    {"SchedulePastTheLimit", "save_agent_state", "state", [](Json& s) { s["schedule"] = std::string(257, 's'); },
     "invalid args `state` for command `save_agent_state`: invalid length 257 of `schedule`, expected at most 256 "
     "bytes"},
    {"TrustChoiceOfAMebibyte", "save_agent_state", "state",
     [](Json& s) { s["trust_system"] = std::string(1 << 20, 't'); },
     "invalid args `state` for command `save_agent_state`: invalid length 1048576 of `trust_system`, expected at "
     "most 256 bytes"},
    {"ThousandFoldersOfFullLength", "save_agent_state", "state",
     [](Json& s) { s["file_filter"]["folders"] = folders(1000, 4096); }, ""},
    {"OneFolderTooMany", "save_agent_state", "state",
     [](Json& s) { s["file_filter"]["folders"] = folders(1001, 2); },
     "invalid args `state` for command `save_agent_state`: invalid length 1001 of `file_filter.folders`, expected "
     "at most 1000 entries"},
    {"FolderPathTooLong", "save_agent_state", "state",
     [](Json& s) {
       s["file_filter"]["folders"] = folders(1, 10);
       s["file_filter"]["folders"].push_back(std::string(4097, 'p'));
     },
     "invalid args `state` for command `save_agent_state`: invalid length 4097 of `file_filter.folders[1]`, "
     "expected at most 4096 bytes"},
    {"SummaryTimeTooLong", "update_notification_settings", "settings",
     [](Json& s) { s["daily_summary"]["time"] = std::string(257, '9'); },
     "invalid args `settings` for command `update_notification_settings`: invalid length 257 of "
     "`daily_summary.time`, expected at most 256 bytes"},
    {"QuietHoursEndOfAMebibyte", "update_notification_settings", "settings",
     [](Json& s) { s["quiet_hours"]["end"] = std::string(1 << 20, '0'); },
     "invalid args `settings` for command `update_notification_settings`: invalid length 1048576 of "
     "`quiet_hours.end`, expected at most 256 bytes"},
    {"TenThousandFileCandidates", "save_agent_run", "result", [](Json& r) { r["files"] = file_candidates(10000); },
     ""},
    {"OneFileCandidateTooMany", "save_agent_run", "result", [](Json& r) { r["files"] = file_candidates(10001); },
     "invalid args `result` for command `save_agent_run`: invalid length 10001 of `files`, expected at most 10000 "
     "entries"},
    {"StartupCommandTooLong", "save_agent_run", "result",
     [](Json& r) { r["startup"][0]["exe"] = std::string(4097, 'x'); },
     "invalid args `result` for command `save_agent_run`: invalid length 4097 of `startup[0].exe`, expected at most "
     "4096 bytes"},
    {"ScanTimeTooLong", "save_agent_run", "result", [](Json& r) { r["scanned_at"] = std::string(300, '2'); },
     "invalid args `result` for command `save_agent_run`: invalid length 300 of `scanned_at`, expected at most 256 "
     "bytes"},
};

class StateCommandBounds : public StateCommands, public testing::WithParamInterface<BoundCase> {};

TEST_P(StateCommandBounds, RefusedWithTheArgumentErrorAndNothingWritten) {
  const BoundCase& c = GetParam();
  Json record = ok("get_agent_state");  // the file now exists: a call writes it once at most
  if (std::string_view(c.key) == "settings") record = ok("get_notification_settings");
  if (std::string_view(c.key) == "result") record = Json::parse(run_args("r1"))["result"];
  const std::string before = file_text();
  const std::uint64_t writes = detail::state_file_writes();
  c.change(record);
  Json args = Json::object();
  args[c.key] = record;
  Outcome o = call(c.command, args.dump());
  if (*c.error == '\0') {
    EXPECT_TRUE(o.ok) << o.error;
    EXPECT_EQ(detail::state_file_writes(), writes + 1);
    return;
  }
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, c.error);
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(detail::state_file_writes(), writes);
}

INSTANTIATE_TEST_SUITE_P(Commands, StateCommandBounds, testing::ValuesIn(kBoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The bounds hold for what the page sends, not for the file: a state written by an older version
// with a long text still reads.
TEST_F(StateCommands, TheFileIsNotHeldToTheArgumentBounds) {
  put_state_file(settled_state_json(R"(,"schedule":")" + std::string(1000, 'w') + "\"").replace(
      0, std::string(R"({"schedule":"daily",)").size(), "{"));
  EXPECT_EQ(stored().schedule, std::string(1000, 'w'));
  EXPECT_EQ(ok("get_agent_state")["schedule"], std::string(1000, 'w'));
}

TEST_F(StateCommands, GridIntensityStoredOnlyWhenPositiveAndFinite) {
  ok("set_user_grid_intensity", R"({"gPerKwh":420})");
  EXPECT_NE(file_text().find("\"user_grid_intensity_g_per_kwh\": 420.0,"), std::string::npos);
  ok("set_user_grid_intensity", R"({"gPerKwh":0})");
  EXPECT_FALSE(stored().user_grid_intensity_g_per_kwh.has_value());
  ok("set_user_grid_intensity", R"({"gPerKwh":1})");
  EXPECT_NE(file_text().find("\"user_grid_intensity_g_per_kwh\": 1.0,"), std::string::npos);
  ok("set_user_grid_intensity", R"({"gPerKwh":-3})");
  EXPECT_NE(file_text().find("\"user_grid_intensity_g_per_kwh\": null,"), std::string::npos);
}

// ---- pick_folder without a desktop ---------------------------------------------------------------------

struct PickCase {
  const char* name;
  std::function<void(std::function<void(std::optional<std::string>)>)> picker;
  bool ok;
  Json reply;
  const char* error;
};

std::ostream& operator<<(std::ostream& os, const PickCase& c) { return os << c.name; }

class PickFolder : public testing::TestWithParam<PickCase> {};

TEST_P(PickFolder, AnswersOnceWithThePathNullOrClosedChannel) {
  const PickCase& c = GetParam();
  struct Replies {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Outcome> got;
  };
  auto replies = std::make_shared<Replies>();
  run_pick_folder(c.picker, LaterReply(
                                [replies](const Outcome& o) {
                                  std::lock_guard lock(replies->m);
                                  replies->got.push_back(o);
                                  replies->cv.notify_all();
                                },
                                std::string(kPickFolderDropped)));
  std::unique_lock lock(replies->m);
  ASSERT_TRUE(replies->cv.wait_for(lock, std::chrono::seconds(20), [&] { return !replies->got.empty(); }));
  replies->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return replies->got.size() > 1; });
  ASSERT_EQ(replies->got.size(), 1u);
  const Outcome o = replies->got[0];
  EXPECT_EQ(o.ok, c.ok);
  if (c.ok) {
    EXPECT_EQ(o.value, c.reply);
  } else {
    EXPECT_EQ(o.error, c.error);
  }
}

const PickCase kPickCases[] = {
    {"Chosen", [](auto answer) { answer(std::string("/home/u/Music")); }, true, "/home/u/Music", ""},
    {"Cancelled", [](auto answer) { answer(std::nullopt); }, true, nullptr, ""},
    {"InvalidUtf8", [](auto answer) { answer(std::string("/home/u/b\xff\xfe")); }, true, "/home/u/b\uFFFD\uFFFD", ""},
    {"DroppedUncalled", [](auto) {}, false, nullptr, "Folder picker cancelled: channel closed"},
    {"AnsweredLaterFromAnotherThread",
     [](auto answer) {
       std::thread([answer] {
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         answer(std::string("/later"));
       }).detach();
     },
     true, "/later", ""},
    {"DroppedLaterOnAnotherThread",
     [](auto answer) {
       std::thread([held = std::move(answer)]() mutable {
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         held = nullptr;
       }).detach();
     },
     false, nullptr, "Folder picker cancelled: channel closed"},
    {"SecondAnswerIgnored",
     [](auto answer) {
       answer(std::nullopt);
       answer(std::string("/too/late"));
     },
     true, nullptr, ""},
};

INSTANTIATE_TEST_SUITE_P(Commands, PickFolder, testing::ValuesIn(kPickCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo::agent
