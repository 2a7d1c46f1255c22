// End-to-end tests of the built pages in chromium, against a fake window shell and the real local
// account service. Prints one line per test and a closing "N passed, N failed".

import assert from "node:assert/strict";
import { join } from "node:path";
import {
  WEB_DIR,
  fakeBridgeScript,
  isWindowOrShellCall,
  openWithFakeShell,
  recordedCalls,
  runSuite,
  signIn,
  stopPageClock,
  testList,
  until,
} from "./harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "e2e");
const ONLY = process.argv[2];

const { tests, test } = testList();

// How long the sign-in gate waits on a hanging session check, and how long a saving's toast stays.
const SESSION_FALLBACK_MS = 4000;
const TOAST_SHOW_MS = 4000;
const TOAST_REMOVE_MS = 4500;

let origin;
let api;
let browser;
let userCounter = 0;

function newEmail() {
  userCounter += 1;
  return `user${userCounter}-${Date.now()}@example.test`;
}

const openPage = (path = "/index.html", options = {}) => openWithFakeShell(browser, origin + path, options);

const windowCalls = (page) => recordedCalls(page, isWindowOrShellCall);

const SIGNED_OUT_CHAIN = [
  { cmd: "plugin:window|set_size", args: { label: "main", value: { width: 400, height: 600 } } },
  { cmd: "plugin:window|set_min_size", args: { label: "main", value: { width: 400, height: 600 } } },
  { cmd: "plugin:window|center", args: { label: "main" } },
  { cmd: "is_autostart", args: {} },
  { cmd: "show_window", args: {} },
];
const SIGNED_IN_CHAIN = [
  { cmd: "plugin:window|set_size", args: { label: "main", value: { width: 1050, height: 700 } } },
  { cmd: "plugin:window|set_min_size", args: { label: "main", value: { width: 800, height: 550 } } },
  { cmd: "plugin:window|center", args: { label: "main" } },
  { cmd: "is_autostart", args: {} },
  { cmd: "show_window", args: {} },
];

async function waitForCalls(page, count, filter = isWindowOrShellCall) {
  await page.waitForFunction(
    ({ count, src }) => window.__fake.calls.filter(new Function(`return ${src}`)()).length >= count,
    { count, src: filter.toString() },
  );
}

/** A user that exists and has finished onboarding on this installation, already signed in. */
async function signedInWithOnboarding(onboarding = { location: { country: "Netherlands" }, energy: { provider: "Vandebron" } }) {
  const email = newEmail();
  await api.signUp(email, "correct horse 1");
  const page = await openPage("/index.html", {
    storage: {
      "velmo:onboarding_completed": "true",
      "velmo:onboarding_data": JSON.stringify(onboarding),
    },
  });
  await signIn(page, email, "correct horse 1");
  await page.getByRole("button", { name: "My Account" }).waitFor();
  return { page, email };
}

// ---- Sign-in gate and sign-in screen ---------------------------------------------------------------

test("a hanging session check shows the sign-in screen after 4 s, window sized 400 x 600", async () => {
  const context = await browser.newContext();
  // An expired stored session makes the client renew it first; the renewal never answers.
  let renewing;
  const renewal = new Promise((r) => (renewing = r));
  await context.route("**/auth/v1/token**", () => renewing());
  await context.addInitScript(fakeBridgeScript);
  await context.addInitScript(() => {
    const past = Math.floor(Date.now() / 1000) - 3600;
    localStorage.setItem(
      "sb-127-auth-token",
      JSON.stringify({
        access_token: "expired",
        refresh_token: "refresh-me",
        token_type: "bearer",
        expires_in: 3600,
        expires_at: past,
        user: { id: "00000000-0000-0000-0000-000000000000", aud: "authenticated", role: "authenticated" },
      }),
    );
  });
  const page = await context.newPage();
  // The page starts with its clock stopped, so the 4 s are the page's own, however slowly it loads.
  await stopPageClock(page);
  await page.goto(origin + "/index.html");
  await renewal;
  await page.clock.runFor(SESSION_FALLBACK_MS - 1);
  assert.equal(await page.locator("#root").innerHTML(), "", "nothing is drawn while the sign-in state is unknown");
  assert.deepEqual(await windowCalls(page), []);
  await page.clock.runFor(1);
  await page.getByText("Welcome to Velmo").waitFor();
  await page.clock.resume();
  await waitForCalls(page, 5);
  assert.deepEqual(await windowCalls(page), SIGNED_OUT_CHAIN);
  await page.screenshot({ path: join(SHOTS, "sign-in.png") });
});

