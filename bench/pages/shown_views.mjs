// What each view that polls costs while the user looks at it, in the real program: the window shows
// the view for SECONDS, then the same window shows Insights (which polls nothing) for SECONDS, and so
// on, alternating, PAIRS times over the five views. For every phase it reads the CPU time of the main
// page's web process and of the program's whole process tree, and prints per view the median of the
// paired ratios view / Insights with the load average seen during the pairs. Goal: every view at most
// 2 x Insights. A last row, "One figure", is Insights with the least a 5 s poll can do added by the
// bench itself: one reading and one changed figure every 5 s. It is no goal; it shows how close to 2 x
// any view that redraws a figure every 5 s can come in this engine.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service \
//     node --experimental-websocket shown_views.mjs [seconds per phase] [pairs]
//
// The account service runs at the page's default address, 127.0.0.1:54321: run it in a network
// namespace of its own when others may be using that port.

import { readdirSync, readFileSync, readlinkSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { page, runApp, signInPastOnboarding, sleep, until } from "../../web/e2e/app-harness.mjs";

const SECONDS = Number(process.argv[2] ?? 60);
const PAIRS = Number(process.argv[3] ?? 3);
const SETTLE_MS = 5000; // a view's first loads after it is shown are not what this measures
const GOAL = 2;
// SHOWN_VIEWS (ids separated by commas) measures some of the views only.
const VIEWS = [
  { id: "dashboard", name: "Dashboard" },
  { id: "system", name: "System" },
  { id: "apps", name: "Apps" },
  { id: "activity", name: "Activity" },
  { id: "agent", name: "Agent" },
  {
    id: "figure",
    tab: "insights",
    name: "One figure",
    // The last digit of the first figure on screen counts up after each reading.
    start: `const el = [...document.querySelectorAll("main *")].find((e) => e.children.length === 0 && /\\d/.test(e.textContent) && e.getBoundingClientRect().bottom < innerHeight);
      if (!el) return false;
      const invoke = window.__VELMO_INTERNALS__.invoke;
      window.__benchFigure = setInterval(async () => {
        await invoke("get_cpu_realtime_watts");
        el.textContent = el.textContent.replace(/\\d(?=\\D*$)/, (d) => String((Number(d) + 1) % 10));
      }, 5000);
      return true;`,
    stop: "clearInterval(window.__benchFigure); return true;",
    goal: false,
  },
].filter((v) => !process.env.SHOWN_VIEWS || process.env.SHOWN_VIEWS.split(",").includes(v.id));
const REFERENCE = { id: "insights", name: "Insights" };
const USER = { email: "bench-views@example.test", password: "bench views password" };

/** Nanoseconds on a CPU of `pid` so far, its ended threads included (user and system time). */
function cpuNs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(f[11]) + Number(f[12])) * 1e7; // clock ticks of 10 ms
  } catch {
    return 0;
  }
}

/** Every process below `root` (children, grandchildren ...), with `root` itself. */
function tree(root) {
  const children = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {
      /* gone */
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) ?? []));
  return out;
}

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
};

/** The program started with `socket` as its control socket: the process of VELMO_BIN whose environment names it. */
function programPid(socket) {
  const exe = realpathSync(process.env.VELMO_BIN);
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (readlinkSync(`/proc/${d}/exe`) !== exe) continue;
      if (readFileSync(`/proc/${d}/environ`, "utf8").split("\0").includes(`VELMO_TEST_CONTROL=${socket}`)) return Number(d);
    } catch {
      /* not ours, or gone */
    }
  }
  return null;
}

const loadAverage = () => Number(readFileSync("/proc/loadavg", "utf8").split(" ")[0]);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

