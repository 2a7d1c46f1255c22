#pragma once
// Large command replies: fetched by the calling page from the app's own scheme at a one-time,
// unguessable address and streamed to it from a worker, compressed, as they are written, so tens
// of megabytes never cross the main loop as one string. Small replies keep the page bridge.

#include "shell/reply_store.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace velmo::shell {

// Replies of at least this many bytes of JSON travel by fetch: 1 MiB (test builds may set
// VELMO_TEST_LARGE_REPLY_BYTES). Any thread.
std::size_t large_reply_threshold();

// Holds `reply` (the writer of a reply's JSON text) for one fetch and returns the page bridge's
// envelope for it: {"ok":true,"fetch":"<path>"}. Unfetched replies are dropped after 30 s (test
// builds may set VELMO_TEST_REPLY_LIFETIME_MS). Any thread.
std::string offer_large_reply(JsonStream reply);

// Answers a request for a path under kReplyPathPrefix: the reply, once, when `from_our_page` (the
// request comes from one of our own pages), written by a worker as raw deflate while WebKit reads
// it; an error otherwise. Main thread.
void serve_large_reply(WebKitURISchemeRequest* request, bool from_our_page);

// Replies held now, replies served since the start, and replies being streamed now; for tests.
std::size_t held_large_replies();
std::size_t served_large_replies();
std::size_t streaming_large_replies();
// How long an unfetched reply is held. Any thread.
std::chrono::milliseconds large_reply_lifetime();

#ifdef VELMO_TEST_HOOKS
// Test builds: moves the clock the held replies' lifetimes are counted on `d` further on, and drops
// the replies that have now outlived their lifetime, as the sweep does. Main thread.
void advance_reply_clock(std::chrono::milliseconds d);
#endif

}  // namespace velmo::shell
