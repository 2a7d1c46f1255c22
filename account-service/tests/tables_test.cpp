// The table endpoints: the page's selects, inserts, upserts and deletes, the ownership of every
// row, and requests that must be refused without writing anything.

#include "service_fixture.h"

namespace velmo::account::testing {
namespace {

// full_name is derived by joining the two names with a space, so "Ada" and "Lovelace" give "Ada
// Lovelace". The row has no email key on purpose of the upsert test, which relies on this row
// leaving a stored e-mail alone.
Json profile(const std::string& id, const std::string& first, const std::string& last) {
  return {{"id", id}, {"first_name", first}, {"last_name", last}, {"full_name", first + " " + last}, {"country", "NL"}};
}

// Builds a row without an id, because the service assigns that column and refuses a row that
// carries one. The date and created_at are separate arguments so that a test can filter and sort
// by either one.
Json saving(const std::string& user, const std::string& date, double grams, const std::string& created_at,
            const std::string& source = "clean") {
  return {{"user_id", user},
          {"date", date},
          {"source", source},
          {"co2_grams_saved", grams},
          {"description", "Deleted 3 files (1.5 MB) | gi=0.254"},
          {"created_at", created_at}};
}

// Besides its key columns this row fills the measured ones too, so a test can compare a stored row
// with it as a whole. For that to hold, snapshot_time is already in the form the service answers:
// UTC with three decimals. The key is user, date and device name, and the device name is fixed
// here, so two calls with the same user and date describe the same stored row.
Json day(const std::string& user, const std::string& date, double co2) {
  return {{"user_id", user},
          {"date", date},
          {"device_name", "Unknown Device"},
          {"uptime_hours", 5.5},
          {"total_memory_gb", 16},
          {"used_memory_gb", 7.25},
          {"top_apps", Json::array({Json{{"name", "firefox"}, {"cpu", 12.5}}})},
          {"top_background", Json::array()},
          {"total_co2_grams", co2},
          {"fast_startup_detected", false},
          {"sleep_energy_wh", 0},
          {"snapshot_time", date + "T21:00:00.000Z"}};
}

class TablesTest : public ServiceTest {
 protected:
  // The tests count on both accounts starting without rows: several compare unfiltered selects or
  // counts with exact numbers. Bob is the second party for the ownership checks.
  void SetUp() override {
    ServiceTest::SetUp();
    ada_ = sign_up("ada@example.org");
    bob_ = sign_up("bob@example.org");
  }

  // How many rows of `table` the account `s` owns.
  int count_rows(const Session& s, const std::string& table, const std::string& owner_column) {
    // The count goes through the service with the token of `s`, so it covers what that account can
    // read, not the raw table.
    Reply r = select(s, table, "select=*&" + owner_column + "=eq." + s.user_id);
    EXPECT_EQ(r.status, 200) << r.raw;
    // A reply that is not an array gives -1, which no caller expects, so an error answer cannot
    // pass for an empty table.
    return r.body.is_array() ? static_cast<int>(r.body.size()) : -1;
  }

