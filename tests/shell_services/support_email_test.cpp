/*
 * Checks support mail in layers: building the request, sending it, and the page's command that
 * joins the two. The build tests compare the exact URL, JSON text and headers without a network.
 * The send tests talk to a capture server on the loopback address, which answers with a chosen
 * status and keeps what it received. The command tests feed base address, mailbox and key through
 * environment variables and go through the dispatcher, so they must set the variables before the
 * call. Proxy variables are cleared for the whole run first.
 */
#include "app/dispatcher.h"
#include "app/shell_commands.h"
#include "app/support_email.h"
#include "capture_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace velmo::support_email {
namespace {

using testing_support::CaptureServer;

// The loopback service must be reached directly, whatever proxy the machine running the tests uses.
class NoProxy : public ::testing::Environment {
 public:
  void SetUp() override {
    // Environment names are case-sensitive, so both spellings have to go. They are not put back,
    // as the change ends with the test process.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
  }
};
// Registered during static initialisation, so it is in place before the tests start. gtest takes
// ownership of the object, so nothing here may delete it; the variable exists only to make the
// call happen.
[[maybe_unused]] ::testing::Environment* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxy);

// Shared starting point. Tests that need another base address change a copy. The mailbox appears
// both as the recipient and, after the display name, inside the sender.
const Settings kSettings{"https://mail.example", "help@velmo.test", "Velmo Support"};

struct BuildCase {
  const char* name;
  const char* user;
  const char* email;
  const char* message;
  const char* key;
  const char* body;  // the exact JSON text sent
  const char* authorization;
};

// gtest prints parameters with this operator, so a failure shows the case's name instead of the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const BuildCase& c) { return os << c.name; }

// The body is compared as text, so key order and escapes count too. In the raw strings, \r is the
// two-character JSON escape, not a carriage return: "one\r\ntwo" turns into one\r<br>two, because
// only the line feed becomes a break. HTML escaping applies to the html value alone; the subject
// keeps its quotes and has only JSON's own escaping.
const BuildCase kBuildCases[] = {
    {"PlainMessage", "Ada", "ada@example.com", "Hello", "re_123",
     R"({"from":"Velmo Support <help@velmo.test>","html":"<p><strong>From:</strong> Ada (ada@example.com)</p><p><strong>Message:</strong></p><p>Hello</p>","reply_to":"ada@example.com","subject":"Support request from Ada","to":["help@velmo.test"]})",
     "Authorization: Bearer re_123"},
    {"MarkupInNameIsTextInBodyButKeptInSubject", "<b>Eve</b>", "eve@example.com", "<script>x()</script>", "k",
     R"({"from":"Velmo Support <help@velmo.test>","html":"<p><strong>From:</strong> &lt;b&gt;Eve&lt;/b&gt; (eve@example.com)</p><p><strong>Message:</strong></p><p>&lt;script&gt;x()&lt;/script&gt;</p>","reply_to":"eve@example.com","subject":"Support request from <b>Eve</b>","to":["help@velmo.test"]})",
     "Authorization: Bearer k"},
    {"LineFeedsBecomeBreaksCarriageReturnsStay", "Ada", "ada@example.com", "one\r\ntwo\nthree", "k",
     R"({"from":"Velmo Support <help@velmo.test>","html":"<p><strong>From:</strong> Ada (ada@example.com)</p><p><strong>Message:</strong></p><p>one\r<br>two<br>three</p>","reply_to":"ada@example.com","subject":"Support request from Ada","to":["help@velmo.test"]})",
     "Authorization: Bearer k"},
    {"QuotesAndAmpersandsAreEscapedInBodyOnly", "O'Brien \"Bob\"", "bob&co@example.com", "Say \"hi\" & 'bye'", "k",
     R"({"from":"Velmo Support <help@velmo.test>","html":"<p><strong>From:</strong> O&#x27;Brien &quot;Bob&quot; (bob&amp;co@example.com)</p><p><strong>Message:</strong></p><p>Say &quot;hi&quot; &amp; &#x27;bye&#x27;</p>","reply_to":"bob&co@example.com","subject":"Support request from O'Brien \"Bob\"","to":["help@velmo.test"]})",
     "Authorization: Bearer k"},
    {"EmptyFieldsAreSentAsTheyAre", "", "", "", "k",
     R"({"from":"Velmo Support <help@velmo.test>","html":"<p><strong>From:</strong>  ()</p><p><strong>Message:</strong></p><p></p>","reply_to":"","subject":"Support request from ","to":["help@velmo.test"]})",
     "Authorization: Bearer k"},
    {"NoKeyStillSendsTheBearerWord", "Ada", "ada@example.com", "Hi", "",
     R"({"from":"Velmo Support <help@velmo.test>","html":"<p><strong>From:</strong> Ada (ada@example.com)</p><p><strong>Message:</strong></p><p>Hi</p>","reply_to":"ada@example.com","subject":"Support request from Ada","to":["help@velmo.test"]})",
     "Authorization: Bearer "},
    {"NonAsciiStaysUtf8", "Zoë", "z@example.com", "Grüße ✓", "k",
     R"({"from":"Velmo Support <help@velmo.test>","html":"<p><strong>From:</strong> Zoë (z@example.com)</p><p><strong>Message:</strong></p><p>Grüße ✓</p>","reply_to":"z@example.com","subject":"Support request from Zoë","to":["help@velmo.test"]})",
     "Authorization: Bearer k"},
};

