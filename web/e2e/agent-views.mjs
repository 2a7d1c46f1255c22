// End-to-end tests of the Agent, Settings and Insights views in chromium, against the fake window
// shell (which records every command) and the real local account service.
// Run: node --experimental-websocket e2e/agent-views.mjs [name filter]

import assert from "node:assert/strict";
import { join } from "node:path";
import { WEB_DIR, openWithFakeShell, recordedCalls, runSuite, signIn, stopPageClock, testList } from "./harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "e2e-agent-views");
const ONLY = process.argv[2];
const { tests, test } = testList();

let origin;
let api;
let browser;
let userCounter = 0;

// The Agent view's pause before a typed size or age is saved.
const SAVE_DELAY_MS = 400;

const NETHERLANDS = JSON.stringify({ location: { country: "Netherlands" }, energy: { provider: "" } });

function agentState(patch = {}) {
  return {
    last_run: null,
    schedule: "manual",
    trust_files: "ask",
    trust_startup: "ask",
    trust_processes: "ask",
    trust_system: "ask",
    history: [],
    lifetime_co2_savings_g: 0,
    lifetime_energy_savings_kwh: 0,
    lifetime_runs: 0,
    file_filter: { folders: ["/home/t/Downloads", "/home/t/Desktop", "/home/t/Documents", "/tmp"], min_size_kb: 10240, min_age_days: 90 },
    user_grid_intensity_g_per_kwh: null,
    stats_reset_v1: true,
    notification_settings: {
      daily_summary: { enabled: true, time: "09:15" },
      smart_alerts: { enabled: true, long_uptime: true, high_ram: true, high_cpu: true, high_gpu: true, bypass_quiet_hours: true },
      quiet_hours: { enabled: true, start: "20:00", end: "09:00" },
    },
    smart_alert_cooldowns: { last_long_uptime: null, last_high_ram: null, last_high_cpu: null, last_high_gpu: null },
    notification_defaults_v1: true,
    notification_defaults_v2: true,
    notification_defaults_v3: true,
    last_daily_summary_date: null,
    daily_metrics: { throttling_minutes: {}, uptime_hours: {}, gpu_joules: {}, cpu_joules: {}, network_download_mb: {}, network_upload_mb: {} },
    ...patch,
  };
}

function candidate(pid, name, cpu) {
  const watts = (45 * cpu) / 100;
  return { name, raw_name: name, pid, reason: `Using ${cpu.toFixed(1)}% CPU`, watts, cpu_percent: cpu, ram_mb: 300, co2_savings_g: (watts * 8 * 254) / 1000, recommended_action: "Review and close if unused" };
}

function scanResult(processes) {
  const co2 = processes.reduce((s, p) => s + p.co2_savings_g, 0);
  return {
    files: [],
    startup: [],
    processes,
    system: { cpu_temp_c: null, ram_used_percent: 40, disk_used_percent: 50, battery_health_percent: null, uptime_hours: 130, overall_health: "critical", ram_band: "healthy", disk_band: "healthy", uptime_band: "critical" },
    total_co2_savings_g: co2,
    total_energy_savings_kwh: Math.round(processes.reduce((s, p) => s + (p.watts * 8) / 1000, 0) * 1000) / 1000,
    total_size_bytes: 0,
    scanned_at: new Date().toISOString(),
  };
}

/** Holds run_agent_scan until the test answers it with `__agent.finish(result)` or `__agent.fail(text)`. */
function agentControls() {
  const internals = window.__VELMO_INTERNALS__;
  const plain = internals.invoke.bind(internals);
  const ctl = {
    scan: null,
    finish(r) {
      ctl.scan.resolve(r);
      ctl.scan = null;
    },
    fail(t) {
      ctl.scan.reject(t);
      ctl.scan = null;
    },
  };
  window.__agent = ctl;
  internals.invoke = (cmd, args) => {
    const reply = plain(cmd, args);
    if (cmd === "run_agent_scan") return new Promise((resolve, reject) => (ctl.scan = { resolve, reject }));
    return reply;
  };
}

