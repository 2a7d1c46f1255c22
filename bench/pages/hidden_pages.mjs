// What the Dashboard and the Activity view cost while their window is hidden: for 60 s each, the
// commands answered (goal 0: a hidden window answers no poll) and the page's main-thread CPU (the
// browser's TaskDuration), alternating with a reference run of the same length on a view that polls
// nothing. Prints each figure and the median of the paired CPU ratios. Runs the built pages in
// chromium against the recording fake shell and a fresh local account service.
//
//   VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node --experimental-websocket hidden_pages.mjs [seconds]

import {
  buildPages,
  launchBrowser,
  openWithFakeShell,
  PUBLIC_KEY,
  ServiceClient,
  signIn,
  startAccountService,
  startStaticServer,
} from "../../web/e2e/harness.mjs";
import { rmSync } from "node:fs";

const SECONDS = Number(process.argv[2] ?? 60);
const REPLIES = {
  get_cpu_realtime_watts: { current_watts: 12, utilization_pct: 10, accumulated_joules_today: 1000, accumulated_joules_30d: 0 },
  get_gpu_energy_status: { source: "unavailable", current_watts: 0, utilization_pct: 0, accumulated_joules_today: 0, accumulated_joules_30d: 0 },
  get_live_processes: "[]",
  get_detailed_processes: JSON.stringify([{ Name: "firefox", Id: 1, MemoryMB: 900, CpuSeconds: 10, HasWindow: true }]),
  get_startup_programs: "[]",
  get_live_system_metrics: JSON.stringify({ memory: { used_gb: 4, total_gb: 16 }, uptime_seconds: 1000 }),
  backfill_weekly_uptime: 0,
  save_daily_snapshot: "Snapshot saved",
  get_weekly_snapshots: [],
  get_sleep_hibernate_stats: { fast_startup_detected: false, estimated_sleep_energy_kwh: 0 },
  get_system_info: "{}",
};

const site = await startStaticServer(() => pagesDir);
let pagesDir = null;
const service = await startAccountService(site.origin);
pagesDir = buildPages(service.url);
const api = new ServiceClient(service.url, PUBLIC_KEY);
const browser = await launchBrowser();
let n = 0;

/** One hidden period on `tab`: commands answered and main-thread CPU in ms. */
async function hiddenRun(tab) {
  n += 1;
  const email = `bench${n}-${Date.now()}@example.test`;
  await api.signUp(email, "bench password 1");
  const page = await openWithFakeShell(browser, site.origin + "/index.html", {
    storage: { "velmo:onboarding_completed": "true" },
    fake: { replies: REPLIES },
  });
  await signIn(page, email, "bench password 1");
  await page.getByRole("button", { name: "My Account" }).waitFor();
  if (tab !== "Dashboard") await page.getByRole("navigation").getByRole("button", { name: tab, exact: true }).click();
  await page.waitForTimeout(3000); // the view's first loads settle
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await page.evaluate(() => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    document.dispatchEvent(new Event("visibilitychange"));
  });
  const metric = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const calls0 = await page.evaluate(() => window.__fake.calls.length);
  const cpu0 = await metric();
  await page.waitForTimeout(SECONDS * 1000);
  const cpu1 = await metric();
  const answered = (await page.evaluate((from) => window.__fake.calls.slice(from), calls0)).filter((c) => !c.cmd.startsWith("plugin:"));
  await page.context().close();
  return { answered: answered.map((c) => c.cmd), cpuMs: (cpu1 - cpu0) * 1000 };
}

let ok = true;
const ratios = [];
for (const view of ["Dashboard", "Activity"]) {
  const run = await hiddenRun(view);
  const ref = await hiddenRun("System"); // a view that polls nothing
  ratios.push(run.cpuMs / Math.max(ref.cpuMs, 0.01));
  console.log(`${view} hidden ${SECONDS} s: ${run.answered.length} commands answered${run.answered.length ? ` (${run.answered.join(", ")})` : ""} (goal 0); page CPU ${run.cpuMs.toFixed(1)} ms`);
  console.log(`  reference (a view without polls, hidden ${SECONDS} s): page CPU ${ref.cpuMs.toFixed(1)} ms; ratio ${ratios.at(-1).toFixed(2)}`);
  if (run.answered.length) ok = false;
}
ratios.sort((a, b) => a - b);
console.log(`median of paired CPU ratios view / reference: ${ratios[Math.floor(ratios.length / 2)].toFixed(2)}`);
await browser.close();
service.stop();
site.server.close();
rmSync(pagesDir, { recursive: true, force: true });
if (!ok) console.log("GOAL MISSED");
process.exit(ok ? 0 : 1);