  Session ada_;
  Session bob_;
};

// The last argument of select asks for one object instead of an array. With no matching row that
// is an error, 406, while an ordinary select would answer an empty array with 200.
TEST_F(TablesTest, ProfileSingleRowSelectFindsTheRowOrAnswersTheLibrarysError) {
  Reply none = select(ada_, "profiles", "select=*&id=eq." + ada_.user_id, true);
  EXPECT_EQ(none.status, 406);
  EXPECT_EQ(none.body["code"], "PGRST116");
  EXPECT_TRUE(none.body.contains("details"));
  EXPECT_TRUE(none.body.contains("hint"));

  // No representation is asked for, so success shows in the status alone and the body has to stay
  // empty.
  Reply written = upsert(ada_, "profiles", profile(ada_.user_id, "Ada", "Lovelace"), "id");
  EXPECT_EQ(written.status, 201) << written.raw;
  EXPECT_TRUE(written.raw.empty());

  // Two columns are named, and the comparison covers the whole object, so an extra column in the
  // answer would fail as well.
  Reply one = select(ada_, "profiles", "select=first_name,full_name&id=eq." + ada_.user_id, true);
  ASSERT_EQ(one.status, 200) << one.raw;
  EXPECT_EQ(one.body, (Json{{"first_name", "Ada"}, {"full_name", "Ada Lovelace"}}));
  // rfind with position 0 is a prefix test: it yields 0 only if the value starts with the media
  // type, and parameters such as a charset may follow it.
  EXPECT_EQ(one.header("Content-Type").rfind("application/vnd.pgrst.object+json", 0), 0u);
}

// An upsert that meets an existing key must change the columns present in the body and keep the
// others. The test shows this by sending fewer columns each time and reading the row once at the
// end.
TEST_F(TablesTest, UpsertUpdatesOnlyTheGivenColumns) {
  Json full = profile(ada_.user_id, "Ada", "Lovelace");
  full["email"] = "ada@example.org";
  ASSERT_EQ(upsert(ada_, "profiles", full, "id").status, 201);

  // The onboarding writes no e-mail: the stored one stays.
  ASSERT_EQ(upsert(ada_, "profiles", profile(ada_.user_id, "Augusta", "King"), "id").status, 201);
  // This body has just the key and the country. Afterwards the names must still be those of the
  // second write and the e-mail that of the first, so the final row mixes values from all three.
  ASSERT_EQ(upsert(ada_, "profiles", Json{{"id", ada_.user_id}, {"country", "GB"}}, "id").status, 201);
  Reply row = select(ada_, "profiles", "select=*&id=eq." + ada_.user_id, true);
  ASSERT_EQ(row.status, 200) << row.raw;
  EXPECT_EQ(row.body["email"], "ada@example.org");
  EXPECT_EQ(row.body["first_name"], "Augusta");
  EXPECT_EQ(row.body["full_name"], "Augusta King");
  EXPECT_EQ(row.body["country"], "GB");

  // Two uploads of the same day replace each other's values in one row.
  ASSERT_EQ(upsert(ada_, "daily_system_stats", day(ada_.user_id, "2026-12-16", 10), "user_id,date,device_name").status, 201);
  // Same user, date and device name as the row before, hence the same key: the total goes from 10
  // to 42.5 and top_apps from one entry to none, within a single row. The empty array is a given
  // value and must replace the old one, not count as absent.
  Json again = day(ada_.user_id, "2026-12-16", 42.5);
  again["top_apps"] = Json::array();
  ASSERT_EQ(upsert(ada_, "daily_system_stats", again, "user_id,date,device_name").status, 201);
  Reply days = select(ada_, "daily_system_stats", "select=*&user_id=eq." + ada_.user_id);
  ASSERT_EQ(days.body.size(), 1u) << days.raw;
  EXPECT_EQ(days.body[0]["total_co2_grams"], 42.5);
  EXPECT_EQ(days.body[0]["top_apps"], Json::array());
}

// The conflict target is matched as a set of columns against the unique key, so neither order nor
// repetition may matter. Every target is used twice: the first upsert may insert, the second has
// to find the row again and update it.
TEST_F(TablesTest, ConflictTargetMayListTheKeyInAnyOrderAndRepeatAColumn) {
  for (const std::string target : {"device_name,date,user_id", "user_id,date,date,device_name", "id,id"}) {
    // The "id,id" target belongs to profiles; the other two name the three key columns of
    // daily_system_stats.
    const bool stats = target != "id,id";
    Json row = stats ? day(ada_.user_id, "2026-12-16", 3) : profile(ada_.user_id, "Ada", "Lovelace");
    ASSERT_EQ(upsert(ada_, stats ? "daily_system_stats" : "profiles", row, target).status, 201) << target;
    // The second write changes one value, so the checks after the loop can tell an update from a
    // write that was silently ignored.
    if (stats) row["total_co2_grams"] = 4;
    else row["first_name"] = "Augusta";
    Reply again = upsert(ada_, stats ? "daily_system_stats" : "profiles", row, target);
    EXPECT_EQ(again.status, 201) << target << ": " << again.raw;
  }
  // Two targets with two upserts each wrote the same day. One row holding 4 proves that all four
  // landed on one key; a target that failed to match would have left an error or a second row.
  Reply days = select(ada_, "daily_system_stats", "select=total_co2_grams");
  EXPECT_EQ(days.body, (Json::array({Json{{"total_co2_grams", 4.0}}}))) << days.raw;
  Reply names = select(ada_, "profiles", "select=first_name");
  EXPECT_EQ(names.body, (Json::array({Json{{"first_name", "Augusta"}}}))) << names.raw;
}

// Repeated columns must be dropped before the statement is built. Since an object holds each key
// once, the answer looks the same as for a plain "*".
TEST_F(TablesTest, ColumnsRepeatedInTheSelectListAreReadOnce) {
  ASSERT_EQ(insert(ada_, "carbon_savings", saving(ada_.user_id, "2026-12-01", 5, "2026-12-01T10:00:00.000Z")).status, 201);
  // Each "*" names all seven columns: 2107 in all, beyond what one SQL statement may return.
  std::string many = "select=date";
  for (int i = 0; i < 300; ++i) many += ",*";
  Reply r = select(ada_, "carbon_savings", many);
  ASSERT_EQ(r.status, 200) << r.raw;
  ASSERT_EQ(r.body.size(), 1u);
  // Seven keys are the six that saving() sets plus the assigned id.
  EXPECT_EQ(r.body[0].size(), 7u);
  EXPECT_EQ(r.body[0]["co2_grams_saved"], 5.0);
  EXPECT_TRUE(r.body[0]["id"].is_number_integer());

  // The same long list now picks the columns of the rows an insert answers with, so the repeats
  // have to be removed on that path too.
  Reply written = insert(ada_, "carbon_savings", saving(ada_.user_id, "2026-12-02", 6, "2026-12-02T10:00:00.000Z"),
                         many, "return=representation");
  ASSERT_EQ(written.status, 201) << written.raw;
  // The representation is an array even when the body was a single object, hence the index.
  EXPECT_EQ(written.body[0]["date"], "2026-12-02");
}

// Once rows are sorted by a column, a later mention of it cannot change the order, so repeats can
// be dropped without changing the result.
TEST_F(TablesTest, AnOrderRepeatingAColumnSortsByItsFirstMention) {
  // The days go in as 2, 1, 3, so rows answered in insertion order would not match the expected 1,
  // 2, 3.
  for (const char* date : {"2026-12-02", "2026-12-01", "2026-12-03"})
    ASSERT_EQ(insert(ada_, "carbon_savings", saving(ada_.user_id, date, 1, std::string(date) + "T10:00:00.000Z")).status, 201);
  // Sent as is (commas not escaped), to fit more terms than one SQL statement may sort by.
  std::string order = "date.asc";
  for (int i = 0; i < 2100; ++i) order += ",id";
  // A client of its own is used because URL encoding has to be off. The 2100 added terms take 3
  // characters each, 6300 in all; with every comma written as %2C they would take 5 each, 10500 in
  // all.
  httplib::Client client("127.0.0.1", port_);
  client.set_url_encode(false);
  auto res = client.Get("/rest/v1/carbon_savings?select=date&order=" + order, headers(ada_.access_token));
  // The result is empty if the request itself failed, so this has to stop the test before `res` is
  // dereferenced.
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->body), Json::parse(R"([{"date":"2026-12-01"},{"date":"2026-12-02"},{"date":"2026-12-03"}])"));

