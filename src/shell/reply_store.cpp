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

std::string ReplyStore::offer(Text text, Clock::time_point now) {
  std::lock_guard lock(m_);
  std::string token;
  do {
    token = random_token();
  } while (held_.count(token));
  held_.emplace(token, Held{std::move(text), now + lifetime_});
  return token;
}

ReplyStore::Text ReplyStore::take(std::string_view token, Clock::time_point now) {
  Text text;
  std::lock_guard lock(m_);
  auto it = held_.find(token);
  if (it == held_.end()) return nullptr;
  if (now < it->second.expires) text = std::move(it->second.text);
  held_.erase(it);
  return text;
}

std::size_t ReplyStore::sweep(Clock::time_point now) {
  std::lock_guard lock(m_);
  for (auto it = held_.begin(); it != held_.end();)
    it = now >= it->second.expires ? held_.erase(it) : std::next(it);
  return held_.size();
}

std::size_t ReplyStore::count() const {
  std::lock_guard lock(m_);
  return held_.size();
}

std::size_t ReplyStore::bytes() const {
  std::lock_guard lock(m_);
  std::size_t n = 0;
  for (const auto& [_, h] : held_) n += h.text ? h.text->size() : 0;
  return n;
}

}  // namespace velmo::shell
