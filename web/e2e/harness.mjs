// What the end-to-end tests stand on: the built pages on a tiny static server, the real local account
// service, Debian's chromium through playwright-core, and a fake window shell that records every
// command and window call.

import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const WEB_DIR = resolve(fileURLToPath(import.meta.url), "../..");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".txt": "text/plain",
};

/** Serves a folder (or the folder a getter names) like the shell's asset scheme: unknown paths get the main page. */
export function startStaticServer(rootOrGetter) {
  const server = createServer((req, res) => {
    const root = typeof rootOrGetter === "function" ? rootOrGetter() : rootOrGetter;
    let path = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/\/+$/, "");
    if (path === "") path = "/index.html";
    const candidates = [path, `${path}.html`, `${path}/index.html`, "/index.html"];
    for (const c of candidates) {
      const file = normalize(join(root, c));
      if (!file.startsWith(root)) continue;
      try {
        if (!statSync(file).isFile()) continue;
      } catch {
        continue;
      }
      res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(readFileSync(file));
      return;
    }
    res.writeHead(404).end();
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok({ server, origin: `http://127.0.0.1:${server.address().port}` })));
}

/** Starts the local account service on a free loopback port with a fresh data folder. */
export function startAccountService(allowOrigin) {
  const bin = process.env.VELMO_ACCOUNT_SERVICE_BIN;
  if (!bin) throw new Error("VELMO_ACCOUNT_SERVICE_BIN is not set (the velmo-account-service binary of the build)");
  const dataDir = mkdtempSync(join(tmpdir(), "velmo-e2e-accounts-"));
  const child = spawn(bin, ["--port", "0", "--data-dir", dataDir, "--allow-origin", allowOrigin], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  return new Promise((ok, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error(`account service did not start: ${stderr}`)), 10000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok({
          url: m[1],
          stop: () => {
            child.kill("SIGTERM");
            rmSync(dataDir, { recursive: true, force: true });
          },
        });
      }
    });
    child.on("exit", (code) => fail(new Error(`account service exited with ${code}: ${stderr}`)));
  });
}

/** Builds the pages into a temporary folder, pointed at the given account service. */
export function buildPages(serviceUrl) {
  const outDir = mkdtempSync(join(tmpdir(), "velmo-e2e-dist-"));
  const r = spawnSync("npx", ["vite", "build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "error"], {
    cwd: WEB_DIR,
    env: { ...process.env, VITE_VELMO_SERVICE_URL: serviceUrl },
    encoding: "utf8",
  });
  if (r.status !== 0) throw new Error(`vite build failed:\n${r.stdout}\n${r.stderr}`);
  return outDir;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.VELMO_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    // Playwright gives the browser a fresh temporary profile (--user-data-dir) of its own.
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/**
 * The fake window shell, injected before any page script. `window.__fake.calls` records every invoke
 * as {cmd, args}; `__fake.emit(event, payload)` delivers a backend event; `__fake.replies[cmd]` and
 * `__fake.failures[cmd]` set what a command answers. Settings survive reloads in sessionStorage.
 */
export function fakeBridgeScript() {
  const calls = [];
  const callbacks = new Map();
  const listeners = [];
  let nextCallback = 1;
  let nextEvent = 1;
  const saved = JSON.parse(sessionStorage.getItem("__fake") || "{}");
  const fake = {
    calls,
    replies: { is_autostart: false, save_snapshot_on_exit: "Snapshot saved", ...(saved.replies || {}) },
    failures: { ...(saved.failures || {}) },
    hang: { ...(saved.hang || {}) },
    configure(patch) {
      Object.assign(fake.replies, patch.replies || {});
      Object.assign(fake.failures, patch.failures || {});
      Object.assign(fake.hang, patch.hang || {});
      sessionStorage.setItem("__fake", JSON.stringify({ replies: fake.replies, failures: fake.failures, hang: fake.hang }));
    },
    emit(event, payload) {
      for (const l of listeners.filter((x) => x.event === event)) {
        const cb = callbacks.get(l.handler);
        if (cb) cb.fn({ event, id: l.id, payload: payload === undefined ? null : payload });
      }
    },
    listening: (event) => listeners.some((l) => l.event === event),
  };
  window.__fake = fake;
  const label = location.pathname.startsWith("/popup") ? "agent-popup" : "main";
  window.__VELMO_INTERNALS__ = {
    invoke(cmd, args) {
      const copy = JSON.parse(JSON.stringify(args === undefined ? {} : args));
      calls.push({ cmd, args: copy });
      if (cmd === "plugin:event|listen") {
        const id = nextEvent++;
        listeners.push({ event: copy.event, handler: copy.handler, id });
        return Promise.resolve(id);
      }
      if (cmd === "plugin:event|unlisten") {
        const i = listeners.findIndex((l) => l.id === copy.eventId);
        if (i >= 0) listeners.splice(i, 1);
        return Promise.resolve(null);
      }
      if (fake.hang[cmd]) return new Promise(() => {});
      if (cmd in fake.failures) return Promise.reject(fake.failures[cmd]);
      if (cmd === "plugin:window|is_maximized") return Promise.resolve(false);
      return Promise.resolve(cmd in fake.replies ? fake.replies[cmd] : null);
    },
    transformCallback(fn, once) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    metadata: { currentWindow: { label } },
  };
}

/** The recorded calls, optionally only the window service's and the named commands. */
export async function recordedCalls(page, filter = () => true) {
  return (await page.evaluate(() => window.__fake.calls)).filter(filter);
}

export const isWindowOrShellCall = (c) =>
  c.cmd.startsWith("plugin:window|") || c.cmd === "is_autostart" || c.cmd === "show_window";

/** Account-service calls from Node, for setting up users and reading back rows. */
export class ServiceClient {
  constructor(url, key) {
    this.url = url;
    this.key = key;
  }
  async request(path, { method = "GET", body, token } = {}) {
    const res = await fetch(this.url + path, {
      method,
      headers: {
        apikey: this.key,
        Authorization: `Bearer ${token ?? this.key}`,
        "Content-Type": "application/json",
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      /* not JSON */
    }
    return { status: res.status, json, text };
  }
  async signUp(email, password) {
    const r = await this.request("/auth/v1/signup", { method: "POST", body: { email, password } });
    if (r.status >= 300) throw new Error(`sign-up failed: ${r.text}`);
    return r.json;
  }
  async signIn(email, password) {
    const r = await this.request("/auth/v1/token?grant_type=password", { method: "POST", body: { email, password } });
    if (r.status >= 300) throw new Error(`sign-in failed: ${r.text}`);
    return r.json;
  }
  async rows(table, query, token) {
    const r = await this.request(`/rest/v1/${table}?${query}`, { token });
    if (r.status >= 300) throw new Error(`select failed: ${r.text}`);
    return r.json;
  }
}
