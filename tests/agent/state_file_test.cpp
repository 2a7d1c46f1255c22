// The agent state file: reading with its fallbacks and migrations, the exact written text, and what
// survives cut-off writes, corrupt files and numbers JSON cannot hold.
#include "agent/agent_state.h"
#include "platform/json_read.h"
#include "store_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <regex>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmo::agent {
namespace {

using testing_support::minimal_state_json;
using testing_support::settled_state_json;
using testing_support::StoreTest;
using testing_support::with_member;
namespace fs = std::filesystem;

// What a read yields when there is no usable file: the defaults lack the statistics marker, so the
// read runs that migration and sets it.
AgentState fresh_defaults() {
  AgentState s = default_state();
  s.stats_reset_v1 = true;
  return s;
}

// ---- Reading table --------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no file at all
  StateOrigin origin;
  std::uint64_t writes;  // file writes the read makes (its migrations)
  // Called only for rows whose origin is File; an empty function means that origin, write count
  // and silence on stderr are all there is to test.
  std::function<void(const AgentState&)> check = {};
  const char* reason = "";  // for a file set aside: what its stderr line must say
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.name; }

class StateFileReading : public StoreTest, public testing::WithParamInterface<ReadCase> {};

// Loads one prepared file and checks the origin, the number of writes, the stderr output, the
// state returned and, for an unusable file, the copy set aside.
TEST_P(StateFileReading, OriginMigrationsAndFallback) {
  const ReadCase& c = GetParam();
  if (c.file) put_state_file(*c.file);
  // The counter runs on across tests, so only the difference belongs to this read.
  const std::uint64_t before = detail::state_file_writes();
  testing::internal::CaptureStderr();
  LoadedState loaded = load_agent_state();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(detail::state_file_writes() - before, c.writes);
  if (c.origin == StateOrigin::SetAside) {
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // One line per file set aside, so a reason must not spread over several lines.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  } else {
    // Migrations and a missing file are normal and must leave stderr empty.
    EXPECT_EQ(err, "");
  }
  EXPECT_EQ(loaded.origin, c.origin);

  if (c.origin == StateOrigin::File) {
    if (c.check) c.check(loaded.state);
  } else {
    // The defaults of a fresh installation, after the statistics reset (its write included).
    EXPECT_EQ(loaded.state, fresh_defaults());
  }
  if (c.origin == StateOrigin::SetAside) {
    auto aside = siblings("agent_state.json.corrupt-");
    // ASSERT, because the next line indexes the list.
    ASSERT_EQ(aside.size(), 1u);
    auto kept = read_file(aside[0]);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value(), *c.file) << "the unusable file is kept as it was";
  }
  // Covers the set-aside rows too: by now a new file with the defaults stands where the unusable
  // one was.
  if (c.writes > 0) {
    // What the file holds reads back as the state returned.
    auto again = parse_agent_state(file_text());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value(), loaded.state);
  }
}

