// What the runs of the real application stand on: the local account service at the page's default
// address (127.0.0.1:54321, so a run fails early when that port is taken), an Xvfb display of the
// run's own, a temporary home, and the test-control socket of a build made with VELMO_TEST_HOOKS=ON.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PUBLIC_KEY, ServiceClient, WEB_DIR, until } from "./harness.mjs";

export { until };

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The desktop tests' session bus (the standard one, less the accessibility bus).
const SESSION_BUS = join(WEB_DIR, "..", "tests", "session-bus.conf");

/**
 * The part of a long walk this run takes, from VELMO_SUITE_PART (one of `parts`), or null for the
 * whole walk. The parts run side by side as separate suites, each with its own screenshot folder.
 */
export function suitePart(parts) {
  const part = process.env.VELMO_SUITE_PART || null;
  if (part && !parts.includes(part)) throw new Error(`VELMO_SUITE_PART=${part}: not one of ${parts.join(", ")}`);
  return part;
}

/** One request on the test-control socket. */
export function control(socket, request) {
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

/** Runs xdotool on `display` (real pointer and window actions); answers its output, throws on failure. */
export function xdo(display, ...args) {
  const r = spawnSync("xdotool", args.map(String), { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${r.stderr}`);
  return r.stdout.trim();
}

/** Runs a script in the main window's page and answers what it returns. */
export const page = (socket, script) => control(socket, { window: "main", script });

/**
 * The box of the first element `selector` finds in the main window's page, in page points, or null
 * while there is none or it takes no room.
 */
export const rectOf = (socket, selector) =>
  page(socket, `const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return null;
    const r = e.getBoundingClientRect(); return r.width > 0 ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height } : null;`);

/**
 * Answers once the page in `window` shows what it holds now: its fonts loaded, its finite animations
 * and transitions over, and two frames drawn after that. A screenshot or a measurement taken then
 * shows the page at rest.
 */
export const settled = (socket, window = "main") =>
  control(socket, {
    window,
    script: `await document.fonts.ready;
      await Promise.all(document.getAnimations().filter((a) => a.playState === "running" && a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => null)));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return true;`,
  });

/**
 * The real pointer over the main window's page: `moveTo(x, y)` moves it to page point (x, y) and
 * answers once the page has seen it arrive; `clickAt(x, y)` also presses and lets go of the first
 * button, answering once the page has seen it let go. `where()` answers the window's place on the
 * screen ({ x, y }). The pointer first stops a pixel away, so arriving is a move the page sees even
 * when it already rested on the point.
 */
export function realPointer(socket, display, where) {
  const seen = () =>
    page(
      socket,
      `if (!window.__pointer) {
         const p = window.__pointer = { x: NaN, y: NaN, ups: 0 };
         addEventListener("mousemove", (e) => { p.x = e.clientX; p.y = e.clientY; }, true);
         addEventListener("mouseup", () => { p.ups += 1; }, true);
       }
       return window.__pointer;`,
    );
  const moveTo = async (x, y) => {
    const w = await where();
    const [px, py] = [Math.round(x), Math.round(y)];
    await seen();
    xdo(display, "mousemove", "--sync", w.x + px + 1, w.y + py + 1);
    xdo(display, "mousemove", "--sync", w.x + px, w.y + py);
    await until(`the pointer at ${px}, ${py}`, async () => {
      const p = await seen();
      return Math.abs(p.x - px) <= 1 && Math.abs(p.y - py) <= 1;
    });
  };
  const clickAt = async (x, y) => {
    await moveTo(x, y);
    const before = (await seen()).ups;
    xdo(display, "click", "1");
    await until("the click", async () => (await seen()).ups > before);
  };
  return { moveTo, clickAt };
}

/** Fills in the sign-in screen and presses "Sign In". */
export const signInOnPage = (socket, email, password) =>
  page(
    socket,
    `const set = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v); el.dispatchEvent(new Event("input", { bubbles: true })); };
     set(document.getElementById("login-email"), ${JSON.stringify(email)});
     set(document.getElementById("login-password"), ${JSON.stringify(password)});
     [...document.querySelectorAll("button")].find(b => b.textContent === "Sign In").click();
     return true;`,
  );

/**
 * Runs `body` against a fresh setup and exits with its outcome: the account service with the user
 * `user` ({ email, password }) signed up, an Xvfb display of its own, and a home
 * in a temporary folder. `body` gets { temp, home, display, launch, screenshot }: `launch(env)` starts the
 * application on the display with that home and the extra environment and answers its control socket,
 * `screenshot(file)` saves the display into the emptied folder `shots`. Every child started is stopped
 * at the end. On failure the children's last output is printed after "<name> failed".
 */
export async function runApp({ name, shots, user }, body) {
  const children = [];
  const temp = mkdtempSync(join(tmpdir(), `velmo-${name.replace(/ /g, "-")}-`));

  function start(cmd, args, env, stdio = ["ignore", "pipe", "pipe"]) {
    // Each child leads its own process group, so stopping it also stops what it started.
    const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio, detached: true });
    child.log = "";
    child.stdout.on("data", (d) => (child.log += d));
    child.stderr.on("data", (d) => (child.log += d));
    children.push(child);
    return child;
  }

  // Xvfb picks a free display itself and writes its number once it takes connections, so runs side
  // by side never race for one and nothing waits longer than the server needs.
  async function startXvfb() {
    // -noreset: a server that resets when its last client leaves refuses (or never greets) a client
    // that connects meanwhile.
    const xvfb = start("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"], {}, ["ignore", "pipe", "pipe", "pipe"]);
    let written = "";
    xvfb.stdio[3].on("data", (d) => (written += d));
    const number = await until("Xvfb's display number", () => /^\d+\n/.exec(written)?.[0].trim() || (xvfb.exitCode !== null && Promise.reject()));
    return ":" + number;
  }

  async function main() {
    const velmo = process.env.VELMO_BIN;
    const serviceBin = process.env.VELMO_ACCOUNT_SERVICE_BIN;
    assert.ok(velmo && serviceBin, "set VELMO_BIN and VELMO_ACCOUNT_SERVICE_BIN");
    rmSync(shots, { recursive: true, force: true });
    mkdirSync(shots, { recursive: true });

    const service = start(serviceBin, ["--port", "54321", "--data-dir", join(temp, "accounts")]);
    await until("the account service", () => /listening on/.test(service.log) || (service.exitCode !== null && Promise.reject()));
    const api = new ServiceClient("http://127.0.0.1:54321", PUBLIC_KEY);
    await api.signUp(user.email, user.password);

    const display = await startXvfb();

    const home = join(temp, "home");
    for (const d of ["", ".config", ".local/share", ".cache", "run"]) mkdirSync(join(home, d), { recursive: true, mode: 0o700 });
    const socket = join(temp, "control.sock");
    const launch = (env) => {
      start("dbus-run-session", [`--config-file=${SESSION_BUS}`, "--", velmo], {
        DISPLAY: display,
        HOME: home,
        XDG_CONFIG_HOME: join(home, ".config"),
        XDG_DATA_HOME: join(home, ".local/share"),
        XDG_CACHE_HOME: join(home, ".cache"),
        XDG_RUNTIME_DIR: join(home, "run"),
        VELMO_TEST_CONTROL: socket,
        ...env,
      });
      return socket;
    };
    const screenshot = (file) => {
      const r = spawnSync("import", ["-display", display, "-window", "root", join(shots, file)]);
      if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`);
    };
    await body({ temp, home, display, launch, screenshot });
  }

  let failed = false;
  try {
    await main();
  } catch (e) {
    failed = true;
    console.error(`${name} failed: ${e.stack ?? e}`);
    for (const c of children) if (c.log) console.error(`--- ${c.spawnargs.join(" ")}\n${c.log.slice(-3000)}`);
  } finally {
    const gone = children.map((c) => (c.exitCode !== null || c.signalCode !== null ? null : new Promise((r) => c.once("exit", r))));
    for (const c of children.reverse()) {
      try {
        process.kill(-c.pid, "SIGTERM");
      } catch {
        /* already gone */
      }
    }
    // The children may still write into the temporary folder until they have exited.
    await Promise.race([Promise.all(gone), sleep(10000)]);
    rmSync(temp, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

/** Clicks the button whose trimmed text is `text` inside `within` (a page expression); false when there is none yet. */
export const clickButton = (socket, text, within = "document") =>
  page(socket, `const b = [...${within}.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)});
                if (!b) return false; b.click(); return true;`);

/**
 * From a fresh start to the main views: signs `user` in on the sign-in screen, then marks the
 * onboarding finished with `onboarding` as its answers and loads the page again (a finished
 * onboarding is read as the page starts).
 */
export async function signInPastOnboarding(socket, user, onboarding) {
  await until("the sign-in screen", () => page(socket, "return document.body.innerText.includes('Welcome to Velmo')"), 30000);
  await signInOnPage(socket, user.email, user.password);
  await until("the onboarding", () => page(socket, "return document.body.innerText.includes('Step 1 of 5')"));
  await page(
    socket,
    `localStorage.setItem("velmo:onboarding_completed", "true");
     localStorage.setItem("velmo:onboarding_data", ${JSON.stringify(JSON.stringify(onboarding))});
     location.reload(); return true;`,
  ).catch(() => true);
  await until("the main views", () => page(socket, "return document.body.innerText.includes('My Account')"), 30000);
}

/** The X window showing the program's main window on `display`: its id, place and size. */
export async function mainXWindow(socket, display) {
  const st = await control(socket, { native: "state", window: "main" });
  for (const id of xdo(display, "search", "--onlyvisible", "--name", ".").split("\n").filter(Boolean)) {
    const v = Object.fromEntries(xdo(display, "getwindowgeometry", "--shell", id).split("\n").map((l) => l.split("=")));
    if (Number(v.WIDTH) === st.width && Number(v.HEIGHT) === st.height && xdo(display, "getwindowname", id) === st.title) {
      return { id, x: Number(v.X), y: Number(v.Y), width: st.width, height: st.height };
    }
  }
  throw new Error(`no X window for the main window (${JSON.stringify(st)})`);
}

/**
 * Starts a process named `name` (at most 15 characters) under a regular user's id, which the process
 * lists show as a running application, holding 24 MB (they leave out processes under 10 MB); answers
 * once it does. It runs until the run ends.
 */
export async function startApplication(name) {
  const script = `require("fs").writeFileSync("/proc/self/comm", process.argv[1]); const held = Buffer.alloc(24e6, 1); setInterval(() => held[0]++, 60000);`;
  // As root, the application runs as a user would run it (uid 1000); otherwise it runs as the tester.
  const user = process.getuid() === 0 ? { uid: 1000, gid: 1000 } : {};
  const child = spawn(process.execPath, ["-e", script, name], { ...user, cwd: "/", stdio: "ignore", detached: true });
  // Stopped when the run ends, however it ends.
  process.once("exit", () => {
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {
      /* already gone */
    }
  });
  await until(`${name} running`, () => {
    try {
      const status = readFileSync(`/proc/${child.pid}/status`, "utf8");
      return status.includes(`Name:\t${name}`) && Number(/VmRSS:\s+(\d+)/.exec(status)?.[1]) > 30_000;
    } catch {
      return false;
    }
  });
}
