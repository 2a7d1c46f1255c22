// The page bridge: calls from a page reach the command router or a built-in service and are
// answered exactly once; backend events reach the pages, queued until a page has loaded.
#include "shell/bridge_script.h"
#include "shell/host.h"
#include "shell/large_reply.h"
#include "shell/page_message.h"
#include "shell/shell.h"
#include "shell/windows.h"

#include "platform/glib_holders.h"

#include <fmt/format.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace velmo::shell {

namespace detail {

namespace {

std::string js_literal(const Json& j) {
  // ASCII-only JSON is also a valid script literal; nothing in it can end the call early.
  return j.dump(-1, ' ', true, Json::error_handler_t::replace);
}


struct PendingReply {
  WebKitScriptMessageReply* reply;
  glib::Object<JSCValue> message;  // keeps the context the answer is made in

  PendingReply(WebKitScriptMessageReply* r, JSCValue* m) : reply(webkit_script_message_reply_ref(r)), message(glib::share(m)) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const Json& envelope) { send_text(dump_compact(envelope)); }

  void send_text(const std::string& text) {
    auto v = glib::take(jsc_value_new_string(jsc_value_get_context(message.get()), text.c_str()));
    webkit_script_message_reply_return_value(reply, v.get());
  }
};

// The reply envelope as text, written on the thread that has the outcome so that a large reply is
// never serialised on the main loop. A large value is held for the page to fetch instead, and the
// envelope only says where.
std::string envelope_text(Outcome o) {
  if (!o.ok) return dump_compact(Json{{"ok", false}, {"error", to_valid_utf8(o.error)}});
  if (o.json_stream && o.json_stream_size >= large_reply_threshold()) return offer_large_reply(std::move(o.json_stream));
  std::string value = o.json_stream ? o.value_text() : o.json_text.empty() ? dump_compact(o.value) : std::move(o.json_text);
  if (value.size() >= large_reply_threshold())
    return offer_large_reply(text_reply(std::make_shared<const std::string>(std::move(value))));
  std::string text = "{\"ok\":true,\"value\":";
  text += value;
  text += '}';
  return text;
}

Json ok_envelope(Json value) {
  Json e;
  e["ok"] = true;
  e["value"] = std::move(value);
  return e;
}

Json error_envelope(const std::string& text) {
  Json e;
  e["ok"] = false;
  e["error"] = to_valid_utf8(text);
  return e;
}

// Answers a message once it has been taken apart off the main loop: a built-in service, a command
// of the router, or the one error of a message that could not be taken apart. Main thread.
void route(Window& w, const std::shared_ptr<PendingReply>& pending, Result<PageCall> call) {
  try {
    if (!call) {
      pending->send(error_envelope(call.error()));
      return;
    }
    PageCall& c = call.value();
#ifdef VELMO_TEST_HOOKS
    note_routed(w.cfg.label, c.cmd);
#endif
    if (c.cmd.starts_with("plugin:")) {
      std::string_view rest = std::string_view(c.cmd).substr(7);
      auto bar = rest.find('|');
      if (bar == std::string_view::npos) {
        pending->send(error_envelope(fmt::format("Command {} not found", clip_for_message(c.cmd))));
        return;
      }
      BuiltinReply r = call_builtin(w.cfg.label, rest.substr(0, bar), rest.substr(bar + 1), c.args);
      pending->send(r.ok ? ok_envelope(std::move(r.value)) : error_envelope(r.error));
      return;
    }

    auto respond = [pending](Outcome o) {
      std::string text = envelope_text(std::move(o));
      if (on_main_thread()) {
        pending->send_text(text);
      } else {
        post_to_main([pending, text = std::move(text)] { pending->send_text(text); });
      }
    };
    if (!g_host->router(c.cmd, std::move(c.args), w.cfg.label, respond))
      pending->send(error_envelope(fmt::format("Command {} not found", clip_for_message(c.cmd))));
  } catch (const std::exception& e) {
    pending->send(error_envelope(fmt::format("internal error: {}", json_error_text(e.what()))));
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<Window*>(data);
  // The last reference may be dropped by the worker that ran the command; WebKit's objects must
  // still be released on the main thread.
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, value), [](PendingReply* p) {
    if (on_main_thread())
      delete p;
    else
      post_to_main([p] { delete p; });
  });
  try {
    if (!served_by_us(w->view)) {
      pending->send(error_envelope("refused: the page is not served by Velmo"));
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      pending->send(error_envelope("malformed call"));
      return TRUE;
    }
    // The engine holds the text as UTF-16 units, each at least one byte of UTF-8: a text longer in
    // units than the limit in bytes is over it, and is refused by its length alone, before a
    // conversion whose main-loop time grows with the text.
    if (auto length = glib::take(jsc_value_object_get_property(value, "length")); length && jsc_value_is_number(length.get())) {
      const double units = jsc_value_to_double(length.get());
      if (units > static_cast<double>(kPageMessageLimits.max_bytes)) {
        pending->send(error_envelope(fmt::format("{}at least {:.0f}{}", kSizeErrorPrefix, units,
                                                 size_error_suffix(kPageMessageLimits))));
        return TRUE;
      }
    }
    // Every byte, NULs included: as a C string the text would end at the first NUL and the rest
    // would pass unseen.
    glib::Bytes bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* data = static_cast<const char*>(bytes ? g_bytes_get_data(bytes.get(), &size) : nullptr);
#ifdef VELMO_TEST_HOOKS
    note_converted(size);
#endif
    if (size > kPageMessageLimits.max_bytes) {
      pending->send(error_envelope(size_error(size, kPageMessageLimits)));
      return TRUE;
    }
    // Parsing a large message takes milliseconds: never on the main loop, which keeps the windows,
    // the tray and every other reply going meanwhile.
    decode_off_main(std::string(data ? data : "", size),
                    [w, pending](Result<PageCall> call) { route(*w, pending, std::move(call)); });
  } catch (const std::exception& e) {
    pending->send(error_envelope(fmt::format("internal error: {}", json_error_text(e.what()))));
  }
  return TRUE;
}

}  // namespace

