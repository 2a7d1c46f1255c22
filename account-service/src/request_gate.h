#pragma once
// The HTTP server of the account service, whose workers only ever take a connection that has sent a
// whole request head (and a small body whole). Until then the connection waits on one thread that
// watches all waiting connections at once, under one deadline for the whole head: a client that
// sends nothing, or one header line every few seconds, costs a descriptor there and never a worker,
// and is closed when its time is up. After each answer a kept-alive connection waits there again.

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace velmo::account {

struct GateLimits {
  // From the connection's start, or the end of its previous answer, to its whole request head; then
  // again to the end of reading its body.
  std::chrono::milliseconds request_deadline{5000};
  std::size_t workers = 32;
  // Connections waiting at once, well within the usual 1024 descriptors of a process; a new one
  // beyond that pushes out the one that waited longest.
  std::size_t max_waiting = 512;
  // A head longer than this is refused (431) without reading further.
  std::size_t max_head_bytes = 64 * 1024;
  // A body announced with at most this many bytes is waited for in the gate too.
  std::size_t max_waited_body = 64 * 1024;
};

class GatedServer : public httplib::Server {
 public:
  explicit GatedServer(GateLimits limits = {});
  ~GatedServer() override;

  class Gate;

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Answers one request whose head is in `received` (which may hold more), then hands a connection
  // that stays open back to the gate. A worker.
  void serve_one(Gate& gate, socket_t sock, std::string received, unsigned served);

  GateLimits limits_;
  Gate* gate_ = nullptr;  // while listening
};

namespace detail {
// Where a request head that `received` starts with ends (the index after its blank line), or npos.
std::size_t head_end(std::string_view received);
// The Content-Length of a head when it has one and nothing else says how the body ends (no
// Transfer-Encoding, no Expect); else npos.
std::size_t plain_body_length(std::string_view head);
}  // namespace detail

}  // namespace velmo::account
