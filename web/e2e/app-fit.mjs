// Tables and charts at the window's default 1050 x 700 and its minimum 800 x 550, in the real
// WebKitGTK window under Xvfb. Activity: every column of its three tables shows inside its card
// without scrolling sideways, each row's action (stop, Disable, Enable) among them, and the startup
// note stays put above its table. Apps: each row's action shows inside the card whatever the table
// is scrolled to. Dashboard: a day with nothing, or with fewer grams than its label shows, draws no
// bar, beside a day that draws the week's full bar. Needs a build made with VELMO_TEST_HOOKS=ON and
// root (to start a process under a regular user's id). Screenshots go to web/test-results/app-fit/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-fit.mjs
//
// The account service runs at the page's default address, 127.0.0.1:54321: one such run at a time.

import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PUBLIC_KEY, ServiceClient, WEB_DIR } from "./harness.mjs";
import { clickButton, mainXWindow, page, runApp, settled, signInPastOnboarding, startApplication, until, xdo } from "./app-harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "app-fit");
const USER = { email: "fit@example.test", password: "fit password" };
const SIZES = [
  [1050, 700],
  [800, 550],
];

// Startup entries for each kind of action cell: a button to switch off, a kept one, a switched-off
// one to switch on again, and one with a long command.
const AUTOSTART = {
  "org.example.Notes.desktop": "Name=Notes\nExec=/usr/bin/notes-app",
  "org.example.Bluetooth.desktop": "Name=Bluetooth Helper\nExec=/usr/libexec/bluetooth-helper --tray",
  "org.example.Updater.desktop": "Name=Old Updater\nExec=/opt/updater/bin/updater\nHidden=true",
  "org.example.Sync.desktop": "Name=Team Chat Sync Service For Large Organisations\nExec=/opt/team-chat/resources/app/bin/team-chat-sync --minimized --profile=default --no-sandbox",
};

/**
 * Where each table's cells lie against what shows of them: for every table under `root`, its box
 * that scrolls sideways (if any, with how far it does), and every header or action cell that reaches
 * past the part of its card that shows (scrolled to `scroll`: "start" or "end"), with the visible
 * right edge. An action is the last cell of a row; it counts when its control is cut.
 */
const CELLS = (root, scroll) => `
  const out = [];
  for (const table of document.querySelectorAll(${JSON.stringify(root)} + " table")) {
    let box = table.parentElement;
    while (box && !/auto|scroll|hidden/.test(getComputedStyle(box).overflowX)) box = box.parentElement;
    if (box) box.scrollLeft = ${JSON.stringify(scroll)} === "end" ? box.scrollWidth : 0;
    const shown = box ? box.getBoundingClientRect() : table.getBoundingClientRect();
    const right = box ? shown.left + box.clientWidth : shown.right;
    const cut = [];
    const check = (el, what) => {
      const r = el.getBoundingClientRect();
      if (r.width === 0) return;
      if (r.right > right + 0.5 || r.left < shown.left - 0.5) cut.push(what + " " + Math.round(r.left) + ".." + Math.round(r.right));
      // Covered: the point in the middle of the control shows something else (a pinned column's
      // neighbour, or nothing of it at all).
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      // Only where the view and the table's own box show it (a tall box scrolls upright too).
      const view = document.querySelector("main").getBoundingClientRect();
      const low = Math.min(view.bottom, box ? shown.top + box.clientTop + box.clientHeight : Infinity);
      if (y > Math.max(view.top, shown.top) && y < low) {
        const top = document.elementFromPoint(x, y);
        if (top && !el.contains(top)) cut.push(what + " covered by " + (top.textContent || top.tagName).trim().slice(0, 20));
      }
    };
    for (const th of table.querySelectorAll("thead th")) {
      check(th, "header " + th.textContent.trim());
      // A header word wider than its column runs past the cell's edge.
      if (th.scrollWidth > th.clientWidth + 1) cut.push("header " + th.textContent.trim() + " runs past its column (" + th.scrollWidth + " > " + th.clientWidth + ")");
    }
    for (const tr of table.querySelectorAll("tbody tr")) {
      const cells = tr.querySelectorAll("td");
      if (cells.length < 2) continue;
      const last = cells[cells.length - 1];
      const control = last.querySelector("button, span") || last;
      check(control, "action of " + cells[0].textContent.trim().slice(0, 24) + " (" + last.textContent.trim() + ")");
    }
    out.push({ rows: table.querySelectorAll("tbody tr").length, sideways: box ? box.scrollWidth - box.clientWidth : 0, right: Math.round(right), cut });
  }
  return out;`;