class BuildRequest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildRequest, ExactBodyAndHeaders) {
  const BuildCase& c = GetParam();
  auto r = build_request(kSettings, c.key, c.user, c.email, c.message);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().url, "https://mail.example/emails");
  EXPECT_EQ(r.value().body, c.body);
  // Stops the test before the indexing below could run past the end. Further headers would be
  // accepted, but the first two have fixed places.
  ASSERT_GE(r.value().headers.size(), 2u);
  EXPECT_EQ(r.value().headers[0], c.authorization);
  EXPECT_EQ(r.value().headers[1], "Content-Type: application/json");
}

// The case name becomes the end of the test's name, so it must be unique in the table and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, BuildRequest, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BaseCase {
  const char* base;
  bool accepted;
};

TEST(SupportEmailBase, HttpsOrLoopbackHttpOnly) {
  const BaseCase cases[] = {
      {"https://api.resend.com", true},     {"HTTPS://mail.example/", true},
      {"http://127.0.0.1:8080", true},      {"http://localhost:1/", true},
      {"http://[::1]:9", true},             {"http://mail.example", false},
      {"http://127.0.0.1.evil.example", false}, {"http://localhost@evil.example", false},
      {"http://localhost.evil.example:80", false}, {"ftp://127.0.0.1", false},
      {"mail.example", false},              {"", false},
  };
  for (const auto& c : cases) {
    Settings s = kSettings;
    s.base_url = c.base;
    auto r = build_request(s, "k", "a", "b", "c");
    EXPECT_EQ(r.ok(), c.accepted) << c.base;
    if (r.ok()) {
      EXPECT_TRUE(r.value().url.ends_with("/emails") && !r.value().url.ends_with("//emails")) << r.value().url;
    }
  }
}

TEST(SupportEmailStatus, ReasonPhrasesComeFromTheStandardTable) {
  EXPECT_EQ(failure_text(401), "Failed to send: 401 Unauthorized");
  EXPECT_EQ(failure_text(300), "Failed to send: 300 Multiple Choices");
  EXPECT_EQ(failure_text(429), "Failed to send: 429 Too Many Requests");
  EXPECT_EQ(failure_text(503), "Failed to send: 503 Service Unavailable");
  // 599 has no standard phrase, so the text stops after the number, with no trailing space.
  EXPECT_EQ(failure_text(599), "Failed to send: 599");
}

// The error text is compared only for rows that expect a failure; the successful ones leave it
// empty.
struct ExchangeCase {
  const char* name;
  int status;
  bool ok;
  const char* error;
};

