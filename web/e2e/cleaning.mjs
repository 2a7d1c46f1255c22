// End-to-end tests of the Cleaning view in chromium, against the fake window shell and the real local
// account service. Run: node --experimental-websocket e2e/cleaning.mjs [name filter]
// Prints one line per test and a closing "N passed, N failed".

import assert from "node:assert/strict";
import { join } from "node:path";
import {
  WEB_DIR,
  openWithFakeShell,
  recordedCalls,
  runSuite,
  signIn,
  stopPageClock,
  testList,
  until,
} from "./harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "e2e-cleaning");
const ONLY = process.argv[2];
const HOME = "/home/tester";
const DAY = 86_400_000;
// How long a stopped scan keeps its progress screen before the partial results.
const STOP_TO_RESULTS_MS = 1500;

const { tests, test } = testList();

let origin;
let api;
let browser;
let userCounter = 0;

/**
 * Takes over the scan and cleanup commands of the fake shell (after it has recorded the call): a
 * scan answers when the test calls `__clean.finish(result)`, and the two cleanup commands fail for
 * the paths listed in `__clean.failPaths`.
 */
function cleaningControls() {
  const internals = window.__VELMO_INTERNALS__;
  const recordAndReply = internals.invoke.bind(internals);
  const ctl = {
    scan: null,
    failPaths: [],
    finish(result) {
      ctl.scan.resolve(result);
      ctl.scan = null;
    },
    fail(text) {
      ctl.scan.reject(text);
      ctl.scan = null;
    },
  };
  window.__clean = ctl;
  internals.invoke = (cmd, args) => {
    const plain = recordAndReply(cmd, args);
    if (cmd === "quick_scan_files" || cmd === "scan_files") {
      return new Promise((resolve, reject) => (ctl.scan = { resolve, reject }));
    }
    if (cmd === "move_to_recycle_bin" || cmd === "delete_permanently") {
      return Promise.resolve(args.paths.filter((p) => ctl.failPaths.includes(p)).map((p) => `${p}: Permission denied`));
    }
    return plain;
  };
}

async function signedInCleaning() {
  userCounter += 1;
  const email = `cleaner${userCounter}-${Date.now()}@example.test`;
  await api.signUp(email, "correct horse 1");
  const page = await openWithFakeShell(browser, origin + "/index.html", {
    scripts: [cleaningControls],
    storage: {
      "velmo:onboarding_completed": "true",
      "velmo:onboarding_data": JSON.stringify({ location: { country: "Netherlands" }, energy: { provider: "Vandebron" } }),
    },
    fake: { replies: { get_default_scan_path: HOME } },
  });
  await signIn(page, email, "correct horse 1");
  await page.getByRole("button", { name: "My Account" }).waitFor();
  await page.getByRole("navigation").getByRole("button", { name: "Cleaning", exact: true }).click();
  await page.getByRole("heading", { name: "Cleaning Files" }).waitFor();
  return { page, email };
}

const isoDay = (msAgo) => new Date(Date.now() - msAgo).toISOString().slice(0, 10);

function file(path, size, daysAgo) {
  const name = path.slice(path.lastIndexOf("/") + 1);
  if (daysAgo === null) return { path, name, size, modified: "Unknown", last_modified: null, classification_tags: [] };
  const ms = Date.now() - daysAgo * DAY;
  return { path, name, size, modified: isoDay(daysAgo * DAY), last_modified: Math.floor(ms / 1000), classification_tags: [] };
}

function resultOf(categories) {
  const cats = categories.map(([name, files]) => {
    const size_bytes = files.reduce((s, f) => s + f.size, 0);
    return { name, file_count: files.length, size_bytes, size_gb: size_bytes / 2 ** 30, files };
  });
  cats.sort((a, b) => b.size_bytes - a.size_bytes);
  const total = cats.reduce((s, c) => s + c.size_bytes, 0);
  const gb = total / 2 ** 30;
  return {
    total_files: cats.reduce((s, c) => s + c.file_count, 0),
    total_size_bytes: total,
    total_size_gb: gb,
    co2_grams: 5.2 * gb * 1000,
    co2_kg: (5.2 * gb * 1000) / 1000,
    categories: cats,
  };
}

const emit = (page, payload) => page.evaluate((p) => window.__fake.emit("scan-progress", p), payload);
const commands = async (page) => (await recordedCalls(page, (c) => !c.cmd.startsWith("plugin:"))).map((c) => c.cmd);