// Each missing marker costs one write of its own, so a file without any of the four costs four.
// The defaults already carry the three notification markers, so a missing or unusable file costs
// only the one write of the statistics reset. Unknown keys are skipped even when repeated, whereas
// a known key given twice makes the whole file unusable. A filter size in megabytes is converted,
// 5 to 5,120 KB, and the absent age takes its default of 90 days.
const ReadCase kReadCases[] = {
    {"NoFile", std::nullopt, StateOrigin::Missing, 1},
    {"OnlyRequiredKeysRunsAllFourMigrations", minimal_state_json(), StateOrigin::File, 4,
     [](const AgentState& s) {
       // The file's own values, kept through all four migrations; the defaults would give "manual"
       // here and "ask" for the processes.
       EXPECT_EQ(s.schedule, "daily");
       EXPECT_EQ(s.trust_files, "auto");
       EXPECT_EQ(s.trust_processes, "skip");
       EXPECT_EQ(s.notification_settings, NotificationSettings{});
       EXPECT_TRUE(s.stats_reset_v1 && s.notification_defaults_v1 && s.notification_defaults_v2 &&
                   s.notification_defaults_v3);
       EXPECT_EQ(s.file_filter, default_file_filter());
       EXPECT_EQ(s.daily_metrics, DailyMetrics{});
     }},
    {"MissingStatsMarkerResetsTheStatistics",
     R"({"schedule":"weekly","trust_files":"ask","trust_startup":"ask","trust_processes":"ask","trust_system":"ask",)"
     R"("history":[{"scanned_at":"a","total_co2_savings_g":1,"total_size_bytes":2,"candidate_count":3}],)"
     R"("lifetime_co2_savings_g":9.5,"lifetime_energy_savings_kwh":0.5,"lifetime_runs":7,)"
     R"("notification_defaults_v1":true,"notification_defaults_v2":true,"notification_defaults_v3":true})",
     StateOrigin::File, 1,
     [](const AgentState& s) {
       // The file held one history entry, 9.5 g and 0.5 kWh. Its notification markers are set, so
       // the reset is the one write.
       EXPECT_TRUE(s.history.empty());
       EXPECT_EQ(s.lifetime_co2_savings_g, 0.0);
       EXPECT_EQ(s.lifetime_energy_savings_kwh, 0.0);
       EXPECT_EQ(s.lifetime_runs, 7u) << "the run count survives the reset";
       EXPECT_TRUE(s.stats_reset_v1);
     }},
    {"GpuAlertTurnsOnWithoutItsMarker",
     minimal_state_json(R"(,"stats_reset_v1":true,"notification_defaults_v1":true,"notification_defaults_v2":true,)"
                        R"("notification_settings":{"smart_alerts":{"high_gpu":false,"bypass_quiet_hours":false}})"),
     StateOrigin::File, 1,
     [](const AgentState& s) {
       // The file says false, but without the third marker that value is overwritten once.
       EXPECT_TRUE(s.notification_settings.smart_alerts.high_gpu);
       EXPECT_FALSE(s.notification_settings.smart_alerts.bypass_quiet_hours) << "migration 3 touches only high_gpu";
     }},
    {"GpuAlertStaysOffWithItsMarker",
     settled_state_json(R"(,"notification_settings":{"smart_alerts":{"high_gpu":false,"enabled":false}})"),
     StateOrigin::File, 0,
     [](const AgentState& s) {
       // With the marker present the same false is taken as the user's choice, and nothing is
       // written.
       EXPECT_FALSE(s.notification_settings.smart_alerts.high_gpu);
       EXPECT_FALSE(s.notification_settings.smart_alerts.enabled);
     }},
    {"FirstNotificationMigrationKeepsTimeAndQuietHours",
     minimal_state_json(R"(,"stats_reset_v1":true,"notification_defaults_v2":true,"notification_defaults_v3":true,)"
                        R"("notification_settings":{"daily_summary":{"enabled":false,"time":"07:00"},)"
                        R"("smart_alerts":{"enabled":false,"high_cpu":false,"high_gpu":false},)"
                        R"("quiet_hours":{"enabled":false}})"),
     StateOrigin::File, 1,
     [](const AgentState& s) {
       // Only the first marker is missing. That migration turns the summary and the alerts back on
       // but leaves high_gpu alone, since the marker for that one is already set.
       const auto& n = s.notification_settings;
       EXPECT_TRUE(n.daily_summary.enabled);
       EXPECT_EQ(n.daily_summary.time, "07:00");
       EXPECT_TRUE(n.smart_alerts.enabled && n.smart_alerts.high_cpu);
       EXPECT_FALSE(n.smart_alerts.high_gpu);
       EXPECT_FALSE(n.quiet_hours.enabled);
     }},
    {"HistoryEntryWithoutEnergyReadsZero",
     with_member(settled_state_json(), "history",
                 R"([{"scanned_at":"a","total_co2_savings_g":1.5,"total_size_bytes":2,"candidate_count":3}])"),
     StateOrigin::File, 0,
     [](const AgentState& s) {
       // ASSERT, because the next lines index the first entry.
       ASSERT_EQ(s.history.size(), 1u);
       EXPECT_EQ(s.history[0].total_energy_savings_kwh, 0.0);
       EXPECT_EQ(s.history[0].candidate_count, 3u);
     }},
    {"UnknownKeysAndTheirRepeatsAreSkipped",
     settled_state_json(R"(,"colour":"red","colour":[1,{"x":null}],"daily_metrics":{"future_map":5})"),
     StateOrigin::File, 0},
    {"NullOptionalsReadAbsent",
     settled_state_json(R"(,"last_run":null,"user_grid_intensity_g_per_kwh":null,"last_daily_summary_date":null)"),
     StateOrigin::File, 0,
     [](const AgentState& s) {
       // Null means absent only for optional values. For a marker, the file filter or a daily map
       // it makes the file unusable, as rows further down show.
       EXPECT_FALSE(s.last_run || s.user_grid_intensity_g_per_kwh || s.last_daily_summary_date);
     }},
    {"LegacyMegabytesInTheFilter", settled_state_json(R"(,"file_filter":{"folders":["/x"],"min_size_mb":5})"),
     StateOrigin::File, 0,
     [](const AgentState& s) { EXPECT_EQ(s.file_filter, (AgentFileFilter{{"/x"}, 5120, 90})); }},
    {"NotADateKeySurvivesTheRead", settled_state_json(R"(,"daily_metrics":{"uptime_hours":{"someday":3}})"),
     StateOrigin::File, 0, [](const AgentState& s) { EXPECT_EQ(s.daily_metrics.uptime_hours.at("someday"), 3.0); }},
    // Unusable files: set aside, then the defaults.
    {"EmptyFile", "", StateOrigin::SetAside, 1, {}, "the text ends too early"},
    {"CutOffFile", settled_state_json().substr(0, 60), StateOrigin::SetAside, 1, {}, "invalid JSON at byte 61: "},
    {"NestedTooDeep", "{\"zz\": " + std::string(90000, '[') + std::string(90000, ']') + ", \"schedule\": \"x\"}",
     StateOrigin::SetAside, 1, {}, "nested deeper than 64 levels"},
    {"NotUtf8", settled_state_json(",\"schedule\xff\":1"), StateOrigin::SetAside, 1, {}, "a text that is not valid UTF-8"},
    {"NamedKeyTwice", settled_state_json(R"(,"schedule":"weekly")"), StateOrigin::SetAside, 1, {}, "duplicate field `schedule`"},
    {"MarkerTwice", settled_state_json(R"(,"stats_reset_v1":true)"), StateOrigin::SetAside, 1, {}, "duplicate field `stats_reset_v1`"},
    {"NestedKeyTwice", settled_state_json(R"(,"file_filter":{"min_age_days":1,"min_age_days":2})"),
     StateOrigin::SetAside, 1, {}, "field `file_filter`: duplicate field `min_age_days`"},
    {"ScheduleMissing",
     R"({"trust_files":"a","trust_startup":"a","trust_processes":"a","trust_system":"a","history":[]})",
     StateOrigin::SetAside, 1, {}, "missing field `schedule`"},
    {"HistoryEntryWithoutCount",
     with_member(settled_state_json(), "history", R"([{"scanned_at":"a","total_co2_savings_g":1,"total_size_bytes":2}])"),
     StateOrigin::SetAside, 1, {}, "field `history[0]`: missing field `candidate_count`"},
    {"RunsNegative", settled_state_json(R"(,"lifetime_runs":-1)"), StateOrigin::SetAside, 1, {}, "field `lifetime_runs`: expected a whole number, 0 or more, got the number -1"},
    {"RunsFraction", settled_state_json(R"(,"lifetime_runs":2.5)"), StateOrigin::SetAside, 1, {}, "expected a whole number, 0 or more, got the number 2.5"},
    {"TrustNotText", with_member(settled_state_json(), "trust_system", "5"), StateOrigin::SetAside, 1, {}, "field `trust_system`: expected a text, got the number 5"},
    {"MarkerNull", with_member(settled_state_json(), "stats_reset_v1", "null"), StateOrigin::SetAside, 1, {}, "expected true or false, got null"},
    {"FilterNull", settled_state_json(R"(,"file_filter":null)"), StateOrigin::SetAside, 1, {}, "field `file_filter`: expected an object (AgentFileFilter), got null"},
    {"UptimeMapNull", settled_state_json(R"(,"daily_metrics":{"uptime_hours":null})"), StateOrigin::SetAside, 1, {}, "field `daily_metrics.uptime_hours`: expected an object, got null"},
    {"ThrottlingBeyondU32", settled_state_json(R"(,"daily_metrics":{"throttling_minutes":{"d":4294967296}})"),
     StateOrigin::SetAside, 1, {}, "field `daily_metrics.throttling_minutes.d`: expected a whole number from 0 to 4294967295"},
    {"CooldownFraction", settled_state_json(R"(,"smart_alert_cooldowns":{"last_high_gpu":1.5})"),
     StateOrigin::SetAside, 1, {}, "field `smart_alert_cooldowns.last_high_gpu`: expected a whole number from -9223372036854775808"},
    {"ArrayInsteadOfObject", "[]", StateOrigin::SetAside, 1, {}, "expected an object (AgentState), got a list"},
    // The JSON reader would take the NUL for the end of the text and read the record before it.
    {"NulByteAfterTheRecord", settled_state_json() + std::string("\0{}", 3), StateOrigin::SetAside, 1, {},
     "a NUL byte"},
};

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Store, StateFileReading, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, UnknownKeysDisappearAtTheNextWrite) {
  put_state_file(settled_state_json(R"(,"colour":"red","file_filter":{"min_size_mb":5,"x":1})"));
  // The callback changes the loaded state in place and is told where it came from; the store then
  // writes the result.
  auto r = update_agent_state([](AgentState& s, StateOrigin o) {
    EXPECT_EQ(o, StateOrigin::File);
    s.schedule = "weekly";
    return true;
  });
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string text = file_text();
  EXPECT_EQ(text.find("colour"), std::string::npos);
  EXPECT_EQ(text.find("min_size_mb"), std::string::npos);
  // The old megabyte key is gone and its value appears in kilobytes: 5 * 1,024 = 5,120.
  EXPECT_NE(text.find("\"min_size_kb\": 5120"), std::string::npos);
}

