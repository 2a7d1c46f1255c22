// End-to-end tests of the System and Battery views in chromium, against the fake window shell (which
// records every command) and the real local account service.
// Run: node --experimental-websocket e2e/system.mjs [name filter]
// Prints one line per test and a closing "N passed, N failed".

import assert from "node:assert/strict";
import { join } from "node:path";
import { WEB_DIR, openWithFakeShell, recordedCalls, runSuite, signIn, stopPageClock, testList } from "./harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "e2e-system");
const ONLY = process.argv[2];
const DAY = 86400;

const { tests, test } = testList();

let origin;
let api;
let browser;
let userCounter = 0;

function metrics({ uptime = 5 * 3600, cpu = 22.5, cores = [10, 20, 30, 40] } = {}) {
  return JSON.stringify({
    battery: null,
    cpu: { cores: 8, name: "Fixture CPU", per_core: [], physical_cores: 4, usage_percent: cpu },
    cpu_cores: cores,
    disks: [
      { available_gb: 100, mount_point: "/", name: "/dev/nvme0n1p2", total_gb: 400, usage_percent: 75, used_gb: 300 },
      { available_gb: 50, mount_point: "/home", name: "/dev/sda1", total_gb: 100, usage_percent: 50, used_gb: 50 },
    ],
    memory: { available_gb: 6, total_gb: 16, usage_percent: 62.5, used_gb: 10 },
    networks: [],
    uptime_seconds: uptime,
  });
}

const PROCESSES = JSON.stringify([
  { cpu_percent: 55, disk_read_bytes: 0, disk_write_bytes: 0, memory_mb: 1536, name: "firefox", pid: 10, run_time_seconds: 100, status: "Run" },
  { cpu_percent: 2, disk_read_bytes: 0, disk_write_bytes: 0, memory_mb: 512, name: "Code", pid: 11, run_time_seconds: 100, status: "Sleep" },
  { cpu_percent: 1, disk_read_bytes: 0, disk_write_bytes: 0, memory_mb: 388.4, name: "code", pid: 12, run_time_seconds: 100, status: "Sleep" },
]);

function health(score = 85, patch = {}) {
  return {
    overall_score: score,
    score_band: "good",
    overall_band: "moderate",
    cpu_band: "healthy",
    ram_band: "moderate",
    gpu_band: null,
    disk_band: "moderate",
    uptime_band: "healthy",
    cpu_usage_percent: 22.5,
    ram_usage_percent: 62.5,
    gpu_usage_percent: null,
    disk_usage_percent: 75,
    uptime_hours: 5,
    thresholds: {
      ram_healthy_max_pct: 70,
      ram_moderate_max_pct: 85,
      cpu_healthy_max_pct: 50,
      cpu_moderate_max_pct: 80,
      gpu_healthy_max_pct: 50,
      gpu_moderate_max_pct: 80,
      disk_healthy_max_pct: 75,
      disk_moderate_max_pct: 90,
      uptime_healthy_max_hours: 72,
      uptime_moderate_max_hours: 120,
    },
    ...patch,
  };
}

const SYSTEM_REPLIES = {
  get_live_system_metrics: metrics(),
  get_live_processes: PROCESSES,
  get_component_temperatures: JSON.stringify([
    { label: "coretemp Package id 0", max_c: 70, temperature_c: 64.6 },
    { label: "nvme Composite", max_c: null, temperature_c: null },
  ]),
  get_gpu_energy_status: { source: "unavailable", current_watts: 0, utilization_pct: 0, accumulated_joules_today: 0, accumulated_joules_30d: 0 },
  get_gpu_info: { names: ["Intel Corporation UHD Graphics 620"], source: "lspci" },
  get_network_activity: { current_download_mbps: 1.25, current_upload_mbps: 0.3, total_download_mb_today: 2048, total_upload_mb_today: 12.34 },
  get_cpu_realtime_watts: { current_watts: 7.5, utilization_pct: 22.5, accumulated_joules_today: 36000, accumulated_joules_30d: 36000 },
  get_system_health_score: health(),
  get_storage_breakdown: [
    { name: "Downloads", path: "/home/t/Downloads", size_gb: 3.2 },
    { name: "Cache", path: "/home/t/.cache", size_gb: 0.8 },
  ],
  get_device_health: {
    age_years: null,
    age_signal_source: null,
    thermal_throttling_active: false,
    thermal_throttling_minutes_30d: 0,
    uptime_hours_30d_avg: 6.25,
    ssd_smart_status: null,
    ssd_wear_percent: null,
    ssd_power_on_hours: null,
  },
};

