// Test builds only: a Unix socket through which integration tests drive the real program. Each line
// is one JSON request, answered by one JSON line:
//   {"window":"main","script":"return 1+1"}          -> {"ok":true,"value":2}  (script awaited)
//   {"native":"state","window":"main"}               -> {"ok":true,"value":{...window state...}}
//   {"native":"runtime"}                              -> the task pool's limits and what it does now
//   {"native":"close","window":"agent-popup"}        -> a close request, as the window manager sends
//   {"native":"emit","event":"e","payload":..,"to":"main"|null}
//   {"native":"tray"}                                 -> the tray's state (backend, tooltip, menu, image)
//   {"native":"tray","action":"button","button":1,"release":true} -> a click on the X11 tray icon
//   {"native":"tray","action":"menu","id":"open"}     -> a tray menu choice, answered once it has acted
//                                                        (before, for "quit", which ends us)
//   {"native":"offer_reply","bytes":N|"file":path}   -> holds a JSON text (N bytes, or a file's) as a large reply:
//                                                        {"address":...,"bytes":N,"sha256":...}
//   {"native":"large_replies"}                        -> {"held":n,"served":m,"streaming":k,"sent_bytes":b,
//                                                        "main_loop_bytes":b2,"lifetime_ms":l}
//   {"native":"large_replies","advance_ms":N}         -> the same, after the held replies' clock moved
//                                                        N ms on and the expired ones were dropped
//   {"native":"folder_choosers"}                      -> {"open":n}: folder choosers shown, not closed
//   {"native":"loop_probe","action":"start"|"stop"}   -> between start and stop, the longest time the
//                                                        main loop went without running a 1 ms timer
//                                                        (longest_gap_ms), the most main-thread CPU
//                                                        time in one such gap (longest_busy_ms), the
//                                                        most time in one gap the main thread slept
//                                                        off its own poll, neither running nor waiting
//                                                        for a processor (longest_blocked_ms), and the
//                                                        timer's runs (ticks)
//   {"native":"bridge_work"}                          -> {"bytes_converted_on_main":n,"parsed_on_main":m,
//                                                        "parsed_off_main":k}: what the bridge did with
//                                                        the pages' messages so far, and where
//   {"native":"routed","window":"main"}               -> {"<command>":n,...}: the calls of each command
//                                                        that the window's page has made
#ifdef VELMO_TEST_HOOKS

#include "platform/glib_holders.h"
#include "platform/runtime.h"
#include "shell/folder_picker.h"
#include "shell/host.h"
#include "shell/large_reply.h"
#include "shell/page_message.h"
#include "shell/shell.h"
#include "shell/tray.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <unistd.h>

