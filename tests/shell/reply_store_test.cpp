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

ReplyStore::Text text_of(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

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
    ASSERT_NE(store.take(token, at), nullptr);
  }
  if (c.sweep_first) store.sweep(at);
  ReplyStore::Text got = store.take(token, at);
  if (c.expect_text) {
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, "{\"big\":true}");
  } else {
    EXPECT_EQ(got, nullptr);
  }
  // Whatever happened, the store holds nothing more for it.
  EXPECT_EQ(store.take(token, t0), nullptr);
  EXPECT_EQ(store.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ReplyStore, ReplyTake, ::testing::ValuesIn(kTakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyStore, SweepDropsOnlyTheExpiredAndTheirBytes) {
  ReplyStore store(10s);
  const Clock::time_point t0{};
  const std::string old = store.offer(text_of(std::string(1000, 'a')), t0);
  const std::string fresh = store.offer(text_of(std::string(10, 'b')), t0 + 5s);
  EXPECT_EQ(store.bytes(), 1010u);
  EXPECT_EQ(store.sweep(t0 + 10s), 1u);
  EXPECT_EQ(store.bytes(), 10u);
  EXPECT_EQ(store.take(old, t0 + 10s), nullptr);
  EXPECT_NE(store.take(fresh, t0 + 10s), nullptr);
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
    EXPECT_EQ(store.take(near, Clock::time_point{}), nullptr);
  }
  EXPECT_EQ(store.take(one.substr(0, 31), Clock::time_point{}), nullptr);
  EXPECT_EQ(store.take("", Clock::time_point{}), nullptr);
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

}  // namespace
}  // namespace velmo::shell
