// The real application under Xvfb on this machine: the System view reads the machine through the
// backend and draws it, the Battery view shows what this machine has (a machine without a battery
// under /sys/class/power_supply gets the no-battery screen), and while the main window is hidden
// with the System view open the page asks the backend nothing. Needs a build made with
// VELMO_TEST_HOOKS=ON. Screenshots go to web/test-results/app-system/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-system.mjs
//
// HIDDEN_SECONDS (none unless set) is how long the hidden window is watched besides; the benchmark uses 60.
// The account service runs at the page's default address, 127.0.0.1:54321: one such run at a time.

import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { WEB_DIR } from "./harness.mjs";
import { clickButton, page, runApp, settled, signInPastOnboarding, sleep, until } from "./app-harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "app-system");
const USER = { email: "system@example.test", password: "system password" };
const HIDDEN_SECONDS = Number(process.env.HIDDEN_SECONDS ?? 0);

/** Whether the kernel lists a battery among this machine's power supplies. */
function machineHasBattery() {
  const root = "/sys/class/power_supply";
  let names = [];
  try {
    names = readdirSync(root);
  } catch {
    return false;
  }
  return names.some((n) => {
    try {
      return readFileSync(join(root, n, "type"), "utf8").trim() === "Battery";
    } catch {
      return false;
    }
  });
}

const testText = (socket, id) => page(socket, `const e = document.querySelector('[data-testid="${id}"]'); return e ? e.innerText : null;`);
const scrollTo = (socket, id) =>
  page(socket, `const e = document.querySelector('[data-testid="${id}"]'); if (!e) return false; e.scrollIntoView({ block: "start" }); return true;`);

await runApp({ name: "app system", shots: SHOTS, user: USER }, async ({ home, launch, screenshot }) => {
  const socket = launch({});
  await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" } });

  // The shell's bridge is frozen, so the calls are seen where the page encodes them (every request
  // is one JSON text with its command, noted with whether the page was hidden as it asked) and the
  // answers where it parses them: the live metrics and the live processes (both polled every 5 s)
  // arrive as JSON texts.
  await page(
    socket,
    `const parse = JSON.parse; const stringify = JSON.stringify; window.__answered = []; window.__asked = [];
     JSON.stringify = function (value, ...rest) {
       if (value && typeof value === "object" && typeof value.cmd === "string" && "args" in value) window.__asked.push([value.cmd, document.visibilityState]);
       return stringify.call(JSON, value, ...rest);
     };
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
  await until("the page's answers to be seen", () => page(socket, "return window.__answered.length > 0"));
  await settled(socket);
  screenshot("system-top.png");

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
  const resize = async (width, height) => {
    await page(socket, `await window.__VELMO_INTERNALS__.invoke("plugin:window|set_size", { label: "main", value: { width: ${width}, height: ${height} } }); return true;`);
    await until(`the page at ${width} wide`, () => page(socket, `return window.innerWidth === ${width}`));
    await settled(socket);
  };
  await resize(800, 550);
  screenshot("system-minimum-size.png");
  await resize(1050, 700);

  await scrollTo(socket, "memory-usage");
  await settled(socket);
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
  await settled(socket);
  screenshot("system-storage.png");

  // Hidden with the System view open: no poll, no device-health read, no call at all. A call the
  // page made before it saw itself hidden may still be answered after; what counts is that the page
  // asks nothing while hidden and keeps no poll going: once the calls under way have ended, no poll
  // has a timer armed, so none can ask later, however slowly the machine runs. (HIDDEN_SECONDS, when
  // set, watches the calls for that long too, as the benchmark does.)
  await page(socket, `await window.__VELMO_INTERNALS__.invoke("plugin:window|hide", { label: "main" }); return true;`);
  await until("the page to see itself hidden", () => page(socket, `return document.visibilityState === "hidden"`));
  await until("every poll to stand still", () => page(socket, `const p = window.__velmoPolls(); return p.armed === 0 && p.running === 0`));
  if (HIDDEN_SECONDS) await sleep(HIDDEN_SECONDS * 1000);
  const asked = await page(socket, "return window.__asked");
  console.log("calls around hiding:", JSON.stringify(asked.slice(-12)));
  assert.ok(asked.some(([c, state]) => c === "get_live_system_metrics" && state === "visible"), "the page's calls are seen");
  const during = asked.filter(([, state]) => state === "hidden").map(([c]) => c);
  console.log(`calls asked while hidden: ${during.length}`);
  assert.deepEqual(during, [], "a hidden window asks nothing");
  const seenBefore = await page(socket, "return window.__answered.length");
  await page(socket, `await window.__VELMO_INTERNALS__.invoke("show_window", {}); return true;`);
  await until("a poll on showing", () =>
    page(socket, `return window.__answered.slice(${seenBefore}).some(([c]) => c === "get_live_system_metrics")`),
  );

  await until("the Battery tab", () => clickButton(socket, "Battery", 'document.querySelector("nav")'));
  await until("the Battery view", () => page(socket, `return !!document.querySelector('[data-testid="no-battery"], [data-testid="components"]')`), 30000);
  await settled(socket);
  screenshot("battery.png");
  const noBattery = await testText(socket, "no-battery");
  if (machineHasBattery()) {
    assert.equal(noBattery, null, "this machine has a battery");
    assert.notEqual(await testText(socket, "components"), null, "the battery's figures are shown");
  } else {
    assert.match(noBattery ?? "", /No battery detected/, "this machine has no battery");
  }
  console.log(`app system passed; screenshots in ${SHOTS}`);
  void home;
});
