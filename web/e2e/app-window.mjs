// The interface in the real WebKitGTK window under Xvfb, driven with real pointer events (xdotool)
// where the fault is about the mouse: every choice list of the onboarding and the Profile view opens
// inside the window and a click on an option chooses it, at 1050 x 700 and at the minimum 800 x 550;
// the sign-in screen fits 400 x 600 in each of its states; the popup's tiles show their values in
// full; the Cleaning table's checkboxes, pager and note underline; and no text below the contrast
// floor on any page looked at. Screenshots go to web/test-results/app-window/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-window.mjs
//
// VELMO_SUITE_PART takes one part: "sign-in" (the sign-in screen and both onboarding walks) or
// "views" (the Profile view, Cleaning and the popup, signed in past the onboarding), into
// app-window-<part>/. The account service runs at the page's default address, 127.0.0.1:54321: one
// such run at a time on a network (tests/run-desktop.sh gives each suite a network of its own).

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { WEB_DIR } from "./harness.mjs";
import { control, page, realPointer, runApp, settled, signInOnPage, signInPastOnboarding, suitePart, until, xdo } from "./app-harness.mjs";
import { contrastReport } from "./contrast.mjs";

const PART = suitePart(["sign-in", "views"]);
const SIGN_IN = PART !== "views";
const VIEWS = PART !== "sign-in";
const SHOTS = join(WEB_DIR, "test-results", PART ? `app-window-${PART}` : "app-window");
const USER = { email: "window@example.test", password: "window password" };
/** A home whose Downloads fill two pages of the Cleaning table, one of them a file with a note. */
function seedHome(home) {
  const now = Date.now() / 1000;
  for (let i = 0; i < 34; i++) {
    const p = join(home, "Downloads", i % 2 ? "odd" : "even", `file-${String(i).padStart(2, "0")}.bin`);
    mkdirSync(join(p, ".."), { recursive: true });
    writeFileSync(p, Buffer.alloc(1000 * (i + 1), 7));
    const age = [3, 45, 200, 800][i % 4] * 86400;
    utimesSync(p, now - age, now - age);
  }
  for (const [rel, size] of [["Downloads/desktop.ini", 200], ["Downloads/report.pdf", 3 << 20], ["Desktop/notes.txt", 1200], ["Documents/letter.odt", 5000]]) {
    const p = join(home, rel);
    mkdirSync(join(p, ".."), { recursive: true });
    writeFileSync(p, Buffer.alloc(size, 7));
  }
}

const SIZES = [
  [1050, 700],
  [800, 550],
];

