// Page bridge and task pool benchmark, each figure against its reference in the same run, pairs
// alternating, the median of the paired ratios printed.
//  1. Main-loop stall while a page's message of just under 1 MiB is taken apart and routed: the
//     longest the main loop could not run (a 1 ms timer measures it), from the message's arrival to
//     its hand-over to the command's task. Two messages: an argument of 50,000 padded keys, and one
//     of 100,000 short keys (the widest that tests/integration/test_hostile.py sends). Reference:
//     the message parsed on the main loop, into ordered JSON as the bridge did before (the padded
//     keys), or by the bridge's own bounded parse (the short keys, which ordered JSON takes minutes
//     over). Goal: under 10 ms for each (the integration test checks the main thread's own
//     processor time instead, which a loaded machine does not stretch).
//  2. Time until every one of 10,000 concurrent get_agent_state calls is answered, on the bounded
//     pool against the same calls with a thread each (the pool unbounded), and the most threads the
//     process had meanwhile.
// Runs in a temporary configuration folder; never touches the user's state.

#include "agent/state_commands.h"
#include "app/dispatcher.h"
#include "platform/json.h"
#include "platform/roots.h"
#include "platform/runtime.h"
#include "shell/host.h"
#include "shell/page_message.h"
#include "shell/shell.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace velmo;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// {"cmd":"save_agent_state","args":{"state":{ 50,000 keys }}}, padded to just under 1 MiB.
std::string big_message() {
  constexpr std::size_t kKeys = 50000;
  constexpr std::size_t kTarget = (1 << 20) - 64;
  const std::string head = R"({"cmd":"save_agent_state","args":{"state":{)";
  const std::string tail = "}}}";
  std::string body;
  const std::size_t per_key = (kTarget - head.size() - tail.size()) / kKeys;
  for (std::size_t i = 0; i < kKeys; ++i) {
    std::string entry = fmt::format("\"k{:06}\":\"", i);
    const std::size_t pad = per_key > entry.size() + 2 ? per_key - entry.size() - 2 : 0;
    entry += std::string(pad, 'v');
    entry += "\",";
    body += entry;
  }
  body.pop_back();
  return head + body + tail;
}

// {"cmd":"save_agent_state","args":{"state":{"0":0,"1":0,...}}} with 100,000 keys in base 36, as the
// page's JSON.stringify writes the integration test's argument.
std::string wide_message() {
  constexpr unsigned kKeys = 100000;
  std::string body;
  for (unsigned i = 0; i < kKeys; ++i) {
    std::string key;
    unsigned n = i;
    do {
      key.insert(key.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
      n /= 36;
    } while (n);
    body += fmt::format("\"{}\":0,", key);
  }
  body.pop_back();
  return R"({"cmd":"save_agent_state","args":{"state":{)" + body + "}}}";
}

// ---- 1. Main-loop stall ------------------------------------------------------------------------

struct Ticker {
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
};

gboolean tick(gpointer data) {
  auto* t = static_cast<Ticker*>(data);
  const auto now = Clock::now();
  t->longest = std::max(t->longest, now - t->last);
  t->last = now;
  return G_SOURCE_CONTINUE;
}

// Runs the main loop until `start` (called on it) reports that the message has left the main loop;
// answers the longest gap between two ticks of the 1 ms timer meanwhile.
double stall_ms(GMainLoop* loop, Ticker& ticker, const std::function<void(std::function<void()> finished)>& start) {
  bool done = false;
  auto finished = [&] {
    done = true;
    // A few more ticks, so a stall at the very end is seen too.
    g_timeout_add(5, [](gpointer l) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    }, loop);
  };
  struct Start {
    const std::function<void(std::function<void()>)>* start;
    std::function<void()> finished;
    Ticker* ticker;
  } s{&start, finished, &ticker};
  g_idle_add([](gpointer p) -> gboolean {
    auto* s = static_cast<Start*>(p);
    s->ticker->last = Clock::now();
    s->ticker->longest = {};
    (*s->start)(s->finished);
    return G_SOURCE_REMOVE;
  }, &s);
  g_main_loop_run(loop);
  if (!done) std::abort();
  return ms(ticker.longest);
}

// ---- 2. Concurrent calls -----------------------------------------------------------------------

std::size_t os_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

struct Flood {
  double seconds = 0;
  std::size_t peak_threads = 0;
};

