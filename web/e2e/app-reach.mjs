// Every screen within reach, in the real WebKitGTK window under Xvfb, at the default 1050 x 700 and
// the minimum 800 x 550: the sign-in screen, each onboarding step, every view of the main window
// (with Activity's background processes open, and Cleaning's chooser, results, file list and
// confirmation), reached with real clicks and typing. On each screen: every button, input and link
// can be scrolled into sight and is not covered; no box or text reaches past its card or the window;
// no two texts overlap; no text is cut or broken after every word; nothing scrolls sideways but the
// tables with more columns than the minimum size has room for, which keep their scrollbar in sight;
// every text reaches its contrast floor (checked over the whole screen, a window's height at a
// time); and each view and onboarding step opens at its top, whatever the one before was scrolled
// to. Screenshots go to web/test-results/app-reach/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-reach.mjs
//
// VELMO_REACH_ONLY=apps,activity looks at those views only (sign-in and onboarding skipped), to
// try a change quickly. VELMO_SUITE_PART takes one part of the walk: "onboarding" (sign-in and
// onboarding only), or "1050x700" or "800x550" (the main views at that size only), into
// app-reach-<part>/. The account service runs at the page's default address, 127.0.0.1:54321: one
// such run at a time on a network (tests/run-desktop.sh gives each suite a network of its own).

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { WEB_DIR } from "./harness.mjs";
import { control, mainXWindow, page, runApp, settled, signInPastOnboarding, suitePart, until, xdo } from "./app-harness.mjs";
import { contrastReport } from "./contrast.mjs";
import { layoutReport } from "./layout.mjs";

const PART = suitePart(["onboarding", "1050x700", "800x550"]);
const SHOTS = join(WEB_DIR, "test-results", PART ? `app-reach-${PART}` : "app-reach");
const USER = { email: "reach@example.test", password: "reach password" };
const DEFAULT = [1050, 700];
const SMALLEST = [800, 550];
// The screens whose tables have more columns than the smallest window has room for: there, and only
// there, a table scrolls sideways inside its card (its action column pinned at the card's edge).
const WIDE_AT_SMALLEST = ["apps"];

// Files for the quick scan to find, among them one whose size does not fit a narrow column.
const SEED = {
  "Downloads/quarterly-report-final-version-2024.pdf": 30_000_000,
  "Downloads/old-installer.deb": 5 * 1024 * 1024,
  "Downloads/~$draft.docx": 162,
  "Desktop/notes.txt": 1200,
};

/** Each main view: how it is reached (a sidebar tab or an entry of the account menu) and its heading. */
const VIEWS = [
  { id: "activity", heading: "Activity Tracker" },
  { id: "dashboard", heading: /^Welcome back/ },
  { id: "agent", heading: "Velmo Agent" },
  { id: "settings", heading: "Settings & Support", menu: 2 },
  { id: "profile", heading: "Profile", menu: 1 },
  { id: "insights", heading: "Insights" },
  { id: "system", heading: "System Energy Monitor" },
  { id: "battery", heading: "Battery Energy Monitor" },
  { id: "apps", heading: "Apps Review" },
  { id: "clean", heading: "Cleaning Files" },
];
const ONLY = process.env.VELMO_REACH_ONLY?.split(",");

