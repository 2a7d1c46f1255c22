// velmo-account-service: the local account and data service the page talks to.

#include "service.h"

#include <fmt/format.h>

#include <csignal>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <string_view>
#include <thread>

namespace {

constexpr const char* kUsage = R"(Usage: velmo-account-service [options]

Options:
  --address ADDR          address to listen on (default 127.0.0.1)
  --port N                port to listen on, 0 for any free port (default 54321)
  --data-dir DIR          folder of the database and the signing secret
                          (default $XDG_DATA_HOME/velmo-account-service)
  --public-key KEY        the public client key every request must carry
                          (default: the fixed local development key)
  --token-lifetime SECS   lifetime of access tokens in seconds (default 3600)
  --require-confirmation  new accounts must be confirmed (--confirm-email) before
                          they can sign in; by default they are confirmed at once
  --allow-origin ORIGIN   a page origin allowed to call the service (repeatable;
                          default velmo://localhost)
  --confirm-email EMAIL   confirm the account with this e-mail and exit
  --help                  show this text
)";

// Accepts a number only when it fills the whole text and lies within min and max. "8080" passes
// for a port; "80x" stops early, "" has no digits and "70000" is out of range. `out` may be
// written even when the result is false, so check the result first.
bool parse_int(std::string_view text, long long min, long long max, long long& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size() && out >= min && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  using velmo::account::AccountService;
  velmo::account::ServiceConfig config;
  std::string confirm_email;
  bool origins_given = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as the option's value and moves i past it. For "--port 8080" at i =
    // 1 it returns argv[2] and leaves i at 2, so the loop goes on at 3. Call it once per option,
    // since each call consumes an argument.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) {
        std::cerr << fmt::format("velmo-account-service: {} needs a value\n", arg);
        std::exit(2);
      }
      return argv[++i];
    };
    long long n = 0;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--address") {
      config.address = value();
    } else if (arg == "--port") {
      if (!parse_int(value(), 0, 65535, n)) {
        // Bad command lines exit with 2, failures while running with 1.
        std::cerr << "velmo-account-service: --port takes a number from 0 to 65535\n";
        return 2;
      }
      config.port = static_cast<int>(n);
    } else if (arg == "--data-dir") {
      config.data_dir = value();
    } else if (arg == "--public-key") {
      config.public_key = value();
      if (config.public_key.empty()) {
        std::cerr << "velmo-account-service: --public-key must not be empty\n";
        return 2;
      }
    } else if (arg == "--token-lifetime") {
      if (!parse_int(value(), 1, 7 * 24 * 3600, n)) {
        std::cerr << "velmo-account-service: --token-lifetime takes seconds from 1 to 604800\n";
        return 2;
      }
      config.token_lifetime_seconds = n;
    } else if (arg == "--require-confirmation") {
      config.confirm_sign_ups = false;
    } else if (arg == "--allow-origin") {
      // The first --allow-origin replaces the default list and later ones add to it, so a given
      // list does not include the default unless it is named again.
      if (!origins_given) config.allowed_origins.clear();
      origins_given = true;
      config.allowed_origins.emplace_back(value());
    } else if (arg == "--confirm-email") {
      confirm_email = value();
    } else {
      std::cerr << fmt::format("velmo-account-service: unknown option {}\n{}", arg, kUsage);
      return 2;
    }
  }

  // Signals are taken by one waiting thread, so stopping the server never runs in a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Has to come before any thread starts: new threads inherit this mask, and a thread with the
  // signals unblocked could be killed by one before sigwait() takes it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection its client has closed would otherwise end the process; ignored, the
  // write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);

  auto service = AccountService::open(config);
  if (!service) {
    std::cerr << "velmo-account-service: " << service.error() << "\n";
    return 1;
  }

  // Confirming is a one-off command: it uses the database opened with the same options and leaves
  // before bind(), so it needs no free port.
  if (!confirm_email.empty()) {
    auto confirmed = service.value()->confirm_email(confirm_email);
    if (!confirmed) {
      std::cerr << "velmo-account-service: " << confirmed.error() << "\n";
      return 1;
    }
    if (!confirmed.value()) {
      std::cerr << "velmo-account-service: no account with that e-mail\n";
      return 1;
    }
    std::cout << "confirmed\n";
    return 0;
  }

  auto port = service.value()->bind();
  if (!port) {
    std::cerr << "velmo-account-service: " << port.error() << "\n";
    return 1;
  }
  // Prints the port that bind() returned, not config.port, because port 0 asks for any free one.
  // std::endl flushes, so a program reading this through a pipe sees it at once.
  std::cout << fmt::format("velmo-account-service listening on http://{}:{}", config.address, port.value())
            << std::endl;

  AccountService* raw = service.value().get();
  // The signal set is copied because the thread is detached and must not refer to main's locals.
  std::thread waiter([raw, signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    raw->stop();
  });
  // Joining could hang: serve() may return without a signal, and the waiter would then stay in
  // sigwait().
  waiter.detach();

  const bool ok = raw->serve();
  return ok ? 0 : 1;
}