std::ostream& operator<<(std::ostream& os, const ExchangeCase& c) { return os << c.name; }

// 299 and 300 stand on the two sides of the limit: 299 succeeds though it has no phrase, and 300
// already fails.
const ExchangeCase kExchangeCases[] = {
    {"Accepted202", 202, true, ""},
    {"Ok200", 200, true, ""},
    // Every other success status counts as sent too, not only the two the service usually gives.
    {"Created201", 201, true, ""},
    {"NoContent204", 204, true, ""},
    {"PartialContent206", 206, true, ""},
    {"ImUsed226", 226, true, ""},
    {"Unnamed299", 299, true, ""},
    {"MultipleChoices300", 300, false, "Failed to send: 300 Multiple Choices"},
    {"Unauthorized401", 401, false, "Failed to send: 401 Unauthorized"},
    {"ServerError500", 500, false, "Failed to send: 500 Internal Server Error"},
};

class LoopbackService : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(LoopbackService, SendsTheExactRequestAndReadsOnlyTheStatus) {
  const ExchangeCase& c = GetParam();
  CaptureServer server(c.status);
  Settings s = kSettings;
  s.base_url = server.base();
  // The line feed in the message makes the body comparison below cover escaped text as well.
  auto request = build_request(s, "re_key", "Ada", "ada@example.com", "two\nlines");
  ASSERT_TRUE(request.ok());
  auto r = send(request.value());
  // Must match before the error is read, since a result that succeeded has no error to compare.
  ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error());
  if (!c.ok) {
    EXPECT_EQ(r.error(), c.error);
  }
  const auto& got = server.captured();
  EXPECT_EQ(got.request_line, "POST /emails HTTP/1.1");
  EXPECT_EQ(got.headers.at("authorization"), "Bearer re_key");
  EXPECT_EQ(got.headers.at("content-type"), "application/json");
  // Compared with the built request rather than a literal: sending must pass the body on
  // unchanged, and the build tests already pin its contents.
  EXPECT_EQ(got.body, request.value().body);
  EXPECT_EQ(server.connections(), 1) << "nothing is retried";
}

INSTANTIATE_TEST_SUITE_P(Statuses, LoopbackService, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SupportEmailSend, RefusedConnectionGivesTheClientsText) {
  const int port = CaptureServer::refused_port();
  // Put together by hand, so this test depends on the sending step alone and not on the rules for
  // building a request.
  Request request{"http://127.0.0.1:" + std::to_string(port) + "/emails", {"Content-Type: application/json"}, "{}"};
  auto r = send(request);
  ASSERT_FALSE(r.ok());
  const std::string prefix = "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/emails): ";
  EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
  // Only requires that some reason follows the prefix, because its wording comes from the layers
  // below.
  EXPECT_GT(r.error().size(), prefix.size()) << r.error();
}

TEST(SupportEmailSend, SilentServiceEndsAtTheTimeLimit) {
  // Status 0 makes the server take the request and stay silent.
  CaptureServer server(0);
  Request request{server.base() + "/emails", {"Content-Type: application/json"}, "{}"};
  const auto start = std::chrono::steady_clock::now();
  auto r = send(request, std::chrono::milliseconds(700));
  const auto took = std::chrono::steady_clock::now() - start;
  // The server never answers: only the limit can have ended the call, and not before its time.
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  // The limit is 700 ms; the bound is 100 ms lower to leave room for timer differences, yet still
  // rules out an early failure.
  EXPECT_GE(took, std::chrono::milliseconds(600));
}

