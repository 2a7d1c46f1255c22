// The page's hosted-service client (web/src/hosted, with the real @supabase/supabase-js) against
// the real local account service, started on a free loopback port with a temporary data folder.
//
// Run: node --experimental-websocket --test web/tests/
// The service binary comes from VELMO_ACCOUNT_SERVICE_BIN (CTest sets it) or a build folder.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import ts from "typescript";

const here = dirname(fileURLToPath(import.meta.url));
const webDir = join(here, "..");
const hostedDir = join(webDir, "src", "hosted");
const supabaseEntry = import.meta.resolve("@supabase/supabase-js");

function serviceBinary() {
  const candidates = [
    process.env.VELMO_ACCOUNT_SERVICE_BIN,
    join(webDir, "..", "build", "account-service", "velmo-account-service"),
    join(webDir, "..", "build-account", "account-service", "velmo-account-service"),
  ];
  return candidates.find((p) => p && existsSync(p));
}

// --- The page's surroundings: the web view's local storage and a window, as far as the library looks.

class MemoryStorage {
  #items = new Map();
  get length() {
    return this.#items.size;
  }
  key(i) {
    return [...this.#items.keys()][i] ?? null;
  }
  getItem(k) {
    return this.#items.has(k) ? this.#items.get(k) : null;
  }
  setItem(k, v) {
    this.#items.set(k, String(v));
  }
  removeItem(k) {
    this.#items.delete(k);
  }
  clear() {
    this.#items.clear();
  }
}

const storage = new MemoryStorage();
globalThis.window = globalThis;
globalThis.document = {};
globalThis.localStorage = storage;
globalThis.location = { href: "velmo://localhost/index.html", hash: "", search: "" };
// One page only: no other tab to tell about session changes (and no channel keeping Node alive).
delete globalThis.BroadcastChannel;

// --- Loading the page's modules: each load is a fresh page over the same local storage, with the
// build-time settings put in place the way the bundler does.

const tmpRoot = mkdtempSync(join(tmpdir(), "velmo-hosted-"));
let pageCount = 0;
const pages = [];

async function loadPage(serviceUrl) {
  const dir = join(tmpRoot, `page-${pageCount++}`);
  mkdirSync(dir);
  const env = JSON.stringify({ VITE_VELMO_SERVICE_URL: serviceUrl });
  for (const file of readdirSync(hostedDir)) {
    if (!file.endsWith(".ts") || file.endsWith(".d.ts") || file.endsWith(".test.ts")) continue;
    const source = readFileSync(join(hostedDir, file), "utf8").replaceAll("import.meta.env", `(${env})`);
    const js = ts
      .transpileModule(source, {
        compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
      })
      .outputText.replace(/from "(\.\/[^"]+)"/g, 'from "$1.js"')
      .replaceAll('"@supabase/supabase-js"', JSON.stringify(supabaseEntry));
    writeFileSync(join(dir, file.replace(/\.ts$/, ".js")), js);
  }
  const load = (name) => import(pathToFileURL(join(dir, `${name}.js`)).href);
  const page = {
    client: await load("client"),
    auth: await load("auth"),
    profiles: await load("profiles"),
    savings: await load("carbonSavings"),
    daily: await load("dailyStats"),
    dates: await load("dates"),
  };
  pages.push(page);
  return page;
}

// Every service in this file answers on 127.0.0.1, so all pages share one storage key: a page
// left running would renew another suite's session against its own, gone, service and wipe it.
function closeAllPages() {
  for (const page of pages) closePage(page);
}

after(() => {
  closeAllPages();
  rmSync(tmpRoot, { recursive: true, force: true });
});

// Reloads are simulated in one process, so the library sees several of its clients over one
// storage; in the web view a reload leaves only one. Its warning about that is noise here.
const warn = console.warn;
console.warn = (...args) => {
  if (typeof args[0] === "string" && args[0].includes("Multiple GoTrueClient instances")) return;
  warn(...args);
};

// A page closing: its timers stop with it.
function closePage(page) {
  page.client.hosted().auth.stopAutoRefresh();
}

const storageKey = (url) => `sb-${new URL(url).hostname.split(".")[0]}-auth-token`;

// --- The service.