async function startScan(page, button) {
  await page.getByRole("button", { name: button }).click();
  await page.waitForFunction(() => window.__clean.scan !== null && window.__fake.listening("scan-progress"));
}

// ---- Scans -------------------------------------------------------------------------------------------

test("a full scan shows its progress, never moves the bar back, and stores its summary", async () => {
  const { page } = await signedInCleaning();
  await page.evaluate(() => {
    window.__completed = [];
    window.addEventListener("velmo:scanCompleted", (e) => window.__completed.push(e.detail));
  });
  await startScan(page, "Run full scan");
  assert.equal(await page.getByTestId("scan-message").innerText(), "Preparing scan...");
  const calls = await recordedCalls(page, (c) => !c.cmd.startsWith("plugin:window") && c.cmd !== "is_autostart" && c.cmd !== "show_window");
  const order = calls.map((c) => (c.cmd === "plugin:event|listen" ? `listen:${c.args.event}` : c.cmd));
  const tail = order.slice(order.indexOf("get_default_scan_path"));
  assert.deepEqual(tail.slice(0, 3), ["get_default_scan_path", "listen:scan-progress", "scan_files"]);
  assert.deepEqual(calls.find((c) => c.cmd === "scan_files").args, { path: HOME });

  await emit(page, { progress: 40, message: "Scanning Documents...", files_scanned: 0 });
  await page.getByText("Scanning Documents...").waitFor();
  assert.equal(await page.getByTestId("scan-percent").innerText(), "40%");
  await emit(page, { progress: 22, message: "Scanning Downloads... 200 files", files_scanned: 200 });
  await page.getByText("Scanning Downloads... 200 files").waitFor();
  assert.equal(await page.getByTestId("scan-percent").innerText(), "40%", "a lower value keeps the bar");
  await emit(page, { progress: 60, message: "", files_scanned: 0 });
  await page.getByText("60%").waitFor();
  assert.equal(await page.getByTestId("scan-message").innerText(), "Scanning Downloads... 200 files", "an empty message keeps the last");
  // The fill moves to its new share within 0.4 s, its clip and its gradient's size together.
  await page.waitForFunction(() => {
    const fill = document.querySelector("[data-testid=scan-bar]");
    return fill.style.clipPath === "inset(0px 40% 0px 0px)" && fill.style.backgroundSize === "60% 100%";
  });
  // Progress every 100 ms, a pixel or so at a time, as a real scan sends it: the drawn fill follows
  // while the stream runs, rather than starting its move over before each first step.
  const drawn = await page.evaluate(async () => {
    const fill = document.querySelector("[data-testid=scan-bar]");
    // The share drawn at this moment: what the clip leaves of the fill's right side.
    const share = () => 1 - Number(/inset\(\S+ ([\d.]+)%/.exec(getComputedStyle(fill).clipPath)[1]) / 100;
    const seen = [];
    for (let i = 1; i <= 12; i++) {
      window.__fake.emit("scan-progress", { progress: 60 + i * 0.2, message: "", files_scanned: 0 });
      await new Promise((r) => setTimeout(r, 100));
      seen.push(share());
    }
    return seen;
  });
  assert.ok(Math.max(...drawn.slice(0, -1)) > 0.605, `the drawn fill followed the stream: ${drawn.map((d) => d.toFixed(4)).join(" ")}`);
  await page.screenshot({ path: join(SHOTS, "scanning.png") });

  const result = resultOf([
    ["Downloads", [file(`${HOME}/Downloads/big.iso`, 3 * 2 ** 30, 400), file(`${HOME}/Downloads/a.pdf`, 1536, 3)]],
    ["Junk (Recycle Bin)", [file(`${HOME}/.local/share/Trash/files/old.txt`, 1048576, 10)]],
    ["System & AppData", [file(`${HOME}/.config/app/x`, 2048, null)]],
  ]);
  await page.evaluate((r) => window.__clean.finish(r), result);
  await page.getByTestId("tile-space").waitFor();
  assert.equal(await page.getByTestId("tile-space").innerText(), "3.0 GB");
  assert.equal(await page.getByTestId("tile-items").innerText(), "4");
  assert.match(await page.getByTestId("tile-co2").innerText(), /^\d+\.\d kg$/);
  const cards = await page.locator("[data-testid^=card-]").evaluateAll((els) => els.map((e) => e.dataset.testid));
  assert.deepEqual(cards, ["card-downloads", "card-junk-(recycle-bin)", "card-system-&-appdata"]);
  assert.match(await page.getByTestId("card-downloads").innerText(), /Files in your Downloads folder/);
  const stored = await page.evaluate(() => ({
    data: JSON.parse(localStorage.getItem("lastScanData")),
    at: localStorage.getItem("lastScanTimestamp"),
    completed: window.__completed,
  }));
  const expected = {
    total_files: 4,
    summary: {
      quick_wins: { total_size: result.total_size_bytes, total_co2: result.co2_kg, folder_count: 1 },
      personal: { total_size: 0, total_co2: 0, folder_count: 0 },
      system: { total_size: 0, total_co2: 0, folder_count: 0 },
    },
  };
  assert.deepEqual(stored.data, expected);
  assert.deepEqual(stored.completed, [expected]);
  assert.match(stored.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(await page.evaluate(() => window.__fake.listening("scan-progress")), false, "stopped listening");
  await page.screenshot({ path: join(SHOTS, "results.png") });
  assert.deepEqual(page.errors, []);
});

test("stop shows partial results after 1.5 s, and the next scan clears the notice", async () => {
  const { page } = await signedInCleaning();
  await startScan(page, "Run quick scan");
  await emit(page, { progress: 5, message: "Scanned Junk (Recycle Bin).", files_scanned: 1 });
  // The page's clock stands still from here, so the pause is counted only by runFor however long
  // the steps between take.
  await stopPageClock(page);
  await page.getByRole("button", { name: "Stop Scan" }).click();
  await page.getByTestId("scan-message").getByText("Scan stopped").waitFor();
  assert.ok((await commands(page)).includes("stop_scan"));
  await page.clock.runFor(STOP_TO_RESULTS_MS - 1);
  assert.ok(await page.getByRole("button", { name: "Stop Scan" }).isVisible(), "still scanning before 1.5 s");
  assert.equal(await page.getByTestId("stopped-notice").count(), 0);
  await page.clock.runFor(1);
  await page.getByTestId("stopped-notice").waitFor();
  await page.clock.resume();
  // The scan still answers with what it found, which fills the cards under the notice.
  await page.evaluate((r) => window.__clean.finish(r), resultOf([["Junk (Recycle Bin)", [file("/t/Trash/files/x", 5000, 2)]]]));
  await page.getByTestId("card-junk-(recycle-bin)").waitFor();
  assert.ok(await page.getByTestId("stopped-notice").isVisible());
  await page.screenshot({ path: join(SHOTS, "stopped.png") });

  await page.getByRole("button", { name: "Quick Scan" }).click();
  await page.waitForFunction(() => window.__clean.scan !== null);
  await page.evaluate((r) => window.__clean.finish(r), resultOf([]));
  await page.getByTestId("tile-space").waitFor();
  assert.equal(await page.getByTestId("stopped-notice").count(), 0);
  assert.equal(await page.getByTestId("tile-space").innerText(), "0.0 GB");
  assert.equal(await page.getByTestId("tile-co2").innerText(), "0.0 kg");
  assert.equal(await page.getByTestId("tile-items").innerText(), "0");
});

test("a failed scan returns to the chooser without storing anything", async () => {
  const { page } = await signedInCleaning();
  await startScan(page, "Run quick scan");
  await page.evaluate(() => window.__clean.fail("Cannot determine home directory"));
  await page.getByRole("button", { name: "Run quick scan" }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("lastScanData")), null);
  assert.ok(page.consoleLines.some((l) => l.startsWith("[Clean] Quick Scan failed:")));
});

// ---- Category detail -----------------------------------------------------------------------------------

const MB = 1024 * 1024;

function detailFiles() {
  const files = [];
  // 40 rows: sizes across the four size classes, ages across the four age classes, one unknown date.
  const sizes = [1048575, 5 * MB, 50 * MB, 200 * MB];
  const ages = [3, 45, 200, 800];
  for (let i = 0; i < 40; i++) {
    const dir = i % 2 === 0 ? `${HOME}/Downloads/even` : `${HOME}/Downloads/odd`;
    files.push(file(`${dir}/file-${String(i).padStart(2, "0")}.bin`, sizes[i % 4], i === 39 ? null : ages[Math.floor(i / 10)]));
  }
  files.push(file(`${HOME}/Downloads/report-special.pdf`, 10, 60));
  return files;
}

async function openDownloads(page, files) {
  await startScan(page, "Run quick scan");
  await page.evaluate((r) => window.__clean.finish(r), resultOf([["Downloads", files]]));
  await page.getByTestId("card-downloads").getByRole("button", { name: "View Files" }).click();
  await page.getByRole("button", { name: "Back to Categories" }).waitFor();
}

/** Waits until the file list shows the answer to the last thing asked of it (its rows live in a worker). */
const settled = (page) => page.locator("[data-testid=file-list][aria-busy=false]").waitFor();
const rowNames = async (page) => {
  await settled(page);
  return page.getByTestId("file-row").evaluateAll((rows) => rows.map((r) => r.children[1].innerText));
};

test("the category detail searches, filters by size and age, sorts and pages", async () => {
  const { page } = await signedInCleaning();
  await openDownloads(page, detailFiles());
  assert.equal(await page.getByRole("heading", { name: "Cleaning Files" }).count(), 0, "no main heading on the detail");
  await settled(page);
  assert.equal(await page.getByTestId("pager").innerText().then((t) => t.replace(/\s+/g, " ")), "Showing 1-30 of 41 files Previous Page 1 of 2 Next");
  assert.equal(await page.getByRole("button", { name: "Previous" }).isDisabled(), true);
  await page.getByRole("button", { name: "Next" }).click();
  assert.equal((await rowNames(page)).length, 11);
  await settled(page);
  assert.equal(await page.getByRole("button", { name: "Next" }).isDisabled(), true);

  // Search (any case, name or path) goes back to page 1 and hides the pager.
  await page.getByPlaceholder("🔍 Search files...").fill("ODD/FILE-1");
  assert.deepEqual(await rowNames(page), ["file-11.bin", "file-13.bin", "file-15.bin", "file-17.bin", "file-19.bin"]);
  await settled(page);
  assert.equal(await page.getByTestId("pager").count(), 0);
  await page.getByPlaceholder("🔍 Search files...").fill("");

  // Size: 1,048,575 bytes shows as 1024 KB and counts as 1-10 MB.
  await page.getByRole("button", { name: "All Sizes" }).click();
  await page.getByRole("option", { name: "1-10 MB" }).click();
  const medium = await rowNames(page);
  assert.equal(medium.length, 20);
  assert.ok(medium.includes("file-00.bin") && medium.includes("file-01.bin") && !medium.includes("file-02.bin"));
  await settled(page);
  assert.equal(await page.getByTestId("file-row").first().locator("td").nth(3).innerText(), "1024 KB");
  await page.getByRole("button", { name: "1-10 MB" }).click();
  // The open list starts listening for presses outside it only once it is drawn; a press sooner
  // than a person could make one went unheard on a loaded machine.
  await page.getByRole("listbox").waitFor();
  await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
  await page.mouse.click(5, 5); // a press outside closes the list
  // The list closes on the next render; on a loaded machine that is after the click returns.
  await page.getByRole("listbox").waitFor({ state: "detached" });
  assert.equal(await page.getByRole("listbox").count(), 0);
  await page.getByRole("button", { name: "1-10 MB" }).click();
  await page.getByRole("option", { name: "All Sizes" }).click();

  // Age pill: selects exactly the rows 31-90 days old, also those hidden by a search.
  await page.getByPlaceholder("🔍 Search files...").fill("even");
  await settled(page);
  assert.match(await page.getByTestId("age-line").innerText(), /10 files · Last month/);
  await page.getByRole("button", { name: "1-3 months (11)" }).click();
  await settled(page);
  assert.equal(await page.getByTestId("selected-count").innerText(), "11 of 41 files selected");
  assert.equal((await rowNames(page)).length, 5, "search and age filter together");
  await page.getByPlaceholder("🔍 Search files...").fill("");
  await page.getByRole("button", { name: "All (41)" }).click();

  // Sort: "Unknown" dates first when ascending by date; size descending; name toggles.
  await page.locator("th[data-column=lastModified] [role=button]").click();
  assert.equal((await rowNames(page))[0], "file-39.bin");
  await page.locator("th[data-column=size] [role=button]").click();
  await page.locator("th[data-column=size] [role=button]").click();
  const bySizeDesc = await rowNames(page);
  assert.equal(bySizeDesc[0], "file-39.bin", "largest first; equal sizes keep their listing order, reversed");
  assert.equal(await page.locator("th[data-column=size] svg").getAttribute("data-sort"), "desc");
  await page.locator("th[data-column=name] [role=button]").click();
  assert.equal((await rowNames(page))[0], "file-00.bin");
  await page.locator("th[data-column=name] [role=button]").click();
  assert.equal((await rowNames(page))[0], "report-special.pdf");

  // Tips for Downloads, and a resize that is stored.
  await page.getByRole("button", { name: "💡 Tips" }).click();
  assert.match(await page.getByTestId("tips-panel").innerText(), /• Installer packages \(\.deb, \.rpm\) can be deleted safely/);
  await page.getByRole("button", { name: "Close tips" }).click();
  const handle = page.getByTestId("resize-name");
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + 3, box.y + 5);
  await page.mouse.down();
  await page.mouse.move(box.x + 63, box.y + 5);
  assert.equal(await page.evaluate(() => document.body.style.cursor), "col-resize");
  await page.mouse.up();
  const widths = await page.evaluate(() => JSON.parse(localStorage.getItem("velmo:cleaning_table_column_widths")));
  assert.deepEqual(widths, { checkbox: 40, name: 320, folder: 160, size: 80, lastModified: 120, action: 50 });
  assert.equal(await page.evaluate(() => document.body.style.cursor), "");
  await page.screenshot({ path: join(SHOTS, "detail.png") });
  assert.deepEqual(page.errors, []);
});

