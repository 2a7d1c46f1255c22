// The real application under Xvfb running an agent scan from the Agent view: a busy process of the
// test's own (200 MiB, one full CPU) is found, the run is recorded in the real agent state file, and
// the view shows it. Needs a build made with VELMO_TEST_HOOKS=ON. Screenshots go to
// web/test-results/app-agent/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-agent.mjs
//
// The account service runs at the page's default address, 127.0.0.1:54321: one such run at a time.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { WEB_DIR } from "./harness.mjs";
import { clickButton, page, runApp, settled, signInPastOnboarding, until } from "./app-harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "app-agent");
const USER = { email: "agent@example.test", password: "agent password" };

const t0 = Date.now();
const mark = (what) => process.env.VELMO_TRACE && console.log(`${((Date.now() - t0) / 1000).toFixed(1)} s ${what}`);

await runApp({ name: "app agent", shots: SHOTS, user: USER }, async ({ home, launch, screenshot }) => {
  // A process that holds 200 MiB and spins: a candidate by every rule of the review.
  // It dies with this script (parent-death signal) and after three minutes at most, so a test stopped
  // from outside never leaves a spinning process behind.
  const spinner = [
    "import ctypes, signal, time",
    "ctypes.CDLL(None).prctl(1, signal.SIGKILL)",
    "x = bytearray(200 * 1024 * 1024)",
    "end = time.monotonic() + 180",
    "while time.monotonic() < end: pass",
  ].join("\n");
  const busy = spawn("python3", ["-c", spinner], { stdio: "ignore" });
  try {
    const socket = launch({});
    await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" }, energy: { provider: "" } });
    mark("main views");
    await until("the Agent tab", () => clickButton(socket, "Agent", 'document.querySelector("nav")'));
    await until("the Agent view", () => page(socket, "return document.body.innerText.includes('Agent ready · run your first scan')"));
    await settled(socket);
    mark("agent view");
    screenshot("agent-first-open.png");

    // The folder chips in WebKitGTK: each path drawn as written, its leading "/" first.
    const chips = await page(
      socket,
      `const chips = [...document.querySelectorAll("[data-testid=folder-chip-path]")];
       chips[0]?.scrollIntoView({ block: "center" });
       return chips.map((el) => {
         const at = (i) => { const r = document.createRange(); r.setStart(el.firstChild, i); r.setEnd(el.firstChild, i + 1); return r.getBoundingClientRect().left; };
         return { text: el.textContent, slashFirst: at(0) < at(1) };
       });`,
    );
    assert.ok(chips.length > 0, "the file scan settings list folders");
    for (const c of chips) assert.ok(c.slashFirst && c.text.startsWith("/"), `chip ${c.text} reads as written`);
    await settled(socket);
    screenshot("agent-folder-chips.png");
    await page(socket, "document.querySelector('h1').scrollIntoView({ block: 'start' }); return true;");

    await clickButton(socket, "Run Agent");
    await until("the overlay", () => page(socket, "return !!document.querySelector('[data-testid=agent-scan-overlay]')"));
    mark("overlay");
    screenshot("agent-overlay.png");
    await until("the end of the scan", () => page(socket, "return !document.querySelector('[data-testid=agent-scan-overlay]')"), 120000);
    mark("scan done");
    const pending = await page(socket, "return document.querySelector('[data-testid=findings-pending]').textContent");
    assert.match(pending, /^[1-9]\d* items?$/, `findings pending: ${pending}`);
    await until("the recorded run", () => page(socket, "return document.body.innerText.includes('Agent active · 1 run since April')"));

    const state = JSON.parse(readFileSync(join(home, ".config", "Velmo", "agent_state.json"), "utf8"));
    assert.equal(state.lifetime_runs, 1);
    assert.equal(state.history.length, 1);
    assert.ok(state.history[0].candidate_count >= 1);
    assert.equal(state.user_grid_intensity_g_per_kwh, 254, "the view sent the Netherlands' grid intensity");

    await page(socket, `[...document.querySelectorAll("button")].find((b) => b.textContent.startsWith("Background processes · ")).click(); return true;`);
    // On a shared machine other busy processes may rank above it: every page of the list counts.
    await until("the busy process in the list", () =>
      page(
        socket,
        `const here = () => [...document.querySelectorAll("[data-testid=finding-row]")].some((r) => r.textContent.includes("Python3"));
         const next = () => [...document.querySelectorAll("button")].find((b) => b.textContent === ">" && !b.disabled);
         for (let i = 0; i < 100 && !here() && next(); i++) {
           next().click();
           await new Promise((r) => requestAnimationFrame(r));
         }
         return here();`,
      ),
    );
    mark("findings");
    await settled(socket);
    screenshot("agent-findings.png");
  } finally {
    busy.kill("SIGKILL");
  }
});
