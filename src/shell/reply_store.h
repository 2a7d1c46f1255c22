#pragma once
// Replies too large to cross the page bridge as one string (a full scan's tens of megabytes) wait
// here, written once, until the page fetches them from the app's own scheme at a one-time address.
// Pure bookkeeping: the clock is passed in, nothing here touches GTK or WebKit.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velmo::shell {

// The path under the app's scheme at which a held reply is fetched: prefix + token.
inline constexpr std::string_view kReplyPathPrefix = "/__velmo/reply/";

class ReplyStore {
 public:
  using Clock = std::chrono::steady_clock;
  using Text = std::shared_ptr<const std::string>;

  // A reply not fetched within `lifetime` of being offered is dropped.
  explicit ReplyStore(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {}

  // Holds `text` and returns its token: 128 random bits from the system as 32 hex digits, unlike
  // any token held. Any thread.
  std::string offer(Text text, Clock::time_point now);

  // The text of `token`, handed out once: a second take, an unknown token or an expired reply
  // gives null. Any thread.
  Text take(std::string_view token, Clock::time_point now);

  // Drops every reply offered more than the lifetime ago; returns how many are still held.
  std::size_t sweep(Clock::time_point now);

  // Replies held, and the bytes they hold.
  std::size_t count() const;
  std::size_t bytes() const;

  std::chrono::milliseconds lifetime() const { return lifetime_; }

 private:
  struct Held {
    Text text;
    Clock::time_point expires;
  };
  std::chrono::milliseconds lifetime_;
  mutable std::mutex m_;
  std::map<std::string, Held, std::less<>> held_;
};

// 32 hex digits from getrandom(2). Throws std::runtime_error when the system gives no randomness.
std::string random_token();

}  // namespace velmo::shell