TEST_F(StoreTest, NoFileCreatesFolderAndFileHoldingTheDefaults) {
  // The folder must be missing beforehand, so that its creation can only come from the read below.
  ASSERT_FALSE(std::filesystem::exists(state_dir()));
  AgentState s = read_agent_state();
  EXPECT_EQ(s, fresh_defaults());
  EXPECT_EQ(file_text(), dump_pretty(to_json(s)));
}

// ---- The written text, byte for byte ------------------------------------------------------------------

TEST_F(StoreTest, WrittenFileByteForByte) {
  AgentState s = default_state();
  s.last_run = "2025-03-04T05:06:07+00:00";
  s.schedule = "daily";
  s.trust_files = "auto";
  s.trust_system = "skip";
  // The fields in order: scan time, CO2 in grams, energy in kWh, size in bytes, number of
  // candidates.
  s.history.push_back({"2025-03-04T05:06:07+00:00", 12.5, 0.02, 1000, 6});
  s.lifetime_co2_savings_g = 12.5;
  s.lifetime_energy_savings_kwh = 0.02;
  s.lifetime_runs = 3;
  // The accented letters must reach the file as plain UTF-8, not as escape sequences.
  s.file_filter = {{"/home/ann/T\u00e9l\u00e9chargements", "/tmp"}, 10240, 90};
  // A whole number in a floating-point field keeps its decimal part in the text: 420 becomes
  // 420.0.
  s.user_grid_intensity_g_per_kwh = 420;
  s.stats_reset_v1 = true;
  s.notification_settings.smart_alerts.high_gpu = false;
  s.notification_settings.quiet_hours = {false, "22:00", "07:30"};
  s.smart_alert_cooldowns.last_high_cpu = 1700000000;
  s.last_daily_summary_date = "2025-03-04";
  s.daily_metrics.uptime_hours["2025-03-04"] = 1.0 / 60;
  s.daily_metrics.cpu_joules["2025-03-04"] = 420;
  // Inserted after the later date, yet written before it: the days come out in date order.
  s.daily_metrics.cpu_joules["2025-03-03"] = 95.625;

  ASSERT_TRUE(write_agent_state(s).ok());
  // The text ends at the closing brace without a newline, unset cooldowns are written as null and
  // empty maps as {}. Changing the order of members or the number format breaks this comparison.
  EXPECT_EQ(file_text(), R"({
  "last_run": "2025-03-04T05:06:07+00:00",
  "schedule": "daily",
  "trust_files": "auto",
  "trust_startup": "ask",
  "trust_processes": "ask",
  "trust_system": "skip",
  "history": [
    {
      "scanned_at": "2025-03-04T05:06:07+00:00",
      "total_co2_savings_g": 12.5,
      "total_energy_savings_kwh": 0.02,
      "total_size_bytes": 1000,
      "candidate_count": 6
    }
  ],
  "lifetime_co2_savings_g": 12.5,
  "lifetime_energy_savings_kwh": 0.02,
  "lifetime_runs": 3,
  "file_filter": {
    "folders": [
      "/home/ann/Téléchargements",
      "/tmp"
    ],
    "min_size_kb": 10240,
    "min_age_days": 90
  },
  "user_grid_intensity_g_per_kwh": 420.0,
  "stats_reset_v1": true,
  "notification_settings": {
    "daily_summary": {
      "enabled": true,
      "time": "09:15"
    },
    "smart_alerts": {
      "enabled": true,
      "long_uptime": true,
      "high_ram": true,
      "high_cpu": true,
      "high_gpu": false,
      "bypass_quiet_hours": true
    },
    "quiet_hours": {
      "enabled": false,
      "start": "22:00",
      "end": "07:30"
    }
  },
  "smart_alert_cooldowns": {
    "last_long_uptime": null,
    "last_high_ram": null,
    "last_high_cpu": 1700000000,
    "last_high_gpu": null
  },
  "notification_defaults_v1": true,
  "notification_defaults_v2": true,
  "notification_defaults_v3": true,
  "last_daily_summary_date": "2025-03-04",
  "daily_metrics": {
    "throttling_minutes": {},
    "uptime_hours": {
      "2025-03-04": 0.016666666666666666
    },
    "gpu_joules": {},
    "cpu_joules": {
      "2025-03-03": 95.625,
      "2025-03-04": 420.0
    },
    "network_download_mb": {},
    "network_upload_mb": {}
  }
})");
  // Read in another key order, it writes the same text.
  const Json original = Json::parse(file_text());
  std::vector<std::pair<std::string, Json>> members;
  for (const auto& [k, v] : original.items()) members.emplace_back(k, v);
  Json shuffled = Json::object();
  // Adds the members from last to first, so the order of the text written below cannot come from
  // the input.
  for (auto it = members.rbegin(); it != members.rend(); ++it) shuffled[it->first] = it->second;
  auto back = read_agent_state_value(shuffled);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(dump_pretty(to_json(back.value())), file_text());
}