async function startService(extraArgs = []) {
  const bin = serviceBinary();
  const dataDir = mkdtempSync(join(tmpdir(), "velmo-account-data-"));
  const child = spawn(bin, ["--port", "0", "--data-dir", dataDir, ...extraArgs], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("the account service did not start")), 15000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = out.match(/listening on (http:\/\/\S+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the account service ended with ${code}`));
    });
  });
  return {
    url,
    stop() {
      child.removeAllListeners("exit");
      child.kill("SIGTERM");
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

let accountNumber = 0;
const newEmail = () => `user${++accountNumber}-${process.pid}@example.org`;
const PASSWORD = "correct horse battery";

async function signedInPage(url, email = newEmail()) {
  storage.clear();
  const page = await loadPage(url);
  const { data, error } = await page.auth.signUp(email, PASSWORD);
  assert.equal(error, null);
  assert.ok(data.session, "sign-up answers a session when accounts are confirmed at once");
  return { page, email, userId: data.user.id };
}

const skip = serviceBinary() ? false : "velmo-account-service is not built (set VELMO_ACCOUNT_SERVICE_BIN)";

describe("hosted client against the local account service", { skip }, () => {
  let service;

  before(async () => {
    service = await startService();
  });

  after(() => {
    closeAllPages();
    service?.stop();
  });

  test("sign-up creates the account and stores its session", async () => {
    storage.clear();
    const page = await loadPage(service.url);
    const email = newEmail();
    const { data, error } = await page.auth.signUp(email, PASSWORD);
    assert.equal(error, null);
    assert.equal(data.user.email, email);
    assert.ok(data.user.created_at);
    assert.ok(storage.getItem(storageKey(service.url)), "the session is in local storage");

    const again = await page.auth.signUp(email, PASSWORD);
    assert.equal(again.data.user, null);
    assert.equal(again.error.message, "User already registered");
  });

  test("a wrong password and an unknown e-mail both read Invalid login credentials", async () => {
    const { page, email } = await signedInPage(service.url);
    await page.auth.signOut();
    for (const [who, password] of [
      [email, "wrong password"],
      [newEmail(), PASSWORD],
    ]) {
      const { data, error } = await page.auth.signInWithPassword(who, password);
      assert.equal(error.message, page.auth.INVALID_LOGIN_CREDENTIALS);
      assert.equal(error.message, "Invalid login credentials");
      assert.equal(data.session, null);
    }
    assert.equal(storage.getItem(storageKey(service.url)), null);
  });

  test("a signed-in session survives a reload of the page", async () => {
    const { page, email, userId } = await signedInPage(service.url);
    await page.auth.signOut();
    const signIn = await page.auth.signInWithPassword(email, PASSWORD);
    assert.equal(signIn.error, null);
    closePage(page);

    const reloaded = await loadPage(service.url);
    const { data } = await reloaded.auth.getSession();
    assert.equal(data.session.user.id, userId);
    assert.equal(await reloaded.auth.sessionUserId(), userId);
    const { data: confirmed, error } = await reloaded.auth.getUser();
    assert.equal(error, null);
    assert.equal(confirmed.user.email, email);
  });

  test("profiles: onboarding sync, single-row selects and the Profile view's upsert", async () => {
    const { page, email, userId } = await signedInPage(service.url);
    const { profiles } = page;

    // The service answers "no row" with an error; every caller reads it as an account without a row
    // (the Dashboard then greets by the name in the account's metadata).
    for (const select of [profiles.fetchProfile, profiles.fetchProfileNames, profiles.fetchProfileFullName]) {
      const none = await select(userId);
      assert.equal(none.data, null);
      assert.equal(none.error, null, "no row is not a failed query");
    }

    const synced = await profiles.syncOnboardingProfile({
      first_name: "Ada",
      last_name: "Lovelace",
      full_name: "Ada Lovelace",
      country: "GB",
    });
    assert.deepEqual(synced, { skipped: false, error: null });
    assert.deepEqual((await profiles.fetchProfileNames(userId)).data, { first_name: "Ada", full_name: "Ada Lovelace" });

    const saved = await profiles.upsertProfile({
      id: userId,
      email,
      first_name: "Augusta",
      last_name: "King",
      full_name: "Augusta King",
      country: "",
    });
    assert.equal(saved.error, null);
    const row = await profiles.fetchProfile(userId);
    assert.deepEqual(row.data, {
      id: userId,
      email,
      first_name: "Augusta",
      last_name: "King",
      full_name: "Augusta King",
      country: "",
    });
    assert.deepEqual((await profiles.fetchProfileFullName(userId)).data, { full_name: "Augusta King" });

    // The onboarding does not write the e-mail; the stored one stays.
    await profiles.syncOnboardingProfile({ first_name: "A", last_name: "L", full_name: "A L", country: "NL" });
    assert.equal((await profiles.fetchProfile(userId)).data.email, email);

    // A refused write carries the fields the Profile view shows.
    const refused = await profiles.upsertProfile({
      id: "someone-else",
      first_name: "x",
      last_name: "y",
      full_name: "x y",
      country: "",
    });
    assert.equal(refused.error.code, "42501");
    assert.equal(typeof refused.error.message, "string");
    assert.ok("details" in refused.error && "hint" in refused.error);
  });

  test("carbon_savings: insert, the dashboard's two selects and delete-all", async () => {
    const { page, userId } = await signedInPage(service.url);
    const { savings, dates } = page;
    const now = new Date();
    const monthStart = dates.monthStartIso(now);
    const beforeMonth = new Date(Date.parse(monthStart) - 3600_000);
    const write = (at, grams, source) =>
      savings.insertCarbonSaving({
        date: dates.utcDateKey(at),
        source,
        co2_grams_saved: grams,
        description: `Disabled startup program: x | gi=0.254`,
        created_at: at.toISOString(),
      });
    assert.deepEqual(await write(now, 10, "startup"), { skipped: false, error: null });
    assert.deepEqual(await write(beforeMonth, 5, "clean"), { skipped: false, error: null });
    assert.deepEqual(await write(new Date("2024-06-01T12:00:00.000Z"), 1, "process"), { skipped: false, error: null });

    const month = await savings.fetchSavingsCreatedSince(userId, monthStart);
    assert.equal(month.error, null);
    assert.deepEqual(month.data, [
      { date: dates.utcDateKey(now), co2_grams_saved: 10, source: "startup", created_at: now.toISOString() },
    ]);

    const since = await savings.fetchSavingsDatedSince(userId);
    assert.equal(since.error, null);
    assert.deepEqual(
      since.data.map((r) => Object.keys(r).sort().join(",")),
      ["co2_grams_saved,date,source", "co2_grams_saved,date,source"],
    );
    assert.deepEqual(
      since.data.map((r) => r.co2_grams_saved),
      [5, 10],
      "ascending by date, from 2025-01-01",
    );

    assert.equal(await savings.deleteAllCarbonSavings(), 3);
    assert.equal(await savings.deleteAllCarbonSavings(), 0);
    assert.deepEqual((await savings.fetchSavingsDatedSince(userId, "2000-01-01")).data, []);
  });

  test("daily_system_stats: the day's upsert replaces its values, the week's selects read them", async () => {
    const { page, userId } = await signedInPage(service.url);
    const { daily, dates } = page;
    const today = dates.utcDateKey();
    const row = (co2, apps) => ({
      date: today,
      device_name: "Unknown Device",
      uptime_hours: 6.5,
      total_memory_gb: 16,
      used_memory_gb: 9.25,
      top_apps: apps,
      top_background: [],
      total_co2_grams: co2,
      fast_startup_detected: false,
      sleep_energy_wh: 0,
      snapshot_time: `${today}T20:00:00.000Z`,
    });
    assert.deepEqual(await daily.upsertDailyStats(row(12, [{ name: "firefox", power_w: 3.5 }])), {
      skipped: false,
      error: null,
    });
    assert.deepEqual(await daily.upsertDailyStats(row(20.5, [])), { skipped: false, error: null });

    const week = await daily.fetchDailyStatsSince(userId, dates.weekStartDateKey());
    assert.equal(week.error, null);
    assert.deepEqual(week.data, [{ user_id: userId, ...row(20.5, []) }]);

    const chart = await daily.fetchDailyCo2Since(userId, dates.weekStartDateKey());
    assert.deepEqual(chart.data, [{ date: today, total_co2_grams: 20.5 }]);

    // Another account sees none of these rows.
    const other = await signedInPage(service.url);
    assert.deepEqual((await other.page.daily.fetchDailyStatsSince(userId, "2000-01-01")).data, []);
  });

  test("with nobody signed in, writers skip and delete-all fails with Not authenticated", async () => {
    storage.clear();
    const page = await loadPage(service.url);
    const user = await page.auth.getUser();
    assert.equal(user.data.user, null);
    assert.ok(user.error);
    assert.equal((await page.auth.getSession()).data.session, null);
    assert.deepEqual(
      await page.savings.insertCarbonSaving({
        date: "2026-12-17",
        source: "clean",
        co2_grams_saved: 1,
        description: "Deleted 1 files (0.1 MB)",
        created_at: new Date().toISOString(),
      }),
      { skipped: true, error: null },
    );
    assert.deepEqual(
      await page.profiles.syncOnboardingProfile({ first_name: "a", last_name: "b", full_name: "a b", country: "NL" }),
      { skipped: true, error: null },
    );
    assert.deepEqual(
      await page.daily.upsertDailyStats({ date: "2026-12-17", device_name: "Unknown Device" }),
      { skipped: true, error: null },
    );
    await assert.rejects(page.savings.deleteAllCarbonSavings(), { message: "Not authenticated" });
  });

  test("sign-out removes the stored session and ends it at the service", async () => {
    const { page } = await signedInPage(service.url);
    const stored = JSON.parse(storage.getItem(storageKey(service.url)));
    assert.ok(stored.refresh_token);

    await page.auth.signOut();
    assert.equal(storage.getItem(storageKey(service.url)), null);
    const reloaded = await loadPage(service.url);
    assert.equal((await reloaded.auth.getSession()).data.session, null);

    const renewal = await fetch(`${service.url}/auth/v1/token?grant_type=refresh_token`, {
      method: "POST",
      headers: { apikey: page.client.SERVICE_KEY, "Content-Type": "application/json" },
      body: JSON.stringify({ refresh_token: stored.refresh_token }),
    });
    assert.equal(renewal.status, 400);
  });
});

describe("hosted client with short-lived access tokens", { skip }, () => {
  let service;

  before(async () => {
    service = await startService(["--token-lifetime", "2"]);
  });

  after(() => {
    closeAllPages();
    service?.stop();
  });

  test("an expired access token is renewed and the page carries on", async () => {
    const { page, userId } = await signedInPage(service.url);
    closePage(page); // no background renewal: the next call must find the token expired
    const first = JSON.parse(storage.getItem(storageKey(service.url)));

    await new Promise((resolve) => setTimeout(resolve, 2500));
    const expired = await fetch(`${service.url}/auth/v1/user`, {
      headers: { apikey: page.client.SERVICE_KEY, Authorization: `Bearer ${first.access_token}` },
    });
    assert.equal(expired.status, 403);

    const { data, error } = await page.auth.getUser();
    assert.equal(error, null);
    assert.equal(data.user.id, userId);
    const renewed = JSON.parse(storage.getItem(storageKey(service.url)));
    assert.notEqual(renewed.access_token, first.access_token);
    assert.notEqual(renewed.refresh_token, first.refresh_token);

    const profile = await page.profiles.fetchProfile(userId);
    // No row and no error: the query reached the table (an expired token is refused with an error).
    assert.deepEqual(profile, { data: null, error: null }, "a table query with the renewed token reaches the table");

    // After a reload the renewed session is the one found.
    const reloaded = await loadPage(service.url);
    assert.equal((await reloaded.auth.getUser()).data.user.id, userId);
    closePage(reloaded);
  });
});

describe("hosted client with accounts that must be confirmed first", { skip }, () => {
  let service;

  before(async () => {
    service = await startService(["--require-confirmation"]);
  });

  after(() => {
    closeAllPages();
    service?.stop();
  });

  test("sign-up answers the account without a session; sign-in waits for the confirmation", async () => {
    storage.clear();
    const page = await loadPage(service.url);
    const email = newEmail();
    const { data, error } = await page.auth.signUp(email, PASSWORD);
    assert.equal(error, null);
    assert.equal(data.user.email, email);
    assert.equal(data.session, null);
    assert.equal(storage.getItem(storageKey(service.url)), null);

    const signIn = await page.auth.signInWithPassword(email, PASSWORD);
    assert.equal(signIn.error.message, "Email not confirmed");
    assert.equal((await page.auth.signInWithPassword(email, "wrong password")).error.message, "Invalid login credentials");
  });
});