async function signedIn(tab, { fake = {}, storage = {} } = {}) {
  userCounter += 1;
  const email = `agent${userCounter}-${Date.now()}@example.test`;
  await api.signUp(email, "correct horse 1");
  const page = await openWithFakeShell(browser, origin + "/index.html", {
    scripts: [agentControls],
    storage: { "velmo:onboarding_completed": "true", "velmo:onboarding_data": NETHERLANDS, ...storage },
    fake,
  });
  await signIn(page, email, "correct horse 1");
  await page.getByRole("button", { name: "My Account" }).waitFor();
  if (tab === "Settings") {
    await page.getByRole("button", { name: "My Account" }).click();
    await page.getByRole("menuitem", { name: "Settings" }).or(page.getByRole("button", { name: "Settings" })).first().click();
  } else {
    await page.getByRole("navigation").getByRole("button", { name: tab, exact: true }).click();
  }
  return { page, email };
}

const callsOf = async (page, cmd) => (await recordedCalls(page, (c) => c.cmd === cmd)).map((c) => c.args);

// ---- Agent -------------------------------------------------------------------------------------

test("agent: a run shows the overlay, records the run and shows its findings", async () => {
  const recorded = agentState({ history: [{ scanned_at: new Date().toISOString(), total_co2_savings_g: 91.4, total_energy_savings_kwh: 0.36, total_size_bytes: 0, candidate_count: 12 }], lifetime_runs: 1, lifetime_co2_savings_g: 91.4, lifetime_energy_savings_kwh: 0.36 });
  const { page } = await signedIn("Agent", { fake: { replies: { get_agent_state: agentState(), save_agent_run: recorded } } });
  await page.getByRole("heading", { name: "Velmo Agent" }).waitFor();
  await page.getByText("Agent ready · run your first scan").waitFor();
  assert.equal(await page.getByTestId("next-scan").innerText(), "On demand");
  await page.getByText("No runs yet").waitFor();
  const grid = await callsOf(page, "set_user_grid_intensity");
  assert.equal(grid.length, 1);
  assert.equal(grid[0].gPerKwh, 254);

  await page.getByRole("button", { name: "Run Agent" }).click();
  await page.getByTestId("agent-scan-overlay").waitFor();
  await page.waitForFunction(() => window.__agent.scan !== null);
  assert.deepEqual((await callsOf(page, "run_agent_scan"))[0], { gridIntensityGCo2PerKwh: 254 });
  await page.getByText("Checking startup programs...").waitFor();
  await page.waitForFunction(() => Number.parseInt(document.querySelector("[data-testid=agent-scan-percent]").textContent) > 20);
  await page.screenshot({ path: join(SHOTS, "agent-overlay.png") });

  const procs = Array.from({ length: 12 }, (_, i) => candidate(100 + i, `proc-${i}`, 80 - i));
  const result = scanResult(procs);
  await page.evaluate((r) => window.__agent.finish(r), result);
  await page.getByText("100%").waitFor();
  await page.getByTestId("agent-scan-overlay").waitFor({ state: "detached" });
  const saved = await callsOf(page, "save_agent_run");
  assert.equal(saved.length, 1);
  assert.deepEqual(saved[0].result, result);
  assert.equal(await page.getByTestId("findings-pending").innerText(), "12 items");
  assert.equal(await page.getByTestId("run-row").count(), 1);
  await page.getByText("Agent active · 1 run since April").waitFor();
  await page.getByRole("button", { name: /Background processes · 12 items/ }).click();
  assert.equal(await page.getByTestId("finding-row").count(), 10);
  await page.getByText("Page 1 of 2").waitFor();
  await page.getByRole("button", { name: ">", exact: true }).click();
  assert.equal(await page.getByTestId("finding-row").count(), 2);
  await page.getByRole("button", { name: "System health Critical" }).click();
  await page.getByText("Running for 5.4 days. Restart clears caches and stuck memory.").waitFor();
  await page.screenshot({ path: join(SHOTS, "agent-findings.png") });
});