const LOAD_COMMANDS = [
  "get_live_system_metrics",
  "get_live_processes",
  "get_component_temperatures",
  "get_gpu_energy_status",
  "get_gpu_info",
  "get_network_activity",
  "get_cpu_realtime_watts",
  "get_system_health_score",
];
const POLL_COMMANDS = [
  "get_live_system_metrics",
  "get_live_processes",
  "get_gpu_energy_status",
  "get_network_activity",
  "get_cpu_realtime_watts",
  "get_system_health_score",
];

/** Makes the page report itself hidden or shown, as the web view does when the window hides. */
function visibilityControl() {
  let hidden = false;
  Object.defineProperty(document, "visibilityState", { get: () => (hidden ? "hidden" : "visible"), configurable: true });
  Object.defineProperty(document, "hidden", { get: () => hidden, configurable: true });
  window.__setHidden = (h) => {
    hidden = h;
    document.dispatchEvent(new Event("visibilitychange"));
  };
}

/**
 * A signed-in page on `tab`. With `stopClock` the page's clock stops before the tab is chosen, so the
 * view's timers (its poll, its load timeout) fire only when the test runs the clock on.
 */
async function signedIn(tab, { replies = {}, failures = {}, hang = {}, storage = {}, stopClock = false } = {}) {
  userCounter += 1;
  const email = `system${userCounter}-${Date.now()}@example.test`;
  await api.signUp(email, "correct horse 1");
  const page = await openWithFakeShell(browser, origin + "/index.html", {
    scripts: [visibilityControl],
    storage: {
      "velmo:onboarding_completed": "true",
      "velmo:onboarding_data": JSON.stringify({ location: { country: "Netherlands" } }),
      ...storage,
    },
    fake: { replies: { ...SYSTEM_REPLIES, ...replies }, failures, hang },
  });
  await signIn(page, email, "correct horse 1");
  await page.getByRole("button", { name: "My Account" }).waitFor();
  await page.evaluate(() => {
    window.__navigations = [];
    window.addEventListener("velmo:navigateTo", (e) => window.__navigations.push(e.detail));
  });
  // The first screen after sign-in (the Dashboard) makes calls of its own: the record starts again
  // as the tab is chosen, in one step, so it holds only the chosen view's calls.
  await page.getByRole("navigation").getByRole("button", { name: tab, exact: true }).waitFor();
  if (stopClock) await stopPageClock(page);
  await page.evaluate((name) => {
    window.__fake.calls.splice(0);
    [...document.querySelectorAll("nav button")].find((b) => b.textContent.trim() === name).click();
  }, tab);
  return page;
}

const commands = async (page) => (await recordedCalls(page, (c) => !c.cmd.startsWith("plugin:"))).map((c) => c.cmd);
const count = (list, cmd) => list.filter((c) => c === cmd).length;
const text = (page, id) => page.getByTestId(id).innerText();
/**
 * Answers once the page has run the tasks queued before this call (a rendering React scheduled, an
 * answer's handling), without waiting on the page's clock, which may be stopped.
 */
const afterQueuedTasks = (page) =>
  page.evaluate(async () => {
    for (let i = 0; i < 2; i++)
      await new Promise((r) => {
        const c = new MessageChannel();
        c.port1.onmessage = r;
        c.port2.postMessage(0);
      });
  });
// The System view's poll and the bound on its first load.
const POLL_MS = 5_000;
const LOAD_TIMEOUT_MS = 10_000;

// ---- System view -------------------------------------------------------------------------------------