// ---- Durability ------------------------------------------------------------------------------------

// Runs `body` in a forked child and answers its exit status (or -1 if it did not exit normally).
int in_child(const std::function<int()>& body) {
  // The child gets a copy of the parent's memory. A failed EXPECT in it is not seen by the parent;
  // only the exit status comes back, so `body` must put its verdict into that number.
  pid_t pid = ::fork();
  // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, which
  // would otherwise run or print twice.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status; -1 cannot be mistaken for one, since those run
  // from 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same, answering the raw wait status (to see a signal).
int in_child_status(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(StoreTest, WriteCutOffByFileSizeLimitLeavesTheOldFileWhole) {
  const AgentState old = read_agent_state();
  const std::string old_text = file_text();
  // The old text must fit under the limit set below, so that only the larger record runs into it.
  ASSERT_LT(old_text.size(), 2048u);

  AgentState big = old;
  // At least 35 bytes each, so 200 names add some 7,000 bytes, well over the limit of 2,048.
  for (int i = 0; i < 200; ++i) big.file_filter.folders.push_back("/a/rather/long/folder/name/number/" + std::to_string(i));
  const int status = in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of killing the child
    // Soft and hard limit together. An ordinary process cannot raise the hard one again, one more
    // reason to do this in a child.
    rlimit lim{2048, 2048};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
    auto w = write_agent_state(big);
    if (w.ok()) return 1;
    // Status 0 is the expected failure, 1 a cut-off write reported as a success, 2 a different
    // error text, 3 a limit that could not be set.
    return w.error().rfind("Failed to write state: ", 0) == 0 ? 0 : 2;
  });
  EXPECT_EQ(status, 0) << "the cut-off write must be reported as a failed write";
  EXPECT_EQ(file_text(), old_text);
  // The temporary files have names that begin with a dot, which is what this prefix looks for.
  EXPECT_EQ(siblings(".").size(), 0u) << "no temporary file is left behind";
  EXPECT_EQ(read_agent_state(), old);
}

// The files in `dir` named as an interrupted write of the state file leaves them.
std::vector<fs::path> state_temporaries(const fs::path& dir) {
  // regex_match needs the whole name to fit: 16 lower-case hex digits, and nothing after ".tmp".
  // The type of the entry is not looked at, so a folder with such a name is listed as well.
  static const std::regex pattern(R"(\.agent_state\.json\.[0-9a-f]{16}\.tmp)");
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (std::regex_match(e.path().filename().string(), pattern)) out.push_back(e.path());
  return out;
}