Flood flood(const app::TaskRunner& runner, int calls) {
  app::Dispatcher d(runner);
  agent::bind_state_commands(d);
  std::mutex m;
  std::condition_variable cv;
  int answered = 0, failed = 0;
  std::atomic<bool> watching{true};
  std::atomic<std::size_t> peak{os_threads()};
  std::thread watch([&] {
    while (watching) {
      peak = std::max(peak.load(), os_threads());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i)
    d.dispatch("get_agent_state", Json::object(), "main", [&](const Outcome& o) {
      std::lock_guard lock(m);
      if (!o.ok) ++failed;
      if (++answered == calls) cv.notify_all();
    });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return answered == calls; });
  }
  Flood f;
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  watching = false;
  watch.join();
  f.peak_threads = peak;
  if (failed) {
    fmt::print(stderr, "{} calls failed\n", failed);
    std::exit(2);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::max(1, std::atoi(argv[i + 1]));

  char tmpl[] = "/tmp/velmo-bridge-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  Roots r;
  r.home = root / "home";
  r.config_dir = root / "config";
  r.data_dir = root / "data";
  fs::create_directories(root / "home");
  override_roots(r);

  // --- 1 --------------------------------------------------------------------------------------
  shell::mark_main_thread();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Ticker ticker;
  g_timeout_add(1, tick, &ticker);
  app::Dispatcher d([](std::string tag, std::function<void()> fn) { runtime::spawn(std::move(tag), std::move(fn)); });
  agent::bind_state_commands(d);
  std::atomic<int> answered{0};
  auto count = [&answered](const Outcome&) { ++answered; };

  struct Shape {
    const char* name;
    std::string text;
    bool bounded_reference;  // the reference parses with the bridge's bounded parser
    double stall = 0;
  };
  Shape shapes[] = {{"50000 padded keys", big_message(), false}, {"100000 short keys", wide_message(), true}};
  double worst = 0;
  for (auto& shape : shapes) {
    const std::string& text = shape.text;
    std::vector<double> bridge, reference, ratios;
    for (int p = 0; p < pairs; ++p) {
      const double now = stall_ms(loop, ticker, [&](std::function<void()> finished) {
        shell::decode_off_main(text, [&, finished](Result<shell::PageCall> call) {
          if (!call) std::abort();
          d.dispatch(call.value().cmd, std::move(call.value().args), "main", count);
          finished();
        });
      });
      const double before = stall_ms(loop, ticker, [&](std::function<void()> finished) {
        if (shape.bounded_reference) {
          auto call = shell::decode_page_call(text);
          if (!call) std::abort();
          d.dispatch(call.value().cmd, std::move(call.value().args), "main", count);
        } else {
          Json msg = Json::parse(text);
          d.dispatch(msg["cmd"].get<std::string>(), std::move(msg["args"]), "main", count);
        }
        finished();
      });
      bridge.push_back(now);
      reference.push_back(before);
      ratios.push_back(now / before);
      fmt::print("  {}, pair {}: bridge {:.2f} ms, reference {:.1f} ms\n", shape.name, p + 1, now, before);
    }
    shape.stall = median(bridge);
    worst = std::max(worst, shape.stall);
    fmt::print("message of {} bytes, {}\n", text.size(), shape.name);
    fmt::print("main-loop stall while it is taken apart and routed: median {:.2f} ms (goal < 10 ms); "
               "reference (parsed on the main loop {}): median {:.1f} ms\n",
               shape.stall, shape.bounded_reference ? "by the bounded parser" : "as ordered JSON", median(reference));
    fmt::print("median of paired ratios stall / reference: {:.5f}\n", median(ratios));
  }
  while (answered.load() < 4 * pairs) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double stall = worst;

  // --- 2 --------------------------------------------------------------------------------------
  constexpr int kCalls = 10000;
  const auto limits = runtime::pool().limits();
  app::TaskRunner bounded = [](std::string tag, std::function<void()> fn) {
    runtime::spawn(std::move(tag), std::move(fn));
  };
  app::TaskRunner unbounded = [](std::string, std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  flood(bounded, 200);  // the state file exists and the pool is warm before the first pair
  std::vector<double> times_ratio;
  std::size_t peak_bounded = 0, peak_unbounded = 0;
  std::vector<double> t_bounded, t_unbounded;
  for (int p = 0; p < pairs; ++p) {
    const Flood a = flood(bounded, kCalls);
    const Flood b = flood(unbounded, kCalls);
    t_bounded.push_back(a.seconds);
    t_unbounded.push_back(b.seconds);
    times_ratio.push_back(a.seconds / b.seconds);
    peak_bounded = std::max(peak_bounded, a.peak_threads);
    peak_unbounded = std::max(peak_unbounded, b.peak_threads);
    fmt::print("  pair {}: bounded {:.3f} s, unbounded {:.3f} s\n", p + 1, a.seconds, b.seconds);
  }
  fmt::print("{} concurrent get_agent_state calls: bounded pool ({} places) median {:.3f} s, most threads {}; "
             "a thread per call median {:.3f} s, most threads {}\n",
             kCalls, limits.slots, median(t_bounded), peak_bounded, median(t_unbounded), peak_unbounded);
  fmt::print("median of paired ratios bounded / unbounded: {:.3f}\n", median(times_ratio));

  std::error_code ec;
  fs::remove_all(root, ec);
  const bool met = stall < 10.0;
  if (!met) fmt::print("GOAL MISSED: the main-loop stall is {:.2f} ms\n", stall);
  std::fflush(nullptr);
  // Workers of the pool may still be ending: leave without static destructors.
  std::_Exit(met ? 0 : 1);
}