// ---- Cleanup ---------------------------------------------------------------------------------------------

test("a cleanup of 25 rows makes 9 calls; two failures stay listed; the saving is recorded", async () => {
  const { page, email } = await signedInCleaning();
  const files = [];
  for (let i = 0; i < 25; i++) files.push(file(`${HOME}/Downloads/f${String(i).padStart(2, "0")}.dat`, 40 * MB, 400));
  await openDownloads(page, files);
  const failing = [files[4].path, files[17].path];
  await page.evaluate((f) => (window.__clean.failPaths = f), failing);
  await page.getByRole("button", { name: "Select All", exact: true }).click();
  await settled(page);
  assert.equal(await page.getByTestId("selected-count").innerText(), "25 of 25 files selected");
  await page.getByRole("button", { name: "Clean Selected Files" }).click();
  await page.getByText("Move to Trash?").waitFor();
  await page.getByText("25 files will be moved to the Trash. You can restore them later if needed.").waitFor();
  // Slow the fake down so the progress dialog can be read between batches.
  await page.evaluate(() => {
    const internals = window.__VELMO_INTERNALS__;
    const inner = internals.invoke;
    window.__counts = [];
    internals.invoke = (cmd, args) => {
      const r = inner(cmd, args);
      if (cmd !== "move_to_recycle_bin") return r;
      return new Promise((ok) => setTimeout(() => {
        window.__counts.push(document.querySelector("[data-testid=deletion-count]")?.textContent);
        ok(r);
      }, 60));
    };
  });
  await page.getByRole("button", { name: "Move to Trash" }).click();
  await page.getByTestId("clean-toast").waitFor();
  assert.equal(await page.getByTestId("clean-toast").innerText(), "Files deleted successfully!");
  const batches = (await recordedCalls(page, (c) => c.cmd === "move_to_recycle_bin")).map((c) => c.args.paths.length);
  assert.deepEqual(batches, [3, 3, 3, 3, 3, 3, 3, 3, 1]);
  const seen = await page.evaluate(() => window.__counts);
  assert.deepEqual(seen, ["0 of 25", "3 of 25", "6 of 25", "9 of 25", "12 of 25", "15 of 25", "18 of 25", "21 of 25", "24 of 25"]);
  assert.deepEqual((await rowNames(page)).sort(), ["f04.dat", "f17.dat"], "failed rows stay");
  await settled(page);
  assert.equal(await page.getByTestId("selected-count").innerText(), "2 of 2 files selected");
  assert.ok(page.consoleLines.some((l) => l.startsWith("[Clean] Failed to delete:")));
  await page.getByTestId("carbon-saved-toast").waitFor();
  await page.screenshot({ path: join(SHOTS, "cleanup-toast.png") });

  const session = await api.signIn(email, "correct horse 1");
  const rows = await until("the saving's row", async () => {
    const r = await api.rows("carbon_savings", `select=*&user_id=eq.${session.user.id}`, session.access_token);
    return r.length > 0 && r;
  });
  assert.equal(rows.length, 1);
  assert.equal(rows[0].source, "clean");
  assert.match(rows[0].description, /^Deleted 23 files \(920\.0 MB\) \| gi=\d\.\d{3}$/);
  const gi = Number(/gi=([\d.]+)/.exec(rows[0].description)[1]);
  // 23 files of 40 MB, each 400 days old: storage energy over their age plus the fixed share per GB.
  const gb = (40 * MB) / 2 ** 30;
  const perFile = (0.6 / 1024) * gb * (400 / 365) * gi + 0.12 * gb;
  assert.ok(Math.abs(rows[0].co2_grams_saved - 23 * perFile * 1000) < 0.5, `grams ${rows[0].co2_grams_saved}`);

  // The cards keep their scan figures after the cleanup.
  await page.getByRole("button", { name: "Back to Categories" }).click();
  assert.match(await page.getByTestId("card-downloads").innerText(), /25/);
});

