// What the end-to-end tests stand on: the built pages on a tiny static server, the real local account
// service, Debian's chromium through playwright-core, and a fake window shell that records every
// command and window call.

import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const WEB_DIR = resolve(fileURLToPath(import.meta.url), "../..");

// The local service's development key, which the page uses unless told otherwise.
export const PUBLIC_KEY =
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJ2ZWxtby1hY2NvdW50LXNlcnZpY2UiLCJyZWYiOiJsb2NhbCIsInJvbGUiOiJhbm9uIiwiaWF0IjoxNzY1OTI5NjAwLCJleHAiOjIwODEyODk2MDB9.XtXqwCUGk0dV74vP1zzbqiugLHlFBy45OnH8sEOZPBA";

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

/**
 * Calls `fn` every 200 ms until it gives something truthy, which it returns; a throw counts as not
 * yet. The bound only tells a hang from a slow machine, so it is generous.
 */
export async function until(what, fn, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch {
      /* not yet */
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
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
    // Only a service that never starts fails here; a loaded machine may take a while.
    const timer = setTimeout(() => fail(new Error(`account service did not start: ${stderr}`)), 60000);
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
  // Suites build side by side, each into its own folder; Vite's per-project lock would refuse the
  // second build although the two never touch the same output.
  const args = ["vite", "build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "error", "--bypass-lock"];
  const r = spawnSync("npx", args, {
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

/**
 * Opens `url` in a fresh browser context with the fake window shell and then `scripts` injected; once per
 * context, `storage` goes into localStorage and `fake` into `__fake.configure`. With `fixedTime` (ms
 * since the epoch) the page's date stands at that moment from its first script on, while its timers
 * run. The page collects its uncaught errors in `page.errors` and its console lines in `page.consoleLines`.
 */
export async function openWithFakeShell(browser, url, { storage = {}, fake = {}, scripts = [], fixedTime } = {}) {
  const context = await browser.newContext({ viewport: { width: 1050, height: 700 } });
  await context.addInitScript(fakeBridgeScript);
  for (const script of scripts) await context.addInitScript(script);
  await context.addInitScript(
    ({ storage, fake }) => {
      if (sessionStorage.getItem("__seeded")) return;
      sessionStorage.setItem("__seeded", "1");
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      window.__fake.configure(fake);
    },
    { storage, fake },
  );
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  page.consoleLines = [];
  page.on("console", (m) => page.consoleLines.push(m.text()));
  if (fixedTime !== undefined) await page.clock.setFixedTime(fixedTime);
  await page.goto(url);
  return page;
}

/**
 * Stops the page's clock: from here its timers fire and its time moves only when the test runs the
 * clock on (page.clock.runFor), however slowly the machine runs between steps. Timers the page set
 * before keep their real time. Answers the page's time at the stop.
 */
export async function stopPageClock(page) {
  await page.clock.install();
  for (;;) {
    // The stop lies a little ahead of the page's time, which runs on while the driver talks to it; on
    // a loaded machine it may have passed by the time the stop arrives, so another is taken.
    const at = (await page.evaluate(() => Date.now())) + 1000;
    try {
      await page.clock.pauseAt(at);
      return at;
    } catch (e) {
      if (!/fast-forward to the past/.test(String(e))) throw e;
    }
  }
}

/** Fills in the sign-in screen and presses "Sign In". */
export async function signIn(page, email, password) {
  await page.locator("#login-email").fill(email);
  await page.locator("#login-password").fill(password);
  await page.getByRole("button", { name: "Sign In" }).click();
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

// A test that has not finished by then is hung, not slow: the bound leaves room for a loaded 2-core
// machine building pages and running browsers beside it.
const TEST_LIMIT_MS = 180_000;

/** A suite's list of tests and the `test(name, fn)` that adds to it. */
export function testList() {
  const tests = [];
  return { tests, test: (name, fn) => tests.push({ name, fn }) };
}

/**
 * Runs a suite against fresh pages: starts the static server and the account service, builds the pages
 * against that service, launches the browser and hands `{ origin, api, browser }` to `ready`. Then runs
 * the tests whose name contains `only` (every test without it), each within TEST_LIMIT_MS, closing the browser's
 * contexts after each, prints one line per test and "N passed, N failed", and exits with the outcome.
 * Screenshots go to the emptied `shots` folder.
 */
export async function runSuite(tests, { shots, only, ready }) {
  rmSync(shots, { recursive: true, force: true });
  mkdirSync(shots, { recursive: true });
  let passed = 0;
  let failed = 0;
  const cleanup = [];
  let browser;
  try {
    const staticRoot = { dir: null };
    const site = await startStaticServer(() => staticRoot.dir);
    cleanup.push(() => site.server.close());
    const service = await startAccountService(site.origin);
    cleanup.push(() => service.stop());
    staticRoot.dir = buildPages(service.url);
    cleanup.push(() => rmSync(staticRoot.dir, { recursive: true, force: true }));
    browser = await launchBrowser();
    cleanup.push(() => browser.close());
    ready({ origin: site.origin, api: new ServiceClient(service.url, PUBLIC_KEY), browser });
  } catch (e) {
    console.error(`setup failed: ${e.stack ?? e}`);
    for (const c of cleanup.reverse()) await c();
    console.log(`0 passed, ${tests.length} failed`);
    process.exit(1);
  }

  for (const t of tests) {
    if (only && !t.name.includes(only)) continue;
    const started = Date.now();
    try {
      await Promise.race([t.fn(), new Promise((_, fail) => setTimeout(() => fail(new Error(`timed out after ${TEST_LIMIT_MS / 1000} s`)), TEST_LIMIT_MS))]);
      passed += 1;
      console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed += 1;
      console.log(`FAIL ${t.name}\n     ${String(e.stack ?? e).split("\n").slice(0, 6).join("\n     ")}`);
    } finally {
      for (const c of browser.contexts()) await c.close();
    }
  }
  for (const c of cleanup.reverse()) await c();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}