TEST_F(StoreTest, AKillBeforeTheRenameLeavesATemporaryThatTheNextStartRemoves) {
  // Names that only look alike, a folder of the very pattern, and the pattern in another folder:
  // none of them is the store's to remove.
  fs::create_directories(state_dir());
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  // Each path misses by one thing: no hex digits, capital letters, 15 digits instead of 16, an
  // extra ending, another file's name, a set-aside copy, or the right name in another folder.
  const std::vector<fs::path> kept_files = {
      state_dir() / ".agent_state.json.tmp",
      state_dir() / ".agent_state.json.0123456789ABCDEF.tmp",
      state_dir() / ".agent_state.json.0123456789abcde.tmp",
      state_dir() / ".agent_state.json.0123456789abcdef.tmp.bak",
      state_dir() / ".snapshot.json.0123456789abcdef.tmp",
      state_dir() / "agent_state.json.corrupt-1700000000",
      elsewhere / ".agent_state.json.0123456789abcdef.tmp",
  };
  for (const auto& p : kept_files) std::ofstream(p) << "not the store's";
  const fs::path kept_folder = state_dir() / ".agent_state.json.fedcba9876543210.tmp";
  fs::create_directories(kept_folder);

  // The first write goes through and leaves "weekly" in the state file. The second has its
  // temporary file written and dies just before the rename. Status 2 would mean that the hook
  // never ran.
  const int killed = in_child_status([] {
    AgentState s = read_agent_state();
    s.schedule = "weekly";
    if (!write_agent_state(s).ok()) return 1;
    // Set in the child only, so the parent's own writes are not affected.
    velmo::detail::set_before_rename_hook([](const fs::path&) { ::raise(SIGKILL); });
    s.schedule = "daily";
    (void)write_agent_state(s);
    return 2;
  });
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "status " << killed;
  auto left = state_temporaries(state_dir());
  ASSERT_EQ(left.size(), 2u) << "the killed write's file, beside the folder of the same pattern";
  // Takes the folder out of the list, leaving the path of the killed write's file in left[0] for
  // the checks below.
  left.erase(std::remove(left.begin(), left.end(), kept_folder), left.end());
  ASSERT_EQ(left.size(), 1u);
  // The leftover holds the new value, which shows that the kill came after the text was written.
  EXPECT_NE(read_file(left[0]).value().find("\"daily\""), std::string::npos);

  // The next start: the leftover goes, and the state is the last one renamed.
  const int next = in_child_status([] {
    testing::internal::CaptureStderr();
    const bool weekly = read_agent_state().schedule == "weekly";
    const std::string err = testing::internal::GetCapturedStderr();
    if (err.find("removed 1 temporary file left by an interrupted write") == std::string::npos) return 3;
    return weekly ? 0 : 4;
  });
  ASSERT_TRUE(WIFEXITED(next)) << "status " << next;
  EXPECT_EQ(WEXITSTATUS(next), 0);
  EXPECT_FALSE(fs::exists(left[0]));
  for (const auto& p : kept_files) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_directory(kept_folder));
  EXPECT_EQ(read_agent_state().schedule, "weekly");
}

TEST_F(StoreTest, CorruptFilesAreSetAsideAndNeverOverwritten) {
  // The time becomes part of the set-aside name, so a fixed clock makes that name predictable.
  use_fake_clock(1700000000);
  put_state_file("{\"schedule\": broken");
  testing::internal::CaptureStderr();
  // The callback receives the defaults, not parts of the broken file, and the origin tells it so.
  auto r = update_agent_state([](AgentState& s, StateOrigin o) {
    EXPECT_EQ(o, StateOrigin::SetAside);
    s.schedule = "weekly";
    return true;
  });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(err.find("set aside as"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  auto first = read_file(state_dir() / "agent_state.json.corrupt-1700000000");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), "{\"schedule\": broken");
  EXPECT_EQ(read_agent_state().schedule, "weekly");

  // A second corrupt file in the same second gets its own name.
  put_state_file("second");
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_agent_state().origin, StateOrigin::SetAside);
  testing::internal::GetCapturedStderr();
  // The name with this second is taken, so "-1" is added; the first copy must stay as it was,
  // which the last line checks.
  auto second = read_file(state_dir() / "agent_state.json.corrupt-1700000000-1");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), "second");
  EXPECT_EQ(read_file(state_dir() / "agent_state.json.corrupt-1700000000").value(), "{\"schedule\": broken");
}

// Something that is no file where the state belongs is never opened (a pipe would block the cycle
// and everything waiting for its lock): it is set aside as it is, and the state starts afresh.
TEST_F(StoreTest, WhatIsNoFileWhereTheStateBelongsIsSetAsideAsItIs) {
  use_fake_clock(1700000000);
  // `make` puts the odd entry in place of the state file, and `type` is what the entry set aside
  // must still be.
  struct Case {
    const char* name;
    std::function<void()> make;
    fs::file_type type;
  };
  const Case cases[] = {
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(state_file().c_str(), 0600), 0); }, fs::file_type::fifo},
      {"folder", [&] { fs::create_directories(state_file() / "inside"); }, fs::file_type::directory},
      {"link to a device", [&] { fs::create_symlink("/dev/zero", state_file()); }, fs::file_type::symlink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock stands still, so every round expects the same set-aside name; a leftover from the
    // round before would force a "-1" onto it.
    fs::remove_all(state_dir());
    fs::create_directories(state_dir());
    c.make();
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_agent_state().origin, StateOrigin::SetAside);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not a file"), std::string::npos) << err;
    // symlink_status looks at the link itself. Following it would report the device behind it and
    // hide whether the link was moved unchanged.
    EXPECT_EQ(fs::symlink_status(state_dir() / "agent_state.json.corrupt-1700000000").type(), c.type);
    EXPECT_EQ(read_agent_state().schedule, "manual");
    // The entry was moved out of the way, so a regular file could be written in its place.
    EXPECT_TRUE(fs::is_regular_file(state_file()));
  }
}

