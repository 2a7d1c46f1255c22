// The main views in the real WebKitGTK window under Xvfb, reached the way a user does: real clicks
// on the sidebar (and on the account menu for Settings), at 1050 x 700 and at the minimum 800 x 550.
// On each view the heading and every card lie inside the window, the page does not scroll sideways,
// no text is cut off at its right edge, the hover bubbles and the account menu open inside the
// window, and no text falls below the contrast floor. Screenshots go to web/test-results/app-views/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-views.mjs
//
// VELMO_SUITE_PART=1050x700 (or 800x550) walks that size only, into app-views-<size>/. The account
// service runs at the page's default address, 127.0.0.1:54321: one such run at a time on a network
// (tests/run-desktop.sh gives each suite a network of its own).

import assert from "node:assert/strict";
import { join } from "node:path";
import { WEB_DIR } from "./harness.mjs";
import { mainXWindow, page, realPointer, runApp, settled, signInPastOnboarding, suitePart, until, xdo } from "./app-harness.mjs";
import { contrastReport } from "./contrast.mjs";

const ALL_SIZES = [
  [1050, 700],
  [800, 550],
];
const PART = suitePart(ALL_SIZES.map(([w, h]) => `${w}x${h}`));
const SIZES = ALL_SIZES.filter(([w, h]) => !PART || PART === `${w}x${h}`);
const SHOTS = join(WEB_DIR, "test-results", PART ? `app-views-${PART}` : "app-views");
const USER = { email: "views@example.test", password: "views password" };

/** Each view: how it is reached (a sidebar tab or the account menu) and its heading. */
const VIEWS = [
  { id: "agent", heading: "Velmo Agent" },
  { id: "settings", heading: "Settings & Support", menu: "Settings" },
  { id: "insights", heading: "Insights" },
  { id: "system", heading: "System Energy Monitor" },
  { id: "battery", heading: "Battery Energy Monitor" },
  { id: "apps", heading: "Apps Review" },
  { id: "clean", heading: "Cleaning Files" },
];
/**
 * What the page shows that lies outside the window or is cut: the heading's box, the page's sideways
 * overflow, every card-like box (a rounded box with a border or a background) reaching past the
 * window's sides, and every text whose own box is wider than its element lets it show (clipped without
 * an ellipsis) or whose line reaches past the window's sides.
 */
const MEASURE = `
  const main = document.querySelector("main") || document.body;
  const h = [...document.querySelectorAll("h1")].find((e) => e.getBoundingClientRect().width > 0);
  const hr = h?.getBoundingClientRect();
  const out = { heading: h ? { text: h.textContent, left: hr.left, top: hr.top, right: hr.right, bottom: hr.bottom } : null, overflow: [], outside: [], cut: [] };
  for (const s of [document.scrollingElement, ...main.querySelectorAll("*")]) {
    const cs = getComputedStyle(s);
    const scrolls = s === document.scrollingElement || /auto|scroll/.test(cs.overflowX) || (/auto|scroll/.test(cs.overflowY) && cs.overflowX !== "hidden");
    // A wide table scrolls sideways inside its own card by design; the page around it must not.
    if (scrolls && s.scrollWidth > s.clientWidth + 1 && !s.querySelector("table")) out.overflow.push((s.className || s.tagName).toString().slice(0, 80) + " " + s.scrollWidth + ">" + s.clientWidth);
  }
  const name = (e) => (e.getAttribute("aria-label") || e.innerText || e.tagName).trim().split("\\n")[0].slice(0, 50);
  for (const e of main.querySelectorAll("*")) {
    const cs = getComputedStyle(e);
    if (cs.visibility === "hidden" || cs.display === "none") continue;
    const r = e.getBoundingClientRect();
    if (r.width < 2 || r.height < 2) continue;
    const card = parseFloat(cs.borderTopLeftRadius) >= 8 && (parseFloat(cs.borderTopWidth) > 0 || cs.backgroundColor !== "rgba(0, 0, 0, 0)");
    if (card && (r.left < -0.5 || r.right > innerWidth + 0.5)) out.outside.push(name(e) + " " + Math.round(r.left) + ".." + Math.round(r.right));
    const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
    if (!own) continue;
    // An ellipsis is a cut the design makes on purpose; a text reached by scrolling its table is not cut.
    if (cs.textOverflow === "ellipsis") continue;
    if (e.closest("table")) continue;
    if (/hidden|clip/.test(cs.overflowX) && e.scrollWidth > e.clientWidth + 1) out.cut.push(name(e) + " " + e.scrollWidth + ">" + e.clientWidth);
    for (const n of e.childNodes) {
      if (n.nodeType !== 3 || !n.textContent.trim()) continue;
      const range = document.createRange(); range.selectNodeContents(n);
      const t = range.getBoundingClientRect();
      if (t.width > 0 && t.top < innerHeight && (t.right > innerWidth + 0.5 || t.left < -0.5)) out.cut.push(n.textContent.trim().slice(0, 50) + " at " + Math.round(t.left) + ".." + Math.round(t.right));
    }
  }
  return out;`;

