#include "shell/reply_store.h"

#include <algorithm>
#include <cctype>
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

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

ReplyRequest read_reply_request(std::string_view head) {
  ReplyRequest r;
  const std::size_t end = head.find("\r\n\r\n");
  if (end == std::string_view::npos) return r;
  head = head.substr(0, end + 2);
  std::size_t eol = head.find("\r\n");
  const std::string_view line = head.substr(0, eol);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp1 == 0 || sp2 == sp1 + 1 || !line.substr(sp2 + 1).starts_with("HTTP/1."))
    throw std::invalid_argument("not an HTTP/1 request line");
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  for (std::size_t at = eol + 2; at < head.size(); at = eol + 2) {
    eol = head.find("\r\n", at);
    const std::string_view field = head.substr(at, eol - at);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) throw std::invalid_argument("not a header line");
    if (!same_name(field.substr(0, colon), "Origin")) continue;
    // Two Origin headers are one too many to choose from.
    if (!r.origin.empty()) throw std::invalid_argument("more than one Origin");
    r.origin = trimmed(field.substr(colon + 1));
  }
  r.complete = true;
  return r;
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
