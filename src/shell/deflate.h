#pragma once
// Raw deflate (RFC 1951) of a large text on a few threads at once, in the form the page's
// DecompressionStream("deflate-raw") reads as one stream. A scan's JSON shrinks about sixteen
// times, so the page's fetch moves a sixteenth of the engine's fixed-size chunks.

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <string_view>

namespace velmo::shell {

// Compresses a text that arrives in pieces: each slice of `slice` bytes is compressed on a thread of
// its own, up to `threads` at a time, and the results are handed to `out` in order. Each slice but
// the last ends on a byte boundary with an empty stored block, the last with the final block, so
// the output joined is one valid stream. Whatever `out` throws comes out of write() or finish().
// Used from one thread.
class DeflateStream {
 public:
  using Out = std::function<void(std::string_view)>;
  DeflateStream(Out out, unsigned threads, std::size_t slice = 1 << 20);
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  void write(std::string_view piece);
  // Compresses what is left as the final slice and hands out everything. Call once, at the end.
  void finish();

 private:
  void start(bool last);
  void hand_out_oldest();

  Out out_;
  unsigned threads_;
  std::size_t slice_;
  std::string pending_;
  std::deque<std::future<std::string>> running_;
};

// The whole text at once through a DeflateStream. Throws std::runtime_error when zlib fails.
std::string deflate_raw(std::string_view text, unsigned threads);

// The text back from a raw deflate stream; for tests. Throws std::runtime_error on a bad stream.
std::string inflate_raw(std::string_view compressed);

}  // namespace velmo::shell
