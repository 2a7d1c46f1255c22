// The account endpoints: sign-up, password sign-in, renewal with rotation, get user, sign-out.

#include "passwords.h"
#include "service_fixture.h"
#include "tokens.h"

#include <algorithm>
#include <chrono>

namespace velmo::account::testing {
namespace {

using AuthTest = ServiceTest;

// The address is sent with spaces and capitals to show that the account is kept under its trimmed,
// lower-case form.
TEST_F(AuthTest, SignUpAnswersASessionAndKeepsOnlyAHash) {
  Reply r = sign_up_raw("  Ada@Example.org ", "correct horse");
  // Stops the test on failure, because the lines below read fields that an error answer would not
  // have.
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["token_type"], "bearer");
  EXPECT_EQ(r.body["expires_in"], 3600);
  EXPECT_TRUE(r.body["expires_at"].is_number_integer());
  EXPECT_FALSE(r.body["refresh_token"].get<std::string>().empty());
  const Json& user = r.body["user"];
  EXPECT_EQ(user["email"], "ada@example.org");
  EXPECT_EQ(user["aud"], "authenticated");
  EXPECT_TRUE(user["user_metadata"].is_object());
  EXPECT_FALSE(user["created_at"].get<std::string>().empty());
  EXPECT_EQ(r.header("X-Supabase-Api-Version"), "2024-01-01");

