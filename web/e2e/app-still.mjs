// Rows that stay where the pointer is, in the real WebKitGTK window under Xvfb at 1050 x 700 and
// 800 x 550. With the real pointer resting on a startup program's "Disable", a poll of the process
// list that finds new applications neither moves the button nor changes the lists above it, and a
// click there opens that program's dialog; once the pointer leaves the lists the new reading shows,
// summary cards and tables alike. New applications are real processes of a regular user's id. Needs a
// build made with VELMO_TEST_HOOKS=ON and root (to start those processes). Screenshots go to
// web/test-results/app-still/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-still.mjs
//
// The account service runs at the page's default address, 127.0.0.1:54321: one such run at a time.

import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";
import { WEB_DIR } from "./harness.mjs";
import { clickButton, mainXWindow, page, realPointer, runApp, settled, signInPastOnboarding, startApplication, until, xdo } from "./app-harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "app-still");
const USER = { email: "still@example.test", password: "still password" };
const SIZES = [
  [1050, 700],
  [800, 550],
];
/** What the view shows of its reading: the cards' counts, the tables' counts and the application rows' names. */
const shown = (socket) =>
  page(
    socket,
    `const t = (id) => document.querySelector('[data-testid="' + id + '"]').innerText;
     const cards = /(\\d+) foreground, (\\d+) background/.exec(t("card-applications"));
     return {
       cards: [Number(cards[1]), Number(cards[2])],
       tables: [Number(/Running Applications \\((\\d+)\\)/.exec(t("section-apps"))[1]), Number(/Background Processes \\((\\d+)\\)/.exec(t("section-background"))[1])],
       apps: [...document.querySelectorAll("[data-testid=app-row] td:first-child")].map((td) => td.innerText.trim()),
     };`,
  );

const disableRect = (socket) =>
  page(
    socket,
    `const tr = [...document.querySelectorAll("[data-testid=startup-row]")].find((tr) => tr.querySelector("td").innerText.trim() === "Notes");
     const b = [...tr.querySelectorAll("button")].find((b) => b.textContent.trim() === "Disable");
     const r = b.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height };`,
  );

await runApp({ name: "app still", shots: SHOTS, user: USER }, async ({ temp, home, display, launch, screenshot }) => {
  const fakes = join(temp, "fakes");
  mkdirSync(fakes, { recursive: true });
  for (const tool of ["systemctl", "sudo"]) {
    writeFileSync(join(fakes, tool), "#!/bin/sh\nexit 1\n");
    chmodSync(join(fakes, tool), 0o755);
  }
  const autostart = join(home, ".config", "autostart");
  mkdirSync(autostart, { recursive: true });
  writeFileSync(join(autostart, "org.example.Notes.desktop"), "[Desktop Entry]\nType=Application\nName=Notes\nExec=/usr/bin/notes-app\n");

  const problems = [];
  await startApplication("stillbase");
  const socket = launch({ PATH: `${fakes}:${process.env.PATH}` });
  const js = (script) => page(socket, script);
  await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" } });
  await until("the signed-in window", () => js("return innerWidth >= 1000"));
  const where = () => mainXWindow(socket, display);
  const pointer = realPointer(socket, display, where);
  const toTitleBar = async () => {
    const w = await where();
    xdo(display, "mousemove", "--sync", w.x + Math.round(w.width / 2), w.y + 12);
  };

  for (const [n, [w, h]] of SIZES.entries()) {
    const at = `${w}x${h}`;
    const win = await where();
    if (win.width !== w || win.height !== h) xdo(display, "windowsize", "--sync", win.id, w, h);
    await until(`the page at ${at}`, () => js(`return innerWidth === ${w} && innerHeight === ${h}`));
    await toTitleBar();
    // A fresh Activity view, which lists the application running now.
    await until("the Dashboard tab", () => clickButton(socket, "Dashboard", 'document.querySelector("nav")'));
    await until("the Activity tab", () => clickButton(socket, "Activity", 'document.querySelector("nav")'));
    await until("the startup rows", () => js(`return document.querySelectorAll("[data-testid=startup-row]").length > 0`), 60000);
    await until("the running application listed", async () => (await shown(socket)).apps.includes("stillbase"), 60000);

    await js(`const tr = [...document.querySelectorAll("[data-testid=startup-row]")].find((tr) => tr.querySelector("td").innerText.trim() === "Notes");
      tr.scrollIntoView({ block: "center" }); return true;`);
    await settled(socket);
    const before = await disableRect(socket);
    const listed = await shown(socket);
    if (!isDeepStrictEqual(listed.cards, listed.tables)) problems.push(`${at}: the cards show ${listed.cards}, the tables ${listed.tables}`);
    // Out of the view's sight (the table scrolling sideways), the button is out of the pointer's reach too.
    const view = await js(`const r = document.querySelector("main").getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };`);
    const [x, y] = [before.left + before.width / 2, before.top + before.height / 2];
    if (!(x > view.left && x < view.right && y > view.top && y < view.bottom)) {
      problems.push(`${at}: "Disable" lies at ${Math.round(x)}, ${Math.round(y)}, outside the view (${JSON.stringify(view)})`);
      continue;
    }
    await pointer.moveTo(x, y);

    // Three more applications start; the view's next poll of the list finds them.
    const names = ["a", "b", "c"].map((x) => `still${n}${x}`);
    for (const name of names) await startApplication(name);
    // The view's next poll (every 30 s): either it shows the new applications at once, or it says
    // a reading waits for the pointer to leave.
    await until(
      "the next reading of the process list",
      async () => (await js(`return !!document.querySelector("[data-reading-waits]")`)) || (await shown(socket)).apps.some((x) => names.includes(x)),
      90000,
    );
    await settled(socket);
    screenshot(`held-${at}.png`);
    const after = await disableRect(socket);
    const held = await shown(socket);
    console.log(`${at}: Disable at ${Math.round(before.top)} before the reading, ${Math.round(after.top)} after; applications shown: ${held.apps.join(", ")}`);
    const still = isDeepStrictEqual(after, before);
    if (!still) problems.push(`${at}: "Disable" moved from ${JSON.stringify(before)} to ${JSON.stringify(after)} under the pointer`);
    if (!isDeepStrictEqual(held, listed)) problems.push(`${at}: the lists changed under the pointer, from ${JSON.stringify(listed)} to ${JSON.stringify(held)}`);

    // The click lands where it was aimed.
    if (still) {
      await pointer.clickAt(before.left + before.width / 2, before.top + before.height / 2);
      await until("the startup dialog", () => js(`return document.querySelector("[role=dialog]")?.innerText ?? false`));
      assert.match(await js(`return document.querySelector("[role=dialog]").innerText`), /Prevent Notes from starting/);
      assert.ok(await clickButton(socket, "Cancel", 'document.querySelector("[role=dialog]")'));
      await until("the dialog closed", () => js(`return !document.querySelector("[role=dialog]")`));
    }

    // Off the lists, the newest reading shows, the cards with it.
    await toTitleBar();
    let shownNow = await shown(socket);
    await until("the new applications listed", async () => {
      shownNow = await shown(socket);
      return names.every((x) => shownNow.apps.includes(x));
    });
    if (!isDeepStrictEqual(shownNow.cards, shownNow.tables)) problems.push(`${at}: the cards show ${shownNow.cards}, the tables ${shownNow.tables}`);
    await settled(socket);
    screenshot(`released-${at}.png`);
  }
  if (problems.length) console.error(problems.join("\n"));
  assert.deepEqual(problems, [], `${problems.length} problems`);
  console.log(`app still passed; screenshots in ${SHOTS}`);
});