test("a hidden start never shows the window", async () => {
  const page = await openPage("/index.html", { fake: { replies: { is_autostart: true } } });
  await page.getByText("Welcome to Velmo").waitFor();
  await waitForCalls(page, 4);
  // The fake shell answers at once, so a showing would follow the autostart answer before the
  // page's next task.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(await windowCalls(page), SIGNED_OUT_CHAIN.slice(0, 4));
});

test("a wrong password shows the message and the create-account offer", async () => {
  const email = newEmail();
  await api.signUp(email, "right password");
  const page = await openPage();
  await signIn(page, email, "wrong password");
  await page.getByText("Invalid login credentials.", { exact: true }).waitFor();
  await page.getByText("No account found. Would you like to create one?").waitFor();
  assert.ok(await page.getByRole("button", { name: "Create Account" }).isVisible());
  assert.equal(await page.locator("#login-password").inputValue(), "wrong password", "typed password stays");
});

test("an unknown e-mail offers an account; creating one shows the verification message", async () => {
  const page = await openPage();
  const email = newEmail();
  await signIn(page, email, "brand new pw");
  await page.getByRole("button", { name: "Create Account" }).click();
  await page.getByText("Account created! Check your email to verify, then log in.").waitFor();
  assert.equal(await page.getByText("No account found. Would you like to create one?").count(), 0);
  // The account exists now: signing in from Node works.
  const session = await api.signIn(email, "brand new pw");
  assert.ok(session.access_token);
});

test("empty fields are refused without asking the service; an e-mail of blanks is asked", async () => {
  const page = await openPage();
  await page.locator("#login-email").fill("someone@example.test");
  await page.getByRole("button", { name: "Sign In" }).click();
  await page.getByText("Please enter both email and password").waitFor();
  await signIn(page, "   ", "some password");
  await page.getByText("Invalid login credentials.", { exact: true }).waitFor();
  assert.equal(await page.getByText("Please enter both email and password").count(), 0);
});

test("remember me keeps the e-mail as typed; a stored password is removed", async () => {
  const email = newEmail();
  await api.signUp(email, "pw pw pw");
  const page = await openPage("/index.html", { storage: { "velmo-password": "leaked" } });
  await page.getByText("Welcome to Velmo").waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("velmo-password")), null);
  await page.locator("#login-remember").click();
  // The service finds the account through the blanks; the page keeps them.
  await signIn(page, ` ${email}  `, "pw pw pw");
  await page.getByText("Step 1 of 5").waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("velmo-remember-me")), "true");
  assert.equal(await page.evaluate(() => localStorage.getItem("velmo-email")), ` ${email}  `);
});

// ---- Onboarding --------------------------------------------------------------------------------------

test("sign-in leads to the onboarding at 1050 x 700, minimum 800 x 550", async () => {
  const email = newEmail();
  await api.signUp(email, "secret 123");
  const page = await openPage();
  await page.getByText("Welcome to Velmo").waitFor();
  await waitForCalls(page, 5);
  await signIn(page, email, "secret 123");
  await page.getByText("Step 1 of 5").waitFor();
  await waitForCalls(page, 10);
  assert.deepEqual((await windowCalls(page)).slice(5), SIGNED_IN_CHAIN);
  await page.screenshot({ path: join(SHOTS, "onboarding.png") });
});

async function choose(page, fieldLabel, option, { search } = {}) {
  await page.getByRole("button", { name: fieldLabel, exact: true }).click();
  if (search) await page.getByPlaceholder("Search…").fill(search);
  await page.getByRole("option", { name: option, exact: true }).dispatchEvent("mousedown");
}

