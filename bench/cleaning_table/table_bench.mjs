// The Cleaning detail table in the real window with a category of 300,000 files (a real quick scan of
// a home whose Downloads hold that many files), against the same table with 300 files (Desktop),
// alternating in one run. For each of a checkbox, a page change, a search keystroke and a sort:
// median and worst of 10, timed in the page from the action to the frame after it, and the median of
// the paired ratios 300,000 / 300. The same, with no budget, for select all, an age pill and a search
// of 10,000 pattern characters. Also the page process's memory before the view opens, with the
// large list open, and 30 s after leaving the view. Exits non-zero when the large table misses its
// budget (100 ms for a checkbox, a page or a keystroke; 500 ms for a sort). The rounds start a second
// after a list opens, as a user's first click would; a checkbox clicked at once after opening is
// timed apart, because the engine collects the garbage of the opening in the first pause it gets.

import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { page, runApp, signInOnPage, sleep, until } from "../../web/e2e/app-harness.mjs";

const FILES = Number(process.env.FILES ?? 300_000);
const SMALL = 300;
const ROUNDS = 10;
const BUDGET = { checkbox: 100, page: 100, keystroke: 100, sort: 500 };
// Timed and compared like the budgeted actions, without a budget of their own.
const UNBUDGETED = ["select all", "age pill", "pattern search"];
const USER = { email: "bench@example.test", password: "bench password" };

