// The store of large replies: each handed out once, only before it expires, under a random token;
// the clock is the test's.

#include "shell/reply_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace velmo::shell {
namespace {

using namespace std::chrono_literals;
using Clock = ReplyStore::Clock;

ReplyStore::Reply text_of(std::string s) { return text_reply(std::make_shared<const std::string>(std::move(s))); }

// What a held reply writes.
std::string written(const ReplyStore::Reply& r) {
  std::string text;
  r([&](std::string_view piece) { text.append(piece); });
  return text;
}

struct TakeCase {
  const char* name;
  std::chrono::milliseconds take_after;  // from the offer
  bool twice;                            // take once before the one checked
  bool sweep_first;                      // sweep at the moment of the take
  bool expect_text;
};

std::ostream& operator<<(std::ostream& os, const TakeCase& c) { return os << c.name; }

const TakeCase kTakeCases[] = {
    {"AtOnce", 0ms, false, false, true},
    {"JustBeforeItExpires", 29999ms, false, true, true},
    {"WhenItExpires", 30000ms, false, false, false},
    {"LongAfter", 120s, false, false, false},
    {"SecondTake", 1ms, true, false, false},
    {"SweptAway", 30001ms, false, true, false},
};

class ReplyTake : public ::testing::TestWithParam<TakeCase> {};

TEST_P(ReplyTake, HandsTheTextOutOnceBeforeItExpires) {
  const TakeCase& c = GetParam();
  ReplyStore store(30s);
  const Clock::time_point t0{};
  const std::string token = store.offer(text_of("{\"big\":true}"), t0);
  const Clock::time_point at = t0 + c.take_after;
  if (c.twice) {
    ASSERT_TRUE(store.take(token, at));
  }
  if (c.sweep_first) store.sweep(at);
  ReplyStore::Reply got = store.take(token, at);
  if (c.expect_text) {
    ASSERT_TRUE(got);
    EXPECT_EQ(written(got), "{\"big\":true}");
  } else {
    EXPECT_FALSE(got);
  }
  // Whatever happened, the store holds nothing more for it.
  EXPECT_FALSE(store.take(token, t0));
  EXPECT_EQ(store.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ReplyStore, ReplyTake, ::testing::ValuesIn(kTakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyStore, SweepDropsOnlyTheExpiredAndHandsThemOver) {
  ReplyStore store(10s);
  const Clock::time_point t0{};
  const std::string old = store.offer(text_of(std::string(1000, 'a')), t0);
  const std::string fresh = store.offer(text_of(std::string(10, 'b')), t0 + 5s);
  std::vector<ReplyStore::Reply> dropped;
  EXPECT_EQ(store.sweep(t0 + 10s, &dropped), 1u);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(written(dropped[0]), std::string(1000, 'a'));  // freed by whoever took it over
  EXPECT_FALSE(store.take(old, t0 + 10s));
  EXPECT_EQ(written(store.take(fresh, t0 + 10s)), std::string(10, 'b'));
  EXPECT_EQ(store.sweep(t0 + 1h), 0u);
}

TEST(ReplyStore, TokensAreRandomHexAndAWrongOneFindsNothing) {
  ReplyStore store(30s);
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string token = store.offer(text_of("x"), Clock::time_point{});
    EXPECT_THAT(token, ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_TRUE(seen.insert(token).second) << "token repeated";
  }
  const std::string one = *seen.begin();
  std::string near = one;
  near.back() = near.back() == '0' ? '1' : '0';
  if (!seen.count(near)) {
    EXPECT_FALSE(store.take(near, Clock::time_point{}));
  }
  EXPECT_FALSE(store.take(one.substr(0, 31), Clock::time_point{}));
  EXPECT_FALSE(store.take("", Clock::time_point{}));
  EXPECT_EQ(store.count(), 500u);
}

TEST(ReplyStore, ConcurrentTakesHandOutEachReplyOnce) {
  ReplyStore store(30s);
  std::vector<std::string> tokens;
  for (int i = 0; i < 200; ++i) tokens.push_back(store.offer(text_of(std::to_string(i)), Clock::time_point{}));
  std::atomic<int> handed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (const auto& token : tokens)
        if (store.take(token, Clock::time_point{})) ++handed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(handed.load(), 200);
}

struct HeadCase {
  const char* name;
  const char* head;
  bool complete;
  const char* method;
  const char* target;
  const char* origin;
};

std::ostream& operator<<(std::ostream& os, const HeadCase& c) { return os << c.name; }

const HeadCase kHeadCases[] = {
    {"AsAPageSendsIt",
     "GET /__velmo/reply/ab12 HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nOrigin: velmo://localhost\r\nAccept: */*\r\n\r\n", true,
     "GET", "/__velmo/reply/ab12", "velmo://localhost"},
    {"NameInAnyCaseValueTrimmed", "GET /x HTTP/1.0\r\norigin:\t velmo://localhost \r\n\r\n", true, "GET", "/x",
     "velmo://localhost"},
    {"NoOrigin", "POST /x HTTP/1.1\r\nHost: a\r\n\r\n", true, "POST", "/x", ""},
    {"NoHeadersAtAll", "GET / HTTP/1.1\r\n\r\n", true, "GET", "/", ""},
    {"OriginLikeNamesAreOthers", "GET /x HTTP/1.1\r\nX-Origin: velmo://localhost\r\nOrigins: a\r\n\r\n", true, "GET", "/x",
     ""},
    {"NotAllArrived", "GET /x HTTP/1.1\r\nOrigin: velmo://localhost\r\n", false, "", "", ""},
    {"NothingYet", "", false, "", "", ""},
    // What follows the head is not read as part of it.
    {"BodyAfterTheHead", "GET /x HTTP/1.1\r\n\r\nOrigin: velmo://localhost\r\n\r\n", true, "GET", "/x", ""},
};

class ReplyRequestHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ReplyRequestHead, ReadsMethodTargetAndOrigin) {
  const HeadCase& c = GetParam();
  const ReplyRequest r = read_reply_request(c.head);
  EXPECT_EQ(r.complete, c.complete);
  EXPECT_EQ(r.method, c.method);
  EXPECT_EQ(r.target, c.target);
  EXPECT_EQ(r.origin, c.origin);
}

INSTANTIATE_TEST_SUITE_P(ReplyStore, ReplyRequestHead, ::testing::ValuesIn(kHeadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyStore, MalformedRequestHeadsAreRefused) {
  for (const char* head : {"GET\r\n\r\n", "GET /x\r\n\r\n", "GET /x SPDY/3\r\n\r\n", "GET  /x HTTP/1.1\r\n\r\n",
                           "GET /x HTTP/1.1\r\nno colon here\r\n\r\n", "GET /x HTTP/1.1\r\n: empty name\r\n\r\n",
                           "GET /x HTTP/1.1\r\nOrigin: velmo://localhost\r\nOrigin: http://evil\r\n\r\n"})
    EXPECT_THROW(read_reply_request(head), std::invalid_argument) << head;
}

}  // namespace
}  // namespace velmo::shell