await runApp({ name: "app fit", shots: SHOTS, user: USER }, async ({ temp, home, display, launch, screenshot }) => {
  // Nothing here may reach the session's services or start a terminal: fakes come first on PATH.
  const fakes = join(temp, "fakes");
  mkdirSync(fakes, { recursive: true });
  for (const tool of ["systemctl", "xdg-terminal-exec", "gnome-terminal", "konsole", "xterm", "sudo"]) {
    writeFileSync(join(fakes, tool), "#!/bin/sh\nexit 1\n");
    chmodSync(join(fakes, tool), 0o755);
  }
  const autostart = join(home, ".config", "autostart");
  mkdirSync(autostart, { recursive: true });
  for (const [file, lines] of Object.entries(AUTOSTART)) writeFileSync(join(autostart, file), `[Desktop Entry]\nType=Application\n${lines}\n`);

  // The week on the account, keyed as the Dashboard keys it (the UTC date of n local days back):
  // yesterday 1.2 kg, the day before a few grams (less than 0.01 kg), nothing on the other days.
  // Today is left to the program, whose own tracking adds to it while the suite runs.
  const api = new ServiceClient("http://127.0.0.1:54321", PUBLIC_KEY);
  const session = await api.signIn(USER.email, USER.password);
  const dayKey = (n) => {
    const d = new Date();
    d.setDate(d.getDate() - n);
    return d.toISOString().slice(0, 10);
  };
  const seeded = await api.request("/rest/v1/daily_system_stats", {
    method: "POST",
    token: session.access_token,
    body: [
      { user_id: session.user.id, date: dayKey(1), device_name: "Unknown Device", total_co2_grams: 1200 },
      { user_id: session.user.id, date: dayKey(2), device_name: "Unknown Device", total_co2_grams: 3 },
    ],
  });
  assert.ok(seeded.status < 300, seeded.text);

  // A running application with a long name, for the stop buttons of the first table.
  await startApplication("fitlongappname1");
  const socket = launch({ PATH: `${fakes}:${process.env.PATH}` });
  const js = (script) => page(socket, script);
  await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" } });
  await until("the signed-in window", () => js("return innerWidth >= 1000"));

  const resize = async ([w, h]) => {
    const win = await mainXWindow(socket, display);
    if (win.width !== w || win.height !== h) xdo(display, "windowsize", "--sync", win.id, w, h);
    await until(`the page at ${w} x ${h}`, () => js(`return innerWidth === ${w} && innerHeight === ${h}`));
    // The pointer rests on the title bar, so that no row is lit up or held by hovering.
    const moved = await mainXWindow(socket, display);
    xdo(display, "mousemove", "--sync", moved.x + Math.round(w / 2), moved.y + 12);
    await settled(socket);
  };
  const open = async (tab, ready) => {
    await until(`the ${tab} tab`, () => clickButton(socket, tab, 'document.querySelector("nav")'));
    await until(`the ${tab} view`, () => js(`return ${ready}`), 60000);
    await settled(socket);
  };
  const problems = [];
  const check = (where, tables) => {
    for (const t of tables) for (const c of t.cut) problems.push(`${where}: ${c} (shown up to ${t.right})`);
  };

  for (const size of SIZES) {
    const at = size.join("x");
    await resize(size);

    // ---- Dashboard: the weekly chart draws what its labels say.
    await open("Dashboard", `document.querySelectorAll("[data-testid=week-bar]").length === 7`);
    const week = await js(`return [...document.querySelectorAll("[data-testid=week-bar]")].map((b) => ({
        label: b.parentElement.querySelector("[data-testid=week-bar-label]").textContent,
        height: Math.round(b.getBoundingClientRect().height),
      }));`);
    console.log(`dashboard ${at} week:`, JSON.stringify(week));
    await js(`document.querySelector("[data-testid=weekly-emissions]").scrollIntoView({ block: "center" }); return true;`);
    await settled(socket);
    screenshot(`dashboard-week-${at}.png`);
    // Today first. Yesterday's is the week's full bar; the day before's few grams read as nothing and
    // draw nothing. Today holds whatever the program has tracked so far (more on a busy machine): a
    // bar exactly when its label shows kilograms, and no taller than yesterday's.
    const want = week.map((_, i) => (i === 1 ? { label: "1.20kg", height: 80 } : { label: "—", height: 0 }));
    for (const [i, day] of week.entries()) {
      const fits = i === 0 ? (day.label === "—") === (day.height === 0) && day.height <= 80 : day.label === want[i].label && day.height === want[i].height;
      if (!fits) problems.push(`dashboard ${at}: day ${i} draws ${day.height} px labelled "${day.label}"${i === 0 ? "" : `, not ${want[i].height} px labelled "${want[i].label}"`}`);
    }

    // ---- Activity, with its background processes open.
    await open("Activity", `document.querySelectorAll("[data-testid=startup-row]").length === ${Object.keys(AUTOSTART).length} && document.querySelectorAll("[data-testid=app-row]").length > 0`);
    await js(`const b = document.querySelector('[data-testid="section-background"] button[aria-expanded="false"]'); if (b) b.click(); return true;`);
    await until("the background rows", () => js(`return document.querySelectorAll("[data-testid=background-row]").length > 0`));
    await settled(socket);
    const activity = await js(CELLS('[data-testid="activity"]', "start"));
    console.log(`activity ${at}:`, JSON.stringify(activity.map((t) => ({ rows: t.rows, sideways: t.sideways, cut: t.cut.length }))));
    assert.equal(activity.length, 3, "three tables on Activity");
    check(`activity ${at}`, activity);
    for (const [i, t] of activity.entries()) if (t.sideways > 1) problems.push(`activity ${at}: table ${i + 1} scrolls sideways by ${t.sideways} px`);
    // The startup note lies in no box that scrolls sideways, so it cannot scroll away with the table.
    const note = await js(`const n = [...document.querySelectorAll('[data-testid="section-startup"] div')].find((d) => d.children.length === 0 && /^Changes take effect/.test(d.textContent));
      let e = n?.parentElement; const card = document.querySelector('[data-testid="section-startup"]');
      while (e && e !== card) { if (/auto|scroll/.test(getComputedStyle(e).overflowX)) return "inside a sideways-scrolling box"; e = e.parentElement; }
      return n ? "ok" : "missing";`);
    if (note !== "ok") problems.push(`activity ${at}: the startup note is ${note}`);
    for (const [name, section] of [
      ["apps", "section-apps"],
      ["background", "section-background"],
      ["startup", "section-startup"],
    ]) {
      await js(`document.querySelector('[data-testid="${section}"]').scrollIntoView({ block: "start" }); return true;`);
      await settled(socket);
      screenshot(`activity-${name}-${at}.png`);
    }

    // ---- Apps: the action column shows whatever the table is scrolled to.
    await open("Apps", `document.querySelectorAll("[data-testid=app-row]").length > 0`);
    for (const scroll of ["start", "end"]) {
      const apps = await js(CELLS("main", scroll));
      console.log(`apps ${at} scrolled to the ${scroll}:`, JSON.stringify(apps.map((t) => ({ rows: t.rows, sideways: t.sideways, cut: t.cut.length }))));
      check(`apps ${at} scrolled to the ${scroll}`, apps.map((t) => ({ ...t, cut: t.cut.filter((c) => c.startsWith("action")) })));
      await js(`document.querySelector("main table").scrollIntoView({ block: "start" }); return true;`);
      await settled(socket);
      screenshot(`apps-${scroll}-${at}.png`);
    }
    await js(`for (const e of document.querySelectorAll("main *")) if (e.scrollLeft) e.scrollLeft = 0; return true;`);
  }

  if (problems.length) console.error(problems.join("\n"));
  assert.deepEqual(problems, [], `${problems.length} problems`);
  console.log(`app fit passed; screenshots in ${SHOTS}`);
});
