// End-to-end tests of the Apps view in chromium, against the fake window shell (which records every
// command) and the real local account service. Run: node --experimental-websocket e2e/apps.mjs [filter]
// Prints one line per test and a closing "N passed, N failed".

import assert from "node:assert/strict";
import { join } from "node:path";
import { WEB_DIR, openWithFakeShell, recordedCalls, runSuite, signIn, stopPageClock, testList } from "./harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "e2e-apps");
const ONLY = process.argv[2];

const { tests, test } = testList();

// The view's poll while shown, and the refresh series after an uninstall: a load every 3 s, five of them.
const POLL_MS = 10_000;
const SERIES_MS = 3_000;

let origin;
let api;
let browser;
let userCounter = 0;

/**
 * Takes over the software commands of the fake shell (after it has recorded the call): the list is
 * `__apps.list`, the first load waits until `__apps.release()` when `__apps.holdFirst` is set (the next
 * one when `__apps.holdNext` is), and an
 * uninstall fails with `__apps.uninstallError` when that is set.
 */
function appsControls() {
  const internals = window.__VELMO_INTERNALS__;
  const recordAndReply = internals.invoke.bind(internals);
  const ctl = { list: [], holdFirst: false, holdNext: false, held: null, uninstallError: null, loads: 0, loadedAt: [] };
  ctl.release = () => ctl.held?.();
  window.__apps = ctl;
  internals.invoke = (cmd, args) => {
    const plain = recordAndReply(cmd, args);
    if (cmd === "get_installed_apps") {
      ctl.loads += 1;
      ctl.loadedAt.push(Date.now());
      const answer = () => JSON.parse(JSON.stringify(ctl.list));
      if ((ctl.loads === 1 && ctl.holdFirst) || ctl.holdNext) {
        ctl.holdNext = false;
        return new Promise((ok) => (ctl.held = () => ok(answer())));
      }
      return Promise.resolve(answer());
    }
    if (cmd === "uninstall_app") return ctl.uninstallError ? Promise.reject(ctl.uninstallError) : Promise.resolve(null);
    if (cmd === "begin_cpu_sampling") return Promise.resolve(null);
    return plain;
  };
}

function app(name, over = {}) {
  return {
    name,
    version: "1.0",
    publisher: "Debian",
    install_date: "2025-03-01",
    size_kb: 1024,
    install_location: `/var/lib/dpkg/info/${name}`,
    uninstall_string: `apt remove ${name}`,
    current_mw: null,
    running_pid_count: 0,
    is_msix_uninstall: false,
    app_kind: "user_app",
    window_avg_mw: null,
    window_cpu_seconds: 0,
    window_size_seconds: 0,
    ...over,
  };
}

/** 65 applications: three busy ones, the rest idle, two publishers. */
function manyApps() {
  const list = [];
  for (let i = 0; i < 65; i += 1) {
    const n = String(i).padStart(2, "0");
    list.push(app(`app-${n}`, { publisher: i % 2 ? "Pub-B" : "Pub-A", size_kb: (i + 1) * 100, window_size_seconds: 60 }));
  }
  list[10] = { ...list[10], window_cpu_seconds: 3, window_avg_mw: 1000 };
  list[40] = { ...list[40], window_cpu_seconds: 9, window_avg_mw: 3000 };
  list[64] = { ...list[64], window_cpu_seconds: 1, window_avg_mw: 5.55 };
  return list;
}

async function signedInApps(setup = (ctl) => ctl) {
  userCounter += 1;
  const email = `apps${userCounter}-${Date.now()}@example.test`;
  await api.signUp(email, "correct horse 1");
  const page = await openWithFakeShell(browser, origin + "/index.html", {
    scripts: [appsControls],
    storage: {
      "velmo:onboarding_completed": "true",
      "velmo:onboarding_data": JSON.stringify({ location: { country: "Netherlands" }, energy: { provider: "Vandebron" } }),
    },
  });
  await page.evaluate(setup);
  await signIn(page, email, "correct horse 1");
  await page.getByRole("button", { name: "My Account" }).waitFor();
  return page;
}