test("the System view loads its eight commands, the storage and device health, and shows them", async () => {
  const page = await signedIn("System");
  await page.getByRole("heading", { name: "System Energy Monitor" }).waitFor();
  await page.getByTestId("health-summary").waitFor();
  const calls = await commands(page);
  for (const c of [...LOAD_COMMANDS, "get_storage_breakdown", "get_device_health"]) assert.equal(count(calls, c), 1, c);
  await page.waitForFunction(() => document.querySelector('[data-testid="score-value"]')?.textContent === "85");
  // The number reads 85 a frame or so before the count-up's last frame lays the arc at its end: wait
  // for that frame rather than for the machine to be quick.
  const ended = 2 * Math.PI * 60 * 0.15;
  await page
    .waitForFunction((want) => Math.abs(Number(document.querySelector('[data-testid="score-arc"]')?.getAttribute("stroke-dashoffset")) - want) < 0.01, ended, { timeout: 10_000 })
    .catch(() => null);
  const offset = Number(await page.getByTestId("score-arc").getAttribute("stroke-dashoffset"));
  assert.ok(Math.abs(offset - ended) < 0.01, `ring offset ${offset}`);
  assert.equal(await page.getByTestId("health-summary").getByText("Good", { exact: true }).count(), 1);
  assert.equal(await text(page, "line-cpu"), "Processor (CPU) light at 23%");
  assert.equal(await page.getByTestId("line-gpu").count(), 0, "no GPU line without a GPU band");
  assert.equal(await text(page, "line-ram"), "Memory (RAM) moderate at 63%");
  assert.equal(await text(page, "line-disk"), "Storage (SSD) getting full at 75%");
  assert.equal(await text(page, "line-uptime"), "Uptime healthy 5h 0m");
  assert.equal(await text(page, "card-cpu-subtitle"), "Fixture CPU · 4c/8t");
  assert.equal(await text(page, "card-cpu-value"), "7.5 W");
  assert.equal(await text(page, "card-gpu-subtitle"), "Intel Corporation UHD Graphics 620");
  assert.equal(await text(page, "card-gpu-value"), "Not detected");
  assert.equal(await text(page, "card-gpu-detail"), "—");
  assert.equal(await text(page, "card-ram-value"), "10 / 16 GB");
  assert.equal(await page.getByTestId("bar-ram").getAttribute("class").then((c) => c.includes("bg-linear-to-r")), true);
  assert.equal(await text(page, "card-disk-subtitle"), "Local Disk (/)");
  assert.equal(await text(page, "card-uptime-detail"), "Less than a day");
  assert.equal(await page.getByTestId("uptime-banner").count(), 0);
  assert.equal(await text(page, "fp-watts"), "7.5 W");
  assert.equal(await text(page, "fp-note"), "Based on Netherlands grid intensity (254 g CO2/kWh).");
  assert.equal(await text(page, "perf-cores-mean"), "15%");
  assert.equal(await text(page, "eff-cores-mean"), "35%");
  const rows = await page.getByTestId("memory-row").allInnerTexts();
  assert.equal(rows.length, 2);
  assert.match(rows[0], /firefox[\s\S]*1\.5 GB/);
  assert.match(rows[1], /Code[\s\S]*2 instances[\s\S]*900 MB/);
  assert.equal((await page.getByTestId("storage-row").allInnerTexts()).length, 2);
  assert.match(await text(page, "downloads-hint"), /Your Downloads folder contains 3\.2 GB\./);
  assert.equal(await text(page, "network-totals"), "2.00 GB downloaded · 12.3 MB uploaded today");
  const chips = await page.getByTestId("temp-chip").allInnerTexts();
  assert.deepEqual(chips.map((c) => c.trim()), ["coretemp Package id 0 65°C", "nvme Composite no reading"]);
  assert.match(await text(page, "device-health"), /6\.3 hours \/ day \(last 30 days\)/);
  assert.match(await text(page, "device-health"), /Tracking unavailable on this device/);
  assert.ok(/Last updated: /.test(await text(page, "last-updated")));
  await page.screenshot({ path: join(SHOTS, "system-loaded.png"), fullPage: true });

  await page.getByRole("button", { name: "Clean Downloads" }).click();
  await page.getByRole("heading", { name: "Cleaning Files" }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__navigations), ["clean"]);
  assert.deepEqual(page.errors, []);
});

