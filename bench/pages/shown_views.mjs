// What each view that polls costs while the user looks at it, in the real program, against what a
// user would open instead. The window shows the view for SECONDS, then the same window shows Insights
// (which polls nothing) for SECONDS, then gnome-system-monitor shows its Resources tab in a window of
// the same size (1050 x 700) on the same display for SECONDS, while the program's window stays on
// Insights; for the System view, which also lists the processes, its Processes tab follows as well.
// So it goes, PAIRS times over the views. For every phase it reads the CPU time of the main page's web
// process and of the program's whole process tree (of the monitor's whole tree in its phases), and
// prints per view the median of the paired ratios with the load average seen during the pairs.
//
// Goals, whole tree against whole tree: Dashboard, Apps and Activity each at most 1.0 x the monitor's
// Resources tab; System at most 0.5 x its Processes tab and 1.5 x its Resources tab. The ratios
// against Insights are printed as well, as what a view costs over a window that draws nothing.
// Without gnome-system-monitor (scripts/bench.sh installs it) its rows are skipped and no goal is
// checked. A last row, "One figure", is Insights with the least a 5 s poll can do added by the bench
// itself: one reading and one changed figure every 5 s; it has no goal.
//
//   VELMO_BIN=.../velmo VELMO_ACCOUNT_SERVICE_BIN=.../velmo-account-service \
//     node --experimental-websocket shown_views.mjs [seconds per phase] [pairs]
//
// The account service runs at the page's default address, 127.0.0.1:54321: run it in a network
// namespace of its own when others may be using that port.

import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { page, runApp, signInPastOnboarding, sleep, until, xdo } from "../../web/e2e/app-harness.mjs";

const SECONDS = Number(process.argv[2] ?? 60);
const PAIRS = Number(process.argv[3] ?? 3);
const SETTLE_MS = 5000; // a view's first loads after it is shown are not what this measures
// What each view is held against: at most `resources` x the monitor's Resources tab and, where given,
// `processes` x its Processes tab (whole tree against whole tree). A view without goals is still paired.
const VIEWS = [
  { id: "dashboard", name: "Dashboard", goals: { resources: 1.0 } },
  { id: "system", name: "System", goals: { resources: 1.5, processes: 0.5 } },
  { id: "apps", name: "Apps", goals: { resources: 1.0 } },
  { id: "activity", name: "Activity", goals: { resources: 1.0 } },
  { id: "agent", name: "Agent", goals: {} },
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
    peer: false,
  },
].filter((v) => !process.env.SHOWN_VIEWS || process.env.SHOWN_VIEWS.split(",").includes(v.id));
const REFERENCE = { id: "insights", name: "Insights" };
const MONITOR = "gnome-system-monitor";
const MONITOR_TABS = { resources: { flag: "-r", name: "Resources tab" }, processes: { flag: "-p", name: "Processes tab" } };
const WIDTH = 1050;
const HEIGHT = 700;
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
const treeCpuNs = (root) => tree(root).reduce((s, p) => s + cpuNs(p), 0);
const hasMonitor = spawnSync("sh", ["-c", `command -v ${MONITOR}`]).status === 0;
/** Monitors started and not yet stopped: stopped at exit, whatever ends the run. */
const monitors = new Set();

/**
 * Starts the monitor on `display` showing `tab`, in a window of WIDTH x HEIGHT (its own settings in a
 * home of its own, so the user's are never read or written); answers its process once its window shows.
 */
async function startMonitor(display, tab) {
  const home = mkdtempSync(join(tmpdir(), "velmo-bench-monitor-"));
  mkdirSync(join(home, ".config/glib-2.0/settings"), { recursive: true });
  // window-state is (width, height, x, y) of the window's content.
  writeFileSync(join(home, ".config/glib-2.0/settings/keyfile"), `[org/gnome/gnome-system-monitor]\nwindow-state=(${WIDTH}, ${HEIGHT}, 0, 0)\n`);
  const child = spawn(MONITOR, [MONITOR_TABS[tab].flag], {
    env: {
      ...process.env,
      DISPLAY: display,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      GSETTINGS_BACKEND: "keyfile",
    },
    stdio: "ignore",
    detached: true,
  });
  child.home = home;
  monitors.add(child);
  const shown = () => {
    if (child.exitCode !== null) throw new Error(`${MONITOR} ended with status ${child.exitCode}`);
    const r = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(child.pid)], { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
    return r.status === 0 && r.stdout.trim().split("\n").filter(Boolean).length > 0 ? r.stdout.trim().split("\n").at(-1) : null;
  };
  const win = await until(`${MONITOR}'s window`, shown, 30000);
  child.geometry = xdo(display, "getwindowgeometry", win).split("\n").at(-1).trim();
  return child;
}

async function stopMonitor(child) {
  const gone = child.exitCode !== null || child.signalCode !== null ? null : new Promise((r) => child.once("exit", r));
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    /* already gone */
  }
  await Promise.race([gone, sleep(10000)]);
  monitors.delete(child);
  rmSync(child.home, { recursive: true, force: true });
}
process.on("exit", () => {
  for (const c of monitors) {
    try {
      process.kill(-c.pid, "SIGKILL");
    } catch {
      /* already gone */
    }
  }
});

