// View switches in the real WebKitGTK window under Xvfb repaint the whole view: the views are
// switched many times through the account menu (Settings and Profile) and the sidebar with real
// clicks, from views left at their top and left scrolled down, at 1050 x 700 and at the minimum
// 800 x 550. After each switch the screen is captured once the page is at rest and compared with
// the same page painted afresh (the view area made to repaint itself whole): a part of the view
// that still shows the view before differs. Screenshots of any difference go to
// web/test-results/app-repaint/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-repaint.mjs
//
// The account service runs at the page's default address, 127.0.0.1:54321: one such run at a time.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { WEB_DIR } from "./harness.mjs";
import { mainXWindow, page, realPointer, rectOf as rectOfOn, runApp, settled, signInPastOnboarding, until, xdo } from "./app-harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "app-repaint");
const USER = { email: "repaint@example.test", password: "repaint password" };
const SIZES = [
  [1050, 700],
  [800, 550],
];
// Where each switch starts from (views with much text and buttons near their top and at their
// foot) and where it goes: the account menu's items, and a sidebar tab for comparison.
const FROM = ["insights", "clean", "dashboard", "agent", "battery", "system"];
const TO = [
  { id: "settings", heading: "Settings & Support", menuItem: 2 },
  { id: "profile", heading: "Profile", menuItem: 1 },
  { id: "insights", heading: "Insights" },
];
// Anti-aliased edges may come out a shade apart between two paints of the same page; a stale part
// of another view differs by far more than this, over far more pixels.
const CHANNEL_STEP = 48;
const STALE_PIXELS = 150;

await runApp({ name: "app repaint", shots: SHOTS, user: USER }, async ({ temp, display, launch }) => {
  const socket = launch({ GIO_USE_VFS: "local", VELMO_TEST_SYSTEM_ROOT: join(temp, "system") });
  const js = (script) => page(socket, script);
  const log = (...a) => console.log("   ", ...a);
  const problems = [];
  const mainWindow = () => mainXWindow(socket, display);
  const { moveTo, clickAt } = realPointer(socket, display, mainWindow);
  const rectOf = (selector) => rectOfOn(socket, selector);
  const clickOn = async (selector) => {
    const r = await until(selector, () => rectOf(selector));
    await clickAt(r.left + r.width / 2, r.top + r.height / 2);
  };
  const atRest = async () => {
    await until("the view loaded", () => js(`return !/Loading/.test(document.querySelector("main").innerText)`), 60000);
    await settled(socket);
  };
  /** The main window's pixels as RGB bytes. */
  const capture = async () => {
    const w = await mainWindow();
    const r = spawnSync("import", ["-display", display, "-window", "root", "-crop", `${w.width}x${w.height}+${w.x}+${w.y}`, "+repage", "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
    if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`);
    return { px: r.stdout, width: w.width, height: w.height };
  };
  /** Two captures that agree: what the screen shows once the web view has put the page on it. */
  const steady = async () => {
    let previous = await capture();
    for (let i = 0; i < 40; i++) {
      await settled(socket);
      const now = await capture();
      if (now.px.equals(previous.px)) return now;
      previous = now;
    }
    return previous;
  };
  const save = (shot, file) => {
    const raw = join(temp, "shot.rgb");
    writeFileSync(raw, shot.px);
    spawnSync("convert", ["-size", `${shot.width}x${shot.height}`, "-depth", "8", `rgb:${raw}`, join(SHOTS, file)]);
  };

  await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" }, energy: { provider: "" } });
  await until("the signed-in window", () => js("return innerWidth === 1050 && innerHeight === 700"));

  let switches = 0;
  for (const [w, h] of SIZES) {
    const win = await mainWindow();
    xdo(display, "windowsize", "--sync", win.id, w, h);
    await until(`the page at ${w} x ${h}`, () => js(`return innerWidth === ${w} && innerHeight === ${h}`));
    for (const [n, from] of FROM.entries()) {
      for (const to of TO.filter((t) => t.id !== from)) {
        // The view before: at its top on even rounds, scrolled down with the wheel on odd ones.
        await clickOn(`nav button[data-tab=${from}]`);
        await until(`the ${from} view`, () => js(`return document.querySelector("nav button[data-tab=${from}]").getAttribute("aria-current") === "page"`));
        await atRest();
        if (n % 2) {
          const m = await rectOf("main");
          await moveTo(m.left + m.width / 2, m.top + m.height / 2);
          for (let i = 0; i < 6; i++) xdo(display, "click", "5");
          await until("the wheel's scroll to end", () =>
            js(`const r = document.querySelector("main"); const before = r.scrollTop;
              return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(r.scrollTop === before))));`));
        }
        if (to.menuItem) {
          await clickOn("nav button[aria-haspopup=menu]");
          await until("the account menu", () => rectOf("[role=menu]"));
          await clickOn(`[role=menu] [role=menuitem]:nth-child(${to.menuItem})`);
        } else {
          await clickOn(`nav button[data-tab=${to.id}]`);
        }
        await until(`the ${to.id} view`, () => js(`return [...document.querySelectorAll("main h1")].some((e) => e.textContent.trim() === ${JSON.stringify(to.heading)})`), 15000);
        await atRest();
        const shown = await steady();
        // The same page painted afresh: the view area drawn again whole, then the screen at rest.
        await js(`const m = document.querySelector("main"); m.style.visibility = "hidden";
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          m.style.visibility = ""; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;`);
        const fresh = await steady();
        const area = await rectOf("main");
        let stale = 0;
        let [top, bottom] = [Infinity, -Infinity];
        for (let y = Math.max(0, Math.floor(area.top)); y < Math.min(h, Math.ceil(area.bottom)); y++) {
          for (let x = Math.max(0, Math.floor(area.left)); x < Math.min(w, Math.ceil(area.right)); x++) {
            const i = (y * w + x) * 3;
            const d = Math.max(...[0, 1, 2].map((c) => Math.abs(shown.px[i + c] - fresh.px[i + c])));
            if (d > CHANNEL_STEP) {
              stale += 1;
              top = Math.min(top, y);
              bottom = Math.max(bottom, y);
            }
          }
        }
        switches += 1;
        const what = `${w}x${h} ${from}${n % 2 ? " (scrolled)" : ""} -> ${to.id}${to.menuItem ? " by the menu" : ""}`;
        log(`${what}: ${stale} pixels differ from a fresh paint`);
        if (stale > STALE_PIXELS) {
          problems.push(`${what}: ${stale} pixels of the view area, rows ${top}..${bottom}, differ from the page painted afresh`);
          save(shown, `stale-${switches}-shown.png`);
          save(fresh, `stale-${switches}-fresh.png`);
        }
      }
    }
  }
  log(`${switches} switches`);
  for (const p of problems) log(`WRONG ${p}`);
  assert.deepEqual(problems, [], "view switches that left the view before on the screen");
  console.log(`app repaint passed; screenshots in ${SHOTS}`);
});
