#pragma once
// Raw deflate (RFC 1951) of a large text on a few threads at once, in the form the page's
// DecompressionStream("deflate-raw") reads as one stream. A scan's JSON shrinks about sixteen
// times, so the page's fetch moves a sixteenth of the chunks through the engine.

#include <string>
#include <string_view>

namespace velmo::shell {

// The compressed text. Slices of at least 1 MiB are compressed by up to `threads` threads, each
// ending on a byte boundary with an empty stored block, the last one with the final block, so
// their concatenation is one valid stream. Throws std::runtime_error when zlib fails. Any thread.
std::string deflate_raw(std::string_view text, unsigned threads);

// The text back from a raw deflate stream; for tests. Throws std::runtime_error on a bad stream.
std::string inflate_raw(std::string_view compressed);

}  // namespace velmo::shell