  // If the last mention won, the list would come back reversed, starting with 2026-12-03.
  Reply later_mention = select(ada_, "carbon_savings", "select=date&order=date.asc,date.desc");
  EXPECT_EQ(later_mention.body, Json::parse(R"([{"date":"2026-12-01"},{"date":"2026-12-02"},{"date":"2026-12-03"}])"));
}

// The days are stored out of order, so the ascending answer has to come from the order parameter.
// Of the four, 2026-12-09 lies before the lower bound and drops out.
TEST_F(TablesTest, DailyStatsRoundTripEveryColumnInDateOrder) {
  for (const char* date : {"2026-12-17", "2026-12-09", "2026-12-11", "2026-12-12"})
    ASSERT_EQ(upsert(ada_, "daily_system_stats", day(ada_.user_id, date, 3.5), "user_id,date,device_name").status, 201);

  Reply week = select(ada_, "daily_system_stats",
                      "select=*&user_id=eq." + ada_.user_id + "&date=gte.2026-12-11&order=date.asc");
  ASSERT_EQ(week.status, 200) << week.raw;
  ASSERT_EQ(week.body.size(), 3u);
  // gte includes its bound, so the row dated exactly 2026-12-11 comes first.
  EXPECT_EQ(week.body[0]["date"], "2026-12-11");
  EXPECT_EQ(week.body[2]["date"], "2026-12-17");
  // Whole-row equality checks every column at once, the nested arrays, the boolean and the numbers
  // included. It also fails if "*" answers a column that day() does not set. Numbers compare by
  // value here, so 16 equals 16.0.
  EXPECT_EQ(week.body[0], day(ada_.user_id, "2026-12-11", 3.5));

  Reply chart = select(ada_, "daily_system_stats",
                       "select=date,total_co2_grams&user_id=eq." + ada_.user_id + "&date=gte.2026-12-11&order=date.asc");
  ASSERT_EQ(chart.body.size(), 3u);
  // Sorted, the three days are 11, 12 and 17, so index 1 is the 12th. Just the two selected
  // columns may appear.
  EXPECT_EQ(chart.body[1], (Json{{"date", "2026-12-12"}, {"total_co2_grams", 3.5}}));
}