async function openApps(page) {
  await page.getByRole("navigation").getByRole("button", { name: "Apps", exact: true }).click();
}

const rowNames = (page) => page.getByTestId("app-row").locator("td:first-child").allInnerTexts();
const loads = async (page) => (await recordedCalls(page, (c) => c.cmd === "get_installed_apps")).length;

// ---- Tests ---------------------------------------------------------------------------------------

test("the loading screen, then an empty list with its empty figures", async () => {
  const page = await signedInApps(() => {
    window.__apps.holdFirst = true;
  });
  await openApps(page);
  await page.getByText("Loading installed apps", { exact: false }).waitFor();
  await page.evaluate(() => window.__apps.release());
  await page.getByRole("heading", { name: "Apps Review" }).waitFor();
  assert.equal(await page.getByTestId("showing").innerText(), "Showing 0 of 0 apps");
  await page.getByText("No installed apps found").waitFor();
  assert.equal(await page.getByTestId("total-size").innerText(), "Unknown");
  assert.equal(await page.getByTestId("lifetime-footprint").innerText(), "0 gCO2");
  await page.getByText("Building usage history... data appears within 5 seconds.").waitFor();
  assert.equal(await page.getByTestId("pager").count(), 0);
  const sampling = await recordedCalls(page, (c) => c.cmd === "begin_cpu_sampling");
  assert.equal(sampling.length, 1);
});

test("search, sort with idle apps last, and pages", async () => {
  const page = await signedInApps(() => {
    window.__apps.list = (window.__appsList ?? []);
  });
  await page.evaluate((list) => (window.__apps.list = list), manyApps());
  await openApps(page);
  await page.getByTestId("showing").waitFor();
  assert.equal(await page.getByTestId("showing").innerText(), "Showing 1-30 of 65 apps");
  assert.equal(await page.getByTestId("total-apps").innerText(), "65");
  // Default: live energy, most first, then the idle ones by name.
  let names = await rowNames(page);
  assert.deepEqual(names.slice(0, 5), ["app-40", "app-10", "app-64", "app-00", "app-01"]);
  const top = await page.getByTestId("top-row").allInnerTexts();
  assert.equal(top.length, 3);
  assert.match(top[0], /app-40\s+3,000 mW\s+/);
  await page.getByText("Apps that used the most CPU in the last minute").waitFor();

  // Ascending keeps the idle ones last.
  await page.getByRole("button", { name: "Live Energy (mW) ▼" }).click();
  names = await rowNames(page);
  assert.deepEqual(names.slice(0, 4), ["app-64", "app-10", "app-40", "app-00"]);

  // Pages: the third page holds five rows; the buttons and the line follow.
  await page.getByRole("button", { name: "Last page" }).click();
  assert.equal(await page.getByTestId("showing").innerText(), "Showing 61-65 of 65 apps");
  assert.equal(await page.getByTestId("app-row").count(), 5);
  assert.ok(await page.getByRole("button", { name: "Next page" }).isDisabled());
  await page.getByRole("button", { name: "First page" }).click();
  assert.ok(await page.getByRole("button", { name: "Previous page" }).isDisabled());
  await page.getByRole("button", { name: "2", exact: true }).click();
  assert.equal(await page.getByTestId("showing").innerText(), "Showing 31-60 of 65 apps");

  // A load (the 10 s poll or Refresh) keeps the table and its pager in place until the answer.
  await page.evaluate(() => (window.__apps.holdNext = true));
  await page.getByRole("button", { name: "Refresh" }).click();
  await page.waitForFunction(() => window.__apps.held && !window.__apps.holdNext);
  assert.ok(await page.getByRole("button", { name: "Refresh" }).isDisabled(), "refreshing while the load runs");
  assert.ok(await page.getByTestId("pager").isVisible());
  assert.equal(await page.getByTestId("showing").innerText(), "Showing 31-60 of 65 apps");
  await page.evaluate(() => window.__apps.release());
  await page.getByRole("button", { name: "Refresh" }).and(page.locator(":enabled")).waitFor();

  // A new sort goes back to the first page; the name starts ascending.
  await page.getByRole("button", { name: "App Name" }).click();
  assert.equal(await page.getByTestId("showing").innerText(), "Showing 1-30 of 65 apps");
  names = await rowNames(page);
  assert.deepEqual(names.slice(0, 3), ["app-00", "app-01", "app-02"]);
  await page.getByRole("button", { name: "App Name ▲" }).click();
  assert.deepEqual((await rowNames(page)).slice(0, 2), ["app-64", "app-63"]);

  // Search by publisher, then a text that matches nothing.
  await page.getByRole("button", { name: "2", exact: true }).click();
  await page.getByPlaceholder("Search apps...").fill("pub-b");
  assert.equal(await page.getByTestId("showing").innerText(), "Showing 1-30 of 32 apps");
  await page.getByPlaceholder("Search apps...").fill("nothing like it");
  assert.equal(await page.getByTestId("showing").innerText(), "Showing 0 of 65 apps");
  await page.getByText("No apps match your search").waitFor();
  assert.equal(await page.getByTestId("pager").count(), 0);
  await page.screenshot({ path: join(SHOTS, "apps-search.png") });
});