test("the onboarding end to end writes its record and the profiles row", async () => {
  const email = newEmail();
  await api.signUp(email, "secret 123");
  const page = await openPage();
  await signIn(page, email, "secret 123");
  await page.getByText("Step 1 of 5").waitFor();
  const next = page.getByRole("button", { name: "Next" });

  await page.getByLabel("First name").fill("  Ada ");
  await page.getByLabel("Last name").fill("Lovelace");
  assert.equal(await next.isDisabled(), true);
  await choose(page, "Brand", "Lenovo", { search: "len" });
  await choose(page, "Model", "ThinkPad T14");
  await choose(page, "Year purchased", "2024");
  await next.click();

  await page.getByText("Step 2 of 5").waitFor();
  await choose(page, "Country", "Netherlands", { search: "nether" });
  await next.click();

  await page.getByText("Step 3 of 5").waitFor();
  assert.equal(await page.getByTestId("energy-type-badge").innerText(), "Unknown energy mix");
  await choose(page, "Energy provider", "Pure Energie");
  assert.equal(await page.getByTestId("energy-type-badge").innerText(), "Green energy mix");
  await next.click();

  await page.getByText("Step 4 of 5").waitFor();
  await choose(page, "Daily usage (hours)", "5-8 hours");
  await choose(page, "Primary use", "Work");
  await choose(page, "AI tool usage", "Occasional");
  await next.click();

  await page.getByText("Step 5 of 5").waitFor();
  const summary = await page.getByTestId("onboarding-summary").innerText();
  assert.match(summary, /Laptop · Lenovo ThinkPad T14/);
  assert.match(summary, /Pure Energie \(Green\/Renewable\)/);
  assert.match(summary, /5-8h · Work/);
  assert.match(await page.getByTestId("estimate-intensity").innerText(), /58\s*gCO₂\/kWh/);
  assert.match(await page.getByTestId("estimate-device").innerText(), /0\.6 kg CO₂/);
  assert.match(await page.getByTestId("estimate-annual").innerText(), /Equivalent to 32 km driven by car\./);
  await page.screenshot({ path: join(SHOTS, "onboarding-step5.png") });
  await page.getByRole("button", { name: "Start Cleaning" }).click();

  await page.getByRole("heading", { name: /^Welcome back/ }).waitFor();
  const stored = await page.evaluate(() => ({
    record: JSON.parse(localStorage.getItem("velmo:onboarding_data")),
    done: localStorage.getItem("velmo:onboarding_completed"),
  }));
  assert.equal(stored.done, "true");
  assert.deepEqual(Object.keys(stored.record), [
    "fullName", "firstName", "lastName", "device", "location", "energy", "usage",
    "estimatedCarbonIntensity", "dailyEnergyKwh", "monthlyEmissionsKg", "annualEmissionsKg", "completedAt",
  ]);
  assert.equal(stored.record.fullName, "Ada Lovelace");
  assert.equal(stored.record.firstName, "Ada");
  assert.deepEqual(stored.record.device, { type: "Laptop", brand: "Lenovo", model: "ThinkPad T14", yearPurchased: "2024" });
  assert.deepEqual(stored.record.location, { country: "Netherlands" });
  assert.deepEqual(stored.record.energy, { provider: "Pure Energie" });
  assert.deepEqual(stored.record.usage, { dailyHours: "5-8", primaryUse: "Work", aiUsage: "Occasional" });
  assert.equal(stored.record.estimatedCarbonIntensity, 58);
  assert.match(stored.record.completedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

  const session = await api.signIn(email, "secret 123");
  const rows = await until("the profile's row", async () => {
    const r = await api.rows("profiles", `select=*&id=eq.${session.user.id}`, session.access_token);
    return r.length > 0 && r;
  });
  assert.equal(rows.length, 1);
  assert.equal(rows[0].first_name, "Ada");
  assert.equal(rows[0].last_name, "Lovelace");
  assert.equal(rows[0].full_name, "Ada Lovelace");
  assert.equal(rows[0].country, "NL");
});

test("changing the country empties the provider; a typed brand has no models", async () => {
  const email = newEmail();
  await api.signUp(email, "secret 123");
  const page = await openPage();
  await signIn(page, email, "secret 123");
  await page.getByText("Step 1 of 5").waitFor();
  await page.getByRole("button", { name: "Brand", exact: true }).click();
  await page.getByRole("option", { name: "+ Other brand" }).dispatchEvent("mousedown");
  await page.getByPlaceholder("Type a custom value…").fill("Framework");
  await page.getByRole("button", { name: "Model", exact: true }).click();
  await page.getByText("No matches").waitFor();
  assert.ok(await page.getByRole("option", { name: "+ Other model" }).isVisible());
  await page.getByRole("option", { name: "+ Other model" }).dispatchEvent("mousedown");
  await page.getByRole("textbox", { name: "Model" }).fill("Laptop 13");
  await page.getByLabel("First name").fill("Ada");
  await page.getByLabel("Last name").fill("Lovelace");
  await choose(page, "Year purchased", "2024");
  const next = page.getByRole("button", { name: "Next" });
  await next.click();

  await page.getByText("Step 2 of 5").waitFor();
  await choose(page, "Country", "Netherlands", { search: "nether" });
  await next.click();
  await page.getByText("Step 3 of 5").waitFor();
  const provider = page.getByRole("button", { name: "Energy provider", exact: true });
  await choose(page, "Energy provider", "Vandebron");
  assert.equal(await provider.innerText(), "Vandebron");

  // The same country again keeps the provider; another one empties it and step 3 asks again.
  await page.getByRole("button", { name: "Back" }).click();
  await page.getByText("Step 2 of 5").waitFor();
  await choose(page, "Country", "Netherlands", { search: "nether" });
  await next.click();
  await page.getByText("Step 3 of 5").waitFor();
  assert.equal(await provider.innerText(), "Vandebron");
  await page.getByRole("button", { name: "Back" }).click();
  await page.getByText("Step 2 of 5").waitFor();
  await choose(page, "Country", "Germany", { search: "germ" });
  await next.click();
  await page.getByText("Step 3 of 5").waitFor();
  assert.equal(await next.isDisabled(), true, "step 3 is incomplete again");
  assert.equal(await page.getByTestId("energy-type-badge").innerText(), "Unknown energy mix");
  assert.equal(await provider.innerText(), "Select provider…");
  await choose(page, "Energy provider", "LichtBlick");
  assert.equal(await next.isDisabled(), false);
});

// ---- Main shell ----------------------------------------------------------------------------------------

const TAB_HEADINGS = [
  ["Dashboard", /^Welcome back/],
  ["Agent", "Velmo Agent"],
  ["Cleaning", "Cleaning Files"],
  ["Activity", "Activity Tracker"],
  ["System", "System Energy Monitor"],
  ["Battery", "Battery Energy Monitor"],
  ["Apps", "Apps Review"],
  ["Insights", "Insights"],
];

test("every sidebar tab, the account menu and velmo:navigateTo show their view", async () => {
  const { page } = await signedInWithOnboarding();
  for (const [label, heading] of TAB_HEADINGS) {
    await page.getByRole("navigation").getByRole("button", { name: label, exact: true }).click();
    await page.getByRole("heading", { name: heading, exact: true }).waitFor();
    assert.equal(await page.locator("[aria-current=page]").innerText(), label);
  }
  await page.getByRole("button", { name: "My Account" }).click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  await page.getByRole("heading", { name: "Settings & Support", exact: true }).waitFor();
  assert.equal(await page.locator("[aria-current=page]").count(), 0);

  for (const [tab, heading] of [["clean", "Cleaning Files"], ["battery", "Battery Energy Monitor"], ["profile", "Profile"], ["no-such-tab", /^Welcome back/]]) {
    await page.evaluate((t) => window.dispatchEvent(new CustomEvent("velmo:navigateTo", { detail: t })), tab);
    await page.getByRole("heading", { name: heading, exact: true }).waitFor();
  }
  assert.equal(await page.locator("[aria-current=page]").count(), 0, "an unknown tab marks no sidebar tab");
  await page.screenshot({ path: join(SHOTS, "main-shell.png") });
});

test("velmo:focusAgent shows the Agent view and the window", async () => {
  const { page } = await signedInWithOnboarding();
  await page.waitForFunction(() => window.__fake.listening("velmo:focusAgent"));
  const before = (await recordedCalls(page, (c) => c.cmd === "show_window")).length;
  await page.evaluate(() => window.__fake.emit("velmo:focusAgent", null));
  await page.getByRole("heading", { name: "Velmo Agent", exact: true }).waitFor();
  assert.equal((await recordedCalls(page, (c) => c.cmd === "show_window")).length, before + 1);
});

test("the title bar buttons drive the window", async () => {
  const { page } = await signedInWithOnboarding();
  const bar = page.locator("[data-velmo-drag-region]").first();
  assert.ok(await bar.isVisible());
  for (const name of ["Minimize", "Maximize", "Close"]) await bar.getByRole("button", { name }).click();
  const calls = (await recordedCalls(page, (c) => c.cmd.startsWith("plugin:window|"))).map((c) => c.cmd).slice(-4);
  assert.deepEqual(calls, [
    "plugin:window|minimize",
    "plugin:window|is_maximized",
    "plugin:window|maximize",
    "plugin:window|close",
  ]);
});

test("a carbon saving shows the toast with its texts", async () => {
  const { page } = await signedInWithOnboarding();
  await stopPageClock(page);
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("velmo:carbonSaved", { detail: { co2Kg: 0.25, mbFreed: 1.4 } })));
  const toast = page.getByTestId("carbon-saved-toast");
  await toast.waitFor();
  const text = await toast.innerText();
  assert.match(text, /Nice work!/);
  assert.match(text, /You just saved 250 g CO₂/);
  assert.match(text, /Equivalent to 12 minutes of video streaming/);
  assert.match(text, /💾 1 MB freed/);
  assert.match(text, /🌿/);
  await page.screenshot({ path: join(SHOTS, "toast.png") });
  await page.clock.runFor(TOAST_SHOW_MS - 1);
  assert.equal(await toast.count(), 1, "the toast stays 4 s");
  await page.clock.runFor(TOAST_REMOVE_MS - TOAST_SHOW_MS + 1);
  await toast.waitFor({ state: "detached" });
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("velmo:carbonSaved", { detail: { co2Grams: 0 } })));
  // A toast would be drawn in the frames after the event; none of a zero saving.
  await page.clock.resume();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await toast.count(), 0);
});

