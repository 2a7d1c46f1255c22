#pragma once
// The HTTP server of the account service, whose workers only ever take a connection that has sent a
// whole request: its head and all of the body the head announces, whatever way it announces it. Until
// then the connection waits on one thread that watches all waiting connections at once, under one
// deadline for the head and one for the body: a client that sends nothing, one header line every few
// seconds, or a head that announces a body and then withholds it, costs a descriptor and its bytes
// there and never a worker, and is closed when its time is up. After each answer a kept-alive
// connection waits there again.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velmo::account {

struct GateLimits {
  // From the connection's start, or the end of its previous answer, to its whole request head; then
  // again to the end of its body.
  std::chrono::milliseconds request_deadline{5000};
  std::size_t workers = 32;
  // Connections waiting at once, well within the usual 1024 descriptors of a process; a new one
  // beyond that pushes out the one that waited longest.
  std::size_t max_waiting = 512;
  // Bytes all waiting connections hold at once; beyond it the ones that waited longest are pushed
  // out, so that many large bodies coming slowly cannot take the process's memory.
  std::size_t max_waiting_bytes = 64u << 20;
  // A head longer than this is refused (431) without reading further.
  std::size_t max_head_bytes = 64 * 1024;
  // The body of a refusal the gate answers itself (status code in, JSON text out); none when empty.
  std::function<std::string(int status)> refusal_body;
};

class GatedServer : public httplib::Server {
 public:
  explicit GatedServer(GateLimits limits = {});
  ~GatedServer() override;

  class Gate;

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Answers the one whole request that `received` starts with (it may hold the start of the next),
  // then hands a connection that stays open back to the gate. A worker.
  void serve_one(Gate& gate, socket_t sock, std::string received, unsigned served);

  GateLimits limits_;
  Gate* gate_ = nullptr;  // while listening
};

namespace detail {

// Where a request head that `received` starts with ends (the index after its blank line), or npos;
// `from` is how far an earlier call has already looked.
std::size_t head_end(std::string_view received, std::size_t from = 0);

// One request as the gate reads it out of what its connection has sent so far. The same growing
// text is handed in after each read; what has been gone over is remembered, so a body that comes in
// many small pieces is read once.
class RequestReader {
 public:
  enum class State { Head, Body, Complete, Refused };

  RequestReader(std::size_t max_head, std::size_t max_body) : max_head_(max_head), max_body_(max_body) {}

  State advance(std::string_view received);
  State state() const { return state_; }
  // When refused: the status code, and its line's text ("Payload Too Large").
  int refusal() const { return refusal_; }
  std::string_view refusal_text() const;
  // Whether the head asked for "100 Continue" before the client sends its body.
  bool expects_continue() const { return expects_continue_; }
  // When complete: the request as the worker reads it, its head stating the body's length (no
  // transfer coding, no expectation left for the worker to act on), then the body.
  std::string request(std::string_view received) const;
  // When complete: how many bytes of `received` the request took; what follows is the next one.
  std::size_t consumed() const { return consumed_; }
  // Bytes kept besides the received text (a chunked body's decoded copy).
  std::size_t held() const { return decoded_.size(); }

 private:
  enum class Chunk { Size, Data, DataEnd, Trailer };

  State refuse(int status);
  State read_head(std::string_view received);
  State read_chunks(std::string_view received);

  std::size_t max_head_;
  std::size_t max_body_;
  State state_ = State::Head;
  int refusal_ = 0;
  std::size_t scanned_ = 0;  // how far the head has been searched for its end
  std::size_t head_end_ = 0;
  std::string head_;         // the head as the worker gets it, without its length line and blank line
  bool chunked_ = false;
  bool expects_continue_ = false;
  std::size_t length_ = 0;   // the announced length of a body that is not chunked
  Chunk chunk_ = Chunk::Size;
  std::size_t pos_ = 0;      // where the chunked body is read up to
  std::size_t left_ = 0;     // bytes still to come of the current chunk
  std::size_t trailer_start_ = 0;
  std::string decoded_;
  std::size_t consumed_ = 0;
};

}  // namespace detail

}  // namespace velmo::account
