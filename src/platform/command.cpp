#include "platform/command.h"

#include <atomic>
#include <cstdio>
#include <exception>

namespace velmo {

struct LaterReply::State {
  std::function<void(const Outcome&)> send;
  std::string if_dropped;
  std::atomic<bool> sent{false};

  void deliver(const Outcome& o) {
    if (sent.exchange(true)) return;
    send(o);
  }

  ~State() {
    if (sent.load()) return;
    // Runs wherever the last copy went: no exception may leave a destructor.
    try {
      deliver(Outcome::failure(if_dropped));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[command] a dropped reply could not be sent: %s\n", e.what());
    }
  }
};

LaterReply::LaterReply(std::function<void(const Outcome&)> send, std::string if_dropped)
    : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
  state_->if_dropped = std::move(if_dropped);
}

void LaterReply::operator()(Outcome outcome) const { state_->deliver(outcome); }

}  // namespace velmo