test("log out returns to the sign-in screen at 400 x 600; signing in again shows the same view", async () => {
  const { page, email } = await signedInWithOnboarding();
  await page.evaluate(() => {
    localStorage.setItem("velmo-remember-me", "true");
    localStorage.setItem("velmo-email", "x@example.test");
  });
  await page.getByRole("navigation").getByRole("button", { name: "Battery", exact: true }).click();
  const before = (await windowCalls(page)).length;
  await page.getByRole("button", { name: "My Account" }).click();
  await page.getByRole("menuitem", { name: "Log out" }).click();
  await page.getByText("Welcome to Velmo").waitFor();
  await waitForCalls(page, before + 5);
  assert.deepEqual((await windowCalls(page)).slice(before), SIGNED_OUT_CHAIN);
  const keys = await page.evaluate(() => [localStorage.getItem("velmo-remember-me"), localStorage.getItem("velmo-email"), localStorage.getItem("velmo:onboarding_completed")]);
  assert.deepEqual(keys, [null, null, "true"]);
  assert.equal(await page.locator("#login-email").inputValue(), "");
  const stored = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("sb-")));
  assert.deepEqual(stored, [], "the stored session is gone");

  await signIn(page, email, "correct horse 1");
  await page.getByRole("heading", { name: "Battery Energy Monitor", exact: true }).waitFor();
  assert.equal(await page.getByText("Step 1 of 5").count(), 0, "no onboarding after signing in again");
});

