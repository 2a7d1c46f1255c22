// The Activity view in the real application under Xvfb: its memory figures never add up to more
// than the memory in use, and a startup entry switched off there is still listed after a reload of
// the page, as "Disabled" with "Enable", and is switched on again by its name; so is a user service
// (through a fake systemctl first on PATH). Needs a build made
// with VELMO_TEST_HOOKS=ON. Screenshots go to web/test-results/app-activity/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-activity.mjs
//
// The account service runs at the page's default address, 127.0.0.1:54321: one such run at a time.

import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { WEB_DIR } from "./harness.mjs";
import { clickButton, page, runApp, settled, signInPastOnboarding, until } from "./app-harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "app-activity");
const USER = { email: "activity@example.test", password: "activity password" };

// A systemctl that knows one user service started at sign-in (its unit file in `$VELMO_FAKE_STATE`)
// and remembers switching it there.
const FAKE_SYSTEMCTL = `#!/bin/sh
state="$VELMO_FAKE_STATE"
echo "$*" >> "$state/systemctl.log"
case "$2" in
  list-unit-files) if [ -e "$state/demo-off" ]; then printf 'velmo-demo.service disabled enabled\\n'; else printf 'velmo-demo.service enabled enabled\\n'; fi ;;
  show) echo "Description=Demo Sync"; echo "ExecStart={ path=/usr/bin/demo-sync ; argv[]=/usr/bin/demo-sync }"; echo "FragmentPath=$state/velmo-demo.service" ;;
  disable) touch "$state/demo-off" ;;
  enable) rm -f "$state/demo-off" ;;
esac
`;

/** The startup rows as the user reads them: name, the recommendation cell and the action cell. */
const startupRows = (socket) =>
  page(
    socket,
    `return [...document.querySelectorAll('[data-testid="startup-row"]')].map((tr) => {
       const td = tr.querySelectorAll("td");
       return { name: td[0].innerText.trim(), rec: td[3].innerText.trim(), action: td[4].innerText.trim() };
     });`,
  );
const rowOf = async (socket, name) => (await startupRows(socket)).find((r) => r.name === name);

/** Scrolls the startup section into view and waits for two frames drawn after that. */
const showStartup = (socket) =>
  page(
    socket,
    `document.querySelector('[data-testid="section-startup"]').scrollIntoView({ block: "start" });
     await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
     return true;`,
  );

/** Presses the row's action button, then the dialog's confirming button. */
async function toggleRow(socket, name, action) {
  assert.ok(
    await page(
      socket,
      `const tr = [...document.querySelectorAll('[data-testid="startup-row"]')].find((tr) => tr.querySelector("td").innerText.trim() === ${JSON.stringify(name)});
       const b = tr && [...tr.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(action)});
       if (!b) return false; b.click(); return true;`,
    ),
    `${name} offers ${action}`,
  );
  await until("the dialog", () => clickButton(socket, action, 'document.querySelector("[role=dialog]")'));
  await until("the dialog to close", () => page(socket, `return !document.querySelector("[role=dialog]")`));
}

async function openActivity(socket) {
  await until("the Activity tab", () => clickButton(socket, "Activity", 'document.querySelector("nav")'));
  await until("the startup rows", async () => (await startupRows(socket)).length > 0, 30000);
}

await runApp({ name: "app activity", shots: SHOTS, displayBase: 140, user: USER }, async ({ temp, home, launch, screenshot }) => {
  const bin = join(temp, "bin");
  const state = join(temp, "state");
  mkdirSync(bin);
  mkdirSync(state);
  writeFileSync(join(bin, "systemctl"), FAKE_SYSTEMCTL);
  chmodSync(join(bin, "systemctl"), 0o755);
  writeFileSync(join(state, "velmo-demo.service"), "[Unit]\nDescription=Demo Sync\n[Service]\nExecStart=/usr/bin/demo-sync\n[Install]\nWantedBy=default.target\n");
  const autostart = join(home, ".config", "autostart");
  mkdirSync(autostart, { recursive: true });
  const notes = join(autostart, "org.example.Notes.desktop");
  writeFileSync(notes, "[Desktop Entry]\nType=Application\nName=Notes\nExec=/usr/bin/notes-app\n");

  const socket = launch({ PATH: `${bin}:${process.env.PATH}`, VELMO_FAKE_STATE: state });
  await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" } });
  await openActivity(socket);

  // Memory: what the view adds up by name stays within the memory in use.
  await until("the live memory", () => page(socket, `return / GB total · /.test(document.querySelector('[data-testid="card-memory"]').innerText)`), 30000);
  await settled(socket);
  screenshot("activity-top.png");
  const memory = await page(socket, `return document.querySelector('[data-testid="card-memory"]').innerText`);
  const [, used, apps, background] = memory.match(/([\d.]+) GB\s+of [\d.]+ GB total · ([\d.]+) GB apps, ([\d.]+) GB background/).map(Number);
  console.log("activity memory:", JSON.stringify({ used, apps, background }));
  // Each figure is rounded to a tenth, so their sum may differ from the exact one by 0.1.
  assert.ok(apps + background <= used + 0.1, `processes' memory ${apps} + ${background} GB against ${used} GB in use`);

  assert.deepEqual(await rowOf(socket, "Notes"), { name: "Notes", rec: "Review", action: "Disable" });
  assert.deepEqual(await rowOf(socket, "Demo Sync"), { name: "Demo Sync", rec: "Review", action: "Disable" });

  // Switched off, then the page loaded anew: the row is still there, to switch it on again.
  await toggleRow(socket, "Notes", "Disable");
  assert.match(readFileSync(notes, "utf8"), /^Hidden=true$/m);
  await toggleRow(socket, "Demo Sync", "Disable");
  await page(socket, "window.__beforeReload = true; location.reload(); return true;").catch(() => true);
  await until("the page loaded anew", () => page(socket, "return !window.__beforeReload && document.body.innerText.includes('My Account')"), 30000);
  await openActivity(socket);
  assert.deepEqual(await rowOf(socket, "Notes"), { name: "Notes", rec: "Disabled", action: "Enable" });
  await showStartup(socket);
  await settled(socket);
  screenshot("activity-startup-after-reload.png");
  assert.deepEqual(await rowOf(socket, "Demo Sync"), { name: "Demo Sync", rec: "Disabled", action: "Enable" });
  await toggleRow(socket, "Demo Sync", "Enable");
  await until("the Demo Sync row switched on", async () => (await rowOf(socket, "Demo Sync"))?.action === "Disable");
  assert.deepEqual(await rowOf(socket, "Demo Sync"), { name: "Demo Sync", rec: "Review", action: "Disable" });

  await toggleRow(socket, "Notes", "Enable");
  await until("the Notes row switched on", async () => (await rowOf(socket, "Notes"))?.action === "Disable");
  assert.deepEqual(await rowOf(socket, "Notes"), { name: "Notes", rec: "Review", action: "Disable" });
  assert.match(readFileSync(notes, "utf8"), /^Hidden=false$/m);
  await showStartup(socket);
  await settled(socket);
  screenshot("activity-startup-enabled.png");
  console.log("systemctl calls:", readFileSync(join(state, "systemctl.log"), "utf8").trim().split("\n").filter((l) => !l.includes(" show ")).join(" | "));
  console.log(`app activity passed; screenshots in ${SHOTS}`);
});