test("cards: only the trash and temporary files are cleaned as a whole; Cancel changes nothing", async () => {
  const { page } = await signedInCleaning();
  await startScan(page, "Run quick scan");
  await page.evaluate(
    (r) => window.__clean.finish(r),
    resultOf([
      ["Downloads", [file(`${HOME}/Downloads/a`, 3000, 5), file(`${HOME}/Downloads/b`, 3000, 5)]],
      ["Junk (Recycle Bin)", [file(`${HOME}/.local/share/Trash/files/t1`, 2000, 5), file(`${HOME}/.local/share/Trash/files/t2`, 2000, 5)]],
      ["Desktop", [file(`${HOME}/Desktop/c`, 100, 5)]],
      ["Temp Files", [{ ...file("", 50, 5), path: "" }]],
    ]),
  );
  // A personal card cannot be selected: its box is off, a press on the card does nothing, and it
  // says where its files are cleaned instead.
  await page.getByTestId("card-downloads").click();
  assert.equal(await page.getByRole("checkbox", { name: "Select Downloads" }).isDisabled(), true);
  assert.equal(await page.getByRole("checkbox", { name: "Select Downloads" }).isChecked(), false);
  assert.equal(await page.getByTestId("selected-line").count(), 0);
  assert.match(await page.getByTestId("card-downloads").innerText(), /Pick the files to clean in this card's list\./);
  assert.equal(await page.getByTestId("card-junk-(recycle-bin)").getByTestId("pick-files-note").count(), 0);

  await page.getByTestId("card-junk-(recycle-bin)").click();
  await page.getByTestId("card-temp-files").click();
  assert.match(await page.getByTestId("selected-line").innerText(), /^Selected 0\.0 GB • 0\.0 kg CO₂ • 3 items$/);
  await page.getByRole("button", { name: "Clean Selected", exact: true }).click();
  await page.getByText("2 files will be moved to the Trash. You can restore them later if needed.").waitFor();
  assert.ok(page.consoleLines.some((l) => l === '[Clean] No file paths for category "Temp Files", skipping'));
  await page.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await page.getByText("Move to Trash?").count(), 0);
  assert.equal((await recordedCalls(page, (c) => c.cmd === "move_to_recycle_bin")).length, 0);
  assert.equal(await page.getByTestId("selected-line").count(), 0, "the card selection was cleared");

  // "Select All" takes the two bulk cards only.
  await page.getByRole("button", { name: "Select All", exact: true }).click();
  const checked = await page.getByRole("checkbox").evaluateAll((boxes) => boxes.filter((b) => b.checked).map((b) => b.getAttribute("aria-label")));
  assert.deepEqual(checked, ["Select Junk (Trash)", "Select Temp Files"]);
  await page.getByRole("button", { name: "Clean Selected", exact: true }).click();
  await page.getByRole("button", { name: "Move to Trash" }).click();
  await page.getByTestId("clean-toast").waitFor();
  const sent = (await recordedCalls(page, (c) => c.cmd === "move_to_recycle_bin")).flatMap((c) => c.args.paths);
  assert.deepEqual(sent, [`${HOME}/.local/share/Trash/files/t1`, `${HOME}/.local/share/Trash/files/t2`]);

  // The personal card's files are still cleaned from its list, row by row.
  await page.getByTestId("card-downloads").getByRole("button", { name: "View Files" }).click();
  await page.getByRole("checkbox", { name: "Select b" }).click();
  await page.getByRole("button", { name: "Clean Selected Files" }).click();
  await page.getByText("1 file will be moved to the Trash. You can restore it later if needed.").waitFor();
  await page.getByRole("button", { name: "Move to Trash" }).click();
  // The two trash files went in two calls of one path each; the row is the third call.
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "move_to_recycle_bin").length === 3);
  const third = (await recordedCalls(page, (c) => c.cmd === "move_to_recycle_bin"))[2].args.paths;
  assert.deepEqual(third, [`${HOME}/Downloads/b`]);
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=file-row]").length === 1);
  assert.deepEqual(await rowNames(page), ["a"]);
});