// The steps build on each other: four rows go in, two selects narrow them by time and by date, and
// the delete at the end must still find all four because reading changes nothing.
TEST_F(TablesTest, CarbonSavingsInsertSelectAndDeleteAsTheDashboardAndSettingsDo) {
  // Each row has a purpose: the first is dated in November but falls after the month start once
  // the offset is applied, the second and third are out of order, and the last lies before both
  // lower bounds.
  Json rows = Json::array({saving(ada_.user_id, "2026-11-30", 5, "2026-11-30T23:30:00.000Z"),
                           saving(ada_.user_id, "2026-12-02", 10, "2026-12-02T08:00:00.000Z", "startup"),
                           saving(ada_.user_id, "2026-12-01", 2.5, "2026-12-01T09:00:00.000Z", "process"),
                           saving(ada_.user_id, "2024-12-31", 1, "2024-12-31T09:00:00.000Z")});
  for (const Json& row : rows) {
    Reply r = insert(ada_, "carbon_savings", row);
    ASSERT_EQ(r.status, 201) << r.raw;
    EXPECT_TRUE(r.raw.empty());
  }

  // Month start at local midnight in UTC+1 is 2026-11-30T23:00Z; the offset form compares as time.
  Reply month = select(ada_, "carbon_savings",
                       "select=date,co2_grams_saved,source,created_at&user_id=eq." + ada_.user_id +
                           "&created_at=gte.2026-12-01T00%3A00%3A00%2B01%3A00&order=created_at.asc");
  // In the query %3A is a colon and %2B a plus sign. The plus has to be escaped because a bare one
  // in a query string is commonly read as a space, which would spoil the offset.
  ASSERT_EQ(month.status, 200) << month.raw;
  ASSERT_EQ(month.body.size(), 3u);
  // Compared as text, "2026-11-30T23:30" sorts before "2026-12-01T00:00" and this row would be
  // lost. Compared as time, 23:30Z is later than 23:00Z, so it stays.
  EXPECT_EQ(month.body[0]["created_at"], "2026-11-30T23:30:00.000Z");
  EXPECT_EQ(month.body[1]["source"], "process");
  EXPECT_EQ(month.body[2], (Json{{"date", "2026-12-02"}, {"co2_grams_saved", 10.0}, {"source", "startup"},
                                 {"created_at", "2026-12-02T08:00:00.000Z"}}));

  Reply since = select(ada_, "carbon_savings",
                       "select=date,co2_grams_saved,source&user_id=eq." + ada_.user_id + "&date=gte.2025-01-01&order=date.asc");
  // 2024-12-31 is one day before the bound, which leaves three rows.
  ASSERT_EQ(since.body.size(), 3u);
  EXPECT_EQ(since.body[0]["date"], "2026-11-30");
  EXPECT_EQ(since.body[0].size(), 3u);

  // This delete asks for the removed rows, and the select parameter limits them to their id. The
  // count of four includes the 2024 row that both selects left out.
  Reply deleted = remove(ada_, "carbon_savings", "user_id=eq." + ada_.user_id + "&select=id", true);
  ASSERT_EQ(deleted.status, 200) << deleted.raw;
  ASSERT_EQ(deleted.body.size(), 4u);
  EXPECT_TRUE(deleted.body[0]["id"].is_number_integer());
  EXPECT_EQ(deleted.body[0].size(), 1u);
  // Repeating the delete shows that the rows are gone, and that a delete matching nothing succeeds
  // with an empty array instead of an error.
  EXPECT_EQ(remove(ada_, "carbon_savings", "user_id=eq." + ada_.user_id + "&select=id", true).body, Json::array());
}

