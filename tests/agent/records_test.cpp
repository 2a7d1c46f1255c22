// Readers and writers of the records kept in, or handed to, the agent state store.
#include "agent/agent_scan_result.h"
#include "agent/agent_settings.h"
#include "agent/agent_state.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <limits>

namespace velmo::agent {
namespace {

using testing_support::ScopedEnv;
using testing_support::StoreTest;

// ---- AgentScanResult ---------------------------------------------------------------------------

constexpr const char* kSummary =
    R"({"cpu_temp_c":55.5,"ram_used_percent":40,"disk_used_percent":70.25,"battery_health_percent":null,)"
    R"("uptime_hours":12.5,"overall_health":"good","ram_band":"healthy","disk_band":"moderate","uptime_band":"critical"})";

// A valid record that the cases spoil one piece at a time. Cases swap the pid by searching for
// "4242", so that text must not turn up earlier in the record.
constexpr const char* kProcess =
    R"({"name":"Firefox","raw_name":"firefox","pid":4242,"reason":"Uses 37.5% CPU and 812 MB","watts":3.75,)"
    R"("cpu_percent":37.5,"ram_mb":812,"co2_savings_g":1.25,"recommended_action":"Review and close if unused"})";

// The negative last_modified is deliberate: this field is signed, unlike size_bytes, and must
// survive being read and written.
constexpr const char* kFile =
    R"({"name":"big.iso","path":"/home/u/big.iso","reason":"Old and large","size_bytes":1000,)"
    R"("co2_savings_g":0.5,"recommended_action":"Delete","last_modified":-3})";

// raw_name is left out on purpose, so the complete case also covers a startup entry without it.
// The cases find the day count by the text "40", which must stay the first match.
constexpr const char* kStartup =
    R"({"name":"Dropbox","exe":"/usr/bin/dropbox","reason":"Unused","last_used_days_ago":40,)"
    R"("co2_savings_g":0.75,"recommended_action":"Disable"})";

// A whole result whose pieces can be swapped: {FILES} {STARTUP} {PROCESSES} {SYSTEM} {TAIL}.
std::string result_json(std::string files = std::string("[") + kFile + "]",
                        std::string startup = std::string("[") + kStartup + "]",
                        std::string processes = std::string("[") + kProcess + "]",
                        std::string system = kSummary,
                        std::string tail = R"("total_co2_savings_g":3,"total_energy_savings_kwh":0.02,)"
                                           R"("total_size_bytes":1000,"scanned_at":"2025-03-04T05:06:07.123+00:00")") {
  // The pieces are pasted in as text without a check, so a case can put "null" or a damaged record
  // where a list belongs. The tail holds bare members, and the comma before it and the closing
  // brace are added here.
  return "{\"files\":" + files + ",\"startup\":" + startup + ",\"processes\":" + processes +
         ",\"system\":" + system + "," + tail + "}";
}

// Changes only the first match. If the text is not found, the failure is noted and the input
// returned unchanged, because std::string::replace throws when given npos. The check stops a case
// from silently testing an unchanged record after one of the base texts was edited.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  auto pos = s.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

// The JSON is a std::string because most rows build theirs at run time from the pieces above. The
// check is optional and runs only after a successful read.
struct ScanCase {
  const char* name;
  std::string json;
  const char* error;  // "" when the read succeeds
  std::function<void(const AgentScanResult&)> check = {};
};

std::ostream& operator<<(std::ostream& os, const ScanCase& c) { return os << c.name; }

class ScanResultReading : public testing::TestWithParam<ScanCase> {};

// A failing row must give the exact error text, including the path to the field. A succeeding row
// goes through its own check and is then written out and read again, so every accepted record also
// tests the writer.
TEST_P(ScanResultReading, FollowsTheStrictRules) {
  const ScanCase& c = GetParam();
  auto r = read_agent_scan_result(Json::parse(c.json));
  // Looks at the first character: an empty error text means that the read should succeed.
  if (*c.error) {
    ASSERT_FALSE(r.ok()) << "read should fail";
    EXPECT_EQ(r.error(), c.error);
    return;
  }
  ASSERT_TRUE(r.ok()) << r.error();
  // An empty std::function tests as false, and calling one would throw std::bad_function_call.
  if (c.check) c.check(r.value());
  // Whatever was read writes and reads back equal.
  auto again = read_agent_scan_result(Json::parse(dump_compact(to_json(r.value()))));
  ASSERT_TRUE(again.ok()) << again.error();
  // The record went through text and not just through a JSON tree, so this also shows that numbers
  // such as 37.5 and 0.02 are written with enough digits to come back the same. Unknown keys are
  // dropped by the first read and so play no part.
  EXPECT_EQ(again.value(), r.value());
}

// Errors name the field by its path, as in `processes[0].pid`. A missing field is reported against
// the record that should hold it, so a process without a name is an error of `processes[0]`.
// Whether a number is whole depends on how it is written: 1e3 equals 1000 but is parsed as a
// decimal, so it is refused and shown as 1000.0.
const ScanCase kScanCases[] = {
    {"Complete", result_json(), "",
     [](const AgentScanResult& r) {
       // Stops this check before an empty list is indexed. ASSERT leaves only the lambda, so the
       // round trip in the test body still runs.
       ASSERT_EQ(r.processes.size(), 1u);
       EXPECT_EQ(r.processes[0].pid, 4242u);
       // 37.5 has an exact binary form, so comparing floats for equality is sound here.
       EXPECT_EQ(r.processes[0].cpu_percent, 37.5f);
       EXPECT_EQ(r.files[0].last_modified, -3);
       EXPECT_EQ(r.startup[0].raw_name, "") << "missing raw_name reads as empty";
       EXPECT_EQ(r.startup[0].last_used_days_ago, 40u);
       EXPECT_EQ(r.system.disk_band, HealthBand::Moderate);
       EXPECT_EQ(r.system.uptime_band, HealthBand::Critical);
       EXPECT_FALSE(r.system.battery_health_percent.has_value());
       EXPECT_EQ(r.total_co2_savings_g, 3.0) << "an integer reads into a double";
     }},
    {"EmptyLists", result_json("[]", "[]", "[]"), "",
     [](const AgentScanResult& r) {
       EXPECT_TRUE(r.files.empty() && r.startup.empty() && r.processes.empty());
     }},
    {"NoScannedAt", replace(result_json(), R"(,"scanned_at":"2025-03-04T05:06:07.123+00:00")", ""),
     "missing field `scanned_at`"},
    {"NoSystem", replace(result_json(), std::string(",\"system\":") + kSummary, ""), "missing field `system`"},
    {"SystemNull", result_json("[]", "[]", "[]", "null"),
     "field `system`: expected an object (AgentSystemSummary), got null"},
    {"FilesNull", result_json("null"), "field `files`: expected a list, got null"},
    {"NotAnObject", "[1,2]", "expected an object (AgentScanResult), got a list"},
    {"PidMax", result_json("[]", "[]", "[" + replace(kProcess, "4242", "4294967295") + "]"), "",
     [](const AgentScanResult& r) { EXPECT_EQ(r.processes[0].pid, 4294967295u); }},
    {"PidTooLarge", result_json("[]", "[]", "[" + replace(kProcess, "4242", "4294967296") + "]"),
     "field `processes[0].pid`: expected a whole number from 0 to 4294967295, got the number 4294967296"},
    {"PidNegative", result_json("[]", "[]", "[" + replace(kProcess, "4242", "-1") + "]"),
     "field `processes[0].pid`: expected a whole number from 0 to 4294967295, got the number -1"},
    {"PidWithFraction", result_json("[]", "[]", "[" + replace(kProcess, "4242", "12.0") + "]"),
     "field `processes[0].pid`: expected a whole number from 0 to 4294967295, got the number 12.0"},
    {"SizeWithExponent", replace(result_json(), R"("total_size_bytes":1000)", R"("total_size_bytes":1e3)"),
     "field `total_size_bytes`: expected a whole number, 0 or more, got the number 1000.0"},
    {"ProcessWithoutName", result_json("[]", "[]", "[" + replace(kProcess, R"("name":"Firefox",)", "") + "]"),
     "field `processes[0]`: missing field `name`"},
    {"ProcessWithoutRawName",
     result_json("[]", "[]", "[" + replace(kProcess, R"("raw_name":"firefox",)", "") + "]"), "",
     [](const AgentScanResult& r) { EXPECT_EQ(r.processes[0].raw_name, ""); }},
    {"BandsMissing",
     result_json("[]", "[]", "[]",
                 R"({"ram_used_percent":1,"disk_used_percent":2,"uptime_hours":3,"overall_health":"unknown"})"),
     "",
     [](const AgentScanResult& r) {
       // A missing band reads as healthy, but a band that is present must be one of the three
       // words in small letters: null and "Healthy" are both refused. overall_health is different,
       // as it is plain text and takes any word.
       EXPECT_EQ(r.system.ram_band, HealthBand::Healthy);
       EXPECT_EQ(r.system.disk_band, HealthBand::Healthy);
       EXPECT_EQ(r.system.uptime_band, HealthBand::Healthy);
       EXPECT_EQ(r.system.overall_health, "unknown");
       // For the optional readings a missing key means the same as null, which the complete case
       // shows with the battery.
       EXPECT_FALSE(r.system.cpu_temp_c.has_value());
     }},
    {"BandCapitalised", result_json("[]", "[]", "[]", replace(kSummary, R"("ram_band":"healthy")", R"("ram_band":"Healthy")")),
     "field `system.ram_band`: expected one of \"healthy\", \"moderate\", \"critical\", got the text \"Healthy\""},
    {"BandNull", result_json("[]", "[]", "[]", replace(kSummary, R"("ram_band":"healthy")", R"("ram_band":null)")),
     "field `system.ram_band`: expected one of \"healthy\", \"moderate\", \"critical\", got null"},
    {"LastUsedNegative", result_json("[]", "[" + replace(kStartup, "40", "-3") + "]", "[]"),
     "field `startup[0].last_used_days_ago`: expected a whole number, 0 or more, got the number -3"},
    {"UnknownKeysEverywhere",
     result_json("[" + replace(kFile, R"("name")", R"("x":[null,{}],"name")") + "]", "[]",
                 "[" + replace(kProcess, R"("pid")", R"("colour":"red","pid")") + "]",
                 replace(kSummary, R"("uptime_hours")", R"("fan":null,"uptime_hours")"),
                 R"("extra":{"a":1},"total_co2_savings_g":3,"total_energy_savings_kwh":0.02,)"
                 R"("total_size_bytes":1000,"scanned_at":"t")"),
     ""},
    {"OverallHealthAnyText",
     result_json("[]", "[]", "[]", replace(kSummary, R"("overall_health":"good")", R"("overall_health":"meh")")), "",
     [](const AgentScanResult& r) { EXPECT_EQ(r.system.overall_health, "meh"); }},
};

INSTANTIATE_TEST_SUITE_P(Records, ScanResultReading, testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Compares the whole written text, so a change in key order, in how nulls are written or in number
// format breaks the test. Members left at their defaults show the difference between kinds:
// decimals are written as 0.0 and whole numbers as 0.
TEST(ScanResultWriting, KeyOrderNullsAndSingleFloats) {
  AgentScanResult r;
  AgentProcessCandidate p;
  p.name = "n";
  p.raw_name = "r";
  p.pid = 7;
  p.reason = "why";
  // JSON has no way to write NaN, so it goes out as null.
  p.watts = std::nan("");
  // A float has to be written with its own shortest digits. Widened to a double first, 12.3f would
  // come out as about 12.30000019.
  p.cpu_percent = 12.3f;
  p.ram_mb = 5;
  p.co2_savings_g = 0.1;
  p.recommended_action = "Review and close if unused";
  r.processes.push_back(p);
  r.system.overall_health = "unknown";
  r.scanned_at = "2025-03-04T05:06:07+00:00";
  EXPECT_EQ(dump_compact(to_json(r)),
            R"({"files":[],"startup":[],"processes":[{"name":"n","raw_name":"r","pid":7,"reason":"why",)"
            R"("watts":null,"cpu_percent":12.3,"ram_mb":5,"co2_savings_g":0.1,)"
            R"("recommended_action":"Review and close if unused"}],"system":{"cpu_temp_c":null,)"
            R"("ram_used_percent":0.0,"disk_used_percent":0.0,"battery_health_percent":null,"uptime_hours":0.0,)"
            R"("overall_health":"unknown","ram_band":"healthy","disk_band":"healthy","uptime_band":"healthy"},)"
            R"("total_co2_savings_g":0.0,"total_energy_savings_kwh":0.0,"total_size_bytes":0,)"
            R"("scanned_at":"2025-03-04T05:06:07+00:00"})");
  // The NaN written as null cannot come back into a required member.
  auto back = read_agent_scan_result(to_json(r));
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error(), "field `processes[0].watts`: expected a number, got null");
}

// ---- NotificationSettings ------------------------------------------------------------------------

NotificationSettings settings(bool ds_on, std::string time, SmartAlertsSettings sa, QuietHoursSettings qh = {}) {
  // Builds an expected value. Quiet hours may be left out, in which case their default members
  // apply.
  NotificationSettings n;
  n.daily_summary = {ds_on, std::move(time)};
  n.smart_alerts = sa;
  n.quiet_hours = std::move(qh);
  return n;
}

// The six flags are passed by position and are all bool, so the compiler cannot notice two that
// are swapped. The order is the one in which the keys are written: enabled, long uptime, high RAM,
// high CPU, high GPU, bypass.
SmartAlertsSettings alerts(bool enabled, bool up, bool ram, bool cpu, bool gpu, bool bypass) {
  return SmartAlertsSettings{enabled, up, ram, cpu, gpu, bypass};
}

// The expected value is a complete settings object, so each row also states what the members
// absent from its JSON must become.
struct SettingsCase {
  const char* name;
  const char* json;
  std::optional<NotificationSettings> expected;  // nullopt: the read fails with `error`
  const char* error = "";
};

std::ostream& operator<<(std::ostream& os, const SettingsCase& c) { return os << c.name; }

class NotificationSettingsReading : public testing::TestWithParam<SettingsCase> {};

TEST_P(NotificationSettingsReading, NestedFlatAndDefaults) {
  const SettingsCase& c = GetParam();
  auto r = read_notification_settings(Json::parse(c.json));
  if (!c.expected) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    return;
  }
  ASSERT_TRUE(r.ok()) << r.error();
  // Comparing the written text makes a mismatch show up as readable JSON, with the differing
  // member by name.
  EXPECT_EQ(dump_compact(to_json(r.value())), dump_compact(to_json(*c.expected)));
}

// A group can come nested or as older flat keys, and the GPU alert tells the two apart. With no
// nested group the flat keys are used and a missing GPU key means off, so "{}" gives false. With a
// nested group the flat keys are ignored and a missing GPU member means on, so {"enabled":false}
// gives true even beside a flat false. A nested group that is null counts as absent, but a null
// member inside a group is an error. Times are kept as given, even "99:99".
const SettingsCase kSettingsCases[] = {
    {"EmptyObjectTurnsGpuOff", "{}", settings(true, "09:15", alerts(true, true, true, true, false, true))},
    {"FlatDailySummaryOff", R"({"daily_summary_enabled":false})",
     settings(false, "09:15", alerts(true, true, true, true, false, true))},
    {"NestedWinsOverFlat", R"({"smart_alerts":{"enabled":false},"smart_alert_high_gpu":false})",
     settings(true, "09:15", alerts(false, true, true, true, true, true))},
    {"NullNestedUsesFlat", R"({"smart_alerts":null,"smart_alert_high_cpu":false})",
     settings(true, "09:15", alerts(true, true, true, false, false, true))},
    {"QuietHoursOnlyStart", R"({"quiet_hours":{"start":"22:30"}})",
     settings(true, "09:15", alerts(true, true, true, true, false, true), QuietHoursSettings{true, "22:30", "09:00"})},
    {"TimesKeptUnchecked", R"({"daily_summary":{"time":"99:99"},"quiet_hours":{"start":"","end":"25:00"}})",
     settings(true, "99:99", alerts(true, true, true, true, false, true), QuietHoursSettings{true, "", "25:00"})},
    {"UnknownKeysIgnored", R"({"daily_summary":{"enabled":false,"x":1},"volume":11})",
     settings(false, "09:15", alerts(true, true, true, true, false, true))},
    {"NestedNullMemberFails", R"({"daily_summary":{"enabled":null}})", std::nullopt,
     "field `daily_summary.enabled`: expected true or false, got null"},
    {"WrongTypeForTime", R"({"quiet_hours":{"end":900}})", std::nullopt,
     "field `quiet_hours.end`: expected a text, got the number 900"},
    {"GroupIsText", R"({"smart_alerts":"on"})", std::nullopt,
     "field `smart_alerts`: expected an object (SmartAlertsSettings), got the text \"on\""},
    {"NotAnObject", "[]", std::nullopt, "expected an object (NotificationSettings), got a list"},
    {"FlatWrongType", R"({"smart_alerts_enabled":"yes"})", std::nullopt,
     "field `smart_alerts_enabled`: expected true or false, got the text \"yes\""},
};

INSTANTIATE_TEST_SUITE_P(Records, NotificationSettingsReading, testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NotificationSettingsWriting, KeyOrder) {
  // A default-built object has the GPU alert on, while reading "{}" turns it off, so the two must
  // not be taken for the same thing.
  EXPECT_EQ(dump_compact(to_json(NotificationSettings{})),
            R"({"daily_summary":{"enabled":true,"time":"09:15"},"smart_alerts":{"enabled":true,)"
            R"("long_uptime":true,"high_ram":true,"high_cpu":true,"high_gpu":true,"bypass_quiet_hours":true},)"
            R"("quiet_hours":{"enabled":true,"start":"20:00","end":"09:00"}})");
}

// ---- parse_hhmm_minutes --------------------------------------------------------------------------

struct HhmmCase {
  // An empty optional marks text that must be refused. Midnight is a real result of 0, so 0 could
  // not serve as that mark.
  const char* name;
  std::string text;
  std::optional<std::uint32_t> minutes;
};

std::ostream& operator<<(std::ostream& os, const HhmmCase& c) { return os << c.name; }

class ParseHhmm : public testing::TestWithParam<HhmmCase> {};

// The result is hours times 60 plus minutes: "09:15" gives 9 * 60 + 15 = 555, and the highest is
// 23 * 60 + 59 = 1439.
TEST_P(ParseHhmm, MinuteOfDay) { EXPECT_EQ(parse_hhmm_minutes(GetParam().text), GetParam().minutes); }

// Each side of the colon is read by itself: outer blanks are dropped, Unicode ones too, one plus
// sign is allowed, and any number of leading zeros is accepted. A blank between digits is refused,
// so "1 2:30" does not become 12:30. 4294967296 is 2 to the power 32, and it must be refused as
// too large, not wrapped to 0 and taken for midnight. There must be exactly one colon, so "12:30:"
// fails as well.
const HhmmCase kHhmmCases[] = {
    {"Padded", "09:15", 555},
    {"Unpadded", "9:5", 545},
    {"AsciiSpaces", " 07 : 30 ", 450},
    {"UnicodeSpaces", "\u00a007\u2003:\t30\u3000", 450},
    {"PlusSigns", "+7:+30", 450},
    {"LeadingZeros", "0009:0015", 555},
    {"Midnight", "00:00", 0},
    {"LastMinute", "23:59", 1439},
    {"Hour24", "24:00", std::nullopt},
    {"Minute60", "12:60", std::nullopt},
    {"NoColon", "12", std::nullopt},
    {"ThreeParts", "12:30:00", std::nullopt},
    {"TrailingColon", "12:30:", std::nullopt},
    {"EmptyHour", ":30", std::nullopt},
    {"Negative", "-1:30", std::nullopt},
    {"Letter", "12:3a", std::nullopt},
    {"Empty", "", std::nullopt},
    {"BeyondU32", "4294967296:00", std::nullopt},
    {"SignAlone", "+:30", std::nullopt},
    {"DoubleSign", "++1:30", std::nullopt},
    {"InnerSpace", "1 2:30", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Records, ParseHhmm, testing::ValuesIn(kHhmmCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- AgentFileFilter -------------------------------------------------------------------------------

struct FilterCase {
  // An accepted row lists folders, size in kilobytes and age in days, in that order.
  const char* name;
  const char* json;
  std::optional<AgentFileFilter> expected;  // folders left empty mean "the default folders"
  const char* error = "";
};

std::ostream& operator<<(std::ostream& os, const FilterCase& c) { return os << c.name; }

// Built on StoreTest because the default folders depend on the home folder and the environment,
// which would otherwise differ from machine to machine.
class FileFilterReading : public StoreTest, public testing::WithParamInterface<FilterCase> {};

TEST_P(FileFilterReading, LegacyAndDefaults) {
  const FilterCase& c = GetParam();
  AgentFileFilter f;
  // read_value fills the object passed in and returns the error text, which is empty on success.
  std::string e = read_value(Json::parse(c.json), f);
  if (!c.expected) {
    EXPECT_EQ(e, c.error);
    return;
  }
  ASSERT_EQ(e, "");
  AgentFileFilter want = *c.expected;
  // An empty folder list in a row normally stands for the defaults, which are known only at run
  // time and so are filled in here. The exception is JSON that itself gives an empty list, since
  // that choice must be kept as it is. The search is for the exact text, so a new row has to write
  // "folders":[] without blanks.
  if (want.folders.empty() && std::string(c.json).find("\"folders\":[]") == std::string::npos)
    want.folders = default_file_filter().folders;
  EXPECT_EQ(f, want);
}

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The older size in megabytes is multiplied by 1024 and counts only when the size in kilobytes is
// missing or null: 5 becomes 5120. The largest value that fits is 18014398509481983, which is 2 to
// the power 54 minus 1 and gives 18446744073709550592. One more would make exactly 2 to the power
// 64, which wraps to 0 in 64 bits, so the result stays at the maximum instead. Null folders mean
// the defaults, and repeated folders are kept as given.
const FilterCase kFilterCases[] = {
    {"Empty", "{}", AgentFileFilter{{}, 10240, 90}},
    {"LegacyMegabytes", R"({"min_size_mb":5})", AgentFileFilter{{}, 5120, 90}},
    {"KilobytesWin", R"({"min_size_kb":1,"min_size_mb":5})", AgentFileFilter{{}, 1, 90}},
    {"LegacyLargestExact", R"({"min_size_mb":18014398509481983})", AgentFileFilter{{}, 18446744073709550592ull, 90}},
    {"LegacySaturates", R"({"min_size_mb":18014398509481984})", AgentFileFilter{{}, kU64Max, 90}},
    {"KilobytesNull", R"({"min_size_kb":null})", AgentFileFilter{{}, 10240, 90}},
    {"KilobytesNullMegabytesSet", R"({"min_size_kb":null,"min_size_mb":2})", AgentFileFilter{{}, 2048, 90}},
    {"EmptyFolderList", R"({"folders":[]})", AgentFileFilter{{}, 10240, 90}},
    {"NullFolders", R"({"folders":null,"min_age_days":0})", AgentFileFilter{{}, 10240, 0}},
    {"GivenFolders", R"({"folders":["/a","/a"],"min_age_days":7,"colour":{"x":1}})",
     AgentFileFilter{{"/a", "/a"}, 10240, 7}},
    {"NegativeAge", R"({"min_age_days":-1})", std::nullopt, "field `min_age_days`: expected a whole number, 0 or more, got the number -1"},
    {"FractionalSize", R"({"min_size_kb":10.5})", std::nullopt, "field `min_size_kb`: expected a whole number, 0 or more, got the number 10.5"},
    {"FolderNotText", R"({"folders":["/a",3]})", std::nullopt, "field `folders[1]`: expected a text, got the number 3"},
};

INSTANTIATE_TEST_SUITE_P(Records, FileFilterReading, testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The folders come in a fixed order, with the temporary folder last. That one follows TMPDIR and
// becomes /tmp when the variable is unset, as the last block shows.
TEST_F(StoreTest, DefaultFileFilterFollowsHomeAndTmpdir) {
  EXPECT_EQ(default_file_filter().folders,
            (std::vector<std::string>{(root / "home/Downloads").string(), (root / "home/Desktop").string(),
                                      (root / "home/Documents").string(), "/var/tmp"}));

  // Without a home folder the three folders below it are left out, not built from an empty path,
  // and only the temporary folder remains.
  Roots no_home = current_roots();
  no_home.home.reset();
  override_roots(no_home);
  EXPECT_EQ(default_file_filter().folders, std::vector<std::string>{"/var/tmp"});

  Roots odd = current_roots();
  // The byte 0xFF can never occur in UTF-8, so it stands for a folder name that is not valid text.
  // Each such byte must come out as the replacement character U+FFFD.
  odd.home = "/home/b\xff";
  override_roots(odd);
  {
    // The inner block limits the change: TMPDIR gets its earlier value back when this object is
    // destroyed.
    ScopedEnv unset("TMPDIR", std::nullopt);
    EXPECT_EQ(default_file_filter().folders,
              (std::vector<std::string>{"/home/b\uFFFD/Downloads", "/home/b\uFFFD/Desktop", "/home/b\uFFFD/Documents",
                                        "/tmp"}));
  }
}

// ---- DailyMetrics and SmartAlertCooldowns -----------------------------------------------------------

TEST(DailyMetricsReading, RangesAndNulls) {
  // The same object is used for all the reads, so the checks after the first look only at the
  // returned error and not at what the object then holds.
  DailyMetrics m;
  EXPECT_EQ(read_value(Json::parse(R"({"throttling_minutes":{"2025-03-01":4294967295},"uptime_hours":{"d":3}})"), m),
            "");
  EXPECT_EQ(m.throttling_minutes.at("2025-03-01"), 4294967295u);
  // The key "d" is accepted, so reading does not check that keys are dates. That is left to
  // prune_daily_metrics. The integer 3 reads into a decimal, while the minutes above take only
  // whole numbers.
  EXPECT_EQ(m.uptime_hours.at("d"), 3.0);
  EXPECT_EQ(read_value(Json::parse(R"({"throttling_minutes":{"d":4294967296}})"), m),
            "field `throttling_minutes.d`: expected a whole number from 0 to 4294967295, got the number 4294967296");
  EXPECT_EQ(read_value(Json::parse(R"({"throttling_minutes":{"d":1.5}})"), m),
            "field `throttling_minutes.d`: expected a whole number from 0 to 4294967295, got the number 1.5");
  EXPECT_EQ(read_value(Json::parse(R"({"throttling_minutes":{"d":-1}})"), m),
            "field `throttling_minutes.d`: expected a whole number from 0 to 4294967295, got the number -1");
  EXPECT_EQ(read_value(Json::parse(R"({"uptime_hours":null})"), m), "field `uptime_hours`: expected an object, got null");
  EXPECT_EQ(read_value(Json::parse(R"({"cpu_joules":{"d":"1"}})"), m), "field `cpu_joules.d`: expected a number, got the text \"1\"");
}

TEST(SmartAlertCooldownsJson, OneMemberPresent) {
  SmartAlertCooldowns c;
  ASSERT_EQ(read_value(Json::parse(R"({"last_high_cpu":-5,"other":"x"})"), c), "");
  // The members stand in the order long uptime, high RAM, high CPU, high GPU. A negative time is
  // kept, and the absent members stay empty, then are written as null and not left out.
  EXPECT_EQ(c, (SmartAlertCooldowns{std::nullopt, std::nullopt, -5, std::nullopt}));
  EXPECT_EQ(dump_compact(to_json(c)),
            R"({"last_long_uptime":null,"last_high_ram":null,"last_high_cpu":-5,"last_high_gpu":null})");
  // The start shared by the three errors below, which differ only in the value they report.
  const std::string whole = "field `last_high_ram`: expected a whole number from -9223372036854775808 to "
                            "9223372036854775807, got ";
  EXPECT_EQ(read_value(Json::parse(R"({"last_high_ram":1.5})"), c), whole + "the number 1.5");
  EXPECT_EQ(read_value(Json::parse(R"({"last_high_ram":true})"), c), whole + "true");
  // This is 2 to the power 63, one above the largest signed 64-bit number. Converted without a
  // check it would turn into a large negative time.
  EXPECT_EQ(read_value(Json::parse(R"({"last_high_ram":9223372036854775808})"), c),
            whole + "the number 9223372036854775808");
}

// ---- prune_daily_metrics in two time zones ---------------------------------------------------------

struct ZoneReset {
  // The C library keeps the zone it last read, so putting the TZ variable back is not enough:
  // tzset has to run again afterwards, or later tests could still work in this case's zone.
  ~ZoneReset() { ::tzset(); }
};

// Puts every key into every map, so that a pruning which forgets one of the maps shows up as a
// difference.
DailyMetrics metrics_with(const std::vector<std::string>& keys) {
  DailyMetrics m;
  for (const auto& k : keys) {
    m.throttling_minutes[k] = 1;
    // Walks the decimal maps by number, which relies on the DailyFigure values running from 0
    // without gaps. throttling_minutes is filled separately because it holds whole numbers and is
    // not one of these figures.
    for (int i = 0; i < kDailyFigureCount; ++i) figure_map(m, static_cast<DailyFigure>(i))[k] = 1.5;
  }
  return m;
}

// The time is in UTC seconds and the zone is a POSIX rule, whose sign is the reverse of the usual
// one: "JST-9" is nine hours ahead of UTC and "EST5" five hours behind.
struct PruneCase {
  const char* name;
  const char* tz;
  std::time_t now;
  std::vector<std::string> kept;
  std::vector<std::string> removed;
};

std::ostream& operator<<(std::ostream& os, const PruneCase& c) { return os << c.name; }

class PruneDailyMetrics : public testing::TestWithParam<PruneCase> {};

TEST_P(PruneDailyMetrics, KeepsTodayAndThirtyDaysBefore) {
  const PruneCase& c = GetParam();
  ZoneReset reset_after;  // destroyed last: tzset once TZ is back
  ScopedEnv tz("TZ", c.tz);
  ::tzset();
  // Kept and removed keys go in together. Afterwards the metrics must equal a set built from the
  // kept keys alone, which catches both a key wrongly dropped and one wrongly left.
  std::vector<std::string> all = c.kept;
  all.insert(all.end(), c.removed.begin(), c.removed.end());
  DailyMetrics m = metrics_with(all);
  prune_daily_metrics(m, c.now);
  EXPECT_EQ(m, metrics_with(c.kept)) << "the same keys must stay in all six maps";
}

// 2025-03-31 12:00 UTC and 2025-03-31 15:30 UTC (already 2025-04-01 00:30 at UTC+9).
constexpr std::time_t kNoonUtc = 1743422400;
constexpr std::time_t kAfterTokyoMidnight = 1743435000;

// The oldest day kept is today's local date minus 30 days. On 31 March that is 1 March. At the
// later time it is already 1 April in Tokyo, so the limit moves to 2 March, while at UTC-5 it is
// still 31 March. In a leap year 30 March leads back to 29 February. Future days stay. Keys not
// written as a date must go by a check of their form: as plain text "20250301", "2025-3-01" and
// "x" all sort after "2025-03-01" and would be kept.
const PruneCase kPruneCases[] = {
    {"UtcNoon", "UTC0", kNoonUtc, {"2025-03-01", "2025-03-31", "2025-04-02"},
     {"2025-02-28", "2025-02-30", "20250301", "", "2025-3-01", "x"}},
    {"JustAfterLocalMidnightEastOfUtc", "JST-9", kAfterTokyoMidnight, {"2025-03-02", "2025-04-01"},
     {"2025-03-01", "2025-02-28"}},
    {"StillYesterdayWestOfUtc", "EST5", kAfterTokyoMidnight, {"2025-03-01", "2025-03-31"}, {"2025-02-28"}},
    {"LeapYearCutoff", "UTC0", 1711800000 /* 2024-03-30 12:00 UTC */, {"2024-02-29"}, {"2024-02-28"}},
};

INSTANTIATE_TEST_SUITE_P(Records, PruneDailyMetrics, testing::ValuesIn(kPruneCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PruneDailyMetricsEmpty, StaysEmpty) {
  DailyMetrics m;
  // Called without a time, so the default is used. With no keys to judge, the result is the same
  // on any day.
  prune_daily_metrics(m);
  EXPECT_EQ(m, DailyMetrics{});
}

}  // namespace
}  // namespace velmo::agent