test("odd names and a search of 10,000 pattern characters stay text in one-line rows", async () => {
  const { page } = await signedInCleaning();
  const names = ["plain.txt", "two\nlines.txt", "\u202Eevil\u202C.pdf", "tab\there.txt", "<b>bold<i>.html"];
  await openDownloads(page, names.map((n, i) => file(`${HOME}/Downloads/${n}`, 1000 + i, 3)));
  await settled(page);
  const rows = await page.getByTestId("file-row").evaluateAll((rs) => rs.map((r) => ({ h: r.getBoundingClientRect().height, name: r.children[1].textContent })));
  assert.equal(rows.length, names.length);
  const heights = new Set(rows.map((r) => Math.round(r.h)));
  assert.equal(heights.size, 1, `every row one line high: ${JSON.stringify(rows)}`);
  assert.deepEqual(rows.map((r) => r.name).sort(), [...names].sort(), "names shown as they are");
  assert.equal(await page.locator("b").count(), 0, "markup in a name stays text");
  const search = page.getByPlaceholder("🔍 Search files...");
  await search.fill(".*[(\\".repeat(2500));
  await settled(page);
  assert.equal(await page.getByTestId("file-row").count(), 0);
  await search.fill("(");
  await settled(page);
  assert.equal(await page.getByTestId("file-row").count(), 0);
  await search.fill("\u202E");
  assert.deepEqual(await rowNames(page), ["\u202Eevil\u202C.pdf"]);
  const box = await page.locator("table").boundingBox();
  assert.ok(box.width <= 730, `the table keeps its width: ${box.width}`);
  assert.deepEqual(page.errors, []);
});