await runApp({ name: "app window", shots: SHOTS, user: USER }, async ({ temp, home, display, launch, screenshot }) => {
  const socket = launch({ GIO_USE_VFS: "local", VELMO_TEST_SYSTEM_ROOT: join(temp, "system") });
  const js = (script) => page(socket, script);
  const log = (...a) => console.log("   ", ...a);

  /** A window's X id and where its page's (0, 0) lies on the screen, found by the shell's own geometry. */
  const windowOf = async (label) => {
    const st = await control(socket, { native: "state", window: label });
    const ids = xdo(display, "search", "--onlyvisible", "--name", ".").split("\n").filter(Boolean);
    for (const id of ids) {
      const v = Object.fromEntries(xdo(display, "getwindowgeometry", "--shell", id).split("\n").map((l) => l.split("=")));
      if (Number(v.WIDTH) === st.width && Number(v.HEIGHT) === st.height && xdo(display, "getwindowname", id) === st.title) {
        return { id, x: Number(v.X), y: Number(v.Y), width: st.width, height: st.height };
      }
    }
    throw new Error(`no X window for ${label} (${JSON.stringify(st)})`);
  };
  const mainWindow = () => windowOf("main");
  const { clickAt } = realPointer(socket, display, mainWindow);
  const rectOf = (selector) =>
    js(`const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return null;
        const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };`);
  const viewport = () => js("return { width: innerWidth, height: innerHeight }");
  const shot = (name) => screenshot(`${name}.png`);
  const inside = (r, v, what) => {
    assert.ok(r.left >= 0 && r.top >= 0 && r.right <= v.width + 0.5 && r.bottom <= v.height + 0.5, `${what} ${JSON.stringify(r)} inside ${v.width} x ${v.height}`);
  };

  /**
   * Opens the choice list of the field labelled `label` with a real click, checks that the list lies
   * inside the window, clicks its option number `pick` (counted among the options shown, the last
   * when past the end) and checks the field now shows it.
   */
  const chooseWithMouse = async (label, pick, shotName) => {
    const field = `button[aria-label=${JSON.stringify(label)}]`;
    await js(`document.querySelector(${JSON.stringify(field)}).scrollIntoView({ block: "nearest" }); return true;`);
    await settled(socket);
    const f = await rectOf(field);
    assert.ok(f, `the field ${label}`);
    await clickAt(f.left + f.width / 2, f.top + f.height / 2);
    await until(`the list of ${label}`, () => rectOf("[role=listbox]"));
    await settled(socket);
    const list = await rectOf("[role=listbox]");
    const v = await viewport();
    inside(list, v, `the list of ${label}`);
    if (shotName) shot(shotName);
    const option = await js(`const opts = [...document.querySelectorAll("[role=listbox] [role=option]")].filter((o) => !o.textContent.startsWith("+ "));
      const o = opts[Math.min(${pick}, opts.length - 1)]; o.scrollIntoView({ block: "nearest" });
      const r = o.getBoundingClientRect(); return { text: o.textContent, x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top, bottom: r.bottom, left: r.left, right: r.right };`);
    inside(option, v, `the option ${option.text}`);
    await clickAt(option.x, option.y);
    await until(`${label} to show ${option.text}`, () => js(`return document.querySelector(${JSON.stringify(field)})?.textContent.includes(${JSON.stringify(option.text)})`));
    assert.equal(await rectOf("[role=listbox]"), null, "the list closed");
    return option.text;
  };

  const contrast = async (where) => {
    const report = await contrastReport({ js, display, window: await mainWindow(), temp, name: where });
    log(`contrast ${where}: ${report.checked} texts, lowest ${report.lowest.toFixed(2)}`);
    assert.deepEqual(report.failures, [], `text below the contrast floor on ${where}`);
  };

  // ---- Sign-in screen: every state inside 400 x 600, nothing under the window controls -----------
  await until("the sign-in screen", () => js("return document.body.innerText.includes('Welcome to Velmo')"), 30000);
  await settled(socket);
  const measureSignIn = async (state) => {
    const m = await js(`const col = document.getElementById("login-email").closest("[style*='max-width']");
      const controls = document.querySelector("[data-velmo-drag-region] button").getBoundingClientRect();
      const boxes = [...col.querySelectorAll("*")].map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0);
      return { w: innerWidth, h: innerHeight, top: Math.min(...boxes.map((r) => r.top)), bottom: Math.max(...boxes.map((r) => r.bottom)),
               left: Math.min(...boxes.map((r) => r.left)), right: Math.max(...boxes.map((r) => r.right)), controlsBottom: controls.bottom,
               text: col.innerText };`);
    log(`sign-in ${state}: ${m.w} x ${m.h}, content ${Math.round(m.top)}..${Math.round(m.bottom)}`);
    assert.deepEqual([m.w, m.h], [400, 600]);
    assert.ok(m.top >= m.controlsBottom, `${state}: content starts at ${m.top}, under the controls ending at ${m.controlsBottom}`);
    assert.ok(m.bottom <= 600 && m.left >= 0 && m.right <= 400, `${state}: content reaches ${m.bottom} x ${m.right}`);
    shot(`signin-${state}`);
    return m.text;
  };
  const setField = (id, value) =>
    js(`const el = document.getElementById(${JSON.stringify(id)});
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, ${JSON.stringify(value)});
        el.dispatchEvent(new Event("input", { bubbles: true })); return true;`);
  const pressButton = (text) =>
    js(`const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)}); if (!b) return false; b.click(); return true;`);

  if (SIGN_IN) {
    await measureSignIn("empty");
    await contrast("sign-in");
    await pressButton("Sign In");
    await until("the empty-field error", () => js("return document.body.innerText.includes('Please enter both email and password')"));
    await measureSignIn("error");
    await setField("login-email", "nobody@example.test");
    await setField("login-password", "wrong password");
    await pressButton("Sign In");
    await until("the sign-up offer", () => js("return document.body.innerText.includes('No account found')"));
    assert.match(await measureSignIn("offer"), /Invalid login credentials\./);
    await contrast("sign-in with the offer");
    // Busy: the service's answer is held back while the screen is measured.
    const holdFetch = () =>
      js(`window.__held = []; const f = window.__realFetch = window.__realFetch || window.fetch;
          window.fetch = (...a) => new Promise((ok, no) => window.__held.push(() => f(...a).then(ok, no))); return true;`);
    const releaseFetch = () => js("window.fetch = window.__realFetch; window.__held.forEach((go) => go()); return true;");
    await holdFetch();
    await pressButton("Sign In");
    await until("the busy state", () => js("return document.body.innerText.includes('Signing in...')"));
    await measureSignIn("busy");
    await releaseFetch();
    await until("the offer again", () => js("return document.body.innerText.includes('Create Account')"));
    // A refused sign-up keeps the offer and shows the service's reason: the tallest state.
    await setField("login-email", `new-${Date.now()}@example.test`);
    await setField("login-password", "abc");
    await holdFetch();
    await pressButton("Create Account");
    await until("creating", () => js("return document.body.innerText.includes('Creating account...')"));
    await measureSignIn("busy-offer");
    await releaseFetch();
    await until("the refusal", () => js("return document.body.innerText.includes('Password should be at least')"));
    assert.match(await measureSignIn("offer-refused"), /No account found/);
    await contrast("sign-in refused");
    // A refusal long enough to wrap to three lines beside the offer is taller than the window: the
    // column scrolls instead, and both its top and its last line can be brought into view.
    const longReason = "Password should be at least 12 characters long and contain a lower-case letter, an upper-case letter and a digit.";
    await js(`const f = window.__realFetch = window.__realFetch || window.fetch;
      window.fetch = (url, ...rest) => String(url instanceof Request ? url.url : url).includes("/signup")
        ? Promise.resolve(new Response(JSON.stringify({ code: 422, error_code: "weak_password", msg: ${JSON.stringify(longReason)} }),
            { status: 422, headers: { "Content-Type": "application/json" } }))
        : f(url, ...rest);
      return true;`);
    await pressButton("Create Account");
    await until("the long refusal", () => js(`return document.body.innerText.includes(${JSON.stringify(longReason)})`));
    await js("window.fetch = window.__realFetch; return true;");
    const reach = await js(`const col = document.getElementById("login-email").closest("[style*='max-width']");
      const strip = col.parentElement;
      const controls = document.querySelector("[data-velmo-drag-region] button").getBoundingClientRect();
      strip.scrollTop = 0;
      const top = col.getBoundingClientRect().top;
      strip.scrollTop = strip.scrollHeight;
      const link = [...col.querySelectorAll("a")].pop().getBoundingClientRect();
      const out = { top, controlsBottom: controls.bottom, linkBottom: link.bottom, scrolls: strip.scrollHeight > strip.clientHeight, h: innerHeight };
      strip.scrollTop = 0;
      return out;`);
    log(`sign-in long refusal: column top ${Math.round(reach.top)}, last line ${Math.round(reach.linkBottom)} when scrolled, scrolls ${reach.scrolls}`);
    assert.ok(reach.scrolls, "a column taller than the window scrolls");
    assert.ok(reach.top >= reach.controlsBottom, `the column's top ${reach.top} is under the controls ending at ${reach.controlsBottom}`);
    assert.ok(reach.linkBottom <= reach.h, `the last line ends at ${reach.linkBottom}, out of the window`);
    shot("signin-long-refusal");
    await setField("login-password", "a good password");
    await pressButton("Create Account");
    await until("the success message", () => js("return document.body.innerText.includes('Account created!')"));
    await measureSignIn("success");
    await contrast("sign-in success");
  }

  // ---- Onboarding at 1050 x 700: every choice list with the mouse ---------------------------------
  if (SIGN_IN) {
    await signInOnPage(socket, USER.email, USER.password);
    await until("the onboarding", () => js("return document.body.innerText.includes('Step 1 of 5')"), 30000);
  } else {
    await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" }, energy: { provider: "" } });
  }
  await until("the main window at 1050 x 700", async () => {
    const v = await viewport();
    return v.width === 1050 && v.height === 700;
  });
  await settled(socket);
  async function setField2(label, value) {
    await js(`const el = document.querySelector(${JSON.stringify(`input[aria-label="${label}"]`)});
              Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, ${JSON.stringify(value)});
              el.dispatchEvent(new Event("input", { bubbles: true })); return true;`);
  }
  const fieldsOnStep = () => js(`return [...document.querySelectorAll("button[aria-haspopup=listbox]")].map((b) => b.getAttribute("aria-label"))`);
  const next = async (step) => {
    await pressButton("Next");
    await until(`step ${step + 1}`, () => js(`return document.body.innerText.includes("Step ${step + 1} of 5")`));
    await settled(socket);
  };
  const onboardingWithMouse = async (size) => {
    await setField2("First name", "Ada");
    await setField2("Last name", "Lovelace");
    for (let step = 1; step <= 4; step++) {
      const fields = await fieldsOnStep();
      log(`onboarding ${size} step ${step}: ${fields.join(", ")}`);
      assert.ok(fields.length > 0, `choice lists on step ${step}`);
      for (const [i, label] of fields.entries()) await chooseWithMouse(label, 1 + i, `onboarding-${size}-${step}-${i}`);
      if (size === "1050x700") await contrast(`onboarding step ${step}`);
      await next(step);
    }
    shot(`onboarding-${size}-5`);
    if (size === "1050x700") await contrast("onboarding summary");
    const finish = await js(`const b = [...document.querySelectorAll("button")].pop(); const t = b.textContent; b.click(); return t;`);
    log(`onboarding finished with "${finish}"`);
    await until("the main views", () => js("return document.body.innerText.includes('My Account')"), 30000);
  };
  if (SIGN_IN) await onboardingWithMouse("1050x700");

  const resize = async (w, h) => {
    const win = await mainWindow();
    xdo(display, "windowsize", "--sync", win.id, w, h);
    await until(`the page at ${w} x ${h}`, async () => {
      const v = await viewport();
      return v.width === w && v.height === h;
    });
    await settled(socket);
  };
  const goTo = (tab) => js(`window.dispatchEvent(new CustomEvent("velmo:navigateTo", { detail: ${JSON.stringify(tab)} })); return true;`);

  if (VIEWS) {
    // ---- Profile view: every choice list, at both sizes ----------------------------------------------
    for (const [w, h] of SIZES) {
      await resize(w, h);
      await goTo("profile");
      await until("the Profile view", () => js("return document.querySelectorAll('button[aria-haspopup=listbox]').length > 0"));
      await settled(socket);
      const fields = await fieldsOnStep();
      log(`profile ${w}x${h}: ${fields.join(", ")}`);
      for (const [i, label] of fields.entries()) await chooseWithMouse(label, 2 + i, `profile-${w}x${h}-${i}`);
      if (w === 1050) await contrast("profile");
    }
  }

  if (SIGN_IN) {
    // ---- Onboarding again at the minimum size --------------------------------------------------------
    await js(`localStorage.removeItem("velmo:onboarding_completed"); location.reload(); return true;`).catch(() => true);
    await until("the onboarding again", () => js("return document.body.innerText.includes('Step 1 of 5')"), 30000);
    await resize(800, 550);
    await onboardingWithMouse("800x550");
  }

  if (VIEWS) {
    // ---- Cleaning: only the two bulk cards selectable; the table's checkboxes, pager and note ------
    await resize(1050, 700);
    seedHome(home);
    const system = join(temp, "system");
    mkdirSync(join(system, "tmp"), { recursive: true });
    await goTo("clean");
    await until("the chooser", () => js("return document.body.innerText.includes('Run quick scan')"));
    await settled(socket);
    await contrast("cleaning chooser");
    await pressButton("Run quick scan");
    await until("the results", () => js("return document.body.innerText.includes('Total Cleanable Space')"), 60000);
    await settled(socket);
    shot("cleaning-results");
    await contrast("cleaning results");
    const cards = await js(`return [...document.querySelectorAll("[data-testid^=card-]")].map((c) => [c.getAttribute("aria-label"), c.querySelector("input[type=checkbox]").disabled])`);
    log(`cards: ${JSON.stringify(cards)}`);
    for (const [name, disabled] of cards) assert.equal(disabled, !["Junk (Recycle Bin)", "Temp Files"].includes(name), `${name} select box`);
    await js(`document.querySelector("[data-testid=card-downloads] button").click(); return true;`);
    await until("the file table", () => js("return document.querySelectorAll('[data-testid=file-row]').length === 30"));
    // Real clicks on two rows' checkboxes.
    for (const n of [1, 2]) {
      const r = await js(`const b = document.querySelectorAll("[data-testid=file-row] input[type=checkbox]")[${n}].getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`);
      await clickAt(r.x, r.y);
    }
    await until("two rows selected", () => js("return document.querySelector('[data-testid=selected-count]').textContent === '2 of 36 files selected'"));
    const looks = await js(`const box = getComputedStyle(document.querySelector("[data-testid=file-row] input[type=checkbox]:checked"));
      const prev = [...document.querySelectorAll("[data-testid=pager] button")].find((b) => b.textContent === "Previous");
      const note = [...document.querySelectorAll("[data-testid=file-row] span.underline")][0];
      return { box: [box.width, box.height, box.backgroundColor, box.appearance || box.webkitAppearance], prev: [prev.disabled, getComputedStyle(prev).opacity],
               note: note ? [note.textContent, getComputedStyle(note).textDecorationLine, getComputedStyle(note).textDecorationStyle] : null };`);
    log(`table looks: ${JSON.stringify(looks)}`);
    assert.deepEqual(looks.box, ["16px", "16px", "rgb(9, 20, 193)", "none"]);
    assert.deepEqual(looks.prev, [true, "0.5"]);
    assert.deepEqual(looks.note, ["desktop.ini", "underline", "dotted"]);
    // The note's bubble under a real pointer: drawn above the name, inside the window.
    const noteAt = await js(`const n = [...document.querySelectorAll("[data-testid=file-row] span.underline")][0]; n.scrollIntoView({ block: "nearest" });
      const r = n.getBoundingClientRect(); return { x: r.left + 10, y: r.top + r.height / 2, top: r.top };`);
    const w = await mainWindow();
    xdo(display, "mousemove", "--sync", Math.round(w.x + noteAt.x), Math.round(w.y + noteAt.y));
    await until("the note's bubble", async () => {
      const r = await rectOf("[role=tooltip]");
      return r && r.width > 0 && (await js("return document.querySelector('[role=tooltip]').style.visibility")) === "visible";
    });
    await settled(socket);
    const bubble = await rectOf("[role=tooltip]");
    inside(bubble, await viewport(), "the note's bubble");
    assert.ok(bubble.bottom <= noteAt.top, "the bubble stands above the name");
    assert.match(await js("return document.querySelector('[role=tooltip]').textContent"), /left over from Windows\. Linux does not use it/);
    shot("cleaning-note-bubble");
    xdo(display, "mousemove", "--sync", w.x + 5, w.y + w.height - 5);
    await js(`document.querySelector("[data-testid=pager]").scrollIntoView(); return true;`);
    await settled(socket);
    shot("cleaning-detail-pager");
    await js(`document.querySelector("[data-testid=file-row]").scrollIntoView({ block: "center" }); return true;`);
    await settled(socket);
    shot("cleaning-detail");
    await contrast("cleaning detail");

    // ---- Popup: the three tiles in full at 280 x 260, in Inter -------------------------------------------
    // The backend's own popup commands are not built yet: the window service shows the popup window and
    // the event service hands it the payload, as the backend will.
    const shown = await js(`try {
        const i = window.__VELMO_INTERNALS__;
        await i.invoke("plugin:window|show", { label: "agent-popup" });
        await i.invoke("plugin:event|emit_to", { target: "agent-popup", event: "popup-payload", payload: { title: "Today's summary",
          body: "Your device used less energy than yesterday.", co2_g: 1234.5, energy_wh: 5678, annual_cost_eur: 1.31, findings_count: 2, mode: "daily_summary" } });
        return true; } catch (e) { return String(e); }`);
    assert.equal(shown, true);
    await until("the popup's figures", () =>
      control(socket, { window: "agent-popup", script: "return document.querySelector('[data-testid=tile-cost]')?.textContent.includes('EUR 1.31')" }),
    );
    await settled(socket, "agent-popup");
    const tiles = await control(socket, {
      window: "agent-popup",
      script: `await document.fonts.ready;
        return { size: [innerWidth, innerHeight], inter: document.fonts.check("500 16px Inter"),
          family: getComputedStyle(document.body).fontFamily,
          tiles: [...document.querySelectorAll("[data-testid^=tile-]")].map((t) => { const v = t.firstElementChild; return [v.textContent, v.scrollWidth <= v.clientWidth, getComputedStyle(v).fontSize]; }) };`,
    });
    log(`popup: ${JSON.stringify(tiles)}`);
    assert.deepEqual(tiles.size, [280, 260]);
    assert.ok(tiles.inter && tiles.family.startsWith("Inter"), "the popup draws in Inter");
    assert.deepEqual(tiles.tiles.map((t) => [t[0], t[1]]), [["1.23", true], ["5.7", true], ["EUR 1.31", true]]);
    const pop = await windowOf("agent-popup");
    spawnSync("import", ["-display", display, "-window", "root", "-crop", `${pop.width}x${pop.height}+${pop.x}+${pop.y}`, "+repage", join(SHOTS, "popup.png")]);
    const popupContrast = await contrastReport({ js: (script) => control(socket, { window: "agent-popup", script }), display, window: pop, temp, name: "popup" });
    log(`contrast popup: ${popupContrast.checked} texts, lowest ${popupContrast.lowest.toFixed(2)}`);
    assert.deepEqual(popupContrast.failures, [], "text below the contrast floor on the popup");
  }
  console.log(`app window passed; screenshots in ${SHOTS}`);
});
