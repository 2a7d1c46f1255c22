// Pure parts of the account service: token encoding and signing, time stamps and dates, the
// query parameters of the table endpoints.

#include "passwords.h"
#include "tables.h"
#include "tokens.h"

#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::account {
namespace {

// Lengths 0 to 39 cover all three remainders of a division by 3, which decide whether the last
// group has two, three or four characters.
TEST(Base64Url, RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    auto decoded = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), bytes);
    // The cast wraps the value to one byte: 250, then 287 - 256 = 31, then 68. The bytes thus
    // spread over the whole range, including those above 127.
    bytes += static_cast<char>(i * 37 + 250);
  }
  // The 16 bits split into 111110, 111111 and 1111 padded with 00, which are 62, 63 and 60: "-",
  // "_" and "8". The first two differ from ordinary base64, and no "=" is appended.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_FALSE(base64url_decode("a*b").ok());
  // Five characters are a full group of four and one left over, whose 6 bits cannot make a byte.
  EXPECT_FALSE(base64url_decode("abcde").ok());
}

// The time is passed in, so expiry is tested without waiting. With exp at 1000 the token is good
// at 999 and expired at 1000: the expiry second itself no longer counts.
TEST(Jwt, VerifiesOnlyItsOwnUnexpiredTokens) {
  const Json claims = {{"sub", "u1"}, {"exp", 1000}};
  const std::string token = sign_jwt(claims, "secret-one-secret-one-secret-one");

  auto good = verify_jwt(token, "secret-one-secret-one-secret-one", 999);
  ASSERT_EQ(good.fault, JwtFault::None);
  EXPECT_EQ(good.claims["sub"], "u1");

  EXPECT_EQ(verify_jwt(token, "secret-one-secret-one-secret-one", 1000).fault, JwtFault::Expired);
  EXPECT_EQ(verify_jwt(token, "another-secret-another-secret-00", 999).fault, JwtFault::BadSignature);

  // A payload changed after signing, an "alg":"none" header and plain garbage are all refused.
  const auto dot1 = token.find('.');
  const auto dot2 = token.rfind('.');
  // Header and signature are the genuine ones, and only the subject in the payload differs. The
  // signature must therefore cover the payload.
  const std::string forged = token.substr(0, dot1 + 1) + base64url_encode(R"({"sub":"u2","exp":1000})") +
                             token.substr(dot2);
  EXPECT_EQ(verify_jwt(forged, "secret-one-secret-one-secret-one", 999).fault, JwtFault::BadSignature);
  // The token ends in a dot with an empty signature after it. Any fault is accepted, since the
  // test asks only that the token is not taken as valid.
  const std::string none = base64url_encode(R"({"alg":"none"})") + "." +
                           base64url_encode(R"({"sub":"u1","exp":1000})") + ".";
  EXPECT_NE(verify_jwt(none, "secret-one-secret-one-secret-one", 999).fault, JwtFault::None);
  for (std::string_view junk : {"", ".", "..", "a.b.c", "abc", "%%.%%.%%"})
    EXPECT_EQ(verify_jwt(junk, "secret-one-secret-one-secret-one", 999).fault, JwtFault::Malformed) << junk;
}

// The process id in the folder name keeps parallel runs apart, and removing the folder first
// clears what an earlier run with the same id may have left.
TEST(Secret, CreatedOnceWithOwnerOnlyMode) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmo-secret-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto first = load_or_create_secret(dir / "jwt-secret");
  ASSERT_TRUE(first.ok()) << first.error();
  struct stat st {};
  ASSERT_EQ(::stat((dir / "jwt-secret").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permissions, which must be read
  // and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The second call finds the file and must return its content; a new secret would invalidate
  // every token signed so far.
  auto second = load_or_create_secret(dir / "jwt-secret");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value(), second.value());
  EXPECT_GE(first.value().size(), 32u);
  std::filesystem::remove_all(dir);
}

// Two services starting at once on a new data folder: both must sign with the secret that ends up
// in the file, or tokens of one of them die with its next restart.
TEST(Secret, ServicesStartingTogetherAgreeOnOneSecret) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmo-secret-race-" + std::to_string(::getpid()));
  // The clash depends on thread timing, so it is tried 20 times, each with an empty folder so that
  // both threads have to create the secret.
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto file = dir / "jwt-secret";
    // Both start as errors, so a result that was never assigned cannot pass for a success.
    Result<std::string> a = make_error("not run"), b = make_error("not run");
    std::thread first([&] { a = load_or_create_secret(file); });
    std::thread second([&] { b = load_or_create_secret(file); });
    // Both threads must have ended before `a` and `b` are read, as they write them through
    // references.
    first.join();
    second.join();
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    auto stored = read_file(file);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(a.value(), b.value()) << "round " << round;
    // The file ends in a newline that is not part of the secret, so loading has to strip it.
    EXPECT_EQ(stored.value(), a.value() + "\n") << "round " << round;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the secret is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    // The EXPECT checks do not leave the test, so this stops at the first bad round instead of
    // repeating its messages.
    if (::testing::Test::HasFailure()) break;
  }
  std::filesystem::remove_all(dir);
}