test("actions per kind: system apps and runtimes cannot be uninstalled here", async () => {
  const page = await signedInApps();
  await page.evaluate(
    (list) => (window.__apps.list = list),
    [
      app("libc6", { app_kind: "runtime", size_kb: 9000 }),
      app("dpkg", { app_kind: "system_app", size_kb: 8000 }),
      app("mystery", { uninstall_string: "", size_kb: 7000 }),
      app("firefox", { size_kb: 6000 }),
    ],
  );
  await openApps(page);
  await page.getByTestId("app-row").first().waitFor();
  assert.ok(await page.getByRole("button", { name: "Runtime" }).isDisabled());
  assert.ok(await page.getByRole("button", { name: "System app" }).isDisabled());
  assert.ok(await page.getByTitle("No uninstaller available").isDisabled());
  assert.ok(await page.getByTitle("Uninstall firefox").isEnabled());
});

test("uninstall: the dialog, the call, the banner and its five reloads 3 s apart", async () => {
  const page = await signedInApps();
  await page.evaluate((list) => (window.__apps.list = list), [app("firefox", { size_kb: 6000 }), app("gimp", { size_kb: 5000 })]);
  // The clock stops before the view starts its timers, so each of its loads happens when runFor says.
  const mountedAt = await stopPageClock(page);
  await openApps(page);
  await page.getByTitle("Uninstall gimp").click();
  await page.getByRole("dialog", { name: "Uninstall gimp?" }).waitFor();
  await page.getByText("This will remove the application from your computer. The app's own uninstaller will be launched.").waitFor();
  // Cancel first: nothing is called.
  await page.getByRole("button", { name: "Cancel" }).click();
  assert.equal((await recordedCalls(page, (c) => c.cmd === "uninstall_app")).length, 0);

  await page.getByTitle("Uninstall gimp").click();
  assert.deepEqual(await page.evaluate(() => window.__apps.loadedAt), [mountedAt], "one load at mount");
  await page.getByRole("dialog").getByRole("button", { name: "Uninstall" }).click();
  await page.getByTestId("uninstall-banner").waitFor();
  assert.match(await page.getByTestId("uninstall-banner").innerText(), /Uninstaller launched for gimp\. Auto-refreshing list\.\.\./);
  assert.equal(await page.getByRole("dialog").count(), 0);
  const sent = await recordedCalls(page, (c) => c.cmd === "uninstall_app");
  assert.deepEqual(sent.map((c) => c.args), [{ uninstallString: "apt remove gimp" }]);
  assert.ok(page.consoleLines.includes("Uninstaller launched for: gimp"));

  // The removal finishes in the terminal: the next reload no longer lists it.
  await page.evaluate(() => (window.__apps.list = window.__apps.list.filter((a) => a.name !== "gimp")));
  await page.clock.runFor(5 * SERIES_MS - 1);
  assert.equal(await page.getByTestId("uninstall-banner").count(), 1, "the banner stays until the last load");
  await page.clock.runFor(1);
  await page.getByTestId("uninstall-banner").waitFor({ state: "detached" });
  await page.clock.runFor(SERIES_MS);
  // Five series loads 3 s apart, and the view's own poll 10 s after mount beside them.
  const offsets = (await page.evaluate(() => window.__apps.loadedAt)).map((t) => t - mountedAt);
  assert.deepEqual(offsets, [0, 3000, 6000, 9000, POLL_MS, 12000, 15000]);
  assert.deepEqual(await rowNames(page), ["firefox"]);
});

