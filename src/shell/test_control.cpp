// Test builds only: a Unix socket through which integration tests drive the real program. Each line
// is one JSON request, answered by one JSON line:
//   {"window":"main","script":"return 1+1"}          -> {"ok":true,"value":2}  (script awaited)
//   {"native":"state","window":"main"}               -> {"ok":true,"value":{...window state...}}
//   {"native":"close","window":"agent-popup"}        -> a close request, as the window manager sends
//   {"native":"emit","event":"e","payload":..,"to":"main"|null}
//   {"native":"tray"}                                 -> the tray's state (backend, tooltip, menu, image)
//   {"native":"tray","action":"button","button":1,"release":true} -> a click on the X11 tray icon
//   {"native":"tray","action":"menu","id":"open"}     -> a tray menu choice (replies before "quit" ends us)
#ifdef VELMO_TEST_HOOKS

#include "platform/glib_holders.h"
#include "shell/host.h"
#include "shell/shell.h"
#include "shell/tray.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <cstdio>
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
    // Answer first: "quit" ends the process inside the handler.
    write_line(c, Json{{"ok", true}, {"value", nullptr}});
    std::string id = req.value("id", std::string());
    post_to_main([id] { tray_choose(id); });
    return;
  }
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