// Every table operation by Bob against Ada's rows: he reads nothing, and nothing of hers changes.
TEST_F(TablesTest, NoAccountReadsChangesOrDeletesAnotherAccountsRows) {
  // Ada needs a row in each table first: without them Bob's empty answers and unsuccessful deletes
  // would prove nothing.
  ASSERT_EQ(upsert(ada_, "profiles", profile(ada_.user_id, "Ada", "Lovelace"), "id").status, 201);
  ASSERT_EQ(insert(ada_, "carbon_savings", saving(ada_.user_id, "2026-12-01", 5, "2026-12-01T10:00:00.000Z")).status, 201);
  ASSERT_EQ(upsert(ada_, "daily_system_stats", day(ada_.user_id, "2026-12-16", 10), "user_id,date,device_name").status, 201);
  // The raw text is kept, not the parsed rows, so the comparison at the end is exact down to
  // formatting and assigned ids.
  const std::string ada_profile = select(ada_, "profiles", "select=*").raw;
  const std::string ada_savings = select(ada_, "carbon_savings", "select=*").raw;
  const std::string ada_days = select(ada_, "daily_system_stats", "select=*").raw;

  // Reads: filtered on Ada's id or not filtered at all.
  for (const char* table : {"profiles", "carbon_savings", "daily_system_stats"}) {
    // In profiles the row's id is itself the user id; the other two tables keep the owner in
    // user_id.
    const std::string owner = std::string(table) == "profiles" ? "id" : "user_id";
    EXPECT_EQ(select(bob_, table, "select=*&" + owner + "=eq." + ada_.user_id).body, Json::array()) << table;
    EXPECT_EQ(select(bob_, table, "select=*").body, Json::array()) << table;
  }
  // Bob gets the same 406 that a missing profile gives, so the answer does not tell him that the
  // row exists.
  EXPECT_EQ(select(bob_, "profiles", "select=*&id=eq." + ada_.user_id, true).status, 406);

  // Writes carrying Ada's id: refused as a policy violation.
  struct Write {
    const char* table;
    Json row;
    const char* conflict;  // null: plain insert
  };
  // A row Bob may write when it is sent alone; in the last case below it shares a batch with one
  // of Ada's.
  Json bob_day = day(bob_.user_id, "2026-12-16", 99);
  // The cases mix upserts with plain inserts, and keys that exist already with new ones. The plain
  // insert of Ada's existing profile id must answer 403, not the 409 of a duplicate: ownership is
  // decided before any conflict with the stored row is reported.
  for (const Write& w : std::vector<Write>{
           {"profiles", profile(ada_.user_id, "Bob", "Was Here"), "id"},
           {"profiles", profile(ada_.user_id, "Bob", "Was Here"), nullptr},
           {"carbon_savings", saving(ada_.user_id, "2026-12-01", 999, "2026-12-01T10:00:00.000Z"), nullptr},
           {"daily_system_stats", day(ada_.user_id, "2026-12-16", 999), "user_id,date,device_name"},
           {"daily_system_stats", day(ada_.user_id, "2026-12-17", 999), nullptr},
           // A batch whose second row is Ada's: the first (Bob's own) is not written either.
           {"daily_system_stats", Json::array({bob_day, day(ada_.user_id, "2026-12-18", 1)}), "user_id,date,device_name"},
       }) {
    Reply r = w.conflict ? upsert(bob_, w.table, w.row, w.conflict) : insert(bob_, w.table, w.row);
    EXPECT_EQ(r.status, 403) << w.table << " " << r.raw;
    EXPECT_EQ(r.body["code"], "42501") << w.table;
  }
  // Bob has written nothing else to this table, so a single row here would mean the batch was
  // stored up to its bad row.
  EXPECT_EQ(select(bob_, "daily_system_stats", "select=*").body, Json::array());

  // Deletes: filtered on Ada's id, or not filtered at all, take nothing of hers.
  EXPECT_EQ(remove(bob_, "carbon_savings", "user_id=eq." + ada_.user_id + "&select=id", true).body, Json::array());
  // Without a filter the delete reaches no further than the caller's own rows, and Bob has none.
  EXPECT_EQ(remove(bob_, "carbon_savings", "select=id", true).body, Json::array());
  // These deletes do not ask for the removed rows, so the answer is 204 whether or not anything
  // matched.
  EXPECT_EQ(remove(bob_, "profiles", "id=eq." + ada_.user_id).status, 204);
  EXPECT_EQ(remove(bob_, "daily_system_stats", "user_id=eq." + ada_.user_id).status, 204);

  // Read with Ada's own token, since Bob's view would be empty even if her rows had been changed.
  EXPECT_EQ(select(ada_, "profiles", "select=*").raw, ada_profile);
  EXPECT_EQ(select(ada_, "carbon_savings", "select=*").raw, ada_savings);
  EXPECT_EQ(select(ada_, "daily_system_stats", "select=*").raw, ada_days);
}

