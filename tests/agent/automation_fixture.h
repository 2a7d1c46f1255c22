#pragma once
// What the automation tests share: a temporary state store (store_fixture.h), a fake clock in force
// for both the program and the store, a time zone per test, and a stand-in for the popup window that
// records every showing instead of touching a display.

#include "agent/agent_popup.h"
#include "platform/clock.h"
#include "store_fixture.h"

#include "../support/zone_guard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmo::agent::testing_support {

using velmo::testing_support::ZoneGuard;

// The popup window as a recorder. Each operation can be made to fail.
class FakePopupWindows {
 public:
  struct Event {
    std::string label, event;
    Json payload;
    std::int64_t at = 0;  // Unix seconds by the clock in force
  };
  std::mutex m;
  std::vector<Event> events;
  std::vector<std::string> calls;  // "move agent-popup 1624,804", "show agent-popup", ...
  bool popup_exists = true;
  bool main_exists = true;
  std::optional<agent_popup::Monitor> window_monitor;
  std::optional<agent_popup::Monitor> primary_monitor = agent_popup::Monitor{0, 0, 1920, 1080, 1.0};
  std::string fail_on;  // "move", "emit", "show", "focus" or "" (the error text is "{op} refused")

  agent_popup::WindowOps ops() {
    agent_popup::WindowOps o;
    o.exists = [this](const std::string& l) {
      std::lock_guard lock(m);
      return l == "agent-popup" ? popup_exists : l == "main" ? main_exists : false;
    };
    o.window_monitor = [this](const std::string&) {
      std::lock_guard lock(m);
      return window_monitor;
    };
    o.primary_monitor = [this] {
      std::lock_guard lock(m);
      return primary_monitor;
    };
    o.move = [this](const std::string& l, agent_popup::Point p) {
      return op("move", l + " " + std::to_string(p.x) + "," + std::to_string(p.y));
    };
    o.emit = [this](const std::string& l, const std::string& event, const Json& payload) -> Result<void> {
      if (auto r = op("emit", l + " " + event); !r) return r;
      std::lock_guard lock(m);
      events.push_back({l, event, payload, clock::unix_seconds()});
      return {};
    };
    o.show = [this](const std::string& l) { return op("show", l); };
    o.focus = [this](const std::string& l) { return op("focus", l); };
    o.hide = [this](const std::string& l) { return op("hide", l); };
    o.unminimize = [this](const std::string& l) { return op("unminimize", l); };
    return o;
  }

  std::vector<Event> popup_events() {
    std::lock_guard lock(m);
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.label == "agent-popup" && e.event == "popup-payload") out.push_back(e);
    return out;
  }

  std::vector<Json> payloads_to_popup() {
    std::lock_guard lock(m);
    std::vector<Json> out;
    for (const auto& e : events)
      if (e.label == "agent-popup" && e.event == "popup-payload") out.push_back(e.payload);
    return out;
  }

 private:
  Result<void> op(const std::string& name, const std::string& what) {
    std::lock_guard lock(m);
    calls.push_back(name + " " + what);
    if (fail_on == name) return make_error(name + " refused");
    return {};
  }
};

// A store in a temporary home, a fake clock (program and store), and the fake popup in force.
class AutomationTest : public StoreTest {
 protected:
  std::optional<clock::FakeClock> fake;
  std::optional<clock::ScopedClock> scoped;
  FakePopupWindows popup;

  void SetUp() override {
    StoreTest::SetUp();
    agent_popup::set_window_ops(popup.ops());
    agent_popup::POPUP_OPEN = false;
  }
  void TearDown() override {
    agent_popup::POPUP_OPEN = false;
    agent_popup::set_window_ops(std::nullopt);
    scoped.reset();
    fake.reset();
    StoreTest::TearDown();
  }

  // Starts the fake clock at `unix_start`, or with a custom source built over it.
  void start_clock(std::int64_t unix_start,
                   std::function<clock::Source(clock::FakeClock&)> wrap = nullptr) {
    scoped.reset();
    fake.emplace(unix_start);
    scoped.emplace(wrap ? wrap(*fake) : fake->source());
  }
};

// Runs `body` in a child process and answers its exit status (-1 when it did not exit).
inline int in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child: every later file write beyond `bytes` fails (EFBIG) instead of killing the process.
inline bool limit_file_size(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{bytes, bytes};
  return ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

// A recorded run with `count` findings, `co2` grams and `kwh` kWh, scanned at `scanned_at`.
inline AgentRunHistoryEntry run_entry(std::uint64_t count, double co2 = 500, double kwh = 1,
                                      std::string scanned_at = "2025-01-01T00:00:00+00:00") {
  AgentRunHistoryEntry e;
  e.scanned_at = std::move(scanned_at);
  e.total_co2_savings_g = co2;
  e.total_energy_savings_kwh = kwh;
  e.candidate_count = count;
  return e;
}

}  // namespace velmo::agent::testing_support