test("a reload with a stored session goes straight to the main views", async () => {
  const { page } = await signedInWithOnboarding();
  await page.reload();
  await page.getByRole("button", { name: "My Account" }).waitFor();
  await waitForCalls(page, 5);
  assert.deepEqual(await windowCalls(page), SIGNED_IN_CHAIN);
  assert.equal(await page.getByText("Welcome to Velmo").count(), 0);
});

// ---- Profile view ------------------------------------------------------------------------------------

test("the Profile view saves locally and to the profiles table", async () => {
  const { page, email } = await signedInWithOnboarding({
    fullName: "Grace   Brewster Hopper",
    firstName: "",
    lastName: "",
    device: { type: "Laptop", brand: "Dell", model: "XPS 13", yearPurchased: "2023" },
    location: { country: "Netherlands" },
    energy: { provider: "Vandebron" },
    usage: { dailyHours: "3-4", primaryUse: "Work", aiUsage: "None" },
    estimatedCarbonIntensity: 116,
    dailyEnergyKwh: 0.175,
    monthlyEmissionsKg: 0.6,
    annualEmissionsKg: 7.3,
    completedAt: "2025-01-02T03:04:05.000Z",
  });
  let changed = 0;
  await page.exposeFunction("__countChange", () => (changed += 1));
  await page.evaluate(() => {
    window.addEventListener("velmo:countryChanged", () => window.__countChange());
    window.addEventListener("velmo:providerChanged", () => window.__countChange());
  });
  await page.getByRole("button", { name: "My Account" }).click();
  await page.getByRole("menuitem", { name: "Profile" }).click();
  await page.getByRole("heading", { name: "Profile", exact: true }).waitFor();
  // No profiles row yet: the names come from splitting the local full name.
  assert.equal(await page.getByTestId("profile-name").innerText(), "Grace Brewster Hopper");
  assert.equal(await page.getByLabel("Email").inputValue(), email);
  assert.match(await page.getByTestId("profile-member-since").innerText(), /^Member since [A-Z][a-z]+ \d{1,2}, \d{4}$/);

  await choose(page, "Country (grid)", "United Kingdom");
  assert.equal(await page.getByTestId("energy-type-badge").innerText(), "Unknown energy mix");
  await choose(page, "Provider", "British Gas");
  assert.equal(await page.getByTestId("energy-type-badge").innerText(), "Mixed energy mix");
  assert.match(await page.getByTestId("estimate-intensity").innerText(), /354/);
  await page.getByRole("button", { name: "Save" }).click();
  await page.getByText("Profile saved successfully.").waitFor();
  await page.screenshot({ path: join(SHOTS, "profile.png"), fullPage: true });
  assert.equal(changed, 2);

  const record = await page.evaluate(() => JSON.parse(localStorage.getItem("velmo:onboarding_data")));
  assert.equal(record.firstName, "Grace");
  assert.equal(record.lastName, "Brewster Hopper");
  assert.deepEqual(record.location, { country: "United Kingdom" });
  assert.deepEqual(record.energy, { provider: "British Gas" });
  assert.equal(record.estimatedCarbonIntensity, 354);
  assert.equal(record.completedAt, "2025-01-02T03:04:05.000Z");

  const session = await api.signIn(email, "correct horse 1");
  const rows = await api.rows("profiles", `select=*&id=eq.${session.user.id}`, session.access_token);
  assert.equal(rows.length, 1);
  assert.equal(rows[0].email, email);
  assert.equal(rows[0].full_name, "Grace Brewster Hopper");
  assert.equal(rows[0].country, "GB");
});