// Without a valid user each operation has to end in 401, not in the empty array or the 403 that a
// signed-in stranger receives.
TEST_F(TablesTest, RequestsWithoutAUserGetNothing) {
  ASSERT_EQ(insert(ada_, "carbon_savings", saving(ada_.user_id, "2026-12-01", 5, "2026-12-01T10:00:00.000Z")).status, 201);
  Session anonymous;  // the public key alone
  // Keeps the header and payload of Ada's genuine token and replaces what follows the last dot, so
  // the claims name a real user and only the signature is wrong.
  Session forged{ada_.access_token.substr(0, ada_.access_token.rfind('.')) + ".c2lnbmF0dXJl", "", ada_.user_id};
  for (const Session& s : {anonymous, forged}) {
    EXPECT_EQ(select(s, "carbon_savings", "select=*&user_id=eq." + ada_.user_id).status, 401);
    EXPECT_EQ(insert(s, "carbon_savings", saving(ada_.user_id, "2026-12-01", 5, "2026-12-01T10:00:00.000Z")).status, 401);
    EXPECT_EQ(remove(s, "carbon_savings", "user_id=eq." + ada_.user_id).status, 401);
  }
  // Here the user token is valid, but it is the one header sent: a token without the public key is
  // not enough.
  Reply no_key = send("GET", "/rest/v1/carbon_savings?select=*", {}, {{"Authorization", "Bearer " + ada_.access_token}});
  EXPECT_EQ(no_key.status, 401);
  // Exactly one row rules out both failures: a refused insert that still wrote would give 2, a
  // refused delete that still removed would give 0.
  EXPECT_EQ(count_rows(ada_, "carbon_savings", "user_id"), 1);
}

// One refused POST with the answer it must get. The name becomes part of the test's name, so it
// has to be unique and made of letters and digits.
struct BadWrite {
  const char* name;
  std::string table;
  std::string query;
  std::string prefer;
  // The body, with "{me}" standing for the caller's id.
  std::string body;
  int status;
  const char* code;
};

class BadWrites : public TablesTest, public ::testing::WithParamInterface<BadWrite> {};

TEST_P(BadWrites, AreRefusedWithA4xxJsonErrorAndWriteNothing) {
  const BadWrite& w = GetParam();
  std::string body = w.body;
  // Replaces each mark in turn, since a batch has one per row; 4 is the length of "{me}". The loop
  // ends because the inserted id does not contain the mark itself. The id is known only after
  // SetUp, which is why the cases cannot hold it directly.
  for (std::size_t at; (at = body.find("{me}")) != std::string::npos;) body.replace(at, 4, ada_.user_id);
  auto h = headers(ada_.access_token, {{"Content-Profile", "public"}});
  if (!w.prefer.empty()) h.emplace("Prefer", w.prefer);
  Reply r = send("POST", "/rest/v1/" + w.table + (w.query.empty() ? "" : "?" + w.query), body, h);
  EXPECT_EQ(r.status, w.status) << r.raw;
  // Must stop the test if it fails: the lines below look up keys, which needs an object.
  ASSERT_TRUE(r.body.is_object()) << r.raw;
  EXPECT_EQ(r.body["code"], w.code) << r.raw;
  EXPECT_TRUE(r.body["message"].is_string());
  // All three tables are checked whichever one the case aims at, so a batch that was stored in
  // part shows up here too.
  EXPECT_EQ(count_rows(ada_, "carbon_savings", "user_id"), 0);
  EXPECT_EQ(count_rows(ada_, "daily_system_stats", "user_id"), 0);
  EXPECT_EQ(count_rows(ada_, "profiles", "id"), 0);
}

// A valid row with the full key of user, date and device name. Cases that use it are therefore
// refused for what they add around it, not for the row itself.
const std::string kDay =
    R"({"user_id":"{me}","date":"2026-12-16","device_name":"Unknown Device","total_co2_grams":1})";