await runApp({ name: "bench shown views", shots: join("/tmp", `velmo-bench-shown-${process.pid}`), displayBase: 160, user: USER }, async ({ launch }) => {
  const socket = launch({ GIO_USE_VFS: "local" });
  const js = (script) => page(socket, script);
  await signInPastOnboarding(socket, USER, { location: { country: "Netherlands" }, energy: { provider: "" } });
  const velmo = await until("the program's process", () => programPid(socket));

  // The main page's web process is the one that pays for a busy second in the main page.
  const webProcesses = () => tree(velmo).filter((p) => comm(p).startsWith("WebKitWebProces"));
  const before = new Map(webProcesses().map((p) => [p, cpuNs(p)]));
  await js("const t = performance.now(); while (performance.now() - t < 1000) {} return true;");
  const web = [...before.keys()].sort((a, b) => cpuNs(b) - before.get(b) - (cpuNs(a) - before.get(a)))[0];
  console.log(`program ${velmo}, main page's web process ${web}, ${SECONDS} s per phase, ${PAIRS} pairs per view`);

  const show = async (view) => {
    await until(`the ${view.name} tab`, () => js(`const b = document.querySelector("nav button[data-tab=${view.tab ?? view.id}]"); if (!b) return false; b.click(); return true;`));
    await until(`the ${view.name} view loaded`, () => js(`const m = document.querySelector("main"); return !!m && !/Loading/.test(m.innerText)`), 30000);
    await sleep(SETTLE_MS);
    if (view.start && !(await js(view.start))) throw new Error(`${view.name}: nothing to drive`);
  };
  const phase = async (view) => {
    await show(view);
    const w0 = cpuNs(web);
    const t0 = tree(velmo).reduce((s, p) => s + cpuNs(p), 0);
    const start = Date.now();
    await sleep(SECONDS * 1000);
    const hours = (Date.now() - start) / 3.6e6;
    const t1 = tree(velmo).reduce((s, p) => s + cpuNs(p), 0);
    if (view.stop) await js(view.stop);
    // CPU seconds per hour of the web process and of the whole tree.
    // One clock tick (10 ms) in the phase is the least a reading can tell apart from nothing.
    return { web: (cpuNs(web) - w0) / 1e9 / hours, tree: Math.max(0, t1 - t0) / 1e9 / hours, floor: 0.01 / hours, load: loadAverage() };
  };

  const pairs = new Map(VIEWS.map((v) => [v.id, []]));
  for (let i = 0; i < PAIRS; i++) {
    for (const view of VIEWS) {
      const run = await phase(view);
      const ref = await phase(REFERENCE);
      pairs.get(view.id).push({ run, ref });
      console.log(
        `  ${view.name.padEnd(9)} web ${run.web.toFixed(1).padStart(6)} tree ${run.tree.toFixed(1).padStart(6)} | Insights web ${ref.web.toFixed(1).padStart(6)} tree ${ref.tree.toFixed(1).padStart(6)} CPU-s/h | load ${run.load.toFixed(2)} ${ref.load.toFixed(2)}`,
      );
    }
  }

  let missed = false;
  console.log(`median of paired ratios view / Insights (CPU-s per hour, ${PAIRS} pairs of ${SECONDS} s; goal at most ${GOAL} x):`);
  for (const view of VIEWS) {
    const ps = pairs.get(view.id);
    const webRatio = median(ps.map((p) => p.run.web / Math.max(p.ref.web, p.ref.floor)));
    const treeRatio = median(ps.map((p) => p.run.tree / Math.max(p.ref.tree, p.ref.floor)));
    const loads = ps.flatMap((p) => [p.run.load, p.ref.load]);
    console.log(
      `  ${view.name.padEnd(9)} web process ${webRatio.toFixed(2)} x (${median(ps.map((p) => p.run.web)).toFixed(1)} against ${median(ps.map((p) => p.ref.web)).toFixed(1)}), ` +
        `whole tree ${treeRatio.toFixed(2)} x (${median(ps.map((p) => p.run.tree)).toFixed(1)} against ${median(ps.map((p) => p.ref.tree)).toFixed(1)}); ` +
        `load ${Math.min(...loads).toFixed(2)}-${Math.max(...loads).toFixed(2)}`,
    );
    if (view.goal !== false && (webRatio > GOAL || treeRatio > GOAL)) missed = true;
  }
  if (missed) {
    console.log("GOAL MISSED: a view costs more than 2 x Insights while shown");
    // The harness exits 0 after a body that did not throw; a missed goal still fails the run.
    process.on("exit", () => (process.exitCode = 1));
  }
});
