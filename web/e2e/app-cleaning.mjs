// The real application under Xvfb cleaning a temporary home: a quick scan finds the seeded files and
// "Move to Trash" moves one into that home's trash. Every reply over 1 KB is made a large one, so the
// scan's reply takes the way a full scan's does (fetched and parsed in the view's worker),
// and the cards and rows it shows are checked against the same reply parsed by the page itself.
// Needs a build made with VELMO_TEST_HOOKS=ON.
// Screenshots go to web/test-results/app-cleaning/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-cleaning.mjs
//
// The account service runs at the page's default address, 127.0.0.1:54321: one such run at a time.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { WEB_DIR } from "./harness.mjs";
import { clickButton, control, page, runApp, settled, signInPastOnboarding, until } from "./app-harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "app-cleaning");
const USER = { email: "cleaner@example.test", password: "clean password" };


function seed(home) {
  const files = {
    "Downloads/report-2024.pdf": 2 * 1024 * 1024,
    "Downloads/old-installer.deb": 5 * 1024 * 1024,
    "Desktop/notes.txt": 1200,
    ".cache/thumbnails/large/abc.png": 40000,
  };
  for (const [rel, size] of Object.entries(files)) {
    const p = join(home, rel);
    mkdirSync(join(p, ".."), { recursive: true });
    writeFileSync(p, Buffer.alloc(size, 7));
  }
}

await runApp({ name: "app cleaning", shots: SHOTS, user: USER }, async ({ temp, home, launch, screenshot }) => {
  seed(home);
  // The quick scan's system folders, so that the machine's own /tmp and /var stay out of it.
  const system = join(temp, "system");
  mkdirSync(join(system, "tmp"), { recursive: true });
  writeFileSync(join(system, "tmp", "session.tmp"), Buffer.alloc(300, 1));
  const socket = launch({ VELMO_TEST_SYSTEM_ROOT: system, GIO_USE_VFS: "local", VELMO_TEST_LARGE_REPLY_BYTES: "1024" });
  const served = async () => (await control(socket, { native: "large_replies" })).served;

  await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" }, energy: { provider: "Vandebron" } });
  await until("the Cleaning tab", () => clickButton(socket, "Cleaning", 'document.querySelector("nav")'));
  await until("the chooser", () => page(socket, "return document.body.innerText.includes('Run quick scan')"));
  await settled(socket);
  screenshot("chooser.png");

  const servedBefore = await served();
  await clickButton(socket, "Run quick scan");
  await until("the results", () => page(socket, "return document.body.innerText.includes('Total Cleanable Space')"), 60000);
  assert.equal(await served(), servedBefore + 1, "the scan's reply was fetched as a large reply");
  const replies = await control(socket, { native: "large_replies" });
  assert.ok(replies.sent_bytes > 1024 && replies.main_loop_bytes === 0, `written by a worker, not the main loop: ${JSON.stringify(replies)}`);
  // The same scan through the page's own call: parsed in the page, as the view did before.
  const own = await page(
    socket,
    `const r = await window.__VELMO_INTERNALS__.invoke("quick_scan_files");
     return r.categories.map((c) => ({ name: c.name, items: c.file_count, files: c.files.map((f) => f.name).sort() }));`,
  );
  const found = await page(
    socket,
    `return [...document.querySelectorAll("[data-testid^=card-]")].map((c) => c.getAttribute("aria-label") + ": " + c.innerText.replace(/\\s+/g, " "));`,
  );
  console.log("cards:", JSON.stringify(found, null, 1));
  const downloads = found.find((c) => c.startsWith("Downloads:"));
  assert.ok(downloads, "a Downloads card");
  assert.match(downloads, /Items 2 Size 7 MB/);
  assert.ok(found.some((c) => c.startsWith("Desktop:")), "a Desktop card");
  assert.ok(found.some((c) => c.startsWith("Temp Files:")), "a Temp Files card");
  // The program's own cache files come and go between the two scans; the seeded folders do not.
  const itemsOf = (cards) => cards.filter(([name]) => name !== "Temp Files");
  assert.deepEqual(
    itemsOf(found.map((c) => [c.slice(0, c.indexOf(":")), Number(/Items ([\d,]+)/.exec(c)[1].replace(/,/g, ""))])),
    itemsOf(own.map((c) => [c.name, c.items])),
    "the cards are the categories of the reply, in its order",
  );
  assert.deepEqual(found.map((c) => c.slice(0, c.indexOf(":"))), own.map((c) => c.name));
  const summary = await page(socket, `return JSON.parse(localStorage.getItem("lastScanData"))`);
  assert.ok(summary.total_files >= 5, `at least the seeded files, got ${summary.total_files}`);
  await settled(socket);
  screenshot("results.png");

  await page(socket, `document.querySelector("[data-testid=card-downloads]").querySelector("button").click(); return true;`);
  await until("the file table", () => page(socket, "return document.querySelectorAll('[data-testid=file-row]').length === 2"));
  const shownNames = await page(socket, "return [...document.querySelectorAll('[data-testid=file-row]')].map((r) => r.children[1].innerText.trim())");
  assert.deepEqual(shownNames, own.find((c) => c.name === "Downloads").files, "the rows of the reply, by name");
  await settled(socket);
  screenshot("detail.png");
  await page(
    socket,
    `const row = [...document.querySelectorAll("[data-testid=file-row]")].find((r) => r.innerText.includes("report-2024.pdf"));
     row.querySelector("input[type=checkbox]").click(); return true;`,
  );
  await until("the clean button", () => clickButton(socket, "Clean Selected Files"));
  await until("the confirmation", () => page(socket, "return document.body.innerText.includes('1 file will be moved to the Trash.')"));
  await settled(socket);
  screenshot("confirm.png");
  await clickButton(socket, "Move to Trash");
  await until("the toast", () => page(socket, "return document.body.innerText.includes('Files deleted successfully!')"));
  await settled(socket);
  screenshot("moved.png");

  const trash = join(home, ".local/share/Trash");
  assert.equal(existsSync(join(home, "Downloads/report-2024.pdf")), false, "the file left Downloads");
  assert.deepEqual(readdirSync(join(trash, "files")), ["report-2024.pdf"]);
  const info = readFileSync(join(trash, "info", "report-2024.pdf.trashinfo"), "utf8");
  assert.match(info, new RegExp(`Path=${join(home, "Downloads/report-2024.pdf").replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
  assert.ok(existsSync(join(home, "Downloads/old-installer.deb")), "the other file stays");
  // The list is asked again once the moved row has left it.
  const rows = await until("the list without the moved row", async () => {
    const names = await page(socket, "return document.querySelector('[data-testid=file-list][aria-busy=false]') && [...document.querySelectorAll('[data-testid=file-row]')].map((r) => r.children[1].innerText.trim())");
    return names && names.length === 1 && names;
  });
  assert.deepEqual(rows, ["old-installer.deb"]);
  console.log(`app cleaning passed; screenshots in ${SHOTS}`);
});