await runApp({ name: "bench shown views", shots: join("/tmp", `velmo-bench-shown-${process.pid}`), displayBase: 160, user: USER }, async ({ launch, display }) => {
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
  if (!hasMonitor) console.log(`${MONITOR} is not installed (scripts/bench.sh installs it): its rows are skipped and no goal is checked`);

  const show = async (view) => {
    await until(`the ${view.name} tab`, () => js(`const b = document.querySelector("nav button[data-tab=${view.tab ?? view.id}]"); if (!b) return false; b.click(); return true;`));
    await until(`the ${view.name} view loaded`, () => js(`const m = document.querySelector("main"); return !!m && !/Loading/.test(m.innerText)`), 30000);
    await sleep(SETTLE_MS);
    if (view.start && !(await js(view.start))) throw new Error(`${view.name}: nothing to drive`);
  };
  // CPU seconds per hour of the web process and of the whole tree over SECONDS from now.
  // One clock tick (10 ms) in the phase is the least a reading can tell apart from nothing.
  const measure = async (root, webPid) => {
    const w0 = webPid ? cpuNs(webPid) : 0;
    const t0 = treeCpuNs(root);
    const start = Date.now();
    await sleep(SECONDS * 1000);
    const hours = (Date.now() - start) / 3.6e6;
    const t1 = treeCpuNs(root);
    return { web: webPid ? (cpuNs(webPid) - w0) / 1e9 / hours : 0, tree: Math.max(0, t1 - t0) / 1e9 / hours, floor: 0.01 / hours, load: loadAverage() };
  };
  const phase = async (view) => {
    await show(view);
    const run = await measure(velmo, web);
    if (view.stop) await js(view.stop);
    return run;
  };
  // The program's window stays on Insights meanwhile, so its polls do not share the machine with the monitor.
  let geometryShown = false;
  const monitorPhase = async (tab) => {
    const child = await startMonitor(display, tab);
    if (!geometryShown) {
      console.log(`  ${MONITOR} window: ${child.geometry} (content ${WIDTH} x ${HEIGHT} inside its drawn shadow)`);
      geometryShown = true;
    }
    try {
      await sleep(SETTLE_MS);
      return await measure(child.pid, null);
    } finally {
      await stopMonitor(child);
    }
  };

  const pairs = new Map(VIEWS.map((v) => [v.id, []]));
  const row = (name, r) => `${name} web ${r.web.toFixed(1).padStart(6)} tree ${r.tree.toFixed(1).padStart(6)}`;
  for (let i = 0; i < PAIRS; i++) {
    for (const view of VIEWS) {
      const run = await phase(view);
      const ref = await phase(REFERENCE);
      const peers = {};
      if (hasMonitor && view.peer !== false) {
        peers.resources = await monitorPhase("resources");
        if (view.goals?.processes) peers.processes = await monitorPhase("processes");
      }
      pairs.get(view.id).push({ run, ref, peers });
      console.log(
        `  ${row(view.name.padEnd(9), run)} | ${row("Insights", ref)}` +
          Object.entries(peers)
            .map(([tab, p]) => ` | monitor ${tab} tree ${p.tree.toFixed(1).padStart(6)}`)
            .join("") +
          ` CPU-s/h | load ${[run, ref, ...Object.values(peers)].map((p) => p.load.toFixed(2)).join(" ")}`,
      );
    }
  }

  let missed = false;
  const loadsOf = (ps) => {
    const loads = ps.flatMap((p) => [p.run.load, p.ref.load, ...Object.values(p.peers).map((q) => q.load)]);
    return `load ${Math.min(...loads).toFixed(2)}-${Math.max(...loads).toFixed(2)}`;
  };
  console.log(`median of paired ratios view / Insights (CPU-s per hour, ${PAIRS} pairs of ${SECONDS} s; no goal):`);
  for (const view of VIEWS) {
    const ps = pairs.get(view.id);
    const webRatio = median(ps.map((p) => p.run.web / Math.max(p.ref.web, p.ref.floor)));
    const treeRatio = median(ps.map((p) => p.run.tree / Math.max(p.ref.tree, p.ref.floor)));
    console.log(
      `  ${view.name.padEnd(9)} web process ${webRatio.toFixed(2)} x (${median(ps.map((p) => p.run.web)).toFixed(1)} against ${median(ps.map((p) => p.ref.web)).toFixed(1)}), ` +
        `whole tree ${treeRatio.toFixed(2)} x (${median(ps.map((p) => p.run.tree)).toFixed(1)} against ${median(ps.map((p) => p.ref.tree)).toFixed(1)}); ${loadsOf(ps)}`,
    );
  }
  if (hasMonitor) {
    console.log(`median of paired ratios view / ${MONITOR} at ${WIDTH} x ${HEIGHT}, whole tree against whole tree (${PAIRS} pairs of ${SECONDS} s):`);
    for (const view of VIEWS.filter((v) => v.peer !== false)) {
      const ps = pairs.get(view.id);
      for (const tab of Object.keys(MONITOR_TABS)) {
        if (!ps.every((p) => p.peers[tab])) continue;
        const ratio = median(ps.map((p) => p.run.tree / Math.max(p.peers[tab].tree, p.peers[tab].floor)));
        const goal = view.goals?.[tab];
        const verdict = goal === undefined ? "no goal" : ratio <= goal ? `goal at most ${goal.toFixed(1)} x: met` : `goal at most ${goal.toFixed(1)} x: MISSED`;
        if (goal !== undefined && ratio > goal) missed = true;
        console.log(
          `  ${view.name.padEnd(9)} against its ${MONITOR_TABS[tab].name.padEnd(13)} ${ratio.toFixed(2)} x ` +
            `(${median(ps.map((p) => p.run.tree)).toFixed(1)} against ${median(ps.map((p) => p.peers[tab].tree)).toFixed(1)}); ${verdict}; ${loadsOf(ps)}`,
        );
      }
    }
  }
  if (missed) {
    console.log(`GOAL MISSED: a view costs more while shown than ${MONITOR} would`);
    // The harness exits 0 after a body that did not throw; a missed goal still fails the run.
    process.on("exit", () => (process.exitCode = 1));
  }
});
