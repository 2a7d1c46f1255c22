// End-to-end tests of the Dashboard and Activity views in chromium, against the recording fake window
// shell and the real local account service. Run: node --experimental-websocket e2e/history.mjs [filter]
// Prints one line per test and a closing "N passed, N failed".

import assert from "node:assert/strict";
import { join } from "node:path";
import { WEB_DIR, openWithFakeShell, recordedCalls, runSuite, signIn, testList, until } from "./harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "e2e-history");
const ONLY = process.argv[2];

const { tests, test } = testList();

let origin;
let api;
let browser;
let userCounter = 0;

// Every page of this suite lives at this moment, and the dates the tests expect are taken from it,
// so a run that crosses midnight still agrees with the page on which day is today.
const NOW = Date.now();

/** The UTC date key of the moment `n` local days back (as the views compute it). */
const dateKey = (n) => {
  const d = new Date(NOW);
  d.setDate(d.getDate() - n);
  return d.toISOString().slice(0, 10);
};
const localKey = (n) => {
  const d = new Date(NOW);
  d.setDate(d.getDate() - n);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};

const snapshot = (date, hours, apps = []) => ({
  date,
  uptime_hours: hours,
  total_memory_gb: 16,
  used_memory_gb: 6.5,
  top_apps: apps,
  top_background: [],
  total_co2_grams: 1.25,
  snapshot_time: `${date}T12:00:00+00:00`,
});

const SLEEP = {
  total_sleep_hours: 0,
  total_shutdown_hours: 0,
  total_active_hours: 0,
  fast_startup_detected: false,
  estimated_sleep_energy_kwh: 0,
  estimated_sleep_co2_grams: 0,
  estimated_yearly_waste_kwh: 0,
  estimated_yearly_waste_co2_kg: 0,
};

const DETAILED = [
  { Name: "firefox", Id: 101, MemoryMB: 1500.25, CpuSeconds: 600, HasWindow: true, Path: "/usr/lib/firefox/firefox", DisplayName: "", WindowTitle: "", Company: "", ProductName: "", Safety: "" },
  { Name: "firefox", Id: 102, MemoryMB: 300, CpuSeconds: 60, HasWindow: true, Path: "/usr/lib/firefox/firefox", DisplayName: "", WindowTitle: "", Company: "", ProductName: "", Safety: "" },
  { Name: "python3", Id: 103, MemoryMB: 40, CpuSeconds: 1, HasWindow: true, Path: "/usr/bin/python3", DisplayName: "", WindowTitle: "", Company: "", ProductName: "", Safety: "" },
  { Name: "sshd", Id: 201, MemoryMB: 12, CpuSeconds: 2, HasWindow: false, Path: "/usr/sbin/sshd", DisplayName: "", WindowTitle: "", Company: "", ProductName: "", Safety: "" },
];
const STARTUP = [
  { Name: "spotify", DisplayName: "Spotify", Command: "spotify --minimized", Location: "~/.config/autostart/spotify.desktop", User: "", Sources: [], IsDisabled: false, Safety: "" },
  { Name: "nvidia-settings", DisplayName: "", Command: "nvidia-settings --load", Location: "/etc/xdg/autostart", User: "", Sources: [], IsDisabled: false, Safety: "" },
];

function activityReplies(extra = {}) {
  return {
    get_live_processes: JSON.stringify([{ pid: 101, name: "firefox", memory_mb: 1500, cpu_percent: 5 }]),
    get_detailed_processes: JSON.stringify(DETAILED),
    get_startup_programs: JSON.stringify(STARTUP),
    get_live_system_metrics: JSON.stringify({ memory: { used_gb: 6.5, total_gb: 15.5 }, uptime_seconds: 600 }),
    get_cpu_realtime_watts: { current_watts: 20, utilization_pct: 10, accumulated_joules_today: 0, accumulated_joules_30d: 0 },
    backfill_weekly_uptime: 2,
    save_daily_snapshot: `Snapshot saved for ${localKey(0)}`,
    get_weekly_snapshots: [snapshot(localKey(2), 5.5), snapshot(dateKey(0), 3.25, [{ name: "firefox", product_name: "firefox", memory_mb: 1500, cpu_seconds: 600, co2_mg_per_day: 0, instances: 1 }])],
    get_sleep_hibernate_stats: SLEEP,
    get_system_info: "{}",
    ...extra,
  };
}