// The parameters stand in the hash itself, so verification needs just the stored text and the
// password.
TEST(Passwords, StoredAsInteractiveArgon2idHashes) {
  auto hashed = hash_password("correct horse");
  ASSERT_TRUE(hashed.ok()) << hashed.error();
  // Interactive cost: 64 MiB and 2 passes, written into the encoded hash.
  EXPECT_EQ(hashed.value().rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u) << hashed.value();
  EXPECT_TRUE(verify_password(hashed.value(), "correct horse"));
  EXPECT_FALSE(verify_password(hashed.value(), "correct horsE"));
  // A stored value that is no hash, short or long, counts as a wrong password and gives false.
  EXPECT_FALSE(verify_password("not a hash", "correct horse"));
  EXPECT_FALSE(verify_password(std::string(500, '$'), "correct horse"));
  EXPECT_NE(hash_password("correct horse").value(), hashed.value());  // salted
}

struct TimestampCase {
  const char* input;
  const char* expected;  // null: refused
};

class Timestamps : public ::testing::TestWithParam<TimestampCase> {};

// normalize_timestamp returns an empty optional for refused input, so the value is checked before
// it is dereferenced. The dereference in the refusal branch runs only when that check fails, and
// then a value exists.
TEST_P(Timestamps, NormaliseToUtcMilliseconds) {
  const auto got = normalize_timestamp(GetParam().input);
  if (GetParam().expected) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, GetParam().expected);
  } else {
    EXPECT_FALSE(got.has_value()) << *got;
  }
}