test("agent: a failed run closes the overlay at once and shows the error", async () => {
  const { page } = await signedIn("Agent", { fake: { replies: { get_agent_state: agentState() } } });
  await page.getByRole("button", { name: "Run Agent" }).click();
  await page.waitForFunction(() => window.__agent.scan !== null);
  await page.evaluate(() => window.__agent.fail("sensor exploded"));
  await page.getByText("Scan failed: sensor exploded").waitFor();
  assert.equal(await page.getByTestId("agent-scan-overlay").count(), 0);
  assert.equal((await callsOf(page, "save_agent_run")).length, 0);
});

test("agent: schedule and trust saves carry the backend's newer fields", async () => {
  const { page } = await signedIn("Agent", { fake: { replies: { get_agent_state: agentState() } } });
  const daily = page.getByRole("button", { name: "Daily", exact: true });
  await page.waitForFunction(() => !document.querySelector("button[aria-pressed='true']")?.disabled);
  // Meanwhile the backend recorded a scheduled run and the Settings view changed the quiet hours.
  const newer = agentState({
    lifetime_runs: 9,
    last_run: "2026-12-17T03:00:00+00:00",
    history: [{ scanned_at: "2026-12-17T03:00:00+00:00", total_co2_savings_g: 5, total_energy_savings_kwh: 0.01, total_size_bytes: 0, candidate_count: 2 }],
    notification_settings: { ...agentState().notification_settings, quiet_hours: { enabled: false, start: "22:00", end: "07:00" } },
  });
  await page.evaluate((s) => window.__fake.configure({ replies: { get_agent_state: s } }), newer);
  await daily.click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "save_agent_state"));
  await page.getByRole("button", { name: "Files: Auto" }).click();
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "save_agent_state").length === 2);
  const saves = (await callsOf(page, "save_agent_state")).map((a) => a.state);
  assert.equal(saves[0].schedule, "daily");
  assert.equal(saves[1].schedule, "daily");
  assert.equal(saves[1].trust_files, "auto");
  for (const s of saves) {
    assert.equal(s.lifetime_runs, 9, "the run recorded meanwhile stays");
    assert.equal(s.history.length, 1);
    assert.deepEqual(s.notification_settings.quiet_hours, { enabled: false, start: "22:00", end: "07:00" });
  }
});

test("agent: size edits are saved once after the pause, a unit change at once", async () => {
  const { page } = await signedIn("Agent", { fake: { replies: { get_agent_state: agentState() } } });
  const size = page.getByRole("spinbutton", { name: "Minimum file size" });
  await size.waitFor();
  assert.equal(await size.inputValue(), "10");
  // The page's clock stands still between steps, so only the edits decide when the pause ends.
  await stopPageClock(page);
  await size.fill("2");
  await page.clock.runFor(SAVE_DELAY_MS - 100);
  await size.fill("25");
  await page.clock.runFor(SAVE_DELAY_MS - 100);
  await size.fill("250");
  await page.clock.runFor(SAVE_DELAY_MS - 1);
  assert.equal((await callsOf(page, "save_agent_state")).length, 0, "each edit starts the pause again");
  await page.clock.runFor(1);
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "save_agent_state"));
  await page.clock.runFor(10 * SAVE_DELAY_MS);
  let saves = await callsOf(page, "save_agent_state");
  assert.equal(saves.length, 1, "one save for the three edits");
  assert.equal(saves[0].state.file_filter.min_size_kb, 250 * 1024);
  await page.clock.resume();
  await page.getByRole("button", { name: "GB", exact: true }).click();
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "save_agent_state").length === 2);
  saves = await callsOf(page, "save_agent_state");
  assert.equal(saves[1].state.file_filter.min_size_kb, 1_048_576, "250 MB does not fit GB: 1 GB");
  const age = page.getByRole("spinbutton", { name: "Not modified for" });
  await age.fill("3");
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "save_agent_state").length === 3);
  assert.equal((await callsOf(page, "save_agent_state"))[2].state.file_filter.min_age_days, 7);
});