TEST_F(StoreTest, NonFiniteIncrementsNeverReachTheFile) {
  // Starts the run count at 5; the two runs below must bring it to 7, the one with the refused sum
  // included.
  ASSERT_TRUE(update_agent_state([](AgentState& s, StateOrigin) {
                s.lifetime_runs = 5;
                return true;
              }).ok());
  testing::internal::CaptureStderr();
  add_daily_figure(DailyFigure::CpuJoules, 2.5);
  add_daily_figure(DailyFigure::CpuJoules, std::nan(""));
  add_daily_figure(DailyFigure::GpuJoules, INFINITY);
  // The largest double is about 1.8e308, so one such figure fits, while two add up to 2e308 and
  // overflow to infinity.
  add_daily_figure(DailyFigure::NetworkUploadMb, 1e308);
  add_daily_figure(DailyFigure::NetworkUploadMb, 1e308);  // the sum would overflow
  AgentScanResult run;
  run.scanned_at = "t";
  run.total_co2_savings_g = 1.7e308;
  ASSERT_TRUE(write_agent_run(run).ok());
  run.total_co2_savings_g = 1.7e308;  // lifetime + this overflows
  ASSERT_TRUE(write_agent_run(run).ok());
  ASSERT_TRUE(flush_daily_figures().ok());
  const std::string err = testing::internal::GetCapturedStderr();
  // One line for each refused number: the NaN, the infinity, the second upload figure and the
  // second run's CO2.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;

  const std::string text = file_text();
  LoadedState back = load_agent_state();
  EXPECT_EQ(back.origin, StateOrigin::File) << "the next read must not fall back to the defaults";
  EXPECT_EQ(back.state.lifetime_runs, 7u);
  // The first run's value stays: only the sum that would overflow was dropped, not the total so
  // far.
  EXPECT_EQ(back.state.lifetime_co2_savings_g, 1.7e308);
  const std::string today = today_local_date();
  EXPECT_EQ(back.state.daily_metrics.cpu_joules.at(today), 2.5);
  // A refused figure must not even create an entry for the day.
  EXPECT_EQ(back.state.daily_metrics.gpu_joules.count(today), 0u);
  EXPECT_EQ(back.state.daily_metrics.network_upload_mb.at(today), 1e308);

  // A record that holds a non-finite number is refused whole rather than written with a null.
  AgentState bad = back.state;
  bad.lifetime_energy_savings_kwh = std::nan("");
  auto w = write_agent_state(bad);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "Failed to serialize state: lifetime_energy_savings_kwh is not a finite number");
  // The refusal comes before the file is touched, so the text is still the one from the last good
  // write.
  EXPECT_EQ(file_text(), text);
}

TEST_F(StoreTest, PlainFileWhereTheFolderBelongs) {
  // The store's folder is config/Velmo. A plain file of that name makes creating the folder fail,
  // even for root, whom folder permissions would not stop.
  std::filesystem::create_directories(root / "config");
  { std::ofstream(root / "config" / "Velmo") << "not a folder"; }
  AgentState s = default_state();
  auto w = write_agent_state(s);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().rfind("Failed to create state dir: ", 0), 0u) << w.error();

  testing::internal::CaptureStderr();
  AgentState read = read_agent_state();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read, fresh_defaults());
  // The read still answers with usable defaults. The error text must match the one from the direct
  // write above, and no second line may follow.
  EXPECT_EQ(err, "[agent] stats_reset_v1 migration persist failed: " + w.error() + "\n");
  EXPECT_EQ(read_file(root / "config" / "Velmo").value(), "not a folder");
}

// An empty folder counts as not available: first the configuration folder, then the data folder,
// and last a path relative to the working folder.
TEST_F(StoreTest, PathFallsBackToDataThenWorkingFolder) {
  Roots r = current_roots();
  EXPECT_EQ(agent_state_path(), root / "config" / "Velmo" / "agent_state.json");
  r.config_dir.clear();
  override_roots(r);
  EXPECT_EQ(agent_state_path(), root / "data" / "Velmo" / "agent_state.json");
  r.data_dir.clear();
  override_roots(r);
  EXPECT_EQ(agent_state_path(), std::filesystem::path("./Velmo/agent_state.json"));
}

// Makes this process (a forked child, so it has one thread) run under a user id that has no entry
// in the password database: in a user namespace of its own, or as root by changing its ids. False
// when neither is possible here. `own` is the folder the process must be able to write in.
bool become_user_without_passwd_entry(uid_t uid, const fs::path& own) {
  // Both ids are read before unshare, because in a new user namespace without a map they show as
  // the overflow id.
  const uid_t outer_uid = ::getuid();
  const gid_t outer_gid = ::getgid();
  auto put = [](const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    // The stream holds the text back until it is closed, so a refusal by the kernel shows only
    // after this call.
    out.close();
    return static_cast<bool>(out);
  };
  if (::unshare(CLONE_NEWUSER) == 0) {
    // The order matters: a process without privileges may write gid_map only after setgroups has
    // been denied. Each map line reads "inside outside count", so "3999999 1000 1" shows outer
    // user 1000 as 3999999.
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", fmt::format("{} {} 1", uid, outer_uid)) ||
        !put("/proc/self/gid_map", fmt::format("{} {} 1", uid, outer_gid)))
      return false;
  } else if (::geteuid() == 0) {
    // The folder has to change hands while the process is still root; afterwards it no longer has
    // the right to.
    if (::chown(own.c_str(), uid, uid) != 0) return false;
    // Groups first, user id last: once the user id is given up, the process may not change its
    // groups any more.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) return false;
  } else {
    return false;
  }
  // Confirms both conditions, so that the caller can tell a failed setup from a failed test.
  return ::getuid() == uid && ::getpwuid(uid) == nullptr;
}

