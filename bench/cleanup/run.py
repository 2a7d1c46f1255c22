"""A full scan as the user waits for it, in the real program.

Times a full scan in the Cleaning view of the shown window, from the click on "Run full scan" to the
frame that draws the results screen (the release build with test hooks, signed in against the local
account service and driven through its test socket), alternating in one run with `du -sb` of the
same home and with a one-thread floor walker of our own (bench/cleanup/floor_walk), and prints the
median of the paired ratios. In the page it also times the longest task of the page's own thread
from the click to that frame (WebKit has no long-task observer: a chain of zero-delay timers in the
page, whose longest gap is the longest time anything else held the thread). Also prints the longest
main-loop stall of the backend during a scan, the backend's peak memory above its pre-scan size
against the reply's size, its size 10 s after the last scan, and the CPU of all the program's
processes against du's and the floor walker's, with each scan's CPU by process (the program, its main
window's page process, the other windows', the network process) and by thread within the program and
the main window's page process.

    run.py BUILD_DIR        (environment: FILES=200000 FOLDERS=4000 ROUNDS=7 KEEP=dir)

Run inside an X server and D-Bus session (scripts/bench.sh uses tests/run-desktop.sh). The account
service takes the page's default address, 127.0.0.1:54321, so the run waits for any other run that
holds it (the lock of bench/cleaning_table). Exits 1 when a goal is missed.
"""

import fcntl
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import control  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
velmo = os.path.join(build, "velmo")
account_service = os.path.join(build, "account-service", "velmo-account-service")
PUBLIC_KEY = ("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJ2ZWxtby1hY2NvdW50LXNlcnZpY2UiLCJyZWYiOiJsb2NhbCIsInJvbGUi"
              "OiJhbm9uIiwiaWF0IjoxNzY1OTI5NjAwLCJleHAiOjIwODEyODk2MDB9.XtXqwCUGk0dV74vP1zzbqiugLHlFBy45OnH8sEOZPBA")
USER = {"email": "scan-bench@example.test", "password": "scan bench password"}
floor = os.path.join(build, "bench", "cleanup", "floor_walk")
files_wanted = int(os.environ.get("FILES", "200000"))
folders = int(os.environ.get("FOLDERS", "4000"))
rounds = int(os.environ.get("ROUNDS", "7"))
keep = os.environ.get("KEEP")
tick = os.sysconf("SC_CLK_TCK")


def generate(root):
    """Files of 0 to 511 written bytes in nested project folders, like a documents folder."""
    per_folder = files_wanted // folders
    top = max(1, folders // 50)
    made = 0
    payload = b"x" * 512
    for d in range(folders):
        path = os.path.join(root, "project-%03d" % (d % top), "module_%04d" % d)
        os.makedirs(path, exist_ok=True)
        for f in range(per_folder):
            fd = os.open(os.path.join(path, "source_file_%05d.dat" % f), os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o644)
            os.write(fd, payload[: (d * 131 + f * 977) % 512])
            os.close(fd)
            made += 1
    return made


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def timed(cmd):
    c0, t0 = children_cpu(), time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return time.perf_counter() - t0, children_cpu() - c0


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def read_stat(path):
    """(name, parent, CPU ticks) from a /proc stat file."""
    with open(path) as f:
        head, rest = f.read().rsplit(")", 1)
    fields = rest.split()
    return head.split("(", 1)[1], int(fields[1]), int(fields[11]) + int(fields[12])


def process_tree(root_pid):
    """The program and every process below it (the web engine's processes): {pid: (name, CPU ticks,
    {thread id: (name, CPU ticks)})}."""
    procs = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                procs[int(entry)] = read_stat("/proc/%s/stat" % entry)
            except (OSError, IndexError, ValueError):
                pass
    tree, todo = {}, [root_pid]
    while todo:
        pid = todo.pop()
        if pid not in procs:
            continue
        threads = {}
        try:
            for tid in os.listdir("/proc/%d/task" % pid):
                try:
                    name, _, ticks = read_stat("/proc/%d/task/%s/stat" % (pid, tid))
                    threads[int(tid)] = (name, ticks)
                except (OSError, IndexError, ValueError):
                    pass
        except OSError:
            pass
        tree[pid] = (procs[pid][0], procs[pid][2], threads)
        todo.extend(p for p, (_, pp, _) in procs.items() if pp == pid)
    return tree


def tree_cpu(tree):
    return sum(ticks for _, ticks, _ in tree.values()) / tick


def cpu_by_group(before, after, root_pid, main_web_pid):
    """CPU seconds spent between two process_tree() snapshots, by process and, within the program and
    its main window's page process, by thread name (the time of threads that ended meanwhile apart)."""
    groups = {}

    def add(name, seconds):
        groups[name] = groups.get(name, 0.0) + seconds

    for pid, (name, ticks, threads) in after.items():
        was = before.get(pid, (name, 0, {}))
        if pid == root_pid:
            label = "velmo backend"
        elif pid == main_web_pid:
            label = "WebKitWebProcess (main window)"
        elif name.startswith("WebKitWebProces"):
            label = "WebKitWebProcess (other windows)"
        elif name.startswith("WebKitNetworkPr"):
            label = "WebKitNetworkProcess"
        else:
            label = "other (%s)" % name
        spent = (ticks - was[1]) / tick
        add(label, spent)
        if pid in (root_pid, main_web_pid):
            live = 0.0
            for tid, (tname, tticks) in threads.items():
                t_spent = (tticks - was[2].get(tid, (tname, 0))[1]) / tick
                live += t_spent
                add("%s / %s" % (label, "main thread" if tid == pid else tname), t_spent)
            add("%s / threads that ended meanwhile" % label, spent - live)
    return groups


def wait_for(what, fn, seconds=30):
    deadline = time.time() + seconds
    while True:
        try:
            value = fn()
            if value:
                return value
        except (RuntimeError, KeyError, ValueError):
            pass
        if time.time() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.2)


