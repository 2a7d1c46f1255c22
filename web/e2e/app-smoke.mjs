// The real application under Xvfb: the sign-in screen comes from the embedded assets with its font
// (swapped in once loaded), logos and fade animation, and signing in against the local account
// service with the e-mail as typed reaches the onboarding. Needs a build
// made with VELMO_TEST_HOOKS=ON. Screenshots go to web/test-results/app/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-smoke.mjs
//
// The account service runs at the page's default address, 127.0.0.1:54321: one such run at a time.

import assert from "node:assert/strict";
import { join } from "node:path";
import { WEB_DIR } from "./harness.mjs";
import { control, page, runApp, settled, signInOnPage, until } from "./app-harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "app");
const USER = { email: "smoke@example.test", password: "smoke password" };

await runApp({ name: "app smoke", shots: SHOTS, user: USER }, async ({ launch, screenshot }) => {
  const socket = launch({});

  await until("the sign-in screen", () => page(socket, "return document.body.innerText.includes('Welcome to Velmo')"), 30000);
  await until("the font", () => page(socket, "await document.fonts.ready; return [...document.fonts].some(f => f.family.replace(/\"/g,'') === 'Inter' && f.status === 'loaded')"));
  const assets = await page(
    socket,
    `const load = (src) => new Promise((ok) => { const i = new Image(); i.onload = () => ok(i.naturalWidth); i.onerror = () => ok(0); i.src = src; });
     return {
       origin: location.origin,
       fontFamily: getComputedStyle(document.body).fontFamily,
       logos: await Promise.all(["/velmo-logo-color-32.png", "/velmo-logo-color-256.png", "/velmo-logo-v9-white-128.png"].map(load)),
     };`,
  );
  console.log("sign-in screen:", JSON.stringify(assets));
  assert.match(assets.fontFamily, /^Inter/);
  assert.deepEqual(assets.logos, [32, 256, 128]);

  // Text shows in a fallback face until a font file has loaded: every face of the page swaps.
  const display = await page(
    socket,
    `return [...document.styleSheets].flatMap((s) => [...s.cssRules]).filter((r) => r instanceof CSSFontFaceRule)
       .map((r) => r.style.getPropertyValue("font-display"));`,
  );
  assert.deepEqual(display, ["swap", "swap", "swap", "swap"], "font-display of every face");

  // The notice's fade: from transparent and 10 px higher to its place over 0.3 s with the "ease"
  // curve, which is 80.2 % of the way at half time (ease-out would be 68.5 %, linear 50 %).
  const fade = await page(
    socket,
    `const probe = document.createElement("div");
     probe.className = "animate-fade-in";
     document.body.append(probe);
     const [a] = probe.getAnimations();
     a.pause();
     const at = (ms) => {
       a.currentTime = ms;
       const cs = getComputedStyle(probe);
       return [Number(cs.opacity), (cs.transform === "none" ? 0 : new DOMMatrix(cs.transform).m42)];
     };
     const out = { name: a.animationName, duration: a.effect.getComputedTiming().duration, start: at(0), half: at(150) };
     probe.remove();
     return out;`,
  );
  console.log("fade-in:", JSON.stringify(fade));
  assert.equal(fade.name, "velmoFadeIn");
  assert.equal(fade.duration, 300);
  assert.deepEqual(fade.start, [0, -10]);
  assert.ok(Math.abs(fade.half[0] - 0.802) < 0.01, `opacity at half time ${fade.half[0]}`);
  assert.ok(Math.abs(fade.half[1] + 1.98) < 0.1, `drop at half time ${fade.half[1]}`);
  // The page shows the window only after sizing it, and the web view paints after that.
  await until("the main window shown", async () => (await control(socket, { native: "state", window: "main" })).visible);
  await settled(socket);
  screenshot("sign-in.png");

  // The e-mail is taken as typed: the service finds the account through the blanks, the page keeps them.
  await page(socket, `document.getElementById("login-remember").click(); return true;`);
  await signInOnPage(socket, ` ${USER.email} `, USER.password);
  await until("the onboarding", () => page(socket, "return document.body.innerText.includes('Step 1 of 5')"));
  assert.equal(await page(socket, `return localStorage.getItem("velmo-email")`), ` ${USER.email} `);
  const titleLogo = await page(socket, "const i = document.querySelector('img[src=\"/velmo-logo-color-32.png\"]'); return i && i.complete ? i.naturalWidth : 0");
  assert.equal(titleLogo, 32);
  const state = await control(socket, { native: "state", window: "main" });
  console.log("main window after sign-in:", JSON.stringify(state));
  await settled(socket);
  screenshot("onboarding.png");

  // Log out from the onboarding's window size: the window returns to 400 x 600, minimum 400 x 600.
  await page(socket, "localStorage.setItem('velmo:onboarding_completed', 'true'); location.reload(); return true").catch(() => true);
  await until("the main views", () => page(socket, "return document.body.innerText.includes('My Account')"));
  await page(socket, `[...document.querySelectorAll("button")].find(b => b.textContent.includes("My Account")).click(); return true;`);
  await until("the account menu's Log out", () =>
    page(socket, `const item = [...document.querySelectorAll("[role=menuitem]")].find(b => b.textContent.includes("Log out")); item?.click(); return !!item;`),
  );
  await until("the sign-in screen again", () => page(socket, "return document.body.innerText.includes('Welcome to Velmo')"));
  const after = await until("the signed-out size", async () => {
    const s = await control(socket, { native: "state", window: "main" });
    return s.width === 400 && s.height === 600 ? s : null;
  });
  assert.equal(after.min_width, 400);
  assert.equal(after.min_height, 600);
  console.log("main window after log out:", JSON.stringify(after));
  console.log(`app smoke passed; screenshots in ${SHOTS}`);
});
