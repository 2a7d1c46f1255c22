#include "shell/bridge_script.h"

#include "platform/json.h"
#include "shell/page_message.h"

namespace velmo::shell {

namespace {

// Runs before any page script. Everything the page can reach is frozen so a page script cannot
// swap the transport; replies arrive as JSON text and are parsed, never evaluated.
constexpr const char* kScript = R"JS((function () {
  if (window.__VELMO_INTERNALS__) return;
  const post = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmo;
  // Kept before any page script runs, so a page cannot swap how large replies are fetched.
  const nativeFetch = window.fetch.bind(window);
  const NativeResponse = window.Response;
  const NativeDecompressionStream = window.DecompressionStream;
  const pipeThrough = ReadableStream.prototype.pipeThrough;
  const responseJson = Response.prototype.json;
  const callbacks = new Map();
  const listeners = new Map();
  let nextCallback = 1;
  // Events that reach a page before it has registered its listeners (a payload sent while the page
  // was still starting) are kept for a short while and handed to the first listener of their name.
  const early = [];
  const earlyUntil = Date.now() + 5000;

  // The shell's limits on a message, checked here too so that a message over them is never
  // encoded in full nor carried to the shell.
  const limits = __VELMO_LIMITS__;

  // `deferred`: a large reply is not fetched here but answered as {fetch: its absolute address},
  // for a worker of the page to fetch and parse; any other reply as {value}.
  function send(cmd, args, deferred) {
    if (!post) return Promise.reject("Velmo shell is not available");
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      // The encoder gives up on deep nesting with the engine's stack error, far past the limit.
      if (e instanceof RangeError && /call stack/i.test(String(e.message))) return Promise.reject(limits.nesting);
      return Promise.reject("arguments are not JSON: " + e);
    }
    // Each UTF-16 unit is at least one byte of UTF-8: longer than the limit is over it.
    if (message.length > limits.maxBytes)
      return Promise.reject(limits.sizePrefix + new Blob([message]).size + limits.sizeSuffix);
    return post.postMessage(message).then(
      (text) => {
        const reply = JSON.parse(text);
        if (reply.ok && typeof reply.fetch === "string")
          return deferred ? { fetch: new URL(reply.fetch, location.href).href } : fetchReply(reply.fetch);
        if (reply.ok) return deferred ? { value: reply.value } : reply.value;
        throw reply.error;
      },
      (e) => { throw (e && e.message) ? e.message : String(e); });
  }

  // A large reply waits in the shell at a one-time loopback address, packed as raw deflate; the
  // engine inflates and parses it natively.
  function fetchReply(address) {
    return nativeFetch(address, { cache: "no-store", credentials: "omit" }).then(
      (response) => {
        if (!response.ok) throw "the reply could not be fetched (" + response.status + ")";
        const plain = pipeThrough.call(response.body, new NativeDecompressionStream("deflate-raw"));
        return responseJson.call(new NativeResponse(plain));
      },
      (e) => { throw "the reply could not be fetched: " + ((e && e.message) ? e.message : String(e)); });
  }

  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once: !!once });
    return id;
  }

  function runCallback(id, data) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try { entry.fn(data); } catch (e) { console.error("[shell] event handler failed:", e); }
  }

  function invoke(cmd, args) {
    if (cmd === "plugin:event|listen") {
      return send(cmd, args).then((eventId) => {
        const l = { event: args.event, target: args.target || { kind: "Any" }, handler: args.handler };
        listeners.set(eventId, l);
        for (let i = 0; i < early.length;) {
          const e = early[i];
          if (e.event === l.event && matches(l, e.to)) {
            early.splice(i, 1);
            runCallback(l.handler, { event: e.event, id: eventId, payload: e.payload });
          } else {
            i++;
          }
        }
        return eventId;
      });
    }
    if (cmd === "plugin:event|unlisten") {
      listeners.delete(args && args.eventId);
    }
    return send(cmd, args);
  }

  // Called by the shell with an event: `to` is null for every window, else the label it was sent to.
  function matches(l, to) {
    return !(to !== null && l.target && l.target.kind === "Window" && l.target.label !== to);
  }

  function deliver(event, payload, to) {
    let delivered = false;
    for (const [id, l] of Array.from(listeners.entries())) {
      if (l.event !== event || !matches(l, to)) continue;
      delivered = true;
      runCallback(l.handler, { event, id, payload });
    }
    if (!delivered && Date.now() < earlyUntil && early.length < 64) early.push({ event, payload, to });
  }

  const label = __VELMO_LABEL__;
  Object.defineProperty(window, "__VELMO_INTERNALS__", {
    value: Object.freeze({
      invoke,
      invokeDeferred: (cmd, args) => send(cmd, args, true),
      transformCallback,
      unregisterCallback: (id) => { callbacks.delete(id); },
      runCallback,
      __deliver: deliver,
      metadata: Object.freeze({ currentWindow: Object.freeze({ label }) }),
    }),
    writable: false,
    configurable: false,
  });

  const dragAttr = "data-velmo-drag-region";
  function dragRegion(el) {
    // A press on a control (or inside one) inside a drag region is the control's, not a drag.
    for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
      if (n.hasAttribute(dragAttr)) return n.getAttribute(dragAttr) === "false" ? null : n;
      if (/^(BUTTON|A|INPUT|SELECT|TEXTAREA|LABEL)$/.test(n.tagName)) return null;
    }
    return null;
  }
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !dragRegion(e.target)) return;
    if (e.detail === 2) {
      e.preventDefault();
      send("plugin:window|internal_toggle_maximize", { label }).catch(() => {});
    } else if (e.detail === 1) {
      e.preventDefault();
      send("plugin:window|start_dragging", { label }).catch(() => {});
    }
  }, true);

  document.addEventListener("click", (e) => {
    if (e.defaultPrevented) return;
    const a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a || a.target !== "_blank") return;
    const href = a.href || "";
    if (!/^(https?:|mailto:|tel:)/i.test(href)) return;
    e.preventDefault();
    send("plugin:shell|open", { path: href }).catch((err) => console.error("[shell] open failed:", err));
  }, true);

  // Files dropped onto a window would navigate the view away from the app.
  window.addEventListener("dragover", (e) => e.preventDefault());
  window.addEventListener("drop", (e) => e.preventDefault());
})();
)JS";

}  // namespace

std::string bridge_script(const std::string& label) {
  std::string s = kScript;
  auto put = [&s](std::string_view token, const Json& value) {
    s.replace(s.find(token), token.size(), value.dump(-1, ' ', true));
  };
  put("__VELMO_LABEL__", Json(label));
  put("__VELMO_LIMITS__", Json{{"maxBytes", kPageMessageLimits.max_bytes},
                               {"nesting", nesting_error(kPageMessageLimits)},
                               {"sizePrefix", kSizeErrorPrefix},
                               {"sizeSuffix", size_error_suffix(kPageMessageLimits)}});
  return s;
}

}  // namespace velmo::shell