// ---- Popup page --------------------------------------------------------------------------------------

async function openPopup(options) {
  const page = await openPage("/popup.html", options);
  await page.setViewportSize({ width: 280, height: 260 });
  await page.getByTestId("popup-card").waitFor();
  await page.waitForFunction(() => window.__fake.listening("popup-payload"));
  return page;
}

const commandsOnly = (c) => !c.cmd.startsWith("plugin:");

test("the popup renders a summary payload and each button calls its command", async () => {
  const page = await openPopup({
    storage: { "velmo:onboarding_data": JSON.stringify({ location: { country: "Netherlands" }, energy: { provider: "Vandebron" } }) },
  });
  assert.equal(await page.getByTestId("popup-title").innerText(), "Velmo Agent");
  await page.evaluate(() =>
    window.__fake.emit("popup-payload", {
      title: "Quick check-in",
      body: "I spotted 12 cleanup opportunities. Worth a minute?",
      co2_g: 999.6,
      energy_wh: 0.04,
      annual_cost_eur: -2,
      findings_count: 12,
      mode: null,
    }),
  );
  await page.getByText("Quick check-in").waitFor();
  assert.equal(await page.getByTestId("tile-co2").innerText(), "1000\ng CO2");
  assert.equal(await page.getByTestId("tile-energy").innerText(), "0.0\nWh");
  assert.equal(await page.getByTestId("tile-cost").innerText(), "EUR 0\nper year");
  await page.screenshot({ path: join(SHOTS, "popup-summary.png") });
  const background = await page.evaluate(() =>
    [document.documentElement, document.body, document.getElementById("popup-root")].map((e) => getComputedStyle(e).backgroundColor),
  );
  assert.deepEqual(background, ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('link[rel="stylesheet"]').length), 0);

  await page.getByRole("button", { name: "Run Agent" }).click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "popup_open_main_at_agent"));
  const afterRun = await recordedCalls(page, commandsOnly);
  assert.equal(afterRun[0].cmd, "run_agent_scan");
  assert.ok(Math.abs(afterRun[0].args.gridIntensityGCo2PerKwh - 76.2) < 1e-9);
  assert.deepEqual(afterRun.slice(1), [{ cmd: "popup_open_main_at_agent", args: {} }]);

  for (const [name, cmd] of [["Open Velmo", "popup_open_main_at_agent"], ["Dismiss", "close_popup"], ["Close", "close_popup"]]) {
    const before = (await recordedCalls(page, commandsOnly)).length;
    await page.getByRole("button", { name, exact: true }).click();
    await page.waitForFunction((n) => window.__fake.calls.filter((c) => !c.cmd.startsWith("plugin:")).length > n, before);
    assert.deepEqual((await recordedCalls(page, commandsOnly)).slice(before), [{ cmd, args: {} }]);
  }
});