bool served_by_us(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with(std::string(kOrigin) + "/") || u == kOrigin;
}

void run_script(Window& w, const std::string& script) {
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void deliver(Window& w, const std::string& event, const Json& payload, const std::optional<std::string>& to) {
  std::string script = fmt::format(
      "window.__VELMO_INTERNALS__&&window.__VELMO_INTERNALS__.__deliver({},{},{});", js_literal(Json(event)),
      js_literal(payload), to ? js_literal(Json(*to)) : std::string("null"));
  if (!w.page_ready) {
    w.pending.push_back(std::move(script));
    return;
  }
  run_script(w, script);
}

void connect_page_bridge(Window& w) {
  w.ucm = webkit_user_content_manager_new();
  const std::string script = bridge_script(w.cfg.label);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.ucm, us);
  webkit_user_script_unref(us);
  g_signal_connect(w.ucm, "script-message-with-reply-received::velmo", G_CALLBACK(on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(w.ucm, "velmo", nullptr);
}

}  // namespace detail

using namespace detail;

void emit_all(const std::string& event, const Json& payload) {
  auto body = [event, payload] {
    if (!g_host) return;
    for (auto& [_, w] : g_host->windows) deliver(*w, event, payload, std::nullopt);
  };
  if (on_main_thread())
    body();
  else
    post_to_main(body);
}

void emit_to(const std::string& label, const std::string& event, const Json& payload) {
  auto body = [label, event, payload] {
    if (Window* w = find_window(label)) deliver(*w, event, payload, label);
  };
  if (on_main_thread())
    body();
  else
    post_to_main(body);
}

#ifdef VELMO_TEST_HOOKS
void evaluate_in_page(const std::string& label, const std::string& script,
                      std::function<void(bool ok, std::string json_or_error)> done_cb) {
  Window* w = find_window(label);
  if (!w) {
    done_cb(false, fmt::format("window {} not found", label));
    return;
  }
  auto* cb = new std::function<void(bool, std::string)>(std::move(done_cb));
  webkit_web_view_call_async_javascript_function(
      w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(bool, std::string)>> f(static_cast<std::function<void(bool, std::string)>*>(data));
        glib::OwnedError err;
        auto v = glib::take(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, err.out()));
        if (!v) {
          (*f)(false, err.message_or("script failed"));
          return;
        }
        std::string json = "null";
        if (!jsc_value_is_undefined(v.get())) {
          if (glib::Chars text = glib::take_chars(jsc_value_to_json(v.get(), 0))) json = text.get();
        }
        (*f)(true, json);
      },
      cb);
}
#endif

}  // namespace velmo::shell