/** A new account, signed in through the page, on the given tab. */
async function signedIn({ tab = "Dashboard", storage = {}, replies = {}, failures = {}, metadata = null } = {}) {
  userCounter += 1;
  const email = `history${userCounter}-${Date.now()}@example.test`;
  if (metadata) {
    const r = await api.request("/auth/v1/signup", { method: "POST", body: { email, password: "correct horse 1", data: metadata } });
    if (r.status >= 300) throw new Error(`sign-up failed: ${r.text}`);
  } else {
    await api.signUp(email, "correct horse 1");
  }
  const session = await api.signIn(email, "correct horse 1");
  const page = await openWithFakeShell(browser, origin + "/index.html", {
    storage: { "velmo:onboarding_completed": "true", ...storage },
    fake: { replies, failures },
    fixedTime: NOW,
  });
  await signIn(page, email, "correct horse 1");
  await page.getByRole("button", { name: "My Account" }).waitFor();
  if (tab !== "Dashboard") await page.getByRole("navigation").getByRole("button", { name: tab, exact: true }).click();
  return { page, session };
}

async function insert(session, table, rows) {
  const r = await api.request(`/rest/v1/${table}`, {
    method: "POST",
    token: session.access_token,
    body: rows.map((row) => ({ user_id: session.user.id, ...row })),
  });
  if (r.status >= 300) throw new Error(`insert into ${table} failed: ${r.text}`);
}

const text = (page, id) => page.getByTestId(id).innerText();

// ---- Dashboard ----------------------------------------------------------------------------------------

test("dashboard: an account without a profile row is greeted by the name it signed up with", async () => {
  const { page, session } = await signedIn({ metadata: { full_name: "Grace Hopper" } });
  assert.deepEqual(await api.rows("profiles", "select=id", session.access_token), [], "no profile row");
  await page.getByRole("heading", { name: "Welcome back, Grace" }).waitFor();
});

test("dashboard without data: zeros, dashes, spinners, and a week of empty bars", async () => {
  const { page } = await signedIn({
    replies: {
      get_cpu_realtime_watts: { current_watts: 0, accumulated_joules_today: 0 },
      get_gpu_energy_status: { current_watts: 0, accumulated_joules_today: 0 },
    },
  });
  await page.getByRole("heading", { name: /Welcome back/ }).waitFor();
  // A day with nothing draws no bar, only its dash.
  await page.getByTestId("week-bar-label").first().waitFor();
  assert.equal(await page.getByTestId("week-bar").count(), 7);
  assert.deepEqual(await page.getByTestId("week-bar").evaluateAll((bars) => bars.map((b) => b.getBoundingClientRect().height)), Array(7).fill(0));
  assert.deepEqual(await page.getByTestId("week-bar-label").allInnerTexts(), Array(7).fill("—"));
  assert.equal(await text(page, "weekly-total"), "Total this week: 0.00 kg CO₂");
  assert.equal(await text(page, "co2-saved"), "0.0 kg");
  assert.equal(await text(page, "energy-saved"), "0.00 kWh");
  assert.equal(await text(page, "tile-space"), "—");
  assert.equal(await text(page, "tile-streak"), "0");
  assert.equal(await text(page, "last-scanned"), "No scan data yet");
  // No country: two cells per column, and spinners until a reading is above 0.
  assert.equal(await page.getByTestId("live-per-day").count(), 0);
  assert.ok((await page.getByTestId("live-watts").getByRole("progressbar").count()) === 1);
  const polls = await recordedCalls(page, (c) => c.cmd === "get_cpu_realtime_watts");
  assert.ok(polls.length >= 1);
  await page.screenshot({ path: join(SHOTS, "dashboard-empty.png"), fullPage: true });
});