test("a smart alert has no tiles and opens Velmo; a failed open hides the card", async () => {
  const page = await openPopup({ fake: { failures: { popup_open_main_at_agent: "show failed" } } });
  await page.evaluate(() =>
    window.__fake.emit("popup-payload", { title: "High CPU", body: "Your processor has been above 85 % for the last half hour. Closing the busiest applications would cool it down and save energy over the rest of the day.", co2_g: 0, energy_wh: 0, annual_cost_eur: 0, findings_count: 0, mode: "smart_alert" }),
  );
  await page.getByText("High CPU").waitFor();
  assert.equal(await page.getByTestId("tile-co2").count(), 0);
  assert.equal(await page.getByRole("button", { name: "Run Agent" }).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Open Velmo" }).count(), 1);
  assert.equal(await page.getByRole("button", { name: "Dismiss" }).count(), 1);
  const bodyHeight = await page.getByTestId("popup-body").evaluate((e) => e.getBoundingClientRect().height);
  assert.ok(bodyHeight <= 13 * 1.4 * 2 + 1, `body clipped to two lines (${bodyHeight}px)`);
  await page.screenshot({ path: join(SHOTS, "popup-alert.png") });
  await page.getByRole("button", { name: "Open Velmo" }).click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "close_popup"));
  assert.deepEqual((await recordedCalls(page, commandsOnly)).map((c) => c.cmd), ["popup_open_main_at_agent", "close_popup"]);
});

// ---- Runner ------------------------------------------------------------------------------------------

await runSuite(tests, {
  shots: SHOTS,
  only: ONLY,
  ready: (env) => ({ origin, api, browser } = env),
});