// No HOME, no XDG folders and no password entry: the environment gives no configuration or data
// folder, so the state lives in the working folder, and is written and read there.
TEST_F(StoreTest, WithoutAnyHomeTheStateLivesInTheWorkingFolder) {
  // The child's working folder. It lies inside the test root, so even the relative path keeps its
  // files there.
  const fs::path work = root / "work";
  fs::create_directories(work);
  ::chmod(root.c_str(), 0755);
  constexpr uid_t kNoEntry = 3999999;
  ASSERT_EQ(::getpwuid(kNoEntry), nullptr) << "user id " << kNoEntry << " has a password entry here";
  // A status of its own, apart from 1 to 3, which report real failures, so the parent can skip
  // where the environment does not allow the setup.
  constexpr int kCannotSetUp = 77;
  const int code = in_child([&] {
    if (!become_user_without_passwd_entry(kNoEntry, work)) return kCannotSetUp;
    override_roots(std::nullopt);  // the real environment reader from here on
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    // Must come before the first write, since the path under test is relative to the working
    // folder.
    if (::chdir(work.c_str()) != 0) return kCannotSetUp;
    // With no HOME and no password entry there must be no home left; otherwise the fallback would
    // not be what is tested.
    if (current_roots().home) return kCannotSetUp;
    // Checked before anything is written, so a wrong path never reaches the machine's own folders.
    if (agent_state_path() != fs::path("./Velmo/agent_state.json")) {
      std::fprintf(stderr, "state path without a home: %s\n", agent_state_path().c_str());
      return 1;
    }
    AgentState s = default_state();
    s.schedule = "weekly";
    if (auto w = write_agent_state(s); !w) {
      std::fprintf(stderr, "write without a home: %s\n", w.error().c_str());
      return 2;
    }
    if (read_agent_state().schedule != "weekly") return 3;
    return 0;
  });
  // Has to come before the ASSERT below, which would count a missing right to switch users as a
  // failure.
  if (code == kCannotSetUp) GTEST_SKIP() << "cannot run as a user without a password entry here";
  ASSERT_EQ(code, 0);
  auto text = read_file(work / "Velmo" / "agent_state.json");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text.value().find("\"schedule\": \"weekly\""), std::string::npos) << text.value();
}

// ---- What the store keeps in memory ------------------------------------------------------------------

constexpr std::int64_t kMarch31Noon = 1743422400;  // 2025-03-31 12:00 UTC

TEST_F(StoreTest, BackgroundFiguresAreWrittenAtMostOnceAMinuteAndReadersSeeThem) {
  // Locals are destroyed in reverse order. Declared before `tz`, this one runs after TZ has been
  // put back, so tzset picks up the restored zone.
  struct ZoneReset {
    ~ZoneReset() { ::tzset(); }
  } reset_after;
  testing_support::ScopedEnv tz("TZ", "UTC0");
  ::tzset();
  clock::FakeClock& fake = use_fake_clock(kMarch31Noon);
  (void)read_agent_state();  // create the file
  // Taken after the read above has made its own write, so only the figures' writes are counted.
  const std::uint64_t start = detail::state_file_writes();

  // Ten minutes of the samplers' rhythm: three figures every 5 s, uptime every minute.
  double cpu = 0;
  // 120 ticks of 5 seconds are ten minutes; every twelfth tick completes a minute and adds one to
  // the uptime.
  for (int tick = 1; tick <= 120; ++tick) {
    fake.advance(std::chrono::seconds(5));
    add_daily_figure(DailyFigure::CpuJoules, 95.625);
    add_daily_figure(DailyFigure::GpuJoules, 25);
    add_daily_figure(DailyFigure::NetworkDownloadMb, 1.25);
    if (tick % 12 == 0) add_daily_figure(DailyFigure::UptimeHours, 1.0 / 60);
    // 95.625 and its sums have exact binary values, so the totals can be compared for equality.
    cpu += 95.625;
    // Every reader sees the part not yet written.
    if (tick % 7 == 0) {
      EXPECT_EQ(read_agent_state().daily_metrics.cpu_joules.at("2025-03-31"), cpu);
    }
  }
  const std::uint64_t writes = detail::state_file_writes() - start;
  EXPECT_GE(writes, 9u);
  EXPECT_LE(writes, 10u) << "at most one write a minute";

  // A change of local date writes at once, whatever the minute.
  const std::uint64_t before_midnight = detail::state_file_writes();
  fake.set_wall(1743465599);  // 2025-03-31 23:59:59
  add_daily_figure(DailyFigure::CpuJoules, 1);
  fake.advance(std::chrono::seconds(2));  // 2025-04-01 00:00:01
  add_daily_figure(DailyFigure::CpuJoules, 2);
  EXPECT_EQ(detail::state_file_writes() - before_midnight, 1u);
  auto on_disk = parse_agent_state(file_text());
  ASSERT_TRUE(on_disk.ok());
  // The write triggered by the new date includes the joule added at 23:59:59 under the old date,
  // which could otherwise have stayed in memory.
  EXPECT_EQ(on_disk.value().daily_metrics.cpu_joules.at("2025-03-31"), cpu + 1);

  ASSERT_TRUE(flush_daily_figures().ok());
  on_disk = parse_agent_state(file_text());
  // The 2 J came after midnight and belong to the new day only; the flush brings them to the file.
  EXPECT_EQ(on_disk.value().daily_metrics.cpu_joules.at("2025-04-01"), 2.0);
  EXPECT_EQ(read_agent_state().daily_metrics.cpu_joules.at("2025-04-01"), 2.0) << "nothing counted twice";
}