test("dashboard with data: greeting, totals, live figures, streak, week and scan tiles", async () => {
  const scan = { total_files: 1234, summary: { quick_wins: { total_size: 2 * 1024 ** 3, total_co2: 0.5 }, personal: { total_size: 1024 ** 3, total_co2: 0.25 }, system: { total_size: 0, total_co2: 0 } } };
  const { page, session } = await signedIn({
    storage: {
      "velmo:onboarding_data": JSON.stringify({ location: { country: "Netherlands" }, energy: { provider: "" } }),
      lastScanData: JSON.stringify(scan),
      lastScanTimestamp: new Date(2026, 2, 7, 14, 5).toISOString(),
    },
    replies: {
      get_cpu_realtime_watts: { current_watts: 12, utilization_pct: 10, accumulated_joules_today: 3_600_000, accumulated_joules_30d: 0 },
      get_gpu_energy_status: { source: "intel_igpu", current_watts: 3, utilization_pct: 5, accumulated_joules_today: 0, accumulated_joules_30d: 0 },
    },
  });
  const profile = await api.request("/rest/v1/profiles", {
    method: "POST",
    token: session.access_token,
    body: [{ id: session.user.id, first_name: "  Ada ", full_name: "Ada Lovelace" }],
  });
  assert.ok(profile.status < 300, profile.text);
  const now = new Date(NOW);
  await insert(session, "carbon_savings", [
    { date: dateKey(0), co2_grams_saved: 1500, source: "clean", description: "x", created_at: now.toISOString() },
    { date: dateKey(0), co2_grams_saved: 500, source: "startup", description: "x", created_at: now.toISOString() },
  ]);
  await insert(session, "daily_system_stats", [
    { date: dateKey(0), device_name: "Unknown Device", total_co2_grams: 1200 },
    { date: dateKey(1), device_name: "Unknown Device", total_co2_grams: 600 },
    { date: dateKey(3), device_name: "Unknown Device", total_co2_grams: 300 },
  ]);
  // The rows were written after the first load: a saving event loads again.
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("velmo:carbonSaved")));
  // The savings and the daily rows are separate reads that land in either order.
  await page.waitForFunction(
    () =>
      document.querySelector('[data-testid="co2-saved"]')?.textContent === "2.0 kg" &&
      document.querySelector('[data-testid="tile-streak"]')?.textContent === "2" &&
      /2\.10 kg/.test(document.querySelector('[data-testid="weekly-total"]')?.textContent ?? ""),
  );
  await page.getByRole("heading", { name: "Welcome back, Ada" }).waitFor();
  assert.equal(await text(page, "energy-saved"), "5.9 kWh"); // 1.5 kg over the Dutch grid
  assert.equal(await text(page, "tile-streak"), "2");
  assert.equal(await text(page, "weekly-total"), "Total this week: 2.10 kg CO₂");
  const bars = await page.getByTestId("week-bar-label").allInnerTexts();
  assert.deepEqual(bars.slice(0, 4), ["1.20kg", "0.60kg", "—", "0.30kg"]);
  assert.equal(await page.evaluate(() => localStorage.getItem("velmo:clean_streak")), "2");
  await page.waitForFunction(() => document.querySelector('[data-testid="live-watts"]')?.textContent === "15.0 W");
  assert.equal(await text(page, "live-energy"), "1000.0 Wh");
  assert.equal(await page.getByTestId("live-per-day").count(), 1);
  assert.notEqual(await text(page, "live-tip"), "");
  assert.equal(await text(page, "tile-space"), "3.0 GB");
  assert.equal(await text(page, "tile-files"), "1,234");
  assert.equal(await text(page, "last-scanned"), "Last scanned: 7 Mar 2026, 14:05");
  assert.match(await text(page, "this-month"), /^This month 2\.0 \/ 10\.0 kg$/);
  await page.getByRole("img", { name: "About Energy Saved" }).hover();
  assert.match(
    await page.getByRole("tooltip").innerText(),
    /^Calculated from your CO2 savings using your country's grid intensity \(Netherlands: 0\.\d{3} kgCO2\/kWh\)\. /,
  );
  await page.screenshot({ path: join(SHOTS, "dashboard-data.png"), fullPage: true });
  await page.getByTestId("savings-by-source").scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(SHOTS, "dashboard-data-middle.png") });
  await page.getByTestId("weekly-emissions").scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(SHOTS, "dashboard-data-lower.png") });

  // "Run Full File Scan" asks the Cleaning view for a full scan.
  await page.getByRole("button", { name: "Run Full File Scan" }).click();
  await page.getByRole("heading", { name: "Cleaning Files" }).waitFor();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "scan_files"));
});