// The command as the page calls it, settings and key from the environment.
class SupportEmailCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing the variables after saving them keeps the developer's own settings and key out of
    // the tests. An unset variable is stored as nullopt, which keeps it apart from one set to
    // empty text.
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    // Entry i of saved_ belongs to entry i of kVars, because SetUp filled it in that order.
    // Variables that were unset before are unset again, not left empty.
    for (std::size_t i = 0; i < std::size(kVars); ++i) {
      if (saved_[i])
        ::setenv(kVars[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(kVars[i]);
    }
  }
  Outcome call(const Json& args) {
    // Runs handed-over work at once on the calling thread. The reply is read right after dispatch
    // and its callback refers to a local variable, so the work has to be finished by then.
    app::Dispatcher d([](std::string, std::function<void()> fn) { fn(); });
    app::bind_shell_commands(d);
    std::optional<Outcome> reply;
    EXPECT_TRUE(d.dispatch("send_support_email", args, "main", [&](const Outcome& o) { reply = o; }));
    // A command that never replies becomes a failure with its own text, instead of a read from an
    // empty optional.
    return reply.value_or(Outcome::failure("no reply"));
  }
  static constexpr const char* kVars[] = {"VELMO_EMAIL_API_BASE", "VELMO_SUPPORT_MAILBOX", "RESEND_API_KEY"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(SupportEmailCommand, TakesBaseMailboxAndKeyFromTheEnvironment) {
  CaptureServer server(202);
  ::setenv("VELMO_EMAIL_API_BASE", server.base().c_str(), 1);
  ::setenv("VELMO_SUPPORT_MAILBOX", "desk@velmo.test", 1);
  ::setenv("RESEND_API_KEY", "re_from_env", 1);
  auto r = call({{"name", "Ada"}, {"email", "ada@example.com"}, {"message", "Hi"}});
  EXPECT_TRUE(r.ok) << r.error;
  // Success carries no data: the page gets null.
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(server.captured().headers.at("authorization"), "Bearer re_from_env");
  const Json body = Json::parse(server.captured().body);
  // The mailbox follows the environment while the display name stays the built-in one.
  EXPECT_EQ(body["from"], "Velmo Support <desk@velmo.test>");
  EXPECT_EQ(body["to"], Json::array({"desk@velmo.test"}));
}

// A missing key is not caught locally. The service's own 401 is what the user gets to see.
TEST_F(SupportEmailCommand, WithoutKeyTheRequestStillGoesOut) {
  CaptureServer server(401);
  ::setenv("VELMO_EMAIL_API_BASE", server.base().c_str(), 1);
  auto r = call({{"name", "Ada"}, {"email", "ada@example.com"}, {"message", "Hi"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Failed to send: 401 Unauthorized");
  EXPECT_EQ(server.captured().headers.at("authorization"), "Bearer ");
}

// The key is dropped as a whole, not cut at the line break: the header is "Bearer " and not
// "Bearer re_x". The mail is still sent.
TEST_F(SupportEmailCommand, KeyThatWouldSplitTheHeaderCountsAsAbsent) {
  CaptureServer server(202);
  ::setenv("VELMO_EMAIL_API_BASE", server.base().c_str(), 1);
  ::setenv("RESEND_API_KEY", "re_x\r\nX-Injected: yes", 1);
  auto r = call({{"name", "Ada"}, {"email", "ada@example.com"}, {"message", "Hi"}});
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(server.captured().headers.at("authorization"), "Bearer ");
  EXPECT_EQ(server.captured().headers.count("x-injected"), 0u);
}

TEST_F(SupportEmailCommand, MalformedArgumentsAreRefusedBeforeAnythingIsSent) {
  CaptureServer server(202);
  ::setenv("VELMO_EMAIL_API_BASE", server.base().c_str(), 1);
  // In order: a name of the wrong type, a missing message, a null email, and an array where an
  // object is expected.
  const Json bad[] = {
      {{"name", 5}, {"email", "a@b"}, {"message", "m"}},
      {{"name", "n"}, {"email", "a@b"}},
      {{"name", "n"}, {"email", nullptr}, {"message", "m"}},
      Json::array({"n", "a@b", "m"}),
  };
  for (const auto& args : bad) {
    auto r = call(args);
    EXPECT_FALSE(r.ok) << args.dump();
    EXPECT_TRUE(r.error.starts_with("invalid args `")) << r.error;
  }
  // Checked after the loop, so it covers all four calls.
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace velmo::support_email