test("agent: folder chips show the path as written, a long one cut at its start", async () => {
  const long = "/home/t/" + "a-rather-long-folder-name/".repeat(6) + "Projects";
  const filter = { ...agentState().file_filter, folders: ["/home/t/Downloads", long] };
  const { page } = await signedIn("Agent", { fake: { replies: { get_agent_state: agentState({ file_filter: filter }) } } });
  await page.getByTestId("folder-chip-path").first().waitFor();
  // Where each character of a chip's path is drawn, against the box that clips it.
  const chips = await page.evaluate(() =>
    [...document.querySelectorAll("[data-testid=folder-chip-path]")].map((el) => {
      const text = el.firstChild;
      const box = el.parentElement.getBoundingClientRect();
      const at = (i) => {
        const r = document.createRange();
        r.setStart(text, i);
        r.setEnd(text, i + 1);
        return r.getBoundingClientRect();
      };
      const n = text.length;
      return { text: text.data, firstLeft: at(0).left, secondLeft: at(1).left, lastRight: at(n - 1).right, boxLeft: box.left, boxRight: box.right };
    }),
  );
  assert.equal(chips.length, 2);
  const [short, cut] = chips;
  assert.equal(short.text, "/home/t/Downloads");
  assert.ok(short.firstLeft < short.secondLeft, "the leading slash is drawn first, not at the end");
  assert.ok(short.firstLeft >= short.boxLeft - 0.5 && short.lastRight <= short.boxRight + 0.5, "a path that fits shows whole");
  assert.ok(cut.firstLeft < cut.secondLeft, "a long path keeps its order too");
  assert.ok(cut.firstLeft < cut.boxLeft, "a long path loses its start");
  assert.ok(cut.lastRight <= cut.boxRight + 0.5, "and keeps its end in view");
  await page.getByTestId("file-filter-editor").scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(SHOTS, "agent-folder-chips.png") });
});

// ---- Settings ----------------------------------------------------------------------------------

const NOTIFY = agentState().notification_settings;

test("settings: every change sends the whole record; an emptied time is sent as it stands", async () => {
  const { page } = await signedIn("Settings", { fake: { replies: { get_notification_settings: { ...NOTIFY, daily_summary: { enabled: true, time: "21:30" } } } } });
  await page.getByRole("heading", { name: "Settings & Support" }).waitFor();
  await page.getByText("Daily summary time must be outside quiet hours").waitFor();
  await page.getByRole("switch", { name: "High GPU" }).click();
  await page.getByRole("switch", { name: "Smart alerts enabled" }).click();
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "update_notification_settings").length === 2);
  const sent = (await callsOf(page, "update_notification_settings")).map((a) => a.settings);
  assert.deepEqual(sent[0], { ...NOTIFY, daily_summary: { enabled: true, time: "21:30" }, smart_alerts: { ...NOTIFY.smart_alerts, high_gpu: false } });
  assert.deepEqual(sent[1].smart_alerts, { ...NOTIFY.smart_alerts, high_gpu: false, enabled: false }, "dimmed rows keep their values");
  const time = page.getByLabel("Daily summary time");
  await time.fill("");
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "update_notification_settings").length === 3);
  assert.deepEqual((await callsOf(page, "update_notification_settings"))[2].settings.daily_summary, { enabled: true, time: "" });
  assert.equal(await time.inputValue(), "", "the field shows what was sent");
  await time.fill("08:30");
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "update_notification_settings").length === 4);
  assert.equal((await callsOf(page, "update_notification_settings"))[3].settings.daily_summary.time, "08:30");
  assert.equal(await page.getByText("Daily summary time must be outside quiet hours").count(), 1, "08:30 lies in 20:00-09:00");
  await page.screenshot({ path: join(SHOTS, "settings.png") });
});