test("dashboard monthly target and month pickers", async () => {
  const { page, session } = await signedIn({ storage: { "velmo:monthly_co2_target": "25" } });
  await insert(session, "carbon_savings", [{ date: "2025-02-10", co2_grams_saved: 4000, source: "process", description: "x", created_at: new Date().toISOString() }]);
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("velmo:carbonSaved")));
  await page.getByTestId("monthly-progress").waitFor();
  assert.match(await text(page, "this-month"), /\/ 25\.0 kg$/);
  await page.getByRole("button", { name: "Start month" }).click();
  await page.getByRole("listbox", { name: "Start month" }).getByRole("button", { name: "January" }).click();
  assert.equal(await page.getByRole("listbox").count(), 0, "choosing closes the list");
  await page.getByRole("button", { name: "Start year" }).click();
  assert.equal(await page.getByRole("listbox").count(), 1);
  await page.getByRole("button", { name: "Start month" }).click(); // opening one closes the other
  assert.equal(await page.getByRole("listbox", { name: "Start year" }).count(), 0);
  await page.mouse.click(5, 690); // a press outside closes it
  // The list closes on the next render; on a loaded machine that is after the click returns.
  await page.getByRole("listbox").waitFor({ state: "detached" });
  assert.equal(await page.getByRole("listbox").count(), 0);
  await page.getByRole("button", { name: "Start year" }).click();
  await page.getByRole("listbox", { name: "Start year" }).getByRole("button", { name: "2025" }).click();
  const months = await page.locator("[data-month]").evaluateAll((els) => els.map((e) => e.getAttribute("data-month")));
  assert.deepEqual(months, ["2025-01", "2025-02", "2025-03"]);
  await page.waitForFunction(() => document.querySelector('[data-month="2025-02"]')?.textContent?.startsWith("4.0"));
  await page.screenshot({ path: join(SHOTS, "dashboard-months.png"), fullPage: true });
});

// ---- Activity ---------------------------------------------------------------------------------------------

test("activity load chain, merge with hosted rows, and today's upload", async () => {
  const { page, session } = await signedIn({ replies: activityReplies() });
  // A day the device has no snapshot of, from the account's rows (another session's upload).
  await insert(session, "daily_system_stats", [
    { date: localKey(4), device_name: "Unknown Device", uptime_hours: 7.5, top_apps: [], top_background: [], total_co2_grams: 2 },
  ]);
  await page.getByRole("navigation").getByRole("button", { name: "Activity", exact: true }).click();
  await page.getByRole("heading", { name: "Activity Tracker" }).waitFor();
  await page.getByTestId("weekly-activity").waitFor();
  const cmds = (await recordedCalls(page, (c) => !c.cmd.startsWith("plugin:"))).map((c) => c.cmd);
  const at = (name) => cmds.indexOf(name);
  assert.ok(at("get_live_processes") >= 0 && at("get_live_processes") < at("get_detailed_processes"), cmds.join(","));
  assert.ok(at("backfill_weekly_uptime") < at("save_daily_snapshot"));
  assert.ok(at("save_daily_snapshot") < at("get_weekly_snapshots"));
  assert.ok(at("get_sleep_hibernate_stats") > at("save_daily_snapshot"));
  // Today's snapshot (by UTC date) reaches the hosted table.
  const all = await until("today's uploaded snapshot", async () => {
    const r = await api.rows("daily_system_stats", `select=*&user_id=eq.${session.user.id}`, session.access_token);
    return r.some((row) => row.date === dateKey(0)) && r;
  });
  const rows = all.filter((r) => r.date === dateKey(0));
  assert.equal(rows.length, 1);
  assert.equal(rows[0].uptime_hours, 3.25);
  assert.equal(rows[0].device_name, "Unknown Device");
  assert.equal(rows[0].sleep_energy_wh, 0);
  assert.ok((await recordedCalls(page, (c) => c.cmd === "get_system_info")).length >= 1);

  // Cards, grouping and the week.
  assert.match(await text(page, "card-applications"), /3\s+2 foreground, 1 background/);
  assert.match(await text(page, "card-memory"), /6\.5 GB\s+of 15\.5 GB total · 1\.8 GB apps, 0\.0 GB background/);
  assert.match(await text(page, "card-startup"), /2\s+1 recommended to disable/);
  const appRows = await page.getByTestId("app-row").allInnerTexts();
  assert.match(appRows[0], /^Firefox\s+100\.00%\s+20000\s+9\.2\s+1,800\.3\s+Running/); // 660 s of CPU over 600 s up, capped
  await page.waitForFunction((day) => document.querySelector(`[data-day="${day}"]`)?.textContent?.includes("7.5h"), localKey(4));
  // Today's snapshot is dated by the UTC date; it is on the local week's chart unless that is tomorrow here.
  const hours = [5.5, 7.5, ...([0, 1, 2, 3, 4, 5, 6].some((n) => localKey(n) === dateKey(0)) ? [3.25] : [])];
  const total = hours.reduce((a, b) => a + b, 0);
  assert.equal(
    (await page.getByTestId("uptime-summary").innerText()).replace(/\s+/g, " "),
    `Average: ${(total / hours.length).toFixed(1)}h/day Total: ${total.toFixed(1)}h this week`,
  );
  assert.ok(await page.getByTestId("shutdown-habits").isVisible());
  await page.screenshot({ path: join(SHOTS, "activity.png"), fullPage: true });
  await page.getByTestId("section-startup").scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(SHOTS, "activity-lower.png") });

  // A row opens its details; the background section opens on its header.
  await page.getByTestId("app-row").first().click();
  assert.match(await page.getByTestId("app-details").innerText(), /Path: \/usr\/lib\/firefox\/firefox\s+Publisher: Unknown\s+Instances: 2/);
  await page.getByRole("button", { name: /Background Processes \(1\)/ }).click();
  assert.match(await page.getByTestId("background-row").innerText(), /Sshd/);
});