namespace velmo::shell {

namespace {

struct Connection {
  glib::Object<GSocketConnection> conn;
  glib::Object<GDataInputStream> in;
  GOutputStream* out;  // owned by conn
};

void write_line(const std::shared_ptr<Connection>& c, const Json& reply) {
  std::string line = dump_compact(reply) + "\n";
  g_output_stream_write_all(c->out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

void read_next(std::shared_ptr<Connection> c);

// Requests answered by parts above the shell; main thread.
std::map<std::string, std::function<Json(const Json&)>, std::less<>>& added_requests() {
  static auto* m = new std::map<std::string, std::function<Json(const Json&)>, std::less<>>();
  return *m;
}

// How long the main loop was kept from its other work: a high-priority 1 ms timer notes the longest
// gap between its runs, the longest stretch of the main thread's own processor time between two runs,
// and the longest time in one gap that the thread was asleep (the gap less its processor time and its
// time queued for a processor, which the kernel counts in /proc/thread-self/schedstat). On a loaded
// machine a gap grows by the time spent waiting for a processor; the processor time does not, and
// neither does the sleep, which only a wait on something else (a lock, another process) makes long.
struct LoopProbe {
  guint source = 0;
  gint64 last_us = 0;
  gint64 last_cpu_us = 0;
  gint64 last_queued_us = 0;
  gint64 longest_us = 0;
  gint64 longest_cpu_us = 0;
  gint64 longest_blocked_us = 0;
  gint64 ticks = 0;
};
LoopProbe g_probe;

gint64 thread_cpu_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<gint64>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The calling thread's time spent runnable but waiting for a processor, in microseconds (the second
// field of /proc/thread-self/schedstat, in nanoseconds); 0 where the kernel does not keep it.
gint64 thread_queued_us() {
  char buf[96];
  const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  unsigned long long running = 0, queued = 0;
  if (std::sscanf(buf, "%llu %llu", &running, &queued) != 2) return 0;
  return static_cast<gint64>(queued / 1000);
}

gboolean on_probe_tick(gpointer) {
  const gint64 now = g_get_monotonic_time();
  const gint64 cpu = thread_cpu_us();
  const gint64 queued = thread_queued_us();
  const gint64 gap = now - g_probe.last_us;
  const gint64 busy = cpu - g_probe.last_cpu_us;
  g_probe.longest_us = std::max(g_probe.longest_us, gap);
  g_probe.longest_cpu_us = std::max(g_probe.longest_cpu_us, busy);
  g_probe.longest_blocked_us = std::max(g_probe.longest_blocked_us, gap - busy - (queued - g_probe.last_queued_us));
  g_probe.last_us = now;
  g_probe.last_cpu_us = cpu;
  g_probe.last_queued_us = queued;
  ++g_probe.ticks;
  return G_SOURCE_CONTINUE;
}

void handle(const std::shared_ptr<Connection>& c, const std::string& line) {
  Json req = Json::parse(line, nullptr, false);
  auto fail = [&](const std::string& e) { write_line(c, Json{{"ok", false}, {"error", e}}); };
  if (!req.is_object()) return fail("request is not a JSON object");
  std::string window = req.value("window", std::string("main"));
  if (req.contains("script") && req["script"].is_string()) {
    evaluate_in_page(window, req["script"].get<std::string>(), [c](bool ok, std::string text) {
      if (!ok) {
        write_line(c, Json{{"ok", false}, {"error", text}});
        return;
      }
      Json value = Json::parse(text, nullptr, false);
      write_line(c, Json{{"ok", true}, {"value", value.is_discarded() ? Json(nullptr) : value}});
    });
    return;
  }
  std::string native = req.value("native", std::string());
  if (native == "state") return write_line(c, Json{{"ok", true}, {"value", window_state(window)}});
  if (native == "runtime") {
    const runtime::TaskPool& pool = runtime::pool();
    const runtime::PoolStats s = pool.stats();
    return write_line(c, Json{{"ok", true},
                              {"value", {{"slots", pool.limits().slots},
                                         {"lendable", pool.limits().lendable},
                                         {"threads", s.threads},
                                         {"running", s.running},
                                         {"lent", s.lent},
                                         {"queued", s.queued},
                                         {"peak_threads", s.peak_threads}}}});
  }
  if (native == "close") {
    request_close(window);
    return write_line(c, Json{{"ok", true}, {"value", nullptr}});
  }
  if (native == "emit") {
    std::string event = req.value("event", std::string());
    Json payload = req.contains("payload") ? req["payload"] : Json(nullptr);
    if (req.contains("to") && req["to"].is_string())
      emit_to(req["to"].get<std::string>(), event, payload);
    else
      emit_all(event, payload);
    return write_line(c, Json{{"ok", true}, {"value", nullptr}});
  }
  if (native == "tray") {
    std::string action = req.value("action", std::string());
    if (action.empty()) return write_line(c, Json{{"ok", true}, {"value", tray_state()}});
    if (action == "button") {
      const bool delivered = tray_button(req.value("button", 1u), req.value("release", true));
      return delivered ? write_line(c, Json{{"ok", true}, {"value", nullptr}}) : fail("no X11 tray icon");
    }
    if (action != "menu") return fail("unknown tray action");
    std::string id = req.value("id", std::string());
    if (id == "quit") {
      // Answer first: "quit" ends the process inside the handler.
      write_line(c, Json{{"ok", true}, {"value", nullptr}});
      post_to_main([id] { tray_choose(id); });
      return;
    }
    // Any other choice has done all it does by the answer.
    tray_choose(id);
    return write_line(c, Json{{"ok", true}, {"value", nullptr}});
  }
  if (native == "offer_reply") {
    auto text = std::make_shared<std::string>();
    if (req.contains("file") && req["file"].is_string()) {
      // A recorded reply, for measuring how the page takes it.
      gchar* contents = nullptr;
      gsize length = 0;
      if (!g_file_get_contents(req["file"].get<std::string>().c_str(), &contents, &length, nullptr))
        return fail("cannot read the file");
      glib::Chars owned = glib::take_chars(contents);
      text->assign(owned.get(), length);
    } else {
      const std::size_t n = std::max<std::size_t>(req.value("bytes", std::size_t{16}), 16);
      // {"blob":"..."} with a varied body, so a dropped or repeated chunk changes the checksum.
      *text = "{\"blob\":\"";
      text->reserve(n);
      for (std::size_t i = 0; text->size() < n - 2; ++i) text->push_back("0123456789abcdefghijklmnopqrstuvwxyz"[(i * 7 + i / 4096) % 36]);
      *text += "\"}";
    }
    glib::Chars sum = glib::take_chars(
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text->data()), text->size()));
    const std::size_t size = text->size();
    Json offered = Json::parse(offer_large_reply(text_reply(std::move(text))));
    if (!offered.value("ok", false)) return fail(offered.value("error", std::string("not offered")));
    Json value{{"address", offered["fetch"]}, {"bytes", size}, {"sha256", sum.get()}};
    return write_line(c, Json{{"ok", true}, {"value", value}});
  }
  if (native == "large_replies") {
    if (req.contains("advance_ms") && req["advance_ms"].is_number_unsigned())
      advance_reply_clock(std::chrono::milliseconds(req["advance_ms"].get<std::int64_t>()));
    return write_line(c, Json{{"ok", true},
                              {"value", {{"held", held_large_replies()},
                                         {"served", served_large_replies()},
                                         {"streaming", streaming_large_replies()},
                                         {"sent_bytes", sent_large_reply_bytes()},
                                         {"main_loop_bytes", main_loop_large_reply_bytes()},
                                         {"lifetime_ms", large_reply_lifetime().count()}}}});
  }
  if (native == "folder_choosers")
    return write_line(c, Json{{"ok", true}, {"value", {{"open", open_folder_choosers()}}}});
  if (native == "loop_probe") {
    if (g_probe.source) g_source_remove(g_probe.source);
    const LoopProbe ended = g_probe;
    g_probe = LoopProbe{};
    if (req.value("action", std::string()) == "start") {
      g_probe.last_us = g_get_monotonic_time();
      g_probe.last_cpu_us = thread_cpu_us();
      g_probe.last_queued_us = thread_queued_us();
      g_probe.source = g_timeout_add_full(G_PRIORITY_HIGH, 1, on_probe_tick, nullptr, nullptr);
      return write_line(c, Json{{"ok", true}, {"value", nullptr}});
    }
    auto ms = [](gint64 us) { return static_cast<double>(us) / 1000.0; };
    return write_line(c, Json{{"ok", true},
                              {"value", {{"longest_gap_ms", ms(ended.longest_us)},
                                         {"longest_busy_ms", ms(ended.longest_cpu_us)},
                                         {"longest_blocked_ms", ms(std::max<gint64>(0, ended.longest_blocked_us))},
                                         {"ticks", ended.ticks}}}});
  }
  if (native == "routed") return write_line(c, Json{{"ok", true}, {"value", routed_calls(window)}});
  if (native == "bridge_work") {
    const BridgeWork w = bridge_work();
    return write_line(c, Json{{"ok", true},
                              {"value", {{"bytes_converted_on_main", w.bytes_converted_on_main},
                                         {"parsed_on_main", w.parsed_on_main},
                                         {"parsed_off_main", w.parsed_off_main}}}});
  }
  if (auto added = added_requests().find(native); added != added_requests().end())
    return write_line(c, Json{{"ok", true}, {"value", added->second(req)}});
  fail("unknown request");
}

void read_next(std::shared_ptr<Connection> c) {
  auto* keep = new std::shared_ptr<Connection>(c);
  g_data_input_stream_read_line_async(
      c->in.get(), G_PRIORITY_DEFAULT, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Connection>> conn(static_cast<std::shared_ptr<Connection>*>(data));
        gsize len = 0;
        glib::Chars line = glib::take_chars(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(src), res, &len, nullptr));
        if (!line) return;  // closed
        std::string text(line.get(), len);
        handle(*conn, text);
        read_next(*conn);
      },
      keep);
}

gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer) {
  auto c = std::make_shared<Connection>();
  c->conn = glib::share(conn);
  c->in = glib::take(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn))));
  c->out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  read_next(c);
  return TRUE;
}

}  // namespace

void add_test_request(std::string name, std::function<Json(const Json&)> answer) {
  added_requests()[std::move(name)] = std::move(answer);
}

void start_test_control(const std::string& path) {
  ::unlink(path.c_str());
  GSocketService* service = g_socket_service_new();
  auto addr = glib::take(g_unix_socket_address_new(path.c_str()));
  glib::OwnedError err;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), addr.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, err.out()))
    std::fprintf(stderr, "[test-control] cannot listen on %s: %s\n", path.c_str(), err.message_or("").c_str());
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
  g_socket_service_start(service);
}

}  // namespace velmo::shell

#endif
