// The real application under Xvfb after sign-in: the Dashboard and the Activity view with this
// machine's readings. The boot history comes from a fake `journalctl` first on PATH (the machine's
// own journal is never read); the Activity view's weekly load then backfills the week and saves
// today's snapshot into the temporary home. Needs a build made with VELMO_TEST_HOOKS=ON.
// Screenshots go to web/test-results/app-history/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-history.mjs
//
// The account service runs at the page's default address, 127.0.0.1:54321: one such run at a time.

import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { WEB_DIR } from "./harness.mjs";
import { page, runApp, settled, signInOnPage, until } from "./app-harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "app-history");
const USER = { email: "historian@example.test", password: "history password" };
const HOUR_US = 3_600_000_000;

const clickButton = (socket, text, within = "document") =>
  page(socket, `const b = [...${within}.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)});
                if (!b) return false; b.click(); return true;`);

const localKey = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;

await runApp({ name: "app history", shots: SHOTS, user: USER }, async ({ temp, home, launch, screenshot }) => {
  // A boot history of two boots: one of 30 hours ending two days ago, one running since an hour ago.
  const bin = join(temp, "bin");
  mkdirSync(bin, { recursive: true });
  const now = Date.now() * 1000;
  const boots = [
    { index: -1, boot_id: "a", first_entry: now - 78 * HOUR_US, last_entry: now - 48 * HOUR_US },
    { index: 0, boot_id: "b", first_entry: now - HOUR_US, last_entry: now },
  ];
  writeFileSync(join(bin, "journalctl"), `#!/bin/sh\necho '${JSON.stringify(boots)}'\n`);
  writeFileSync(join(bin, "last"), "#!/bin/sh\nexit 1\n");
  chmodSync(join(bin, "journalctl"), 0o755);
  chmodSync(join(bin, "last"), 0o755);
  const socket = launch({ PATH: `${bin}:${process.env.PATH}` });

  await until("the sign-in screen", () => page(socket, "return document.body.innerText.includes('Welcome to Velmo')"), 30000);
  await signInOnPage(socket, USER.email, USER.password);
  await until("the onboarding", () => page(socket, "return document.body.innerText.includes('Step 1 of 5')"));
  await page(
    socket,
    `localStorage.setItem("velmo:onboarding_completed", "true");
     localStorage.setItem("velmo:onboarding_data", JSON.stringify({ location: { country: "Germany" }, energy: { provider: "" } }));
     location.reload(); return true;`,
  ).catch(() => true);
  await until("the Dashboard", () => page(socket, "return document.body.innerText.includes('Welcome back')"), 30000);
  await until("the weekly chart", () => page(socket, "return document.body.innerText.includes('Total this week')"));
  // The live panel shows this machine's power once a reading is above 0.
  await until("a live reading", () => page(socket, "return /\\d W$/.test(document.querySelector('[data-testid=live-watts]').innerText.trim())"), 20000);
  screenshot("dashboard.png");
  const dash = await page(socket, "return document.querySelector('[data-testid=dashboard]').innerText");
  console.log("dashboard:", dash.replace(/\s+/g, " ").slice(0, 600));
  assert.match(dash, /Welcome back, Historian/);
  await page(socket, "document.querySelector('main, [data-testid=dashboard]').parentElement.scrollTop = 2000; return true;");
  await settled(socket);
  screenshot("dashboard-lower.png");

  // The backend dates today's snapshot when it saves it, which may be either side of midnight of the
  // days taken before the view opens and when the file is looked for.
  const dayBefore = localKey(new Date());
  await until("the Activity tab", () => clickButton(socket, "Activity", 'document.querySelector("nav")'));
  await until("the Activity view", () => page(socket, "return !!document.querySelector('[data-testid=activity]')"), 60000);
  // The backfilled days of the 30-hour boot and today's saved snapshot are on the chart.
  await until("the week's bars", () => page(socket, "return document.querySelectorAll('[data-testid=uptime-bar]').length >= 3"), 60000);
  await settled(socket);
  screenshot("activity.png");
  const act = await page(socket, "return document.querySelector('[data-testid=activity]').innerText");
  console.log("activity:", act.replace(/\s+/g, " ").slice(0, 800));

  // The weekly load ran the backfill and today's save through the real backend.
  const dir = join(home, ".local/share/velmo_data/daily_snapshots");
  const today = await until("today's snapshot", () => [dayBefore, localKey(new Date())].find((d) => existsSync(join(dir, `${d}.json`))), 60000);
  const snap = JSON.parse(readFileSync(join(dir, `${today}.json`), "utf8"));
  assert.ok(snap.total_memory_gb > 0, "today's snapshot holds this machine's memory");
  const full = new Date(now / 1000 - 60 * 3600 * 1000); // inside the 30-hour boot, whenever this runs
  const fullKey = localKey(full);
  if (existsSync(join(dir, `${fullKey}.json`))) {
    const back = JSON.parse(readFileSync(join(dir, `${fullKey}.json`), "utf8"));
    assert.ok(back.uptime_hours > 0 && back.uptime_hours <= 24);
  } else {
    assert.fail(`no backfilled file for ${fullKey}`);
  }
  // The smallest window the signed-in frame allows.
  await page(socket, "return window.__VELMO_INTERNALS__.invoke('plugin:window|set_size', { label: 'main', value: { width: 800, height: 550 } }).then(() => true)");
  await until("the page at 800 wide", () => page(socket, "return window.innerWidth === 800"));
  await settled(socket);
  screenshot("activity-min.png");
  await until("the Dashboard tab", () => clickButton(socket, "Dashboard", 'document.querySelector("nav")'));
  await until("the Dashboard again", () => page(socket, "return document.body.innerText.includes('Welcome back')"));
  await settled(socket);
  screenshot("dashboard-min.png");
  console.log(`app history passed; screenshots in ${SHOTS}`);
});