test("activity startup toggle writes its saving and shows the notice", async () => {
  const { page, session } = await signedIn({ tab: "Activity", replies: activityReplies({ toggle_startup_program: "Disabled spotify" }) });
  await page.getByTestId("startup-row").first().waitFor();
  const spotify = page.getByTestId("startup-row").filter({ hasText: "Spotify" });
  await spotify.getByRole("button", { name: "Disable" }).click();
  const dialog = page.getByRole("dialog", { name: "Disable Startup Program?" });
  assert.match(await dialog.innerText(), /Prevent spotify from starting when you sign in\?/);
  await dialog.getByRole("button", { name: "Disable" }).click();
  await page.getByTestId("disabled-notice").waitFor();
  assert.equal(await page.getByRole("dialog").count(), 0);
  assert.match(await spotify.innerText(), /Disabled/);
  assert.equal(await spotify.getByRole("button", { name: "Enable" }).count(), 1);
  const toggle = await recordedCalls(page, (c) => c.cmd === "toggle_startup_program");
  assert.deepEqual(toggle.map((c) => c.args), [{ name: "spotify", enabled: false }]);
  const rows = await until("the saving's row", async () => {
    const r = await api.rows("carbon_savings", `select=*&user_id=eq.${session.user.id}`, session.access_token);
    return r.length > 0 && r;
  });
  assert.equal(rows.length, 1);
  assert.equal(rows[0].source, "startup");
  assert.equal(rows[0].co2_grams_saved, 10);
  assert.match(rows[0].description, /^Disabled startup program: spotify \| gi=0\.\d{3}$/);
  await page.screenshot({ path: join(SHOTS, "activity-startup.png"), fullPage: true });
});

test("activity startup toggle failure stays in its dialog", async () => {
  const { page } = await signedIn({ tab: "Activity", replies: activityReplies(), failures: { toggle_startup_program: "spotify: Permission denied" } });
  await page.getByTestId("startup-row").filter({ hasText: "Spotify" }).getByRole("button", { name: "Disable" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("button", { name: "Disable" }).click();
  await dialog.getByRole("alert").waitFor();
  assert.equal(await dialog.getByRole("alert").innerText(), "spotify: Permission denied");
});

test("activity end-process shows each pid's error and keeps the dialog", async () => {
  const { page } = await signedIn({ tab: "Activity", replies: activityReplies(), failures: { kill_process: "kill_process is only supported on Windows" } });
  await page.getByTestId("app-row").first().waitFor();
  await page.getByRole("button", { name: "Stop application firefox" }).click();
  const dialog = page.getByRole("dialog", { name: "End Process?" });
  assert.match(await dialog.innerText(), /Are you sure you want to end Firefox\?\s+PID: 101, 102 \(2 instances\)/);
  await dialog.getByRole("button", { name: "End Process" }).click();
  await dialog.getByRole("alert").waitFor();
  assert.equal(
    await dialog.getByRole("alert").innerText(),
    "PID 101: kill_process is only supported on Windows; PID 102: kill_process is only supported on Windows",
  );
  const kills = await recordedCalls(page, (c) => c.cmd === "kill_process");
  assert.deepEqual(kills.map((c) => c.args), [{ pid: 101 }, { pid: 102 }]);
  assert.equal(await page.getByTestId("app-details").count(), 0, "the stop button does not open the row");
  await page.screenshot({ path: join(SHOTS, "activity-end-process.png"), fullPage: true });
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0);
});

test("activity weekly load failure leaves the chart empty without an error", async () => {
  const { page } = await signedIn({ tab: "Activity", replies: activityReplies(), failures: { backfill_weekly_uptime: "boom" } });
  await page.getByTestId("weekly-activity").waitFor();
  assert.equal(await page.getByTestId("uptime-bar").count(), 0);
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.equal(await page.getByTestId("shutdown-habits").count(), 0);
  assert.equal((await recordedCalls(page, (c) => c.cmd === "get_weekly_snapshots")).length, 0);
});

runSuite(tests, {
  shots: SHOTS,
  only: ONLY,
  ready: (env) => ({ origin, api, browser } = env),
});

