#pragma once
// Replies too large to cross the page bridge as one string (a full scan's tens of megabytes) wait
// here, as the writers of their text, until the page fetches them from the app's own scheme at a
// one-time address. Pure bookkeeping: the clock is passed in, nothing here touches GTK or WebKit.

#include "platform/command.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::shell {

// The path at which a held reply is fetched: prefix + token.
inline constexpr std::string_view kReplyPathPrefix = "/__velmo/reply/";

// What a page's request for a held reply says: its method, its target and its Origin header (empty
// when it has none). `complete` is false until the head's closing blank line has arrived.
struct ReplyRequest {
  bool complete = false;
  std::string method;
  std::string target;
  std::string origin;
};

// Reads an HTTP/1.x request head as far as it has arrived. A head that is malformed where it has
// arrived throws std::invalid_argument.
ReplyRequest read_reply_request(std::string_view head);

class ReplyStore {
 public:
  using Clock = std::chrono::steady_clock;
  using Reply = JsonStream;

  // A reply not fetched within `lifetime` of being offered is dropped.
  explicit ReplyStore(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {}

  // Holds `reply` and returns its token: 128 random bits from the system as 32 hex digits, unlike
  // any token held. Any thread.
  std::string offer(Reply reply, Clock::time_point now);

  // The reply of `token`, handed out once: a second take, an unknown token or an expired reply
  // gives an empty one. Any thread.
  Reply take(std::string_view token, Clock::time_point now);

  // Drops every reply offered more than the lifetime ago; returns how many are still held. The
  // dropped ones go to `dropped` when given, so their memory can be freed off the caller's thread.
  std::size_t sweep(Clock::time_point now, std::vector<Reply>* dropped = nullptr);

  // Replies held.
  std::size_t count() const;

  std::chrono::milliseconds lifetime() const { return lifetime_; }

 private:
  struct Held {
    Reply reply;
    Clock::time_point expires;
  };
  std::chrono::milliseconds lifetime_;
  mutable std::mutex m_;
  std::map<std::string, Held, std::less<>> held_;
};

// A reply that writes `text`.
ReplyStore::Reply text_reply(std::shared_ptr<const std::string> text);

// 32 hex digits from getrandom(2). Throws std::runtime_error when the system gives no randomness.
std::string random_token();

}  // namespace velmo::shell