  // Searches the stored bytes instead of querying, so a password or refresh token left in any
  // column would show. Finding the Argon2id prefix also proves that the search reaches the
  // account's data; without it, the two absence checks would pass on an empty string.
  const std::string stored = database_bytes();
  EXPECT_EQ(stored.find("correct horse"), std::string::npos);
  EXPECT_NE(stored.find("$argon2id$"), std::string::npos);
  EXPECT_EQ(stored.find(r.body["refresh_token"].get<std::string>()), std::string::npos);
}

// The second address differs only in letter case and comes with another password, so the refusal
// must rest on the normalized address alone.
TEST_F(AuthTest, SignUpTwiceWithTheSameAddressIsRefused) {
  sign_up("ada@example.org");
  Reply again = sign_up_raw("ADA@example.org", "another one");
  EXPECT_EQ(again.status, 422);
  EXPECT_EQ(again.body["msg"], "User already registered");
  EXPECT_EQ(again.body["code"], "user_already_exists");
}

// One refused sign-up. `name` becomes part of the test's name, so it must be unique and hold only
// letters and digits; `body` is raw text so that a case can send something that is not JSON at
// all.
struct BadSignUp {
  const char* name;
  std::string body;
  int status;
  const char* code;
};

// Adds only the parameter interface, since ServiceTest already supplies the test base class;
// TestWithParam would bring in a second one.
class SignUpInput : public ServiceTest, public ::testing::WithParamInterface<BadSignUp> {};

// The closing sign-in matters most for MetadataNotObject and TooDeep, whose address and password
// are both valid and equal to the ones tried there. If the account were written before the rest of
// the body was checked, that sign-in would succeed.
TEST_P(SignUpInput, IsRefusedWithoutCreatingAnAccount) {
  Reply r = send("POST", "/auth/v1/signup", GetParam().body, headers());
  EXPECT_EQ(r.status, GetParam().status) << r.raw;
  EXPECT_EQ(r.body["code"], GetParam().code) << r.raw;
  EXPECT_TRUE(r.body["msg"].is_string());
  // Nobody can sign in with what was sent.
  EXPECT_EQ(sign_in_raw("ada@example.org", "secret").status, 400);
}

// Each body has one thing wrong with it, so the expected code points to a single check. The
// brackets in TooDeep are balanced, 100 opened and 100 closed, which leaves the nesting as the
// only reason to refuse it. A short password is answered with 422, unlike the 400 for a missing
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignUpInput,
    ::testing::ValuesIn(std::vector<BadSignUp>{
        {"NotJson", "{email:", 400, "bad_json"},
        {"NotAnObject", "[1,2]", 400, "bad_json"},
        {"NoEmail", R"({"password":"secret"})", 400, "validation_failed"},
        {"EmailNotText", R"({"email":7,"password":"secret"})", 400, "validation_failed"},
        {"NotAnAddress", R"({"email":"ada","password":"secret"})", 400, "validation_failed"},
        {"NoPassword", R"({"email":"ada@example.org"})", 400, "validation_failed"},
        {"ShortPassword", R"({"email":"ada@example.org","password":"abc"})", 422, "weak_password"},
        {"MetadataNotObject", R"({"email":"ada@example.org","password":"secret","data":"x"})", 400, "validation_failed"},
        {"TooDeep", R"({"email":"ada@example.org","password":"secret","data":{"a":)" + std::string(100, '[') +
                        std::string(100, ']') + "}}",
         400, "bad_json"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Status, message and code must match in all four cases, or the answer would tell a caller which
// addresses have accounts.
TEST_F(AuthTest, WrongPasswordAndUnknownAddressGiveTheSameMessage) {
  sign_up("ada@example.org", "correct horse");
  for (const auto& [email, password] : std::vector<std::pair<std::string, std::string>>{
           {"ada@example.org", "wrong horse"}, {"nobody@example.org", "correct horse"}, {"ada@example.org", ""}, {"", ""}}) {
    Reply r = sign_in_raw(email, password);
    EXPECT_EQ(r.status, 400) << email;
    EXPECT_EQ(r.body["msg"], "Invalid login credentials") << email;
    EXPECT_EQ(r.body["code"], "invalid_credentials") << email;
    EXPECT_FALSE(r.body.contains("access_token"));
  }
  // Shows that the refusals above came from the credentials and did not lock the account; the
  // capitals check that sign-in normalizes the address as sign-up does.
  Reply ok = sign_in_raw("ADA@example.org", "correct horse");
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.body["user"]["email"], "ada@example.org");
  EXPECT_TRUE(ok.body["user"]["last_sign_in_at"].is_string());
}

TEST_F(AuthTest, GetUserAnswersTheTokensAccountOnly) {
  Session ada = sign_up("ada@example.org");
  Reply me = send("GET", "/auth/v1/user", {}, headers(ada.access_token));
  ASSERT_EQ(me.status, 200) << me.raw;
  EXPECT_EQ(me.body["id"], ada.user_id);
  EXPECT_EQ(me.body["email"], "ada@example.org");

  EXPECT_EQ(send("GET", "/auth/v1/user", {}, headers()).status, 401);  // the public key is nobody

  // A token with the right shape but signed with another secret, or changed after signing.
  Json claims = {{"sub", ada.user_id}, {"session_id", "x"}, {"role", "authenticated"}, {"exp", 4102444800}};
  // The claims name a real account and an `exp` far in the future, so the wrong signing secret is
  // what gets the token refused.
  Reply forged = send("GET", "/auth/v1/user", {}, headers(sign_jwt(claims, "not-the-service-secret-not-the-serv")));
  EXPECT_EQ(forged.status, 403);
  EXPECT_EQ(forged.body["code"], "bad_jwt");
  std::string tampered = ada.access_token;
  // Puts 'B' where the character is already 'A'; otherwise the token would stay unchanged and be
  // accepted.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_EQ(send("GET", "/auth/v1/user", {}, headers(tampered)).status, 403);
}

// Address and password are right in both sign-in requests, so the 401 can only come from the
// `apikey` header, wrong in the first and absent in the second.
TEST_F(AuthTest, ThePublicKeyIsRequired) {
  sign_up("ada@example.org", "correct horse");
  httplib::Headers wrong{{"apikey", "not-the-key"}};
  EXPECT_EQ(send("POST", "/auth/v1/token?grant_type=password",
                 R"({"email":"ada@example.org","password":"correct horse"})", wrong)
                .status,
            401);
  EXPECT_EQ(send("POST", "/auth/v1/token?grant_type=password",
                 R"({"email":"ada@example.org","password":"correct horse"})", {})
                .status,
            401);
  EXPECT_EQ(send("POST", "/auth/v1/signup", R"({"email":"bob@example.org","password":"secret"})", wrong).status, 401);
}

TEST_F(AuthTest, ExpiredTokenIsRefusedAndRenewalRotatesTheRefreshToken) {
  Session ada = sign_up("ada@example.org");
  // One second past the 3600 that sign-up reports as the token's lifetime.
  advance_clock(3601);

  Reply expired = send("GET", "/auth/v1/user", {}, headers(ada.access_token));
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(expired.body["code"], "bad_jwt");
  EXPECT_NE(expired.body["msg"].get<std::string>().find("expired"), std::string::npos);
  // The table endpoints refuse the same expired token with a code of their own, in the PostgREST
  // style, instead of `bad_jwt`.
  EXPECT_EQ(select(ada, "profiles", "select=*").body["code"], "PGRST303");

  // The refresh token still works after the access token has run out, which is what lets a client
  // carry on without the password.
  Reply renewed = refresh_raw(ada.refresh_token);
  ASSERT_EQ(renewed.status, 200) << renewed.raw;
  Session next = session_of(renewed);
  EXPECT_EQ(next.user_id, ada.user_id);
  EXPECT_NE(next.refresh_token, ada.refresh_token);
  EXPECT_EQ(send("GET", "/auth/v1/user", {}, headers(next.access_token)).status, 200);

  // An unknown token is reported differently from a spent one and ends no session: the renewal
  // right after it still succeeds.
  EXPECT_EQ(refresh_raw("made-up-token").body["code"], "refresh_token_not_found");
  // Renews along the chain, using each new refresh token once, to show that rotation can go on
  // beyond the first step.
  Reply third = refresh_raw(next.refresh_token);
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(refresh_raw(session_of(third).refresh_token).status, 200);
}

TEST_F(AuthTest, ASpentRefreshTokenUsedAgainEndsItsSession) {
  Session ada = sign_up("ada@example.org", "correct horse");
  // A second session of the same account, left alone until the end to show how far the penalty
  // reaches.
  Session elsewhere = session_of(sign_in_raw("ada@example.org", "correct horse"));
  Session next = session_of(refresh_raw(ada.refresh_token));
  Session latest = session_of(refresh_raw(next.refresh_token));
  // Makes sure that both renewals worked; with an empty token the refusals below would prove
  // nothing.
  ASSERT_FALSE(latest.refresh_token.empty());

  // A spent token coming back means two parties hold the session (one of them copied a token):
  // whichever renewed last, neither keeps it. However old the spent token is.
  Reply reused = refresh_raw(ada.refresh_token);
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.body["code"], "refresh_token_already_used");
  // This token was spent by the renewal above, so it would be refused in any case. The next line
  // is the telling one: `latest` was never used, and fails only because its whole session has
  // ended.
  EXPECT_EQ(refresh_raw(next.refresh_token).status, 400);
  EXPECT_EQ(refresh_raw(latest.refresh_token).status, 400);
  // The access token is still correctly signed and within its lifetime, so verify_jwt alone would
  // accept it. The refusal shows that the service also checks that the session exists.
  Reply gone = send("GET", "/auth/v1/user", {}, headers(latest.access_token));
  EXPECT_EQ(gone.status, 403);
  EXPECT_EQ(gone.body["code"], "session_not_found");
  // The same ended session gives 401 on the table endpoints but 403 on the account endpoints;
  // clients see both.
  EXPECT_EQ(select(latest, "profiles", "select=*").status, 401);

  // The account's other sessions carry on.
  EXPECT_EQ(send("GET", "/auth/v1/user", {}, headers(elsewhere.access_token)).status, 200);
  EXPECT_EQ(refresh_raw(elsewhere.refresh_token).status, 200);
}

TEST_F(AuthTest, SignOutEndsTheSessionsOfItsScope) {
  Session first = sign_up("ada@example.org", "correct horse");
  Session second = session_of(sign_in_raw("ada@example.org", "correct horse"));
  Session third = session_of(sign_in_raw("ada@example.org", "correct horse"));

  // Local scope ends only the session whose token is sent: the first one stops working at once,
  // while the second is still accepted below.
  EXPECT_EQ(send("POST", "/auth/v1/logout?scope=local", {}, headers(first.access_token)).status, 204);
  Reply gone = send("GET", "/auth/v1/user", {}, headers(first.access_token));
  EXPECT_EQ(gone.status, 403);
  EXPECT_EQ(gone.body["code"], "session_not_found");
  // After sign-out the refresh token counts as unknown, not as already used, which sets this apart
  // from the reuse of a spent token.
  EXPECT_EQ(refresh_raw(first.refresh_token).body["code"], "refresh_token_not_found");
  EXPECT_EQ(select(first, "profiles", "select=*").status, 401);
  EXPECT_EQ(send("GET", "/auth/v1/user", {}, headers(second.access_token)).status, 200);

  // The client library's default scope ends every session of the account.
  EXPECT_EQ(send("POST", "/auth/v1/logout?scope=global", {}, headers(second.access_token)).status, 204);
  // The third session never signed out itself; it ends because the second one asked for the global
  // scope.
  EXPECT_EQ(send("GET", "/auth/v1/user", {}, headers(third.access_token)).status, 403);
  EXPECT_EQ(refresh_raw(third.refresh_token).status, 400);
  // With the public key alone there is no session to end, so the request is refused.
  EXPECT_EQ(send("POST", "/auth/v1/logout", {}, headers()).status, 401);
}

// The body is valid JSON, which leaves the grant type as the reason for the refusal.
TEST_F(AuthTest, UnknownGrantIsRefused) {
  Reply r = send("POST", "/auth/v1/token?grant_type=magic", "{}", headers());
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body["msg"].is_string());
}

TEST_F(AuthTest, ASecondServiceCannotTakeTheSamePort) {
  ServiceConfig config;
  config.port = port_;
  // Uses a folder of its own, so that the port is the only thing the two services compete for.
  config.data_dir = data_dir_ / "second";
  auto second = AccountService::open(config);
  ASSERT_TRUE(second.ok()) << second.error();
  // Opening succeeds and the conflict shows up only in bind(), as an error result. The sign-up
  // after it checks that the first service still answers.
  EXPECT_FALSE(second.value()->bind().ok());
  EXPECT_EQ(sign_up_raw("ada@example.org", "correct horse").status, 200);
}

// With this setting off, a sign-up creates the account but opens no session until the address is
// confirmed.
class ConfirmedSignUps : public ServiceTest {
  void configure(ServiceConfig& c) override { c.confirm_sign_ups = false; }
};

TEST_F(ConfirmedSignUps, NewAccountSignsInOnlyAfterConfirmation) {
  Reply r = sign_up_raw("ada@example.org", "correct horse");
  ASSERT_EQ(r.status, 200) << r.raw;
  // Without a session the answer is the user object itself, so `email` sits at the top level and
  // not under `user`.
  EXPECT_FALSE(r.body.contains("access_token"));
  EXPECT_EQ(r.body["email"], "ada@example.org");
  EXPECT_TRUE(r.body["email_confirmed_at"].is_null());

  // The wrong password still reads as wrong; only the right one learns of the confirmation.
  EXPECT_EQ(sign_in_raw("ada@example.org", "wrong horse").body["msg"], "Invalid login credentials");
  Reply waiting = sign_in_raw("ada@example.org", "correct horse");
  EXPECT_EQ(waiting.status, 400);
  EXPECT_EQ(waiting.body["code"], "email_not_confirmed");

  // ok() tells whether the call worked, value() whether an account was found, so an unknown
  // address gives false and not an error. The capitals show that the address is normalized here
  // too.
  auto confirmed = service_->confirm_email("Ada@Example.org");
  ASSERT_TRUE(confirmed.ok());
  EXPECT_TRUE(confirmed.value());
  EXPECT_FALSE(service_->confirm_email("nobody@example.org").value());
  EXPECT_EQ(sign_in_raw("ada@example.org", "correct horse").status, 200);
}

// Real password hashing: a refusal must cost what a wrong password costs, or the answer's speed
// alone would tell which addresses have accounts. Every refusal runs exactly one verification at
// the service's real cost (how long that takes is no test's to judge on a shared machine).
class RealHashCost : public ServiceTest {
  void configure(ServiceConfig& c) override { c.test_minimum_hash_cost = false; }
};

TEST_F(RealHashCost, EveryRefusalRunsOneVerification) {
  sign_up("ada@example.org", "correct horse");
  struct Case {
    const char* name;
    std::string email, password;
  };
  // Covers the inputs that invite a shortcut: no account to compare with, an empty password, and
  // one too long to be worth hashing. The last case is the ordinary wrong password that the others
  // must match.
  const Case cases[] = {
      {"unknown address", "nobody@example.org", ""},
      {"unknown address with a password", "nobody@example.org", "correct horse"},
      {"known address, empty password", "ada@example.org", ""},
      {"known address, overlong password", "ada@example.org", std::string(2000, 'x')},
      {"known address, wrong password", "ada@example.org", "wrong horse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for each case, so the hashing done by the sign-up and by earlier cases does not
    // count.
    const auto before = password_verifications();
    Reply r = sign_in_raw(c.email, c.password);
    EXPECT_EQ(r.body["msg"], "Invalid login credentials");
    // Zero would mean a refusal that skipped the hashing and answered faster; two would make it
    // slower than a wrong password. Either would stand out.
    EXPECT_EQ(password_verifications() - before, 1u);
  }
}

class ShortLifetime : public ServiceTest {
  void configure(ServiceConfig& c) override { c.token_lifetime_seconds = 30; }
};

// Probes both sides of the 30-second limit: accepted at 29 seconds, refused at 29 + 2 = 31. It
// also checks that `expires_in` reports the configured value and not a fixed one.
TEST_F(ShortLifetime, TokenLivesExactlyTheConfiguredTime) {
  Reply r = sign_up_raw("ada@example.org", "correct horse");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["expires_in"], 30);
  Session s = session_of(r);
  advance_clock(29);
  EXPECT_EQ(send("GET", "/auth/v1/user", {}, headers(s.access_token)).status, 200);
  advance_clock(2);
  EXPECT_EQ(send("GET", "/auth/v1/user", {}, headers(s.access_token)).status, 403);
}

}  // namespace
}  // namespace velmo::account::testing