test("a failed metrics reading shows its text and leaves the cards unavailable", async () => {
  const page = await signedIn("System", { failures: { get_live_system_metrics: "sampler gone", get_storage_breakdown: "du gone" } });
  await page.getByRole("alert").waitFor();
  await page.waitForFunction(() => !document.body.innerText.includes("Scanning..."));
  assert.equal(await page.getByText("Storage breakdown unavailable.").count(), 0, "a failed breakdown leaves the card empty");
  assert.equal(await page.getByRole("alert").innerText(), "sampler gone");
  assert.equal(await text(page, "card-cpu-subtitle"), "Unavailable");
  assert.equal(await text(page, "card-ram-value"), "Unavailable");
  assert.equal(await page.getByTestId("health-summary").count(), 0);
  assert.equal(await page.getByTestId("deep-dive").count(), 0);
  assert.ok(page.consoleLines.some((l) => l.startsWith("[System] get_live_system_metrics failed:")));
});

test("a metrics reading that never answers times out after 10 s", async () => {
  const page = await signedIn("System", { hang: { get_live_system_metrics: true }, stopClock: true });
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "get_live_system_metrics"));
  await page.clock.runFor(LOAD_TIMEOUT_MS - 1);
  await afterQueuedTasks(page);
  assert.equal(await page.getByRole("alert").count(), 0, "no error before 10 s");
  await page.clock.runFor(1);
  await page.getByRole("alert").waitFor();
  assert.equal(await page.getByRole("alert").innerText(), "metrics timed out");
});

test("a poll applies its six answers together, and nothing when one of them fails", async () => {
  const page = await signedIn("System", { stopClock: true });
  await page.getByTestId("health-summary").waitFor();
  await page.evaluate((m) => {
    window.__fake.replies.get_live_system_metrics = m;
    window.__fake.replies.get_cpu_realtime_watts = { current_watts: 20, utilization_pct: 50, accumulated_joules_today: 0, accumulated_joules_30d: 0 };
    window.__fake.failures.get_network_activity = "network sampler stopped";
  }, metrics({ cpu: 50 }));
  const before = count(await commands(page), "get_cpu_realtime_watts");
  await page.clock.runFor(POLL_MS);
  assert.equal(count(await commands(page), "get_cpu_realtime_watts"), before + 1, "one tick");
  await afterQueuedTasks(page);
  assert.equal(await text(page, "card-cpu-value"), "7.5 W", "a failed tick changes nothing");
  assert.equal(await page.getByRole("alert").count(), 0, "and shows nothing");
  const tick = (await commands(page)).slice(-6).sort();
  assert.deepEqual(tick, [...POLL_COMMANDS].sort());
  await page.evaluate(() => delete window.__fake.failures.get_network_activity);
  await page.clock.runFor(POLL_MS);
  await page.waitForFunction(() => document.querySelector('[data-testid="card-cpu-value"]')?.textContent === "20.0 W");
  assert.equal(await text(page, "line-cpu"), "Processor (CPU) light at 50%");
});

test("polls stop while the window is hidden and run at once when it is shown", async () => {
  const page = await signedIn("System", { stopClock: true });
  await page.getByTestId("health-summary").waitFor();
  await page.clock.runFor(POLL_MS);
  await page.evaluate(() => window.__setHidden(true));
  const before = (await commands(page)).length;
  await page.clock.runFor(3 * POLL_MS);
  assert.deepEqual((await commands(page)).slice(before), [], "a hidden window answers no poll");
  // Shown again, the poll runs at once: the page's clock does not move on.
  await page.evaluate(() => window.__setHidden(false));
  await page.waitForFunction((n) => window.__fake.calls.filter((c) => !c.cmd.startsWith("plugin:")).length >= n + 6, before);
  const after = (await commands(page)).slice(before);
  for (const c of POLL_COMMANDS) assert.equal(count(after, c), 1, c);
});

