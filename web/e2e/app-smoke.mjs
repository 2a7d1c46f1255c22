// The real application under Xvfb: the sign-in screen comes from the embedded assets with its font
// and logos, and signing in against the local account service reaches the onboarding. Needs a build
// made with VELMO_TEST_HOOKS=ON. Screenshots go to web/test-results/app/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-smoke.mjs
//
// The page of a default build talks to the local service at its default address, so the service is
// started there (127.0.0.1:54321); the run fails early when that port is taken.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ServiceClient, WEB_DIR } from "./harness.mjs";

const PUBLIC_KEY =
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJ2ZWxtby1hY2NvdW50LXNlcnZpY2UiLCJyZWYiOiJsb2NhbCIsInJvbGUiOiJhbm9uIiwiaWF0IjoxNzY1OTI5NjAwLCJleHAiOjIwODEyODk2MDB9.XtXqwCUGk0dV74vP1zzbqiugLHlFBy45OnH8sEOZPBA";
const SHOTS = join(WEB_DIR, "test-results", "app");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const children = [];
const temp = mkdtempSync(join(tmpdir(), "velmo-app-smoke-"));

function start(cmd, args, env) {
  // Each child leads its own process group, so stopping it also stops what it started.
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"], detached: true });
  child.log = "";
  child.stdout.on("data", (d) => (child.log += d));
  child.stderr.on("data", (d) => (child.log += d));
  children.push(child);
  return child;
}

async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch {
      /* not yet */
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

/** One request on the test-control socket. */
function control(socket, request) {
  return new Promise((ok, fail) => {
    const s = connect(socket);
    let buf = "";
    s.on("data", (d) => {
      buf += d;
      const nl = buf.indexOf("\n");
      if (nl >= 0) {
        s.end();
        const reply = JSON.parse(buf.slice(0, nl));
        reply.ok ? ok(reply.value) : fail(new Error(reply.error));
      }
    });
    s.on("error", fail);
    s.write(JSON.stringify(request) + "\n");
  });
}

const page = (socket, script) => control(socket, { window: "main", script });

function screenshot(display, name) {
  const r = spawnSync("import", ["-display", display, "-window", "root", join(SHOTS, name)]);
  if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`);
}

async function main() {
  const velmo = process.env.VELMO_BIN;
  const serviceBin = process.env.VELMO_ACCOUNT_SERVICE_BIN;
  assert.ok(velmo && serviceBin, "set VELMO_BIN and VELMO_ACCOUNT_SERVICE_BIN");
  rmSync(SHOTS, { recursive: true, force: true });
  mkdirSync(SHOTS, { recursive: true });

  const service = start(serviceBin, ["--port", "54321", "--data-dir", join(temp, "accounts")]);
  await until("the account service", () => /listening on/.test(service.log) || (service.exitCode !== null && Promise.reject()));
  const api = new ServiceClient("http://127.0.0.1:54321", PUBLIC_KEY);
  await api.signUp("smoke@example.test", "smoke password");

  const display = ":" + (90 + Math.floor(Math.random() * 9));
  start("Xvfb", [display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"]);
  await sleep(800);

  const home = join(temp, "home");
  for (const d of ["", ".config", ".local/share", ".cache", "run"]) mkdirSync(join(home, d), { recursive: true, mode: 0o700 });
  const socket = join(temp, "control.sock");
  const app = start("dbus-run-session", ["--", velmo], {
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
    VELMO_TEST_CONTROL: socket,
  });

  await until("the sign-in screen", () => page(socket, "return document.body.innerText.includes('Welcome to Velmo')"), 30000);
  await until("the font", () => page(socket, "await document.fonts.ready; return [...document.fonts].some(f => f.family.replace(/\"/g,'') === 'Inter' && f.status === 'loaded')"));
  const assets = await page(
    socket,
    `const load = (src) => new Promise((ok) => { const i = new Image(); i.onload = () => ok(i.naturalWidth); i.onerror = () => ok(0); i.src = src; });
     return {
       origin: location.origin,
       fontFamily: getComputedStyle(document.body).fontFamily,
       logos: await Promise.all(["/velmo-logo-color-32.png", "/velmo-logo-color-256.png", "/velmo-logo-v9-white-128.png"].map(load)),
     };`,
  );
  console.log("sign-in screen:", JSON.stringify(assets));
  assert.match(assets.fontFamily, /^Inter/);
  assert.deepEqual(assets.logos, [32, 256, 128]);
  // The web view paints a little after the page reports ready.
  await sleep(2500);
  screenshot(display, "sign-in.png");

  await page(
    socket,
    `const set = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v); el.dispatchEvent(new Event("input", { bubbles: true })); };
     set(document.getElementById("login-email"), "smoke@example.test");
     set(document.getElementById("login-password"), "smoke password");
     [...document.querySelectorAll("button")].find(b => b.textContent === "Sign In").click();
     return true;`,
  );
  await until("the onboarding", () => page(socket, "return document.body.innerText.includes('Step 1 of 5')"));
  const titleLogo = await page(socket, "const i = document.querySelector('img[src=\"/velmo-logo-color-32.png\"]'); return i && i.complete ? i.naturalWidth : 0");
  assert.equal(titleLogo, 32);
  const state = await control(socket, { native: "state", window: "main" });
  console.log("main window after sign-in:", JSON.stringify(state));
  await sleep(2500);
  screenshot(display, "onboarding.png");

  // Log out from the onboarding's window size: the window returns to 400 x 600, minimum 400 x 600.
  await page(socket, "localStorage.setItem('velmo:onboarding_completed', 'true'); location.reload(); return true").catch(() => true);
  await until("the main views", () => page(socket, "return document.body.innerText.includes('My Account')"));
  await page(
    socket,
    `[...document.querySelectorAll("button")].find(b => b.textContent.includes("My Account")).click();
     await new Promise((r) => setTimeout(r, 100));
     [...document.querySelectorAll("[role=menuitem]")].find(b => b.textContent.includes("Log out")).click();
     return true;`,
  );
  await until("the sign-in screen again", () => page(socket, "return document.body.innerText.includes('Welcome to Velmo')"));
  const after = await until("the signed-out size", async () => {
    const s = await control(socket, { native: "state", window: "main" });
    return s.width === 400 && s.height === 600 ? s : null;
  });
  assert.equal(after.min_width, 400);
  assert.equal(after.min_height, 600);
  console.log("main window after log out:", JSON.stringify(after));
  console.log(`app smoke passed; screenshots in ${SHOTS}`);
}

let failed = false;
try {
  await main();
} catch (e) {
  failed = true;
  console.error(`app smoke failed: ${e.stack ?? e}`);
  for (const c of children) if (c.log) console.error(`--- ${c.spawnargs.join(" ")}\n${c.log.slice(-3000)}`);
} finally {
  for (const c of children.reverse()) {
    try {
      process.kill(-c.pid, "SIGTERM");
    } catch {
      /* already gone */
    }
  }
  await sleep(300);
  rmSync(temp, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