// ---- A category of 300,000 files ------------------------------------------------------------------

// How fast the table answers at this size is measured by bench/cleaning_table; here, what it shows.
test("300,000 files: one page drawn; checkbox, page, search and sort work on the whole list", async () => {
  const { page } = await signedInCleaning();
  await startScan(page, "Run quick scan");
  // The result is made inside the page: 300,000 records are too many to pass through the driver.
  await page.evaluate(({ home }) => {
    const files = [];
    const now = Date.now();
    for (let i = 0; i < 300_000; i++) {
      const k = (i * 7919) % 300_000;
      const days = k % 900;
      const ms = now - days * 86_400_000;
      files.push({
        path: `${home}/Downloads/dir-${k % 500}/file-${k}.bin`,
        name: `file-${k}.bin`,
        size: (k % 1000) * 4096,
        modified: new Date(ms).toISOString().slice(0, 10),
        last_modified: Math.floor(ms / 1000),
        classification_tags: [],
      });
    }
    const size_bytes = files.reduce((s, f) => s + f.size, 0);
    window.__clean.finish({
      total_files: files.length,
      total_size_bytes: size_bytes,
      total_size_gb: size_bytes / 2 ** 30,
      co2_grams: 1,
      co2_kg: 0.001,
      categories: [{ name: "Downloads", file_count: files.length, size_bytes, size_gb: size_bytes / 2 ** 30, files }],
    });
  }, { home: HOME });
  await page.getByTestId("card-downloads").getByRole("button", { name: "View Files" }).click();
  await page.getByTestId("pager").waitFor({ timeout: 60000 });
  const pager = () => page.getByTestId("pager").innerText().then((t) => t.replace(/\s+/g, " "));
  const numberOf = (name) => Number(/^file-(\d+)\.bin$/.exec(name)?.[1]);

  await settled(page);
  assert.equal(await page.getByTestId("file-row").count(), 30, "only the page shown is drawn");
  await page.getByTestId("file-row").first().locator("input[type=checkbox]").click();
  await settled(page);
  assert.equal(await page.getByTestId("selected-count").innerText(), "1 of 300000 files selected");
  await page.getByRole("button", { name: "Next" }).click();
  await settled(page);
  assert.match(await pager(), /Page 2 of 10000/);
  assert.equal(await page.getByTestId("file-row").count(), 30);

  // The search runs over every row, not the page shown: dir-42 holds 600 of them.
  const search = page.getByPlaceholder("🔍 Search files...");
  await search.fill("dir-42/");
  await search.fill("dir-42/f");
  await page.waitForFunction(() => [...document.querySelectorAll("[data-testid=file-row]")].every((r) => r.children[2].textContent.includes("dir-42")));
  const found = await rowNames(page);
  assert.ok(found.length > 0 && found.every((n) => numberOf(n) % 500 === 42), `rows of dir-42: ${found.slice(0, 5)}`);
  await search.fill("");
  await settled(page);
  assert.match(await pager(), /Page 1 of 10000/, "clearing the search shows the whole list from its first page");

  // Sorts order the whole list: the smallest files have k % 1000 = 0.
  const sizeHeader = page.locator("th[data-column=size] [role=button]");
  await sizeHeader.click();
  assert.equal(await page.locator("th[data-column=size] svg").getAttribute("data-sort"), "asc");
  assert.ok((await rowNames(page)).every((n) => numberOf(n) % 1000 === 0), "smallest first");
  await sizeHeader.click();
  assert.equal(await page.locator("th[data-column=size] svg").getAttribute("data-sort"), "desc");
  await settled(page);
  // Sizes sort as shown: 998 and 999 blocks of 4 KiB both show as 3.9 MB, the largest.
  const sizes = await page.getByTestId("file-row").evaluateAll((rows) => rows.map((r) => r.children[3].innerText));
  assert.deepEqual(new Set(sizes), new Set(["3.9 MB"]), "largest first");
  await page.locator("th[data-column=name] [role=button]").click();
  assert.equal((await rowNames(page))[0], "file-0.bin");
  await settled(page);
  assert.equal(await page.getByTestId("selected-count").innerText(), "1 of 300000 files selected", "the selection outlives paging, search and sort");
  assert.deepEqual(page.errors, []);
});