TEST_F(StoreTest, AFailedWriteAtMidnightIsRetriedOnceAMinuteNotAtEveryFigure) {
  // As above: runs after TZ is restored, because it is declared first.
  struct ZoneReset {
    ~ZoneReset() { ::tzset(); }
  } reset_after;
  testing_support::ScopedEnv tz("TZ", "UTC0");
  ::tzset();
  clock::FakeClock& fake = use_fake_clock(kMarch31Noon);
  std::filesystem::create_directories(root / "config");
  { std::ofstream(root / "config" / "Velmo") << "blocks every write"; }
  // Counts the failure lines, one for each write attempted; searching from `at + 1` moves past the
  // match just found.
  auto persist_attempts = [](const std::string& err) {
    std::size_t n = 0;
    for (std::size_t at = err.find("daily figures persist failed"); at != std::string::npos;
         at = err.find("daily figures persist failed", at + 1))
      ++n;
    return n;
  };

  testing::internal::CaptureStderr();
  fake.set_wall(1743465570);  // 2025-03-31 23:59:30
  add_daily_figure(DailyFigure::CpuJoules, 1);
  fake.advance(std::chrono::seconds(35));  // 2025-04-01 00:00:05: the date changed, a write is due
  add_daily_figure(DailyFigure::CpuJoules, 2);
  // These ticks reach 00:00:25, 20 seconds after the failed write, so none of them may try again.
  for (int i = 0; i < 4; ++i) {  // the samplers' next ticks within the same minute
    fake.advance(std::chrono::seconds(5));
    add_daily_figure(DailyFigure::CpuJoules, 2);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(persist_attempts(err), 1u) << err;

  testing::internal::CaptureStderr();
  // Now 00:01:10, 65 seconds after the failure, so one more attempt is due.
  fake.advance(std::chrono::seconds(45));  // a minute after the failed write
  add_daily_figure(DailyFigure::CpuJoules, 2);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(persist_attempts(err), 1u) << err;

  // Nothing was lost meanwhile.
  std::filesystem::remove(root / "config" / "Velmo");
  ASSERT_TRUE(flush_daily_figures().ok());
  // Drops what memory holds, so the read below can only show what the flush put into the file.
  detail::reset_memory();
  const AgentState after = read_agent_state();
  EXPECT_EQ(after.daily_metrics.cpu_joules.at("2025-03-31"), 1.0);
  // Six figures of 2 J were added after midnight: one at the failed write, four ticks and the
  // retry.
  EXPECT_EQ(after.daily_metrics.cpu_joules.at("2025-04-01"), 12.0);
}

TEST_F(StoreTest, FailedWritesNeverLoseWhatMemoryHolds) {
  std::filesystem::create_directories(root / "config");
  { std::ofstream(root / "config" / "Velmo") << "blocks every write"; }
  testing::internal::CaptureStderr();
  // Each call reports that the file was not written but keeps its change in memory, which the read
  // further down proves. A false answer thus does not mean the change was dropped.
  EXPECT_FALSE(record_daily_summary_date("2025-03-31").ok());
  EXPECT_FALSE(stamp_smart_alert_cooldown(SmartAlertKind::HighRam, 1743422400).ok());
  AgentScanResult run;
  run.scanned_at = "2025-03-31T12:00:00+00:00";
  EXPECT_FALSE(write_agent_run(run).ok());
  add_daily_figure(DailyFigure::UptimeHours, 0.5);
  EXPECT_FALSE(flush_daily_figures().ok());
  AgentState s = read_agent_state();
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(s.last_daily_summary_date, "2025-03-31");
  EXPECT_EQ(s.smart_alert_cooldowns.last_high_ram, 1743422400);
  EXPECT_EQ(s.last_run, "2025-03-31T12:00:00+00:00");
  EXPECT_EQ(s.daily_metrics.uptime_hours.at(today_local_date()), 0.5);

  // Once the folder can be made, the next cycle writes all of it.
  std::filesystem::remove(root / "config" / "Velmo");
  // One flush is enough for the alert stamp and the summary date as well, not just for the daily
  // figures.
  ASSERT_TRUE(flush_daily_figures().ok());
  detail::reset_memory();
  AgentState after = read_agent_state();
  EXPECT_EQ(after.last_daily_summary_date, "2025-03-31");
  EXPECT_EQ(after.smart_alert_cooldowns.last_high_ram, 1743422400);
  EXPECT_EQ(after.daily_metrics.uptime_hours.at(today_local_date()), 0.5);
}

TEST_F(StoreTest, QuitWritesPendingFiguresAndKeepsTheLock) {
  (void)read_agent_state();
  add_daily_figure(DailyFigure::CpuJoules, 7.5);
  // The fork copies the pending 7.5 J into the child, whose exit then has to write it. Status 1
  // means another thread got the lock, 2 that the quitting thread no longer saw the figure.
  const int status = in_child([] {
    ::alarm(5);  // a deadlock kills the child instead of hanging the test
    prepare_for_exit();
    // The quitting thread itself may still use the store (later exit hooks run on it).
    if (read_agent_state().daily_metrics.cpu_joules.at(today_local_date()) != 7.5) return 2;
    // A cycle started after this must wait for ever: check that the lock is really held.
    std::atomic<bool> got{false};
    // The read needs the store's lock, so `got` can turn true only if that lock was let go.
    std::thread t([&] {
      (void)read_agent_state();
      got = true;
    });
    // The thread is meant to block for good. Joining it would hang, and destroying it while
    // joinable would call std::terminate; _exit ends it with the child.
    t.detach();
    ::usleep(200000);
    return got ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
  // Parses the file directly, because the parent's memory still holds its own pending 7.5 J and
  // read_agent_state would show it whether or not the child had written anything.
  auto on_disk = parse_agent_state(file_text());
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk.value().daily_metrics.cpu_joules.at(today_local_date()), 7.5);
}

}  // namespace
}  // namespace velmo::agent
