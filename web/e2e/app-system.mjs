// The real application under Xvfb on this machine: the System view reads the machine through the
// backend and draws it, the Battery view shows what this machine has (no battery here: the
// no-battery screen), and while the main window is hidden with the System view open the page asks
// the backend nothing. Needs a build made with VELMO_TEST_HOOKS=ON. Screenshots go to
// web/test-results/app-system/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-system.mjs
//
// HIDDEN_SECONDS (12 unless set) is how long the hidden window is watched; the benchmark uses 60.
// The account service runs at the page's default address, 127.0.0.1:54321: one such run at a time.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { WEB_DIR } from "./harness.mjs";
import { clickButton, page, runApp, signInPastOnboarding, sleep, until } from "./app-harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "app-system");
const USER = { email: "system@example.test", password: "system password" };
const HIDDEN_SECONDS = Number(process.env.HIDDEN_SECONDS ?? 12);

const testText = (socket, id) => page(socket, `const e = document.querySelector('[data-testid="${id}"]'); return e ? e.innerText : null;`);
const scrollTo = (socket, id) =>
  page(socket, `const e = document.querySelector('[data-testid="${id}"]'); if (!e) return false; e.scrollIntoView({ block: "start" }); return true;`);

await runApp({ name: "app system", shots: SHOTS, displayBase: 90, user: USER }, async ({ home, launch, screenshot }) => {
  const socket = launch({});
  await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" } });

  // The shell's bridge is frozen, so the answers are seen where the page parses them: the live
  // metrics and the live processes (both polled every 5 s) arrive as JSON texts.
  await page(
    socket,
    `const parse = JSON.parse; window.__answered = [];
     JSON.parse = function (text, reviver) {
       if (typeof text === "string") {
         if (text.includes('"uptime_seconds"')) window.__answered.push(["get_live_system_metrics", Date.now()]);
         else if (text.includes('"run_time_seconds"')) window.__answered.push(["get_live_processes", Date.now()]);
       }
       return parse.call(JSON, text, reviver);
     };
     return true;`,
  );

  await until("the System tab", () => clickButton(socket, "System", 'document.querySelector("nav")'));
  await until("the System view", () => page(socket, "return document.body.innerText.includes('Live Carbon Footprint')"), 30000);
  await until("the storage breakdown", () => page(socket, "return !document.body.innerText.includes('Scanning...')"), 60000);
  await sleep(1500);
  screenshot("system-top.png");
  assert.ok(await page(socket, "return window.__answered.length > 0"), "the page's answers are seen");

  const ram = await testText(socket, "card-ram-value");
  assert.match(ram, /^\d+(\.\d)? \/ \d+(\.\d)? GB$/, `memory of this machine: ${ram}`);
  const cpu = await testText(socket, "card-cpu-subtitle");
  assert.match(cpu, / · \d+c\/\d+t$/, `processor of this machine: ${cpu}`);
  const disk = await testText(socket, "card-disk-subtitle");
  assert.equal(disk, "Local Disk (/)", "the root file system comes first");
  const uptime = await testText(socket, "card-uptime-value");
  assert.match(uptime, /^\d+(d \d+h|h \d+m|m)$/, `uptime: ${uptime}`);
  const rows = await page(socket, `return document.querySelectorAll('[data-testid="memory-row"]').length`);
  assert.ok(rows > 0, "the largest memory users of this machine are listed");
  console.log("system view:", JSON.stringify({ ram, cpu, disk, uptime, rows }));

  // The smallest the window may be.
  await page(socket, `await window.__VELMO_INTERNALS__.invoke("plugin:window|set_size", { label: "main", value: { width: 800, height: 550 } }); return true;`);
  await sleep(1000);
  screenshot("system-minimum-size.png");
  await page(socket, `await window.__VELMO_INTERNALS__.invoke("plugin:window|set_size", { label: "main", value: { width: 1050, height: 700 } }); return true;`);
  await sleep(500);

  await scrollTo(socket, "memory-usage");
  await sleep(500);
  screenshot("system-memory.png");
  // The top memory consumers by name add up to no more than the memory in use: each process counts
  // once, whatever its threads.
  const usage = await testText(socket, "memory-usage");
  const inUse = Number(usage.match(/([\d.]+) GB used of/)[1]);
  const byName = await page(socket, `return [...document.querySelectorAll('[data-testid="memory-row"]')].map((r) => r.innerText)`);
  const mib = (text) => {
    const m = text.match(/([\d.]+) (GB|MB)\s*$/);
    return Number(m[1]) * (m[2] === "GB" ? 1024 : 1);
  };
  const sum = byName.reduce((s, row) => s + mib(row), 0);
  console.log("top memory consumers:", JSON.stringify({ inUseGb: inUse, sumGb: +(sum / 1024).toFixed(2), rows: byName.map((r) => r.replace(/\s+/g, " ")) }));
  // Each row is rounded to a whole MB or a tenth of a GB; the memory in use to a tenth.
  assert.ok(sum / 1024 <= inUse + 0.05 + byName.length * 0.05, `memory by name ${sum} MB against ${inUse} GB in use`);
  await scrollTo(socket, "storage-breakdown");
  await sleep(500);
  screenshot("system-storage.png");

  // Hidden with the System view open: no poll, no device-health read, nothing answered.
  await page(socket, `await window.__VELMO_INTERNALS__.invoke("plugin:window|hide", { label: "main" }); return true;`);
  await until("the page to see itself hidden", () => page(socket, `return document.visibilityState === "hidden"`));
  const hiddenAt = await page(socket, "return Date.now()");
  await sleep(HIDDEN_SECONDS * 1000);
  console.log("answers around hiding:", JSON.stringify(await page(socket, `return [document.visibilityState, window.__answered.map(([c, t]) => [c, t - ${hiddenAt}]).slice(-12)]`)));
  const during = await page(socket, `return window.__answered.filter(([, t]) => t > ${hiddenAt} + 1000).map(([c]) => c)`);
  console.log(`commands answered while hidden for ${HIDDEN_SECONDS} s: ${during.length}`);
  assert.deepEqual(during, [], "a hidden window answers no poll");
  const shownAt = await page(socket, "return Date.now()");
  await page(socket, `await window.__VELMO_INTERNALS__.invoke("show_window", {}); return true;`);
  await until(
    "a poll at once on showing",
    () => page(socket, `return window.__answered.some(([c, t]) => c === "get_live_system_metrics" && t > ${shownAt})`),
    8000,
  );

  await until("the Battery tab", () => clickButton(socket, "Battery", 'document.querySelector("nav")'));
  await until("the Battery view", () => page(socket, "return !document.body.innerText.includes('Loading battery data')"), 30000);
  await sleep(800);
  screenshot("battery.png");
  const hasBattery = existsSync("/sys/class/power_supply") && (await testText(socket, "no-battery")) === null;
  if (!hasBattery) {
    assert.match(await testText(socket, "no-battery"), /No battery detected/);
  }
  console.log(`app system passed; screenshots in ${SHOTS}`);
  void home;
});