test("300,000 files: the rows live in a worker that ends when the view is left", async () => {
  const { page } = await signedInCleaning();
  const cdp = await page.context().newCDPSession(page);
  // The heap in use after a full collection: what the page still holds on to.
  const heldMiB = async () => {
    for (let i = 0; i < 3; i++) await cdp.send("HeapProfiler.collectGarbage");
    return (await cdp.send("Runtime.getHeapUsage")).usedSize / 2 ** 20;
  };
  const before = await heldMiB();
  await startScan(page, "Run quick scan");
  await page.evaluate(({ home }) => {
    const files = [];
    for (let i = 0; i < 300_000; i++)
      files.push({ path: `${home}/Downloads/dir-${i % 500}/file-${i}.bin`, name: `file-${i}.bin`, size: (i % 1000) * 4096,
                   modified: "2026-01-01", last_modified: 1767225600 - i, classification_tags: [] });
    const size_bytes = files.reduce((s, f) => s + f.size, 0);
    window.__clean.finish({ total_files: files.length, total_size_bytes: size_bytes, total_size_gb: size_bytes / 2 ** 30,
      co2_grams: 1, co2_kg: 0.001,
      categories: [{ name: "Downloads", file_count: files.length, size_bytes, size_gb: size_bytes / 2 ** 30, files }] });
  }, { home: HOME });
  await page.getByTestId("card-downloads").getByRole("button", { name: "View Files" }).click();
  await page.getByTestId("pager").waitFor({ timeout: 60000 });
  // Every kept structure in use: a sort, a search, a selection.
  await page.locator("th[data-column=size] [role=button]").click();
  await page.getByPlaceholder("🔍 Search files...").fill("dir-4");
  await page.getByRole("button", { name: "Select All", exact: true }).click();
  await settled(page);
  const open = await heldMiB();
  // The rows live in the view's worker, not in the page's heap; leaving the view ends the worker.
  assert.equal(page.workers().length, 1, "the rows' worker runs while the list is open");
  const worker = page.workers()[0];
  assert.equal(await worker.evaluate(() => typeof document), "undefined");
  const ended = new Promise((resolve) => worker.once("close", resolve));
  await page.getByRole("navigation").getByRole("button", { name: "Dashboard", exact: true }).click();
  await page.getByTestId("file-row").first().waitFor({ state: "detached" });
  await ended;
  const after = await heldMiB();
  console.log(`    heap held (MiB): before ${before.toFixed(1)}, list open ${open.toFixed(1)}, after leaving ${after.toFixed(1)}`);
  assert.ok(open - before < 40, `the page itself should not hold the 300,000 rows (${(open - before).toFixed(1)} MiB more)`);
  assert.equal(page.workers().length, 0, "no worker is left");
  assert.ok(after - before < 10, `after leaving, ${(after - before).toFixed(1)} MiB more than before is still held`);
  assert.deepEqual(page.errors, []);
});

// ---- Runner ------------------------------------------------------------------------------------------

await runSuite(tests, {
  shots: SHOTS,
  only: ONLY,
  ready: (env) => ({ origin, api, browser } = env),
});
