#include "shell/reply_store.h"

#include <cerrno>
#include <stdexcept>
#include <sys/random.h>

namespace velmo::shell {

std::string random_token() {
  unsigned char raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no randomness for a reply address");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof raw);
  for (unsigned char b : raw) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

ReplyStore::Reply text_reply(std::shared_ptr<const std::string> text) {
  return [text = std::move(text)](const JsonSink& sink) { sink(*text); };
}

std::string ReplyStore::offer(Reply reply, Clock::time_point now) {
  std::lock_guard lock(m_);
  std::string token;
  do {
    token = random_token();
  } while (held_.count(token));
  held_.emplace(token, Held{std::move(reply), now + lifetime_});
  return token;
}

ReplyStore::Reply ReplyStore::take(std::string_view token, Clock::time_point now) {
  Reply reply;
  std::lock_guard lock(m_);
  auto it = held_.find(token);
  if (it == held_.end()) return reply;
  if (now < it->second.expires) reply = std::move(it->second.reply);
  held_.erase(it);
  return reply;
}

std::size_t ReplyStore::sweep(Clock::time_point now, std::vector<Reply>* dropped) {
  std::lock_guard lock(m_);
  for (auto it = held_.begin(); it != held_.end();) {
    if (now < it->second.expires) {
      ++it;
      continue;
    }
    if (dropped) dropped->push_back(std::move(it->second.reply));
    it = held_.erase(it);
  }
  return held_.size();
}

std::size_t ReplyStore::count() const {
  std::lock_guard lock(m_);
  return held_.size();
}

}  // namespace velmo::shell