test("a long uptime shows the banner; its dialog asks to shut down and shows the failure", async () => {
  const page = await signedIn("System", {
    replies: {
      get_live_system_metrics: metrics({ uptime: 3 * DAY + 7200 }),
      get_system_health_score: health(70, { uptime_band: "moderate", score_band: "moderate" }),
      get_storage_breakdown: [],
    },
    failures: { shutdown_computer: "shutdown_computer is only supported on Windows" },
  });
  await page.getByTestId("uptime-banner").waitFor();
  await page.getByText("Storage breakdown unavailable.").waitFor();
  assert.match(await text(page, "uptime-banner"), /^Your device has been running for 3 days without a full shutdown\./);
  assert.equal(await text(page, "card-uptime-detail"), "3 days running");
  await page.getByRole("button", { name: "Full Shutdown" }).click();
  await page.getByRole("dialog").getByText("Shut Down Device").waitFor();
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("dialog").waitFor({ state: "detached" });
  assert.equal(count(await commands(page), "shutdown_computer"), 0);
  await page.getByRole("button", { name: "Full Shutdown" }).click();
  await page.screenshot({ path: join(SHOTS, "system-shutdown-dialog.png") });
  await page.getByRole("button", { name: "Shut Down", exact: true }).click();
  await page.getByRole("dialog").waitFor({ state: "detached" });
  assert.equal(await page.getByRole("alert").innerText(), "shutdown_computer is only supported on Windows");
  assert.equal(count(await commands(page), "shutdown_computer"), 1);
});

test("high load links to the Activity view; a GPU line appears with a GPU band", async () => {
  const page = await signedIn("System", {
    replies: {
      get_live_system_metrics: metrics({ cores: [70, 60] }),
      get_gpu_energy_status: { source: "nvidia", current_watts: 12.34, utilization_pct: 40, accumulated_joules_today: 7200, accumulated_joules_30d: 7200 },
      get_system_health_score: health(85, { gpu_band: "healthy", gpu_usage_percent: 40 }),
    },
  });
  await page.getByTestId("deep-dive").waitFor();
  assert.equal(await page.getByTestId("eff-cores").count(), 0, "two cores are all performance cores");
  assert.match(await text(page, "perf-cores"), /High load detected\. firefox may be the cause\./);
  assert.equal(await text(page, "line-gpu"), "Graphics (GPU) light at 40%");
  assert.equal(await text(page, "card-gpu-value"), "12.3 W");
  assert.match(await text(page, "device-health"), /NVIDIA · 12\.3 W · 2\.00 Wh today/);
  await page.getByRole("button", { name: "Go to Activity" }).click();
  assert.deepEqual(await page.evaluate(() => window.__navigations), ["activity"]);
});

// ---- Battery view ------------------------------------------------------------------------------------

const BATTERY = {
  present: true,
  design_capacity_mwh: 57_000,
  full_charge_capacity_mwh: 50_000,
  health_percent: 79.6,
  cycle_count: 300,
  charge_percent: 19,
  status: "Discharging",
};

test("the Battery view reads once and shows its cards, costs, components, forecast and tip", async () => {
  const page = await signedIn("Battery", {
    replies: {
      get_battery_report: BATTERY,
      get_active_power_mode: "unknown",
      get_live_system_metrics: metrics({ cpu: 0 }).replace('"used_gb":10', '"used_gb":8'),
    },
    failures: { set_power_mode: "set_power_mode is only supported on Windows" },
    stopClock: true,
  });
  await page.getByRole("heading", { name: "Battery Energy Monitor" }).waitFor();
  await page.getByTestId("health").waitFor();
  const calls = await commands(page);
  for (const c of ["get_battery_report", "get_live_system_metrics", "get_live_processes", "get_active_power_mode"]) assert.equal(count(calls, c), 1, c);
  assert.equal(await text(page, "status-badge"), "Discharging");
  assert.equal(await page.getByTestId("status-badge").getAttribute("data-tone"), "warning");
  assert.equal(await text(page, "health"), "80%");
  assert.equal(await page.getByTestId("health").evaluate((e) => getComputedStyle(e).color), "rgb(251, 191, 36)");
  assert.equal(await page.getByTestId("cycles").evaluate((e) => getComputedStyle(e).color), "rgb(251, 191, 36)");
  assert.equal(await page.getByTestId("charge").evaluate((e) => getComputedStyle(e).color), "rgb(239, 68, 68)");
  assert.equal(await text(page, "charge-kwh"), "0.050 kWh");
  assert.equal(await text(page, "charge-cost"), "€0.01");
  assert.match(await text(page, "lifetime"), /At 300 cycles, your battery has consumed approximately 15\.0 kWh lifetime/);
  assert.deepEqual(
    await Promise.all(["cpu", "ram", "ssd", "display", "wifi", "cooling"].map((k) => text(page, `component-${k}-watts`))),
    ["0.50W", "3.00W", "0.60W", "8.00W", "1.50W", "0.50W"],
  );
  assert.equal(await text(page, "components-total"), "14.10W");
  assert.equal(await text(page, "forecast-daily-energy"), "0.34 kWh");
  assert.equal(await text(page, "component-ssd-detail"), "400 GB Solid State Drive");
  assert.match(await text(page, "process-tip"), /Disabling firefox from startup could save approximately 15\.40 W/);
  await page.screenshot({ path: join(SHOTS, "battery.png"), fullPage: true });

  const refused = page.waitForEvent("console", (m) => m.text().startsWith("[Battery] set_power_mode failed:"));
  await page.getByTestId("mode-eco").click();
  await refused;
  await afterQueuedTasks(page);
  for (const m of ["eco", "balanced", "performance"]) assert.equal(await page.getByTestId(`mode-${m}`).getAttribute("aria-pressed"), "false", m);
  assert.ok(page.consoleLines.some((l) => l.startsWith("[Battery] set_power_mode failed:")));
  assert.deepEqual((await recordedCalls(page, (c) => c.cmd === "set_power_mode")).map((c) => c.args), [{ mode: "eco" }]);
  await page.clock.runFor(60_000);
  assert.equal(count(await commands(page), "get_battery_report"), 1, "the view does not poll");
});

