// Small things a user meets in the real WebKitGTK window under Xvfb, at 1050 x 700 and at the
// minimum 800 x 550, with real pointer clicks where the pointer matters: the Close button is not
// lit when the window comes back from the tray; signing out and in again keeps the size the user
// gave the window; a new page of the Apps list opens at its first row; the Dashboard's tile titles
// keep clear of their icons; and the texts that named Windows behaviour say the Linux fact.
// Screenshots go to web/test-results/app-details/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-details.mjs
//
// The account service runs at the page's default address, 127.0.0.1:54321: one such run at a time.

import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { WEB_DIR } from "./harness.mjs";
import { control, mainXWindow, page, realPointer, rectOf as rectOfOn, runApp, settled, signInOnPage, signInPastOnboarding, until, xdo } from "./app-harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "app-details");
const USER = { email: "details@example.test", password: "details password" };
const SIZES = [
  [1050, 700],
  [800, 550],
];

await runApp({ name: "app details", shots: SHOTS, user: USER }, async ({ temp, display, launch, screenshot }) => {
  // Nothing here may reach the session's services or start a terminal: fakes come first on PATH.
  const fakes = join(temp, "fakes");
  mkdirSync(fakes, { recursive: true });
  for (const tool of ["systemctl", "xdg-terminal-exec", "gnome-terminal", "konsole", "xterm", "sudo"]) {
    writeFileSync(join(fakes, tool), "#!/bin/sh\nexit 1\n");
    chmodSync(join(fakes, tool), 0o755);
  }
  const socket = launch({ GIO_USE_VFS: "local", VELMO_TEST_SYSTEM_ROOT: join(temp, "system"), PATH: `${fakes}:${process.env.PATH}` });
  const js = (script) => page(socket, script);
  const log = (...a) => console.log("   ", ...a);
  const problems = [];
  const mainWindow = () => mainXWindow(socket, display);
  const { moveTo, clickAt } = realPointer(socket, display, mainWindow);
  const rectOf = (selector) => rectOfOn(socket, selector);
  /** A real click in the middle of what `selector` finds, brought into sight first. */
  const clickOn = async (selector) => {
    await until(selector, () => js(`const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return false; e.scrollIntoView({ block: "nearest" }); return true;`));
    await settled(socket);
    const r = await rectOf(selector);
    await clickAt(r.left + r.width / 2, r.top + r.height / 2);
  };
  const openTab = async (tab) => {
    await clickOn(`nav button[data-tab=${tab}]`);
    await until(`the ${tab} view`, () => js(`return document.querySelector("nav button[data-tab=${tab}]").getAttribute("aria-current") === "page" && !/Loading/.test(document.querySelector("main").innerText)`), 60000);
    await settled(socket);
  };
  const sizeIs = ([w, h]) => js(`return innerWidth === ${w} && innerHeight === ${h}`);
  const resize = async ([w, h]) => {
    const win = await mainWindow();
    xdo(display, "windowsize", "--sync", win.id, w, h);
    await until(`the page at ${w} x ${h}`, () => sizeIs([w, h]));
    await settled(socket);
  };

  await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" }, energy: { provider: "" } });
  await until("the signed-in window", () => sizeIs(SIZES[0]));

  for (const size of SIZES) {
    await resize(size);
    const at = size.join("x");

    // ---- The Dashboard's tiles: each title clear of its icon, inside its tile ----
    await openTab("dashboard");
    await js(`document.querySelector("[data-testid=tile-co2]").scrollIntoView({ block: "center" }); return true;`);
    await settled(socket);
    // A tile: its title row (the title, then the icon), its value, its subtitle.
    const tiles = await js(`return ["space", "co2", "files", "streak"].map((id) => {
      const tile = document.querySelector("[data-testid=tile-" + id + "]").parentElement;
      const [title, icon] = tile.firstElementChild.children;
      const range = document.createRange(); range.selectNodeContents(title);
      const lines = [...range.getClientRects()].filter((r) => r.width > 0);
      return { title: title.textContent, right: Math.max(...lines.map((r) => r.right)), left: Math.min(...lines.map((r) => r.left)),
               iconLeft: icon.getBoundingClientRect().left, tileLeft: tile.getBoundingClientRect().left };
    })`);
    screenshot(`dashboard-tiles-${at}.png`);
    for (const t of tiles) {
      log(`${at} tile "${t.title}": text ${Math.round(t.left)}..${Math.round(t.right)}, icon from ${Math.round(t.iconLeft)}`);
      if (t.right > t.iconLeft - 4) problems.push(`${at}: the tile title "${t.title}" reaches ${Math.round(t.right)}, into its icon at ${Math.round(t.iconLeft)}`);
      if (t.left < t.tileLeft) problems.push(`${at}: the tile title "${t.title}" starts left of its tile`);
    }

    // ---- Apps: the next page opens at its first row, not where the pager was ----
    await openTab("apps");
    await until("the apps list", () => js("return document.querySelectorAll('[data-testid=app-row]').length === 30 && document.querySelector('[data-testid=pager]') !== null"), 60000);
    await clickOn("[data-testid=pager] button[data-current] + button");
    await until("page 2", () => js(`return /^Showing 31-/.test(document.querySelector("[data-testid=showing]").innerText)`));
    await settled(socket);
    screenshot(`apps-page-2-${at}.png`);
    const first = await js(`const main = document.querySelector("main").getBoundingClientRect();
      const row = document.querySelector("[data-testid=app-row]").getBoundingClientRect();
      return { top: row.top, bottom: row.bottom, mainTop: main.top, mainBottom: main.bottom };`);
    log(`${at} apps page 2: first row at ${Math.round(first.top)}..${Math.round(first.bottom)}, view ${Math.round(first.mainTop)}..${Math.round(first.mainBottom)}`);
    if (first.top < first.mainTop || first.bottom > first.mainBottom) problems.push(`${at}: Apps page 2 opens with its first row at ${Math.round(first.top)}, out of the view ${Math.round(first.mainTop)}..${Math.round(first.mainBottom)}`);
  }

  // ---- Words that named Windows behaviour ----
  await openTab("activity");
  const note = await js(`return [...document.querySelectorAll("[data-testid=section-startup] *")].map((e) => e.childNodes.length === 1 && e.firstChild.nodeType === 3 ? e.textContent : "").find((t) => t.startsWith("Changes take effect")) ?? null`);
  if (note !== "Changes take effect after your next sign-in.") problems.push(`Activity's startup note reads ${JSON.stringify(note)}`);
  await openTab("clean");
  const bullets = await js(`return document.querySelector("main").innerText`);
  if (!bullets.includes("System & App Data") || bullets.includes("AppData")) problems.push("the Full Scan card names the Windows folder AppData");

  // ---- Close to the tray and back: the Close button is not lit ----
  const closeButton = "[data-velmo-drag-region] button[aria-label=Close]";
  const shown = async () => (await control(socket, { native: "state", window: "main" })).visible;
  for (const size of SIZES) {
    await resize(size);
    await clickOn(closeButton);
    await until("the window hidden", async () => !(await shown()));
    // The user goes to the tray: the pointer leaves where the window was while it is hidden.
    xdo(display, "mousemove", "--sync", 1, 1);
    await control(socket, { native: "tray", action: "menu", id: "open" });
    await until("the window shown", shown);
    await until("the page shown", () => js(`return document.visibilityState === "visible"`));
    await settled(socket);
    screenshot(`back-from-tray-${size.join("x")}.png`);
    const lit = await js(`const s = getComputedStyle(document.querySelector(${JSON.stringify(closeButton)})); return { background: s.backgroundColor, transform: s.transform }`);
    log(`${size.join("x")}: the Close button after the tray: ${JSON.stringify(lit)}`);
    if (lit.background !== "rgba(0, 0, 0, 0)" || !["none", "matrix(1, 0, 0, 1, 0, 0)"].includes(lit.transform)) {
      problems.push(`${size.join("x")}: the Close button is still lit after the window came back: ${JSON.stringify(lit)}`);
    }
  }

  // ---- Signing out and in again keeps the size the user gave the window ----
  for (const size of SIZES) {
    await resize(size);
    const at = size.join(" x ");
    await clickOn("nav button[aria-haspopup=menu]");
    await until("the account menu", () => rectOf("[role=menu]"));
    await clickOn("[role=menu] [role=menuitem]:nth-child(4)");
    await until("the sign-in screen", () => js("return document.body.innerText.includes('Welcome to Velmo')"), 30000);
    await until("the signed-out window", () => sizeIs([400, 600]));
    await signInOnPage(socket, USER.email, USER.password);
    await until("the main views", () => js("return document.body.innerText.includes('My Account')"), 30000);
    const back = await until("the signed-in size", () => js(`return innerWidth >= 800 && innerHeight >= 550 && [innerWidth, innerHeight]`));
    // The window takes its size in two steps (size, then minimum): wait for the last.
    await until(`the window back at ${at}`, () => sizeIs(size), 10000).catch(async () =>
      problems.push(`signing out and in turned the ${at} window into ${(await js("return [innerWidth, innerHeight]")).join(" x ")} (first ${back.join(" x ")})`),
    );
    await settled(socket);
    screenshot(`signed-in-again-${size.join("x")}.png`);
  }

  for (const p of problems) log(`WRONG ${p}`);
  assert.deepEqual(problems, [], "what the window shows wrong");
  console.log(`app details passed; screenshots in ${SHOTS}`);
});
