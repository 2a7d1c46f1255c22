// The real application under Xvfb: the sign-in screen comes from the embedded assets with its font
// and logos, and signing in against the local account service reaches the onboarding. Needs a build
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
  // The page shows the window only after sizing it, and the web view paints after that.
  await until("the main window shown", async () => (await control(socket, { native: "state", window: "main" })).visible);
  await settled(socket);
  screenshot("sign-in.png");

  await signInOnPage(socket, USER.email, USER.password);
  await until("the onboarding", () => page(socket, "return document.body.innerText.includes('Step 1 of 5')"));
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
