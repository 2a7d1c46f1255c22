// The real application under Xvfb listing this machine's installed packages in the Apps view, with a
// search for one of them. Needs a build made with VELMO_TEST_HOOKS=ON. Screenshots go to
// web/test-results/app-apps/.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service node e2e/app-apps.mjs
//
// The account service runs at the page's default address, 127.0.0.1:54321: one such run at a time.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { WEB_DIR } from "./harness.mjs";
import { clickButton, page, runApp, settled, signInPastOnboarding, until } from "./app-harness.mjs";

const SHOTS = join(WEB_DIR, "test-results", "app-apps");
const USER = { email: "apps@example.test", password: "apps password" };


// What the package database holds as installed, read the way the application reads it.
const installed = execFileSync("dpkg-query", ["-W", "-f=${db:Status-Abbrev}\t${Package}\n"], { encoding: "utf8" })
  .split("\n")
  .filter((l) => l.startsWith("ii"))
  .map((l) => l.split("\t")[1]);

await runApp({ name: "app apps", shots: SHOTS, user: USER }, async ({ temp, launch, screenshot }) => {
  // Nothing here may reach the session's services or start a terminal: fakes come first on PATH.
  const fakes = join(temp, "fakes");
  mkdirSync(fakes, { recursive: true });
  for (const tool of ["systemctl", "xdg-terminal-exec", "gnome-terminal", "konsole", "xterm", "sudo"]) {
    writeFileSync(join(fakes, tool), "#!/bin/sh\nexit 1\n");
    chmodSync(join(fakes, tool), 0o755);
  }
  const socket = launch({ PATH: `${fakes}:${process.env.PATH}` });

  await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" }, energy: { provider: "Vandebron" } });
  await until("the Apps tab", () => clickButton(socket, "Apps", 'document.querySelector("nav")'));
  await until("the list", () => page(socket, "return document.querySelectorAll('[data-testid=app-row]').length > 0"), 60000);

  const total = Number((await page(socket, "return document.querySelector('[data-testid=total-apps]').innerText")).replace(/[^0-9]/g, ""));
  console.log(`installed packages: ${installed.length}; Total Apps shows ${total}`);
  // Packages installed or removed by others on this machine between the two reads may differ a little.
  assert.ok(Math.abs(total - installed.length) <= 5, `Total Apps ${total} against ${installed.length} installed`);
  const showing = await page(socket, "return document.querySelector('[data-testid=showing]').innerText");
  assert.match(showing, /^Showing 1-30 of \d+ apps$/);
  // The window takes its signed-in size after the reload; wait for it before the picture.
  await until("the signed-in window", () => page(socket, "return window.innerWidth >= 1000"));
  await settled(socket);
  screenshot("apps.png");

  // One package by name, with its publisher and size.
  await page(
    socket,
    `const input = document.querySelector("input[placeholder='Search apps...']");
     const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
     set.call(input, "dpkg"); input.dispatchEvent(new Event("input", { bubbles: true })); return true;`,
  );
  await until("the search", () => page(socket, "return [...document.querySelectorAll('[data-testid=app-row] td:first-child')].some((td) => td.innerText === 'dpkg')"));
  const row = await page(
    socket,
    "return [...document.querySelectorAll('[data-testid=app-row]')].find((r) => r.children[0].innerText === 'dpkg').innerText",
  );
  console.log("dpkg row:", row.replace(/\s+/g, " "));
  assert.match(row, /System app/, "dpkg is essential");
  await settled(socket);
  screenshot("search.png");

  // Live figures: once the CPU power sampler has a reading and the CPU history a few samples, the
  // 10 s poll attributes this machine's busy processes (the page's own web process among them) to
  // their packages.
  await page(
    socket,
    `const input = document.querySelector("input[placeholder='Search apps...']");
     const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
     set.call(input, ""); input.dispatchEvent(new Event("input", { bubbles: true })); return true;`,
  );
  await until("the top energy users", () => page(socket, "return document.querySelectorAll('[data-testid=top-row]').length > 0"), 60000);
  const top = await page(socket, "return [...document.querySelectorAll('[data-testid=top-row]')].map((r) => r.innerText.replace(/\\s+/g, ' ').trim())");
  console.log("top energy users:", JSON.stringify(top));
  for (const line of top) assert.match(line, /^\S.* [0-9.,]+ mW [0-9.]+ gCO2\/h$/);
  await settled(socket);
  screenshot("live.png");
  console.log(`app apps passed; screenshots in ${SHOTS}`);
});
