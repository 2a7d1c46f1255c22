// The real application under Xvfb cleaning a temporary home: a quick scan finds the seeded files and
// "Move to Bin" moves one into that home's trash. Needs a build made with VELMO_TEST_HOOKS=ON.
// Screenshots go to web/test-results/app-cleaning/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-cleaning.mjs
//
// The page of a default build talks to the local service at its default address, so the service is
// started there (127.0.0.1:54321); the run fails early when that port is taken.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ServiceClient, WEB_DIR } from "./harness.mjs";

const PUBLIC_KEY =
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJ2ZWxtby1hY2NvdW50LXNlcnZpY2UiLCJyZWYiOiJsb2NhbCIsInJvbGUiOiJhbm9uIiwiaWF0IjoxNzY1OTI5NjAwLCJleHAiOjIwODEyODk2MDB9.XtXqwCUGk0dV74vP1zzbqiugLHlFBy45OnH8sEOZPBA";
const SHOTS = join(WEB_DIR, "test-results", "app-cleaning");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const children = [];
const temp = mkdtempSync(join(tmpdir(), "velmo-app-cleaning-"));

function start(cmd, args, env) {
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
const clickButton = (socket, text, within = "document") =>
  page(socket, `const b = [...${within}.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)});
                if (!b) return false; b.click(); return true;`);

function screenshot(display, name) {
  const r = spawnSync("import", ["-display", display, "-window", "root", join(SHOTS, name)]);
  if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`);
}

function seed(home) {
  const files = {
    "Downloads/report-2024.pdf": 2 * 1024 * 1024,
    "Downloads/old-installer.deb": 5 * 1024 * 1024,
    "Desktop/notes.txt": 1200,
    ".cache/thumbnails/large/abc.png": 40000,
  };
  for (const [rel, size] of Object.entries(files)) {
    const p = join(home, rel);
    mkdirSync(join(p, ".."), { recursive: true });
    writeFileSync(p, Buffer.alloc(size, 7));
  }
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
  await api.signUp("cleaner@example.test", "clean password");

  const display = ":" + (80 + Math.floor(Math.random() * 9));
  start("Xvfb", [display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"]);
  await sleep(800);

  const home = join(temp, "home");
  for (const d of ["", ".config", ".local/share", ".cache", "run"]) mkdirSync(join(home, d), { recursive: true, mode: 0o700 });
  seed(home);
  // The quick scan's system folders, so that the machine's own /tmp and /var stay out of it.
  const system = join(temp, "system");
  mkdirSync(join(system, "tmp"), { recursive: true });
  writeFileSync(join(system, "tmp", "session.tmp"), Buffer.alloc(300, 1));
  const socket = join(temp, "control.sock");
  start("dbus-run-session", ["--", velmo], {
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
    VELMO_TEST_CONTROL: socket,
    VELMO_TEST_SYSTEM_ROOT: system,
    GIO_USE_VFS: "local",
  });

  await until("the sign-in screen", () => page(socket, "return document.body.innerText.includes('Welcome to Velmo')"), 30000);
  await page(
    socket,
    `const set = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v); el.dispatchEvent(new Event("input", { bubbles: true })); };
     set(document.getElementById("login-email"), "cleaner@example.test");
     set(document.getElementById("login-password"), "clean password");
     [...document.querySelectorAll("button")].find(b => b.textContent === "Sign In").click();
     return true;`,
  );
  // A finished onboarding is read as the page starts, so mark it and load the page again.
  await until("the onboarding", () => page(socket, "return document.body.innerText.includes('Step 1 of 5')"));
  await page(
    socket,
    `localStorage.setItem("velmo:onboarding_completed", "true");
     localStorage.setItem("velmo:onboarding_data", JSON.stringify({ location: { country: "Netherlands" }, energy: { provider: "Vandebron" } }));
     location.reload(); return true;`,
  ).catch(() => true);
  await until("the main views", () => page(socket, "return document.body.innerText.includes('My Account')"), 30000);
  await until("the Cleaning tab", () => clickButton(socket, "Cleaning", 'document.querySelector("nav")'));
  await until("the chooser", () => page(socket, "return document.body.innerText.includes('Run quick scan')"));
  await sleep(1500);
  screenshot(display, "chooser.png");

  await clickButton(socket, "Run quick scan");
  await until("the results", () => page(socket, "return document.body.innerText.includes('Total Cleanable Space')"), 60000);
  const found = await page(
    socket,
    `return [...document.querySelectorAll("[data-testid^=card-]")].map((c) => c.getAttribute("aria-label") + ": " + c.innerText.replace(/\\s+/g, " "));`,
  );
  console.log("cards:", JSON.stringify(found, null, 1));
  const downloads = found.find((c) => c.startsWith("Downloads:"));
  assert.ok(downloads, "a Downloads card");
  assert.match(downloads, /Items 2 Size 7 MB/);
  assert.ok(found.some((c) => c.startsWith("Desktop:")), "a Desktop card");
  assert.ok(found.some((c) => c.startsWith("Temp Files:")), "a Temp Files card");
  const summary = await page(socket, `return JSON.parse(localStorage.getItem("lastScanData"))`);
  assert.ok(summary.total_files >= 5, `at least the seeded files, got ${summary.total_files}`);
  await sleep(1500);
  screenshot(display, "results.png");

  await page(socket, `document.querySelector("[data-testid=card-downloads]").querySelector("button").click(); return true;`);
  await until("the file table", () => page(socket, "return document.querySelectorAll('[data-testid=file-row]').length === 2"));
  await page(
    socket,
    `const row = [...document.querySelectorAll("[data-testid=file-row]")].find((r) => r.innerText.includes("report-2024.pdf"));
     row.querySelector("input[type=checkbox]").click(); return true;`,
  );
  await until("the clean button", () => clickButton(socket, "Clean Selected Files"));
  await until("the confirmation", () => page(socket, "return document.body.innerText.includes('1 file will be moved to the Recycle Bin.')"));
  await sleep(800);
  screenshot(display, "confirm.png");
  await clickButton(socket, "Move to Bin");
  await until("the toast", () => page(socket, "return document.body.innerText.includes('Files deleted successfully!')"));
  await sleep(600);
  screenshot(display, "moved.png");

  const trash = join(home, ".local/share/Trash");
  assert.equal(existsSync(join(home, "Downloads/report-2024.pdf")), false, "the file left Downloads");
  assert.deepEqual(readdirSync(join(trash, "files")), ["report-2024.pdf"]);
  const info = readFileSync(join(trash, "info", "report-2024.pdf.trashinfo"), "utf8");
  assert.match(info, new RegExp(`Path=${join(home, "Downloads/report-2024.pdf").replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
  assert.ok(existsSync(join(home, "Downloads/old-installer.deb")), "the other file stays");
  const rows = await page(socket, "return [...document.querySelectorAll('[data-testid=file-row]')].map((r) => r.children[1].innerText.trim())");
  assert.deepEqual(rows, ["old-installer.deb"]);
  console.log(`app cleaning passed; screenshots in ${SHOTS}`);
}

let failed = false;
try {
  await main();
} catch (e) {
  failed = true;
  console.error(`app cleaning failed: ${e.stack ?? e}`);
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