await runApp({ name: "app views", shots: SHOTS, user: USER }, async ({ temp, display, launch, screenshot }) => {
  const socket = launch({ GIO_USE_VFS: "local", VELMO_TEST_SYSTEM_ROOT: join(temp, "system") });
  const js = (script) => page(socket, script);
  const log = (...a) => console.log("   ", ...a);
  const problems = [];

  const mainWindow = () => mainXWindow(socket, display);
  const { moveTo: pointAt, clickAt } = realPointer(socket, display, mainWindow);
  const rectOf = (selector) =>
    js(`const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return null;
        const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };`);
  const clickOn = async (selector) => {
    const r = await until(selector, () => rectOf(selector));
    await clickAt(r.left + r.width / 2, r.top + r.height / 2);
  };
  const inside = (r, v, what) =>
    assert.ok(r.left >= -0.5 && r.top >= -0.5 && r.right <= v.width + 0.5 && r.bottom <= v.height + 0.5, `${what} ${JSON.stringify(r)} inside ${v.width} x ${v.height}`);
  const contrast = async (where) => {
    const report = await contrastReport({ js, display, window: await mainWindow(), temp, name: where });
    log(`contrast ${where}: ${report.checked} texts, lowest ${report.lowest.toFixed(2)}`);
    for (const f of report.failures) problems.push(`${where}: contrast ${f.ratio} < ${f.needed}: ${f.text}`);
  };
  const resize = async (w, h) => {
    const win = await mainWindow();
    xdo(display, "windowsize", "--sync", win.id, w, h);
    await until(`the page at ${w} x ${h}`, () => js(`return innerWidth === ${w} && innerHeight === ${h}`));
    await settled(socket);
  };

  /** Rests the real pointer on the first hover bubble's trigger matched by `selector` and checks the bubble lies inside the window. */
  const bubbleInside = async (selector, what, shotName) => {
    await js(`document.querySelector(${JSON.stringify(selector)}).scrollIntoView({ block: "nearest" }); return true;`);
    await settled(socket);
    const t = await rectOf(selector);
    await pointAt(t.left + t.width / 2, t.top + t.height / 2);
    await until(`the bubble of ${what}`, async () => {
      const b = await rectOf("[role=tooltip]");
      return b && b.width > 0 && (await js("return document.querySelector('[role=tooltip]').style.visibility")) === "visible";
    });
    await settled(socket);
    const r = await rectOf("[role=tooltip]");
    inside(r, await js("return { width: innerWidth, height: innerHeight }"), `the bubble of ${what}`);
    screenshot(shotName);
    await pointAt(2, 2);
    await until("the bubble to close", async () => (await rectOf("[role=tooltip]")) === null);
  };

  await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" }, energy: { provider: "" } });
  await js("await document.fonts.ready; return true;");
  const fonts = await js(`return { inter: document.fonts.check("500 16px Inter"), family: getComputedStyle(document.body).fontFamily }`);
  assert.ok(fonts.inter && fonts.family.startsWith("Inter"), `the window draws in Inter: ${JSON.stringify(fonts)}`);

  for (const [w, h] of SIZES) {
    await resize(w, h);
    const size = `${w}x${h}`;
    for (const view of VIEWS) {
      if (view.menu) {
        await clickOn("nav button[aria-haspopup=menu]");
        await until("the account menu", () => rectOf("[role=menu]"));
        await settled(socket);
        const menu = await rectOf("[role=menu]");
        inside(menu, { width: w, height: h }, "the account menu");
        if (view.id === "settings") screenshot(`account-menu-${size}.png`);
        await clickOn(`[role=menu] [role=menuitem]:nth-child(${view.menu === "Settings" ? 2 : 1})`);
      } else {
        await clickOn(`nav button[data-tab=${view.id}]`);
      }
      await until(`the ${view.heading} view`, () => js(`return [...document.querySelectorAll("h1")].some((e) => e.textContent === ${JSON.stringify(view.heading)})`));
      await until(`the ${view.heading} view loaded`, () => js(`return !/Loading/.test(document.querySelector("main").innerText)`), 60000);
      await settled(socket);
      await js(`document.querySelectorAll("main *").forEach((e) => { if (e.scrollTop) e.scrollTop = 0; }); return true;`);
      screenshot(`${view.id}-${size}.png`);
      const m = await js(MEASURE);
      log(`${view.id} ${size}: overflow ${JSON.stringify(m.overflow)} outside ${JSON.stringify(m.outside)} cut ${JSON.stringify(m.cut)}`);
      const where = `${view.id} ${size}`;
      const hd = m.heading;
      if (!hd || hd.left < 0 || hd.top < 0 || hd.right > w || hd.bottom > h) problems.push(`${where}: the heading ${JSON.stringify(hd)}`);
      for (const o of m.overflow) problems.push(`${where}: scrolls sideways: ${o}`);
      for (const o of m.outside) problems.push(`${where}: card outside the window: ${o}`);
      for (const o of m.cut) problems.push(`${where}: text cut off: ${o}`);
      await contrast(where);
      if (view.id === "system") await bubbleInside("main [aria-label='More information']", "the health note", `system-tip-${size}.png`);
      if (view.id === "apps") {
        const tips = await js("return document.querySelectorAll(\"main [aria-label='More information']\").length");
        if (tips) await bubbleInside("main th [aria-label='More information'], main [aria-label='More information']", "the live note", `apps-tip-${size}.png`);
      }
    }
  }
  // Every view at every size is looked at before the run fails, so one run names every fault.
  for (const p of problems) log(`WRONG ${p}`);
  assert.deepEqual(problems, [], "what the views show wrong");
  console.log(`app views passed; screenshots in ${SHOTS}`);
});