// An offset is subtracted to reach UTC: 00:30+01:00 becomes 23:30 of the day before, and
// 23:30-0130 becomes 01:00 on New Year's Day. Extra decimals are cut, not rounded, and missing
// time parts become zero. The year 0001 case is a valid local time, but its hour of offset would
// move it before year 1, so it is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Timestamps,
    ::testing::ValuesIn(std::vector<TimestampCase>{
        {"2026-12-17T05:06:07.123Z", "2026-12-17T05:06:07.123Z"},
        {"2026-12-17T05:06:07Z", "2026-12-17T05:06:07.000Z"},
        {"2026-12-17T05:06:07.1234567Z", "2026-12-17T05:06:07.123Z"},
        {"2026-12-01T00:30:00+01:00", "2026-11-30T23:30:00.000Z"},
        {"2026-12-31T23:30:00-0130", "2027-01-01T01:00:00.000Z"},
        {"2026-12-17 05:06", "2026-12-17T05:06:00.000Z"},
        {"2026-12-17", "2026-12-17T00:00:00.000Z"},
        {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00.000Z"},
        {"2025-02-29T12:00:00Z", nullptr},
        {"2026-13-01T00:00:00Z", nullptr},
        {"2026-12-17T24:00:00Z", nullptr},
        {"2026-12-17T05:06:07.Z", nullptr},
        {"2026-12-17T05:06:07Zjunk", nullptr},
        {"0001-01-01T00:00:00+01:00", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    }));

// The form is strict: two-digit months and days with dashes. A full timestamp is refused here,
// although normalize_timestamp accepts a plain date.
TEST(Dates, OnlyRealCalendarDays) {
  EXPECT_EQ(normalize_date("2025-01-01").value_or(""), "2025-01-01");
  for (const char* bad : {"2025-1-01", "2025-02-30", "2025-01-01T00:00:00Z", "20250101", "abcd-ef-gh"})
    EXPECT_FALSE(normalize_date(bad).has_value()) << bad;
}

// Options from several headers, and from a comma list within one, end up in one result. The
// preference with no field checked here must not disturb the others.
TEST(Prefer, ReadsEveryHeaderAndList) {
  const Prefer p = parse_prefer({"resolution=merge-duplicates, return=representation", "missing=default"});
  EXPECT_TRUE(p.merge_duplicates);
  EXPECT_TRUE(p.return_representation);
  EXPECT_FALSE(p.ignore_duplicates);
  const Prefer minimal = parse_prefer({"return=minimal"});
  EXPECT_FALSE(minimal.return_representation);
}

using Params = std::vector<std::pair<std::string, std::string>>;

// Parameters named select, order, on_conflict and columns have a meaning of their own; others name
// a column to filter, with the operator before the first dot of the value.
TEST(TableQueryParse, ReadsWhatTheClientSends) {
  const Table& t = *find_table("carbon_savings");
  TableQuery q = parse_table_query(t, {{"select", "date,co2_grams_saved,source"},
                                       {"user_id", "eq.abc"},
                                       {"date", "gte.2025-01-01"},
                                       {"order", "date.asc,created_at.desc.nullsfirst"}});
  ASSERT_EQ(q.select.size(), 3u);
  EXPECT_EQ(q.select[1]->name, "co2_grams_saved");
  ASSERT_EQ(q.filters.size(), 2u);
  EXPECT_EQ(q.filters[0].op, FilterOp::Eq);
  EXPECT_EQ(std::get<std::string>(q.filters[0].value), "abc");
  EXPECT_EQ(q.filters[1].op, FilterOp::Gte);
  ASSERT_EQ(q.order.size(), 2u);
  EXPECT_TRUE(q.order[0].ascending);
  EXPECT_FALSE(q.order[1].ascending);
  // The field is optional, so a request that says nothing about nulls stays distinct from one that
  // asks for them first or last.
  EXPECT_EQ(q.order[1].nulls_first, std::optional<bool>(true));

  // With no select parameter the query reads all columns of the table, as "*" does.
  TableQuery all = parse_table_query(t, {});
  EXPECT_EQ(all.select.size(), t.columns.size());
  TableQuery conflict = parse_table_query(*find_table("daily_system_stats"),
                                          {{"on_conflict", "user_id,date,device_name"}, {"columns", "\"user_id\",\"date\""}});
  // The entries of columns arrive in double quotes, which must be removed before the names are
  // looked up.
  EXPECT_EQ(conflict.on_conflict.size(), 3u);
  ASSERT_TRUE(conflict.columns.has_value());
  EXPECT_EQ(conflict.columns->size(), 2u);
}

struct BadQuery {
  const char* name;
  Params params;
  int status;
  const char* code;
};

class BadQueries : public ::testing::TestWithParam<BadQuery> {};

// FAIL returns from the test when nothing was thrown, and an exception of another type fails it
// too. The code is checked in the error and again in its JSON form, which is what a client reads.
TEST_P(BadQueries, AreRefusedWithTheirCode) {
  try {
    (void)parse_table_query(*find_table("carbon_savings"), GetParam().params);
    FAIL() << "accepted";
  } catch (const RequestError& e) {
    EXPECT_EQ(e.status, GetParam().status);
    EXPECT_EQ(e.code, GetParam().code);
    EXPECT_EQ(e.to_json()["code"], GetParam().code);
  }
}

// The codes separate the kinds of mistake: PGRST100 for text that does not parse, 42703 for an
// unknown column, 22P02 for a value that does not fit its column. An unknown name in columns has
// its own code, PGRST204, although the same name in select or order gives 42703. A repeated select
// parameter is refused, not merged, while a column repeated inside one list is allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadQueries,
    ::testing::ValuesIn(std::vector<BadQuery>{
        {"UnknownSelectColumn", {{"select", "id,password"}}, 400, "42703"},
        {"EmbeddedResource", {{"select", "id,users(*)"}}, 400, "PGRST100"},
        {"Alias", {{"select", "x:id"}}, 400, "PGRST100"},
        {"EmptySelectItem", {{"select", "id,,date"}}, 400, "PGRST100"},
        {"UnknownFilterColumn", {{"owner", "eq.x"}}, 400, "42703"},
        {"UnknownOperator", {{"user_id", "like.a%"}}, 400, "PGRST100"},
        {"NoOperator", {{"user_id", "abc"}}, 400, "PGRST100"},
        {"BadNumber", {{"co2_grams_saved", "gte.lots"}}, 400, "22P02"},
        {"BadDate", {{"date", "gte.2025-02-30"}}, 400, "22P02"},
        {"BadTimestamp", {{"created_at", "gte.now"}}, 400, "22P02"},
        {"BadOrderDirection", {{"order", "date.sideways"}}, 400, "PGRST100"},
        {"UnknownOrderColumn", {{"order", "nope.asc"}}, 400, "42703"},
        {"UnknownConflictColumn", {{"on_conflict", "nope"}}, 400, "42703"},
        {"UnknownColumnsEntry", {{"columns", "\"nope\""}}, 400, "PGRST204"},
        {"SelectTwice", {{"select", "id"}, {"select", "date"}}, 400, "PGRST100"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo::account