test("settings: the support form's states", async () => {
  const { page, email } = await signedIn("Settings", { fake: { replies: { get_notification_settings: NOTIFY } } });
  const send = page.getByRole("button", { name: "Send Message" });
  await page.waitForFunction((e) => document.getElementById("support-email")?.value === e, email);
  await page.locator("#support-name").fill("Ann");
  await page.locator("#support-message").fill("   ");
  assert.equal(await send.isDisabled(), true, "a message of spaces");
  await page.locator("#support-message").fill("  Help me  ");
  await send.click();
  await page.getByText("Message sent! We'll be in touch soon.").waitFor();
  assert.deepEqual((await callsOf(page, "send_support_email"))[0], { name: "Ann", email, message: "Help me" });
  assert.equal(await page.locator("#support-message").inputValue(), "");
  await page.evaluate(() => window.__fake.configure({ failures: { send_support_email: "HTTP 500 from the mail service" } }));
  await page.locator("#support-message").fill("Again");
  await send.click();
  await page.getByText("Something went wrong. Please try again.").waitFor();
  assert.equal(await page.locator("#support-message").inputValue(), "Again");
  assert.equal(await page.getByText("HTTP 500").count(), 0, "the backend's text is not shown");
});

test("settings: reset savings deletes the user's rows", async () => {
  const { page, email } = await signedIn("Settings", { fake: { replies: { get_notification_settings: NOTIFY } } });
  const session = await api.signIn(email, "correct horse 1");
  const today = new Date().toISOString().slice(0, 10);
  for (const g of [10, 20])
    await api.request("/rest/v1/carbon_savings", {
      method: "POST",
      token: session.access_token,
      body: { user_id: session.user.id, date: today, source: "clean", co2_grams_saved: g, description: "t", created_at: new Date().toISOString() },
    });
  await page.getByRole("button", { name: "Reset savings history" }).click();
  await page.getByRole("dialog").getByText("Reset savings history?").waitFor();
  await page.getByRole("button", { name: "Reset", exact: true }).click();
  await page.getByText("Cleared 2 savings records. Dashboard will refresh.").waitFor();
  assert.deepEqual(await api.rows("carbon_savings", "select=id", session.access_token), []);
  await page.getByRole("button", { name: "Reset savings history" }).click();
  await page.getByRole("button", { name: "Reset", exact: true }).click();
  await page.getByText("No savings records to clear.").waitFor();

  // A refused delete: the hosted client's error is a plain object, shown by its message.
  await page.route("**/rest/v1/carbon_savings**", (route) =>
    route.fulfill({ status: 403, contentType: "application/json", body: JSON.stringify({ code: "42501", message: "permission denied for table carbon_savings", details: null, hint: null }) }),
  );
  await page.getByRole("button", { name: "Reset savings history" }).click();
  await page.getByRole("button", { name: "Reset", exact: true }).click();
  const alert = page.getByRole("dialog").getByText("permission denied for table carbon_savings");
  await alert.waitFor();
  assert.equal(await page.getByText("[object Object]").count(), 0);
});

// ---- Insights ----------------------------------------------------------------------------------

test("insights: the carbon factor follows a profile change", async () => {
  const { page } = await signedIn("Insights");
  await page.getByRole("heading", { name: "Insights", exact: true }).waitFor();
  const card = page.getByTestId("carbon-factor");
  assert.match(await card.innerText(), /Country: Netherlands \(254 g CO2\/kWh from Ember 2025\)\nProvider: not set\nYour effective intensity: 254 g CO2\/kWh/);
  await page.evaluate(() => {
    localStorage.setItem("velmo:onboarding_data", JSON.stringify({ location: { country: "Netherlands" }, energy: { provider: "Acme Power" } }));
    window.dispatchEvent(new CustomEvent("velmo:providerChanged"));
  });
  await page.getByText("Provider: Acme Power (Tier E: Standard mixed grid)").waitFor();
  await page.evaluate(() => {
    localStorage.removeItem("velmo:onboarding_data");
    window.dispatchEvent(new CustomEvent("velmo:countryChanged"));
  });
  await page.getByText("Set your country and provider in Profile for accurate calculations.").waitFor();
  assert.equal(await page.locator("[data-testid=country-table] [role=row]").count(), 22);
  await page.getByText("GHG Protocol Scope 2 (2015)").click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd.includes("open")));
  await page.screenshot({ path: join(SHOTS, "insights.png"), fullPage: true });
});

await runSuite(tests, {
  shots: SHOTS,
  only: ONLY,
  ready: (env) => ({ origin, api, browser } = env),
});