// Most bodies break one rule each. TooDeep is well-formed JSON of little more than 10000
// characters, so it is the 5000 nested arrays that get it refused, not its size.
// RowsWithDifferentKeys has a second row without two of the keys of the first.
// DuplicateKeyInOneUpsert sends the same row twice, which would make one statement update a row it
// has just written. ConflictTargetNotUnique names date alone, which is only a part of the key.
// OwnerNotText gets the ownership error, not the type error 22P02.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadWrites,
    ::testing::ValuesIn(std::vector<BadWrite>{
        {"MalformedJson", "carbon_savings", "", "", R"({"user_id": "{me}", )", 400, "PGRST102"},
        {"NotRows", "carbon_savings", "", "", R"("text")", 400, "PGRST102"},
        {"ArrayOfNonObjects", "carbon_savings", "", "", R"([1, 2])", 400, "PGRST102"},
        {"UnknownTable", "users", "", "", R"({"id":"{me}"})", 404, "PGRST205"},
        {"UnknownColumn", "profiles", "", "", R"({"id":"{me}","password":"x"})", 400, "PGRST204"},
        {"TextIntoNumber", "carbon_savings", "", "", R"({"user_id":"{me}","co2_grams_saved":"lots"})", 400, "22P02"},
        {"NotADate", "carbon_savings", "", "", R"({"user_id":"{me}","date":"2026-02-30"})", 400, "22P02"},
        {"NotATimestamp", "carbon_savings", "", "", R"({"user_id":"{me}","created_at":"soon"})", 400, "22P02"},
        {"NumberIntoBoolean", "daily_system_stats", "", "",
         R"({"user_id":"{me}","date":"2026-12-16","device_name":"d","fast_startup_detected":1})", 400, "22P02"},
        {"IdIsAssigned", "carbon_savings", "", "", R"({"id":5,"user_id":"{me}"})", 400, "428C9"},
        {"MissingKeyColumn", "daily_system_stats", "", "", R"({"user_id":"{me}","date":"2026-12-16"})", 400, "23502"},
        {"OneBadRowSpoilsTheBatch", "daily_system_stats", "", "",
         "[" + kDay + R"(,{"user_id":"{me}","date":"2026-12-17","device_name":"d","total_co2_grams":"x"}])", 400, "22P02"},
        {"RowsWithDifferentKeys", "daily_system_stats", "", "",
         "[" + kDay + R"(,{"user_id":"{me}","date":"2026-12-17"}])", 400, "PGRST102"},
        {"DuplicateKeyInOneUpsert", "daily_system_stats", "on_conflict=user_id,date,device_name",
         "resolution=merge-duplicates", "[" + kDay + "," + kDay + "]", 400, "21000"},
        {"ConflictTargetNotUnique", "daily_system_stats", "on_conflict=date", "resolution=merge-duplicates", kDay, 400,
         "42P10"},
        {"UnknownConflictColumn", "profiles", "on_conflict=nope", "resolution=merge-duplicates", R"({"id":"{me}"})", 400,
         "42703"},
        {"NoOwner", "carbon_savings", "", "", R"({"source":"clean"})", 403, "42501"},
        {"OwnerNotText", "carbon_savings", "", "", R"({"user_id":7})", 403, "42501"},
        {"TooDeep", "daily_system_stats", "", "",
         R"({"user_id":"{me}","date":"2026-12-16","device_name":"d","top_apps":)" + std::string(5000, '[') +
             std::string(5000, ']') + "}",
         400, "PGRST102"},
        {"Oversized", "carbon_savings", "", "",
         R"({"user_id":"{me}","description":")" + std::string(1100000, 'x') + R"("})", 413, "PGRST413"},
        {"InvalidUtf8", "carbon_savings", "", "", "{\"user_id\":\"{me}\",\"source\":\"\xff\xfe\"}", 400, "PGRST102"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A plain insert never merges: the second row with the same id is refused and the first stays as
// it was.
TEST_F(TablesTest, DuplicateInsertIsAConflict) {
  ASSERT_EQ(insert(ada_, "profiles", profile(ada_.user_id, "Ada", "Lovelace")).status, 201);
  Reply again = insert(ada_, "profiles", profile(ada_.user_id, "Ada", "Again"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["code"], "23505");
  // The single-object select needs no filter, because Ada can see just her own profile.
  EXPECT_EQ(select(ada_, "profiles", "select=first_name,last_name", true).body["last_name"], "Lovelace");
}

// The time goes in without decimals and comes back with ".000", so the answer shows the normalised
// value, not an echo of the request.
TEST_F(TablesTest, InsertCanAnswerTheWrittenRows) {
  Reply r = insert(ada_, "carbon_savings", Json::array({saving(ada_.user_id, "2026-12-01", 5, "2026-12-01T10:00:00Z")}),
                   "select=id,created_at", "return=representation");
  ASSERT_EQ(r.status, 201) << r.raw;
  ASSERT_EQ(r.body.size(), 1u);
  EXPECT_TRUE(r.body[0]["id"].is_number_integer());
  EXPECT_EQ(r.body[0]["created_at"], "2026-12-01T10:00:00.000Z");
}

TEST_F(TablesTest, OversizedBodyBeyondTheServersLimitIsRefusedAndTheServiceCarriesOn) {
  // 6 << 20 is 6291456 bytes of description, nearly six times the body of the Oversized case,
  // which must always be answered with 413.
  std::string huge = R"({"user_id":")" + ada_.user_id + R"(","description":")" + std::string(6 << 20, 'x') + "\"}";
  Reply r = insert(ada_, "carbon_savings", Json::parse(huge));
  // The server may close the connection before reading the whole body; either way nothing is kept.
  if (r.status != 0) {
    // Reached only when an answer arrived; a status of 0 stands for none, and then the count below
    // is the whole check.
    EXPECT_EQ(r.status, 413);
    EXPECT_TRUE(r.body.is_object()) << r.raw.substr(0, 200);
  }
  EXPECT_EQ(count_rows(ada_, "carbon_savings", "user_id"), 0);
}

// Three requests outside what is served: another schema, another method and an unknown path. Each
// must still be answered with a JSON object, so that a client can parse every error the same way.
TEST_F(TablesTest, OnlyThePublicSchemaAndKnownMethodsAreServed) {
  Reply other = send("GET", "/rest/v1/profiles?select=*", {},
                     headers(ada_.access_token, {{"Accept-Profile", "auth"}}));
  EXPECT_EQ(other.status, 406);
  EXPECT_EQ(other.body["code"], "PGRST106");
  Reply patch = send("PATCH", "/rest/v1/profiles?id=eq." + ada_.user_id, R"({"first_name":"x"})",
                     headers(ada_.access_token));
  // Any 4xx will do here; the test does not fix the exact status for an unsupported method.
  EXPECT_GE(patch.status, 400);
  EXPECT_LT(patch.status, 500);
  EXPECT_TRUE(patch.body.is_object()) << patch.raw;
  Reply nowhere = send("GET", "/nowhere", {}, headers());
  EXPECT_EQ(nowhere.status, 404);
  EXPECT_TRUE(nowhere.body.is_object()) << nowhere.raw;
}

// A preflight carries neither the public key nor a token, because browsers do not attach such
// headers to it, so it has to be answered before any check of them.
TEST_F(TablesTest, CorsAnswersOnlyTheApplicationsOrigin) {
  Reply allowed = send("OPTIONS", "/rest/v1/profiles", {},
                       {{"Origin", "velmo://localhost"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(allowed.status, 204);
  EXPECT_EQ(allowed.header("Access-Control-Allow-Origin"), "velmo://localhost");
  EXPECT_NE(allowed.header("Access-Control-Allow-Headers").find("apikey"), std::string::npos);
  EXPECT_NE(allowed.header("Access-Control-Allow-Headers").find("prefer"), std::string::npos);

  // When the preflight names the headers it wants, the answer repeats that list, so a header
  // unknown to the service is allowed as well.
  Reply asked = send("OPTIONS", "/rest/v1/profiles", {},
                     {{"Origin", "velmo://localhost"}, {"Access-Control-Request-Headers", "apikey,x-new-header"}});
  EXPECT_EQ(asked.header("Access-Control-Allow-Headers"), "apikey,x-new-header");

  // The missing header reads as an empty string, and without it a browser keeps the answer from
  // the page.
  Reply stranger = send("OPTIONS", "/rest/v1/profiles", {},
                        {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(stranger.header("Access-Control-Allow-Origin"), "");

  // The preflight alone is not enough: the actual answer needs the header too, or the browser
  // withholds it from the page.
  auto h = headers(ada_.access_token);
  h.emplace("Origin", "velmo://localhost");
  Reply get = send("GET", "/rest/v1/profiles?select=*", {}, h);
  EXPECT_EQ(get.header("Access-Control-Allow-Origin"), "velmo://localhost");
}

}  // namespace
}  // namespace velmo::account::testing