class AccountService:
    """The local account service at the page's default address, with the bench's user signed up."""

    def __init__(self, base):
        self.lock = open("/tmp/velmo-port-54321.lock", "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.log = os.path.join(base, "account-service.log")
        self.proc = subprocess.Popen([account_service, "--port", "54321", "--data-dir", os.path.join(base, "accounts")],
                                     stdin=subprocess.DEVNULL, stdout=open(self.log, "wb"), stderr=subprocess.STDOUT)
        wait_for("the account service", lambda: "listening on" in open(self.log).read() or self.proc.poll() is not None)
        if self.proc.poll() is not None:
            raise RuntimeError("the account service did not start: " + open(self.log).read()[-2000:])
        import urllib.request
        req = urllib.request.Request("http://127.0.0.1:54321/auth/v1/signup", data=json.dumps(USER).encode(), method="POST",
                                     headers={"apikey": PUBLIC_KEY, "Authorization": "Bearer " + PUBLIC_KEY,
                                              "Content-Type": "application/json"})
        urllib.request.urlopen(req, timeout=30).read()

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.lock.close()


# Runs in the page: from the chooser, a full scan to the frame that draws its results screen, with a
# chain of zero-delay timers whose longest gap is the page thread's longest task meanwhile; also the
# longest from the scan's end (its last progress event, 100 %, shown) to that frame.
UI_SCAN = """
  const buttons = () => [...document.querySelectorAll("button")];
  const full = () => buttons().find((b) => b.textContent.trim() === "Run full scan");
  if (!full()) buttons().find((b) => b.textContent.trim() === "New Scan")?.click();
  for (let i = 0; i < 200 && !full(); i++) await new Promise((r) => setTimeout(r, 50));
  if (!full()) throw new Error("no chooser");
  const probe = { longest: 0, at: 0, last: 0, on: true, end: null, afterEnd: 0, gaps: [] };
  const tick = () => {
    const t = performance.now();
    if (t - probe.last > probe.longest) {
      probe.longest = t - probe.last;
      probe.at = probe.last - t0;
    }
    if (probe.end !== null && t > probe.end) {
      const from = Math.max(probe.last, probe.end);
      probe.afterEnd = Math.max(probe.afterEnd, t - from);
      if (t - from > 10) probe.gaps.push([performance.timeOrigin + from, performance.timeOrigin + t]);
    }
    probe.last = t;
    if (probe.on) setTimeout(tick, 0);
  };
  const shown = new Promise((resolve) => {
    const seen = () => document.querySelector("[data-testid=tile-items]");
    const watch = new MutationObserver(() => {
      if (probe.end === null && document.querySelector("[data-testid=scan-percent]")?.textContent === "100%") probe.end = performance.now();
      if (!seen()) return;
      if (probe.end === null) probe.end = performance.now();
      watch.disconnect();
      requestAnimationFrame(() => setTimeout(resolve, 0));
    });
    watch.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  const t0 = performance.now();
  probe.last = t0;
  setTimeout(tick, 0);
  full().click();
  await shown;
  const ms = performance.now() - t0;
  probe.on = false;
  tick();
  return { ms, longest_task_ms: probe.longest, longest_task_at_ms: probe.at, end_ms: probe.end - t0, after_end_ms: probe.afterEnd, gaps: probe.gaps, items: document.querySelector("[data-testid=tile-items]").innerText };"""


class Program(control.Program):
    def __init__(self, home, system_root):
        super().__init__(velmo, home, extra_env={"VELMO_TEST_SYSTEM_ROOT": system_root}, timeout=30)

    def page(self, script):
        reply = self.ask({"window": "main", "script": script})
        if not reply.get("ok"):
            raise RuntimeError("page script failed: %s" % reply)
        return reply["value"]

    def open_cleaning(self):
        """Signs in, marks the onboarding done, and opens the Cleaning view's chooser."""
        wait_for("the sign-in screen", lambda: self.page("return document.body.innerText.includes('Welcome to Velmo')"))
        self.page("""const set = (el, v) => { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v);
                       el.dispatchEvent(new Event("input", { bubbles: true })); };
                     set(document.getElementById("login-email"), %s);
                     set(document.getElementById("login-password"), %s);
                     [...document.querySelectorAll("button")].find((b) => b.textContent === "Sign In").click();
                     return true;""" % (json.dumps(USER["email"]), json.dumps(USER["password"])))
        wait_for("the onboarding", lambda: self.page("return document.body.innerText.includes('Step 1 of 5')"))
        self.ask({"window": "main", "script": """localStorage.setItem("velmo:onboarding_completed", "true");
            localStorage.setItem("velmo:onboarding_data", JSON.stringify({ location: { country: "Netherlands" }, energy: { provider: "Vandebron" } }));
            location.reload(); return true;"""})
        wait_for("the main views", lambda: self.page("return document.body.innerText.includes('My Account')"))
        self.page("""window.dispatchEvent(new CustomEvent("velmo:navigateTo", { detail: "clean" })); return true;""")
        wait_for("the chooser", lambda: self.page("return document.body.innerText.includes('Run full scan')"))

    def measured(self, run):
        """Runs `run` (a scan) with the backend's memory and main-loop probes and the tree's CPU around it."""
        pid = self.proc.pid
        rss_before = status_kb(pid, "VmRSS")
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")  # restarts the peak count from the present size
        self.ask({"native": "loop_probe", "action": "start"})
        tree0 = process_tree(pid)
        v = run()
        tree1 = process_tree(pid)
        cpu = tree_cpu(tree1) - tree_cpu(tree0)
        probe = self.ask({"native": "loop_probe", "action": "stop"})["value"]
        peak = status_kb(pid, "VmHWM")
        v.update({"cpu": cpu, "cpu_by": cpu_by_group(tree0, tree1, pid, self.main_web_pid), "stall_ms": probe["longest_gap_ms"], "busy_ms": probe["longest_busy_ms"],
                  "rss_before_kb": rss_before, "peak_extra_kb": peak - rss_before})
        return v

    main_web_pid = None

    def find_main_web_process(self):
        """The page process of the main window: the one whose CPU rises while that page spins."""
        before = {p: process_tree(p)[p][1] for p in self.web_processes()}
        self.page("const t = performance.now(); while (performance.now() - t < 300) {} return true;")
        grew = {p: process_tree(p).get(p, ("", 0))[1] - ticks for p, ticks in before.items()}
        self.main_web_pid = max(grew, key=grew.get) if grew else None

    def web_processes(self):
        """The web engine's page processes started by the program."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    head, rest = f.read().rsplit(")", 1)
                pid, ppid, name = int(entry), int(rest.split()[1]), head.split("(", 1)[1]
            except (OSError, IndexError, ValueError):
                continue
            if name.startswith("WebKitWebProces"):
                p = ppid
                while p > 1 and p != self.proc.pid:
                    try:
                        with open("/proc/%d/stat" % p) as f:
                            p = int(f.read().rsplit(")", 1)[1].split()[1])
                    except (OSError, ValueError):
                        break
                if p == self.proc.pid:
                    found.append(pid)
        return found

    def ui_scan(self, reply_bytes):
        """A full scan in the Cleaning view, from the click to the frame that draws the results. The
        page's thread (each web process's main thread) is sampled meanwhile: how long it ran and how
        long it waited for a CPU within the page's longest task tell a busy page from a busy machine."""
        samples = {pid: [] for pid in self.web_processes()}
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                for pid, got in samples.items():
                    try:
                        with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
                            ran, waited = f.read().split()[:2]
                        got.append((time.time() * 1000, int(ran) / 1e6, int(waited) / 1e6))
                    except OSError:
                        pass
                time.sleep(0.002)

        def within(span):
            """The most any page thread ran and waited within [from, to] (epoch ms)."""
            ran = waited = 0.0
            for got in samples.values():
                before = [x for x in got if x[0] <= span[0]]
                after = [x for x in got if x[0] >= span[1]]
                if before and after:
                    ran = max(ran, after[0][1] - before[-1][1])
                    waited = max(waited, after[0][2] - before[-1][2])
            return ran, waited

        def run():
            sampler = threading.Thread(target=sample)
            sampler.start()
            try:
                v = self.page(UI_SCAN)
            finally:
                stop.set()
                sampler.join()
            # Each gap of the timers after the scan's end: the most the page's thread ran within one
            # (no task took longer than that of the thread's own time), and what the longest waited.
            spans = [(b - a, within((a, b))) for a, b in v["gaps"]]
            ran = max([r for _, (r, _) in spans], default=0.0)
            waited = max(spans, key=lambda x: x[0])[1][1] if spans else 0.0
            return {"s": v["ms"] / 1000.0, "longest_task_ms": v["longest_task_ms"], "longest_task_at_ms": v["longest_task_at_ms"],
                    "end_ms": v["end_ms"], "after_end_ms": v["after_end_ms"], "after_end_ran_ms": ran, "after_end_waited_ms": waited,
                    "items": v["items"], "bytes": reply_bytes}
        return self.measured(run)

    def scan(self):
        script = """
          const t0 = performance.now();
          const r = await window.__VELMO_INTERNALS__.invoke("scan_files", {path: %s});
          const ms = performance.now() - t0;
          let listed = 0;
          for (const c of r.categories) listed += c.files.length;
          return {ms, total_files: r.total_files, listed, bytes: JSON.stringify(r).length};""" % json.dumps(self.home)

        def run():
            v = self.page(script)
            return {"s": v["ms"] / 1000.0, "files": v["listed"], "total": v["total_files"], "bytes": v["bytes"]}
        return self.measured(run)

    def close(self):
        self.sock.close()
        self.proc.kill()
        self.proc.wait()