await runApp({ name: "app reach", shots: SHOTS, displayBase: 150, user: USER }, async ({ temp, home, display, launch, screenshot }) => {
  for (const [rel, size] of Object.entries(SEED)) {
    mkdirSync(join(home, rel, ".."), { recursive: true });
    writeFileSync(join(home, rel), Buffer.alloc(size, 7));
  }
  const system = join(temp, "system");
  mkdirSync(join(system, "tmp"), { recursive: true });
  const socket = launch({ GIO_USE_VFS: "local", VELMO_TEST_SYSTEM_ROOT: system });
  const js = (script) => page(socket, script);
  /** The page at rest: fonts in, finite animations over, two frames drawn. */
  const rest = () => settled(socket);
  const log = (...a) => console.log("   ", ...a);
  const problems = [];
  const caught = new Set();

  const mainWindow = () => mainXWindow(socket, display);
  const rectOf = (selector) =>
    js(`const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return null;
        const r = e.getBoundingClientRect(); return r.width > 0 ? { left: r.left, top: r.top, width: r.width, height: r.height } : null;`);
  /** A real click in the middle of the element `selector` finds, scrolled into sight first as a user would. */
  const click = async (selector, what = selector) => {
    await until(what, () => js(`const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return false;
      e.scrollIntoView({ block: "nearest", inline: "nearest" }); return true;`), 10000);
    await rest();
    const r = await until(what, () => rectOf(selector), 5000);
    const w = await mainWindow();
    xdo(display, "mousemove", "--sync", Math.round(w.x + r.left + r.width / 2), Math.round(w.y + r.top + r.height / 2));
    xdo(display, "click", "1");
    await rest();
  };
  /** The selector of the `tag` whose trimmed text is `text` (marked on the page for the click). */
  const byText = async (tag, text, within = "document") => {
    await until(`${tag} "${text}"`, () => js(`document.querySelectorAll("[data-reach]").forEach((e) => e.removeAttribute("data-reach"));
      const e = [...${within}.querySelectorAll(${JSON.stringify(tag)})].find((e) => e.textContent.trim() === ${JSON.stringify(text)} && e.getBoundingClientRect().width > 0);
      if (!e) return false; e.setAttribute("data-reach", ""); return true;`), 15000);
    return "[data-reach]";
  };
  const type = (text) => xdo(display, "type", "--delay", "15", text);
  const resize = async ([w, h]) => {
    const win = await mainWindow();
    if (win.width === w && win.height === h) return;
    xdo(display, "windowsize", "--sync", win.id, w, h);
    await until(`the page at ${w} x ${h}`, () => js(`return innerWidth === ${w} && innerHeight === ${h}`));
    await rest();
  };
  /** Scrolls the box `root` down with the wheel over its middle, so the next screen starts from a scrolled one. */
  const wheelDown = async (root) => {
    const r = await rectOf(root);
    const w = await mainWindow();
    xdo(display, "mousemove", "--sync", Math.round(w.x + r.left + r.width / 2), Math.round(w.y + r.top + r.height / 2));
    for (let i = 0; i < 8; i++) xdo(display, "click", "5");
    // Wheel scrolling may glide: wait until the box stands still over two frames.
    await until("the wheel's scroll to end", () =>
      js(`const r = document.querySelector(${JSON.stringify(root)}); const before = r.scrollTop;
        return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(r.scrollTop === before && (before > 0 || r.scrollHeight <= r.clientHeight)))));`));
    await rest();
  };
  const fault = (where, kind, text) => {
    problems.push(`${where}: ${kind}: ${text}`);
    caught.add(kind);
  };

  /** Every check on the screen under `root`, at the window's present size. */
  const inspect = async (where, root, [w, h]) => {
    const at = `${where} ${w}x${h}`;
    await rest();
    screenshot(`${at.replace(/\W+/g, "-")}.png`);
    const sidewaysAllowed = w === SMALLEST[0] && h === SMALLEST[1] && WIDE_AT_SMALLEST.includes(where);
    const m = await layoutReport(js, { root, sidewaysAllowed });
    for (const [kind, list] of Object.entries(m)) for (const item of list) fault(at, kind, item);
    log(`${at}: ${Object.entries(m).map(([k, v]) => `${k} ${v.length}`).join(", ")}`);
    // The contrast of every text, a window's height at a time down the screen, with the pointer on
    // the title bar so that no row is lit up by hovering.
    const win = await mainWindow();
    xdo(display, "mousemove", "--sync", win.x + Math.round(win.width / 2), win.y + 20);
    const failures = new Map();
    let lowest = Infinity;
    for (let pageNo = 0; ; pageNo++) {
      // A window that moved meanwhile (placed by the page after a size change) was read at the wrong place: read again.
      let report = null;
      for (let tries = 0; !report && tries < 3; tries++) {
        const before = await mainWindow();
        const r = await contrastReport({ js, display, window: before, temp, name: `${at} ${pageNo}` });
        const after = await mainWindow();
        if (before.x === after.x && before.y === after.y) report = r;
      }
      assert.ok(report, `${at}: the window kept moving`);
      lowest = Math.min(lowest, report.lowest);
      for (const f of report.failures) failures.set(f.text, f);
      const more = await js(`const r = document.querySelector(${JSON.stringify(root)}); const before = r.scrollTop;
        r.scrollTop = before + r.clientHeight - 40; return r.scrollTop > before;`);
      if (!more || pageNo > 6) break;
      await rest();
    }
    await js(`document.querySelector(${JSON.stringify(root)}).scrollTop = 0; return true;`);
    for (const f of failures.values()) fault(at, "contrast", `${f.ratio} < ${f.needed}: ${f.text}`);
    log(`${at}: contrast lowest ${lowest.toFixed(2)}, ${failures.size} below`);
  };
  const atTop = async (where, root) => {
    const top = await js(`return document.querySelector(${JSON.stringify(root)}).scrollTop`);
    if (top !== 0) fault(where, "opens scrolled", `${root} opens ${top} px down`);
  };

  // ---- Sign-in, at the window's signed-out size (its minimum), then the onboarding ----
  async function signInAndOnboard() {
    await until("the sign-in screen", () => js("return document.body.innerText.includes('Welcome to Velmo')"), 30000);
    await until("the main window shown", async () => (await control(socket, { native: "state", window: "main" })).visible);
    await js("await document.fonts.ready; return true;");
    const signedOut = await mainWindow();
    await inspect("sign-in", "#root", [signedOut.width, signedOut.height]);
    await click("#login-email");
    type(USER.email);
    await click("#login-password");
    type(USER.password);
    await click(await byText("button", "Sign In"));

    // ---- Onboarding, walked at the smallest size; each step also measured at the default size ----
    const ONBOARDING = "#root .velmo-scroll";
    await until("the onboarding", () => js("return document.body.innerText.includes('Step 1 of 5')"), 30000);
    await until("the signed-in window", () => js("return innerWidth >= 1000"));
    const choose = async (field, option, search) => {
      await click(`button[aria-label=${JSON.stringify(field)}]`, field);
      await until(`the ${field} list`, () => rectOf("[role=listbox]"), 5000);
      if (search) type(search);
      await click(await byText("[role=option]", option, 'document.querySelector("[role=listbox]")'), `${field}: ${option}`);
    };
    const step = async (n) => {
      await until(`step ${n}`, () => js(`return document.body.innerText.includes("Step ${n} of 5")`));
      await resize(SMALLEST);
      await atTop(`onboarding step ${n}`, ONBOARDING);
      await inspect(`onboarding step ${n}`, ONBOARDING, SMALLEST);
      await resize(DEFAULT);
      await inspect(`onboarding step ${n}`, ONBOARDING, DEFAULT);
      await resize(SMALLEST);
    };
    const next = async (n) => {
      await wheelDown(ONBOARDING);
      await click(await byText("button", n === 5 ? "Start Cleaning" : "Next"));
    };
    await step(1);
    await click("input[aria-label='First name']");
    type("Ada");
    await click("input[aria-label='Last name']");
    type("Lovelace");
    const firstOption = async (field) => {
      await click(`button[aria-label=${JSON.stringify(field)}]`, field);
      await until(`the ${field} list`, () => rectOf("[role=listbox] [role=option]"), 5000);
      await click("[role=listbox] [role=option]", `the first ${field}`);
    };
    await firstOption("Brand");
    await firstOption("Model");
    await firstOption("Year purchased");
    await next(1);
    await step(2);
    await choose("Country", "Netherlands", "Nether");
    await next(2);
    await step(3);
    await firstOption("Energy provider");
    await next(3);
    await step(4);
    await firstOption("Daily usage (hours)");
    await firstOption("Primary use");
    await firstOption("AI tool usage");
    await next(4);
    await step(5);
    await next(5);
    await until("the main views", () => js("return document.body.innerText.includes('My Account')"), 30000);
  }
  if (ONLY || (PART && PART !== "onboarding")) await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" }, energy: { provider: "" } });
  else await signInAndOnboard();

  // ---- The main views, each size in turn ----
  const MAIN = "main";
  let lastView = null;
  const openView = async (view) => {
    if (view.menu) {
      await click("nav button[aria-haspopup=menu]", "the account menu");
      await until("the account menu", () => rectOf("[role=menu]"), 3000);
      await click(`[role=menu] [role=menuitem]:nth-child(${view.menu})`, `the menu's ${view.id}`);
    } else {
      await click(`nav button[data-tab=${view.id}]`, `the ${view.id} tab`);
    }
    const heading = view.heading instanceof RegExp ? `new RegExp(${JSON.stringify(view.heading.source)})` : `{ test: (t) => t === ${JSON.stringify(view.heading)} }`;
    await until(`the ${view.id} view`, () => js(`const h = ${heading}; return [...document.querySelectorAll("main h1")].some((e) => h.test(e.textContent.trim()))`), 15000);
    // Choosing the view already shown leaves it as it is.
    if (lastView !== view.id) await atTop(`${view.id} view`, MAIN);
    lastView = view.id;
    await until(`the ${view.id} view loaded`, () => js(`return !/Loading/.test(document.querySelector("main").innerText)`), 30000);
    await rest();
  };

  const sizes = [DEFAULT, SMALLEST].filter(([w, h]) => !PART || PART === `${w}x${h}`);
  for (const size of sizes) {
    await resize(size);
    for (const view of VIEWS.filter((v) => !ONLY || ONLY.includes(v.id))) {
      await openView(view);
      await inspect(view.id, MAIN, size);
      if (view.id === "activity") {
        await click("[data-testid=section-background] button[aria-expanded=false]", "Background Processes");
        await until("the background processes", () => js("return document.querySelectorAll('[data-testid=background-row]').length > 0"), 20000);
        await inspect("activity background processes", MAIN, size);
      }
      if (view.id === "apps") {
        // A disabled action says why, in a bubble under the pointer.
        const action = await until("a disabled action", () => js(`document.querySelectorAll("[data-reach]").forEach((e) => e.removeAttribute("data-reach"));
          const b = document.querySelector("[data-testid=app-row] button:disabled");
          if (!b) return null; b.setAttribute("data-reach", ""); return b.textContent.trim();`), 10000);
        await click("[data-reach]", `the disabled "${action}"`);
        const tip = await until(`the bubble of "${action}"`, () => js(`const t = document.querySelector("[role=tooltip]");
          return t && t.style.visibility === "visible" ? t.textContent : null;`), 5000).catch(() => null);
        if (!tip) fault(`apps ${size.join("x")}`, "no bubble", `the disabled "${action}" says nothing about why`);
      }
      if (view.id === "clean") {
        await click(await byText("button", "Run quick scan"));
        await until("the scan results", () => js("return document.body.innerText.includes('Total Cleanable Space')"), 60000);
        await inspect("cleaning results", MAIN, size);
        await click("[data-testid=card-downloads] button", "the Downloads card");
        await until("the file table", () => js("return document.querySelectorAll('[data-testid=file-row]').length === 3"), 10000);
        await inspect("cleaning files", MAIN, size);
        await click(await byText("button", "Select All"));
        await click(await byText("button", "Clean Selected Files"));
        await until("the confirmation", () => rectOf("[role=dialog]"), 5000);
        await inspect("cleaning confirmation", "[role=dialog]", size);
        await click(await byText("button", "Cancel", 'document.querySelector("[role=dialog]")'));
      }
      // The next view must open at its top, not where this one was left.
      await wheelDown(MAIN);
    }
  }

  // Every screen at every size is looked at before the run fails, so one run names every fault.
  for (const p of problems) log(`WRONG ${p}`);
  log(`kinds of fault found: ${[...caught].join(", ") || "none"}`);
  assert.deepEqual(problems, [], "what the screens show out of reach or badly placed");
  console.log(`app reach passed; screenshots in ${SHOTS}`);
});