test("a failed uninstall closes the dialog without a banner or a reload series", async () => {
  const page = await signedInApps();
  await page.evaluate((list) => {
    window.__apps.list = list;
    window.__apps.uninstallError = "No terminal emulator found (gnome-terminal, konsole, xterm, ...)";
  }, [app("firefox")]);
  await openApps(page);
  await page.getByTitle("Uninstall firefox").click();
  await page.getByRole("dialog").getByRole("button", { name: "Uninstall" }).click();
  await page.getByRole("dialog").waitFor({ state: "detached" });
  assert.equal(await page.getByTestId("uninstall-banner").count(), 0);
  assert.ok(page.consoleLines.some((l) => l.startsWith("Uninstall failed for firefox")));
});

test("the name and publisher columns resize between 100 and 500 px", async () => {
  const page = await signedInApps();
  await page.evaluate((list) => (window.__apps.list = list), [app("firefox")]);
  await openApps(page);
  await page.getByTestId("app-row").waitFor();
  const width = (i) => page.locator("thead th").nth(i).evaluate((th) => th.getBoundingClientRect().width);
  // The default widths give way so that every column shows in the card, down to the least width.
  const first = Math.round(await width(0));
  assert.ok(first >= 100 && first <= 280, `the name column opens at ${first} px`);
  assert.ok(
    await page.locator("table").evaluate((t) => t.scrollWidth <= t.parentElement.clientWidth + 1),
    "the table fits its card at the default size",
  );
  async function drag(testId, dx) {
    const box = await page.getByTestId(testId).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + dx, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
  }
  await drag("resize-name", 60);
  assert.equal(Math.round(await width(0)), first + 60);
  await drag("resize-name", 400);
  assert.equal(Math.round(await width(0)), 500);
  await drag("resize-publisher", -300);
  assert.equal(Math.round(await width(1)), 100);
});

test("leaving the view stops its polling", async () => {
  const page = await signedInApps();
  await page.evaluate((list) => (window.__apps.list = list), [app("firefox")]);
  await stopPageClock(page);
  await openApps(page);
  await page.getByTestId("app-row").waitFor();
  await page.clock.runFor(POLL_MS);
  assert.equal(await loads(page), 2, "the view polls while shown");
  await page.getByRole("navigation").getByRole("button", { name: "Cleaning", exact: true }).click();
  await page.getByRole("heading", { name: "Cleaning Files" }).waitFor();
  await page.clock.runFor(3 * POLL_MS);
  assert.equal(await loads(page), 2);
});

// ---- Runner ------------------------------------------------------------------------------------------

await runSuite(tests, {
  shots: SHOTS,
  only: ONLY,
  ready: (env) => ({ origin, api, browser } = env),
});