def main():
    base = keep or tempfile.mkdtemp(prefix="velmo-scan-bench-")
    home = os.path.join(base, "home")
    system_root = os.path.join(base, "system")
    os.makedirs(system_root, exist_ok=True)
    tree = os.path.join(home, "Documents", "tree")
    if not os.path.isdir(tree):
        t0 = time.perf_counter()
        made = generate(tree)
        print("generated %d files in %d folders in %.1f s under %s" % (made, folders, time.perf_counter() - t0, base))
    # A kept tree starts each run signed out, with no account and none of the program's own files.
    for left in [os.path.join(base, "accounts")] + [os.path.join(home, d) for d in (".config", ".local", ".cache")]:
        shutil.rmtree(left, ignore_errors=True)
    load_at_start = open("/proc/loadavg").read().split()[:3]
    service = AccountService(base)
    app = None
    try:
        app = Program(home, system_root)
        app.open_cleaning()
        app.find_main_web_process()
        # Warm the caches and the program once; the page's own call gives the reply's size.
        timed(["du", "-sb", home])
        timed([floor, home])
        first = app.scan()
        app.ui_scan(first["bytes"])
        du_t, floor_t, scans, r_du, r_floor = [], [], [], [], []
        for i in range(rounds):
            # Rotate who goes first, so a busy moment of the machine does not always hit the same one.
            order = [("du", ["du", "-sb", home]), ("floor", [floor, home]), ("scan", None)]
            order = order[i % 3:] + order[:i % 3]
            got = {}
            for name, cmd in order:
                got[name] = app.ui_scan(first["bytes"]) if cmd is None else timed(cmd)
            du_t.append(got["du"])
            floor_t.append(got["floor"])
            scans.append(got["scan"])
            r_du.append(got["scan"]["s"] / got["du"][0])
            r_floor.append(got["scan"]["s"] / got["floor"][0])
        baseline_kb = scans[-1]["rss_before_kb"]
        time.sleep(10)
        after_kb = status_kb(app.proc.pid, "VmRSS")
    finally:
        if app:
            app.close()
        service.close()
        if not keep:
            shutil.rmtree(base, ignore_errors=True)

    med = statistics.median
    print("files listed by the scan: %d (total_files %d); reply %.1f MB; items on the results screen: %s" %
          (first["files"], first["total"], first["bytes"] / 1e6, scans[-1]["items"]))
    print("page call to parsed value (one scan, before the rounds): %.3f s" % first["s"])
    print("end to end (click on Run full scan to the results screen drawn): median %.3f s; du -sb %.3f s; floor walker %.3f s" %
          (med(x["s"] for x in scans), med(t for t, _ in du_t), med(t for t, _ in floor_t)))
    print("median of %d paired ratios: scan / du -sb %.2f, scan / floor walker %.2f" % (rounds, med(r_du), med(r_floor)))
    cpu_ratio = med(x["cpu"] / max(c, 1e-3) for x, (_, c) in zip(scans, floor_t))
    cpu_du = med(x["cpu"] / max(c, 1e-3) for x, (_, c) in zip(scans, du_t))
    print("CPU of all the program's processes per scan: median %.2f s, %.1f times the floor walker's, %.1f times du -sb's "
          "(%.2f s)" % (med(x["cpu"] for x in scans), cpu_ratio, cpu_du, med(c for _, c in du_t)))
    print("CPU per scan by process (median of the scans; a process's threads by name where it matters):")
    names = sorted({k for x in scans for k in x["cpu_by"]})
    by = {k: med(x["cpu_by"].get(k, 0.0) for x in scans) for k in names}
    for group in [k for k in names if " / " not in k]:
        print("  %-60s %6.2f s" % (group, by[group]))
        parts = [k for k in names if k.startswith(group + " / ") and by[k] >= 0.005]
        for k in sorted(parts, key=lambda k: -by[k]):
            print("    %-58s %6.2f s" % (k.split(" / ", 1)[1], by[k]))
    stall = max(x["stall_ms"] for x in scans)
    print("longest main-loop stall during a scan: %.1f ms (median of the scans' longest %.1f ms); "
          "most main-thread CPU within one stall %.1f ms" % (stall, med(x["stall_ms"] for x in scans),
                                                             max(x["busy_ms"] for x in scans)))
    worst = max(scans, key=lambda x: x["longest_task_ms"])
    longest_task = worst["longest_task_ms"]
    print("longest task of the page's thread from the click to the results drawn: %.1f ms, starting %.0f ms after the click "
          "of a scan drawn at %.0f ms (median of the scans' longest %.1f ms)" %
          (longest_task, worst["longest_task_at_ms"], worst["s"] * 1000, med(x["longest_task_ms"] for x in scans)))
    after_end = max(x["after_end_ms"] for x in scans)
    print("longest task of the page's thread from the scan's end (100 %% shown, median %.0f ms after the click) to the results drawn: "
          "%.1f ms (median of the scans' longest %.1f ms; each scan's: %s)" %
          (med(x["end_ms"] for x in scans), after_end, med(x["after_end_ms"] for x in scans),
           " ".join("%.0f" % x["after_end_ms"] for x in scans)))
    print("  the page's thread waited for a CPU within each scan's longest: %s ms (the machine, not the page)" %
          " ".join("%.0f" % x["after_end_waited_ms"] for x in scans))
    page_work = max(x["after_end_ran_ms"] for x in scans)
    print("  the most the page's thread itself ran within one such gap, over all gaps after the scan's end: %.1f ms "
          "(each scan's: %s; sampled around each gap, so a little more)" %
          (page_work, " ".join("%.0f" % x["after_end_ran_ms"] for x in scans)))
    print("load average at the start: %s; at the end: %s" % (load_at_start, open("/proc/loadavg").read().split()[:3]))
    peak_ratio = max(x["peak_extra_kb"] * 1024 / x["bytes"] for x in scans)
    print("backend peak above its pre-scan size: first scan %.2f x the reply, later scans at most %.2f x" %
          (first["peak_extra_kb"] * 1024 / first["bytes"], peak_ratio))
    back_mb = (after_kb - baseline_kb) / 1024
    print("backend 10 s after the last scan: %+.1f MB against its size before it" % back_mb)
    goals = [("scan / du -sb (median of paired ratios)", med(r_du), 1.5, ""),
             ("program CPU / du -sb CPU (paired median)", cpu_du, 5, ""),
             ("longest main-loop stall", stall, 50, " ms"),
             ("longest page task, scan's end to results drawn", after_end, 100, " ms"),
             ("page thread's own time in one task, the same", page_work, 100, " ms"),
             ("backend peak / reply", max(peak_ratio, first["peak_extra_kb"] * 1024 / first["bytes"]), 2.5, ""),
             ("backend growth 10 s after", back_mb, 20, " MB")]
    ok = True
    for name, value, limit, unit in goals:
        good = value <= limit
        ok = ok and good
        print("%-42s %9.2f%s  (goal <= %g%s)  %s" % (name, value, unit, limit, unit, "ok" if good else "MISSED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
