#pragma once
// Large command replies: fetched by the calling page at a one-time, unguessable loopback address
// and written to it by a worker as they are made, so tens of megabytes never cross the main loop.
// The text travels packed as raw deflate, which the page inflates with the engine's decompression
// stream: the engine carries a fetched body in pieces of a few kilobytes at a high cost per piece,
// far above what packing and inflating the text cost. Small replies keep the page bridge.

#include "shell/reply_store.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace velmo::shell {

// Replies of at least this many bytes of JSON travel by fetch: 1 MiB (test builds may set
// VELMO_TEST_LARGE_REPLY_BYTES). Any thread.
std::size_t large_reply_threshold();

// Holds `reply` (the writer of a reply's JSON text) for one fetch and returns the page bridge's
// envelope for it: {"ok":true,"fetch":"http://127.0.0.1:<port>/__velmo/reply/<token>"}, or an error
// envelope when no loopback port can be had. The reply is given once, to a GET whose Origin is our
// pages' own, as its JSON text packed as raw deflate (RFC 1951) in a chunked body; any other request
// leaves it held. Unfetched replies are dropped after 30 s (test builds may set
// VELMO_TEST_REPLY_LIFETIME_MS). Any thread.
std::string offer_large_reply(JsonStream reply);

// Replies held now, replies served since the start, replies being streamed now, the bytes of reply
// text sent since the start, and how many of those the main loop's thread wrote; for tests.
std::size_t held_large_replies();
std::size_t served_large_replies();
std::size_t streaming_large_replies();
std::size_t sent_large_reply_bytes();
std::size_t main_loop_large_reply_bytes();
// How long an unfetched reply is held. Any thread.
std::chrono::milliseconds large_reply_lifetime();

#ifdef VELMO_TEST_HOOKS
// Test builds: moves the clock the held replies' lifetimes are counted on `d` further on, and drops
// the replies that have now outlived their lifetime, as the sweep does. Main thread.
void advance_reply_clock(std::chrono::milliseconds d);
#endif

}  // namespace velmo::shell