function seed(home) {
  const t0 = Date.now();
  for (let d = 0; d < 300; d++) mkdirSync(join(home, "Downloads", `dir-${d}`), { recursive: true });
  for (let i = 0; i < FILES; i++) writeFileSync(join(home, "Downloads", `dir-${i % 300}`, `file-${i}.bin`), "");
  mkdirSync(join(home, "Desktop"), { recursive: true });
  for (let i = 0; i < SMALL; i++) writeFileSync(join(home, "Desktop", `note-${i}.txt`), "x");
  console.log(`seeded ${FILES} + ${SMALL} files in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
}

/** Resident memory (MiB) of the web processes the application started. */
function webProcessMiB() {
  let total = 0;
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      if (!/^Name:\s*WebKitWebProces/m.test(status)) continue;
      const env = readFileSync(`/proc/${pid}/environ`, "utf8");
      if (!env.includes(`VELMO_TEST_CONTROL=${process.env.__BENCH_SOCKET}`)) continue;
      total += Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0) / 1024;
    } catch {
      /* gone meanwhile */
    }
  }
  return total;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

await runApp({ name: "table bench", shots: join(process.cwd(), "test-results", "bench-table"), user: USER }, async ({ temp, home, launch }) => {
  seed(home);
  const system = join(temp, "system");
  mkdirSync(join(system, "tmp"), { recursive: true });
  const socket = launch({ GIO_USE_VFS: "local", VELMO_TEST_SYSTEM_ROOT: system });
  process.env.__BENCH_SOCKET = socket;
  const js = (s) => page(socket, s);
  await until("the sign-in screen", () => js("return document.body.innerText.includes('Welcome to Velmo')"), 30000);
  await signInOnPage(socket, USER.email, USER.password);
  await until("the onboarding", () => js("return document.body.innerText.includes('Step 1 of 5')"), 30000);
  await js(`localStorage.setItem("velmo:onboarding_completed", "true");
     localStorage.setItem("velmo:onboarding_data", JSON.stringify({ location: { country: "Netherlands" }, energy: { provider: "Vandebron" } }));
     location.reload(); return true;`).catch(() => true);
  await until("the main views", () => js("return document.body.innerText.includes('My Account')"), 30000);
  await sleep(3000);
  const memBefore = webProcessMiB();

  const goTo = (tab) => js(`window.dispatchEvent(new CustomEvent("velmo:navigateTo", { detail: ${JSON.stringify(tab)} })); return true;`);
  await goTo("clean");
  await until("the chooser", () => js("return document.body.innerText.includes('Run quick scan')"));
  const scanStart = Date.now();
  await js(`[...document.querySelectorAll("button")].find((b) => b.textContent === "Run quick scan").click(); return true;`);
  await until("the results", () => js("return document.body.innerText.includes('Total Cleanable Space')"), 600000);
  console.log(`quick scan to results: ${((Date.now() - scanStart) / 1000).toFixed(1)} s`);

  // Waits in the page until the file list shows the answer to the last thing asked of it (the rows
  // are sorted and searched in a worker).
  const settle = `// The view's state is committed in a microtask queued by the action; this one runs after it.
      await Promise.resolve();
      await new Promise((r) => {
        const done = () => !!document.querySelector("[data-testid=file-list][aria-busy=false]");
        if (done()) return r();
        const watch = new MutationObserver(() => done() && (watch.disconnect(), r()));
        watch.observe(document.body, { attributes: true, childList: true, subtree: true, attributeFilter: ["aria-busy"] });
      });`;
  const opens = { large: [], small: [] };
  const open = async (card) => {
    const ms = await js(`const t0 = performance.now(); document.querySelector("[data-testid=card-${card}] button").click();
      ${settle}
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return document.querySelectorAll("[data-testid=file-row]").length > 0 ? performance.now() - t0 : -1;`);
    await until(`the ${card} table`, () => js("return document.querySelectorAll('[data-testid=file-row]').length > 0"), 120000);
    if (ms >= 0) opens[card === "downloads" ? "large" : "small"].push(ms);
  };
  const back = async () => {
    await js(`[...document.querySelectorAll("button")].find((b) => b.textContent.includes("Back to Categories")).click(); return true;`);
    await until("the cards", () => js("return !!document.querySelector('[data-testid=card-downloads]')"));
  };

  // One action, timed in the page from the action to the frame after the list shows its answer.
  const timed = (action) =>
    js(`const t0 = performance.now(); ${action};
        ${settle}
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return performance.now() - t0;`);
  const rowBox = (n) => `document.querySelectorAll("[data-testid=file-row] input[type=checkbox]")[${n}]`;
  const nextButton = `[...document.querySelectorAll("[data-testid=pager] button")].find((b) => b.textContent === "Next")`;
  const type = (text) =>
    `{ const el = document.querySelector("input[placeholder='🔍 Search files...']");
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, ${JSON.stringify(text)});
       el.dispatchEvent(new Event("input", { bubbles: true })); }`;
  const SORTS = ["size", "size", "lastModified", "lastModified", "folder", "folder", "name", "name", "size", "lastModified"];
  const buttonStarting = (text) => `[...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith(${JSON.stringify(text)}))`;
  const action = (kind, round) => {
    if (kind === "select all") return `${buttonStarting(round % 2 ? "Deselect All" : "Select All")}.click()`;
    if (kind === "age pill") return `${buttonStarting(round % 2 ? "All (" : "Last month")}.click()`;
    if (kind === "pattern search") return type(round % 2 ? "" : ".*[(".repeat(2500));
    if (kind === "checkbox") return `${rowBox(round % 30)}.click()`;
    if (kind === "page") return `(${nextButton} ?? { click() {} }).click()`;
    if (kind === "keystroke") return type(["f", "fi", "fil", "file", "file-", "file-1", "file-12", "file-1", "file-", ""][round]);
    return `document.querySelector("th[data-column=${SORTS[round]}] [role=button]").click()`;
  };

  const results = { large: {}, small: {} };
  for (const kind of [...Object.keys(BUDGET), ...UNBUDGETED]) {
    results.large[kind] = [];
    results.small[kind] = [];
  }
  let memOpen = 0;
  const atOnce = { large: [], small: [] };
  for (let round = 0; round < 3; round++) {
    for (const [size, card] of [["large", "downloads"], ["small", "desktop"]]) {
      await open(card);
      atOnce[size].push(await timed(action("checkbox", round)));
      await back();
    }
  }
  // Alternate: each round opens the large list, then the small one, for every action.
  for (const kind of [...Object.keys(BUDGET), ...UNBUDGETED]) {
    for (const [size, card] of [["large", "downloads"], ["small", "desktop"]]) {
      await open(card);
      if (size === "large" && memOpen === 0) memOpen = webProcessMiB();
      await sleep(1000);
      for (let round = 0; round < ROUNDS; round++) results[size][kind].push(await timed(action(kind, round)));
      await js(`${type("")}; return true;`);
      await back();
    }
  }
  // The floor under every figure: a frame with no change at all, on the large table.
  await open("downloads");
  const idle = [];
  for (let round = 0; round < ROUNDS; round++) idle.push(await timed("void 0"));
  await back();
  await goTo("dashboard");
  await sleep(30000);
  const memAfter = webProcessMiB();

  let failed = false;
  console.log(`Cleaning table, ${FILES} rows against ${SMALL} rows, ${ROUNDS} each (ms):`);
  for (const kind of Object.keys(BUDGET)) {
    const l = results.large[kind];
    const s = results.small[kind];
    const ratios = l.map((v, i) => v / Math.max(s[i], 0.1));
    const ok = median(l) <= BUDGET[kind] && Math.max(...l) <= BUDGET[kind] * 2;
    failed ||= !ok;
    console.log(
      `  ${kind.padEnd(9)} large median ${median(l).toFixed(1)} worst ${Math.max(...l).toFixed(1)} | small median ${median(s).toFixed(1)} worst ${Math.max(...s).toFixed(1)} | median ratio ${median(ratios).toFixed(2)} | budget ${BUDGET[kind]} ${ok ? "met" : "MISSED"}`,
    );
  }
  for (const kind of UNBUDGETED) {
    const l = results.large[kind];
    const s = results.small[kind];
    const ratios = l.map((v, i) => v / Math.max(s[i], 0.1));
    console.log(
      `  ${kind.padEnd(14)} large median ${median(l).toFixed(1)} worst ${Math.max(...l).toFixed(1)} | small median ${median(s).toFixed(1)} worst ${Math.max(...s).toFixed(1)} | median ratio ${median(ratios).toFixed(2)} (no budget)`,
    );
  }
  // Round by round, so a slow first action after opening the list shows as such.
  for (const kind of Object.keys(BUDGET))
    console.log(`  ${kind} rounds in order${kind === "sort" ? ` (${SORTS.join(", ")})` : ""}: ${results.large[kind].map((v) => v.toFixed(0)).join(" ")}`);
  console.log(`  a checkbox at once after opening: large ${atOnce.large.map((v) => v.toFixed(0)).join(" ")} | small ${atOnce.small.map((v) => v.toFixed(0)).join(" ")} (no budget)`);
  console.log(`  opening the list: large median ${median(opens.large).toFixed(1)} worst ${Math.max(...opens.large).toFixed(1)} | small median ${median(opens.small).toFixed(1)} (no budget)`);
  console.log(`  an idle frame: median ${median(idle).toFixed(1)} worst ${Math.max(...idle).toFixed(1)}`);
  console.log(`page process memory: before the view ${memBefore.toFixed(0)} MiB, with ${FILES} rows open ${memOpen.toFixed(0)} MiB, 30 s after leaving ${memAfter.toFixed(0)} MiB`);
  if (failed) throw new Error("the large table missed its budget");
});