test("no battery, or a failed report, shows the no-battery screen", async () => {
  for (const setup of [
    { replies: { get_battery_report: { ...BATTERY, present: false } } },
    { failures: { get_battery_report: "cannot read" } },
  ]) {
    const page = await signedIn("Battery", setup);
    await page.getByTestId("no-battery").waitFor();
    assert.match(await text(page, "no-battery"), /No battery detected\s+This feature is designed for laptops\./);
    if (setup.failures) assert.ok(page.consoleLines.some((l) => l.startsWith("[Battery] fetch error:")));
    await page.close();
  }
});

test("failed or unreadable metrics, processes and power mode fall back to nothing measured", async () => {
  for (const setup of [
    { failures: { get_live_system_metrics: "x", get_live_processes: "y", get_active_power_mode: "z" } },
    { replies: { get_live_system_metrics: "not json", get_live_processes: "{oops", get_active_power_mode: "balanced" } },
  ]) {
    const page = await signedIn("Battery", { ...setup, replies: { get_battery_report: { ...BATTERY, cycle_count: null }, ...(setup.replies ?? {}) } });
    await page.getByTestId("components").waitFor();
    assert.equal(await text(page, "component-cpu-watts"), "0.50W");
    assert.equal(await text(page, "component-cpu-detail"), "Processor (0.0%, TDP ~28W)");
    assert.equal(await text(page, "component-ram-watts"), "0.10W");
    assert.equal(await text(page, "component-ssd-detail"), "Solid State Drive");
    assert.equal(await page.getByTestId("process-tip").count(), 0);
    assert.equal(await page.getByTestId("lifetime").count(), 0, "no cycles, no lifetime");
    const selected = setup.replies ? "balanced" : null;
    for (const m of ["eco", "balanced", "performance"]) assert.equal(await page.getByTestId(`mode-${m}`).getAttribute("aria-pressed"), String(m === selected), m);
    await page.close();
  }
});

test("without a capacity the three cost tiles read Unknown", async () => {
  const page = await signedIn("Battery", {
    replies: { get_battery_report: { ...BATTERY, full_charge_capacity_mwh: null, design_capacity_mwh: null, health_percent: null, status: "Full" } },
  });
  await page.getByTestId("charge-kwh").waitFor();
  for (const id of ["charge-kwh", "charge-co2", "charge-cost", "health"]) assert.equal(await text(page, id), "Unknown", id);
  assert.equal(await page.getByTestId("status-badge").getAttribute("data-tone"), "healthy");
});

await runSuite(tests, {
  shots: SHOTS,
  only: ONLY,
  ready: (env) => ({ origin, api, browser } = env),
});
