"""A full scan as the user waits for it, in the real program.

Times `scan_files` from the page's call to the parsed result in the page (the release build with
test hooks, driven through its test socket), alternating in one run with `du -sb` of the same home
and with a one-thread floor walker of our own (bench/cleanup/floor_walk), and prints the median of
the paired ratios. Also prints the longest main-loop stall during a scan, the backend's peak memory
above its pre-scan size against the reply's size, its size 10 s after the last scan, and the CPU of
all the program's processes against the floor walker's.

    run.py BUILD_DIR        (environment: FILES=200000 FOLDERS=4000 ROUNDS=7 KEEP=dir)

Run inside an X server and D-Bus session (scripts/bench.sh uses tests/run-desktop.sh). Exits 1 when
a goal is missed.
"""

import json
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
velmo = os.path.join(build, "velmo")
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


def process_tree_cpu(root_pid):
    """CPU seconds of the program and every process below it (the web engine's processes)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            parents[int(entry)] = (int(fields[1]), int(fields[11]) + int(fields[12]))
        except (OSError, IndexError, ValueError):
            pass
    total, todo = 0, [root_pid]
    while todo:
        pid = todo.pop()
        if pid in parents:
            total += parents[pid][1]
        todo.extend(p for p, (pp, _) in parents.items() if pp == pid)
    return total / tick


class Program:
    def __init__(self, home, system_root):
        self.home = home
        control = os.path.join(home, "control.sock")
        env = dict(os.environ)
        env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
                    "XDG_CACHE_HOME": home + "/.cache", "VELMO_TEST_CONTROL": control,
                    "VELMO_TEST_SYSTEM_ROOT": system_root})
        self.proc = subprocess.Popen([velmo, "--hidden"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=open(os.path.join(home, "stderr.log"), "wb"))
        deadline = time.time() + 30
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(control)
                break
            except OSError:
                self.sock.close()
                if time.time() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("velmo did not open its test socket")
                time.sleep(0.05)
        self.reader = self.sock.makefile("r")
        while not self.ask({"native": "state", "window": "main"})["value"]["page_ready"]:
            time.sleep(0.05)

    def ask(self, req):
        self.sock.sendall((json.dumps(req) + "\n").encode())
        return json.loads(self.reader.readline())

    def scan(self):
        script = """
          const t0 = performance.now();
          const r = await window.__VELMO_INTERNALS__.invoke("scan_files", {path: %s});
          const ms = performance.now() - t0;
          let listed = 0;
          for (const c of r.categories) listed += c.files.length;
          return {ms, total_files: r.total_files, listed, bytes: JSON.stringify(r).length};""" % json.dumps(self.home)
        pid = self.proc.pid
        rss_before = status_kb(pid, "VmRSS")
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")  # restarts the peak count from the present size
        self.ask({"native": "loop_probe", "action": "start"})
        cpu0 = process_tree_cpu(pid)
        reply = self.ask({"window": "main", "script": script})
        cpu = process_tree_cpu(pid) - cpu0
        probe = self.ask({"native": "loop_probe", "action": "stop"})["value"]
        if not reply.get("ok"):
            raise RuntimeError("scan failed: %s" % reply)
        v = reply["value"]
        peak = status_kb(pid, "VmHWM")
        return {"s": v["ms"] / 1000.0, "files": v["listed"], "total": v["total_files"], "bytes": v["bytes"],
                "cpu": cpu, "stall_ms": probe["longest_gap_ms"], "busy_ms": probe["longest_busy_ms"], "rss_before_kb": rss_before, "peak_extra_kb": peak - rss_before}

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
    app = Program(home, system_root)
    try:
        # Warm the caches and the program once.
        timed(["du", "-sb", home])
        timed([floor, home])
        first = app.scan()
        du_t, floor_t, scans, r_du, r_floor = [], [], [], [], []
        for i in range(rounds):
            # Rotate who goes first, so a busy moment of the machine does not always hit the same one.
            order = [("du", ["du", "-sb", home]), ("floor", [floor, home]), ("scan", None)]
            order = order[i % 3:] + order[:i % 3]
            got = {}
            for name, cmd in order:
                got[name] = app.scan() if cmd is None else timed(cmd)
            du_t.append(got["du"])
            floor_t.append(got["floor"])
            scans.append(got["scan"])
            r_du.append(got["scan"]["s"] / got["du"][0])
            r_floor.append(got["scan"]["s"] / got["floor"][0])
        baseline_kb = scans[-1]["rss_before_kb"]
        time.sleep(10)
        after_kb = status_kb(app.proc.pid, "VmRSS")
    finally:
        app.close()
        if not keep:
            shutil.rmtree(base, ignore_errors=True)

    s = scans[-1]
    med = statistics.median
    print("files listed by the scan: %d (total_files %d); reply %.1f MB" % (s["files"], s["total"], s["bytes"] / 1e6))
    print("end to end (page call to parsed value): median %.3f s; du -sb %.3f s; floor walker %.3f s" %
          (med(x["s"] for x in scans), med(t for t, _ in du_t), med(t for t, _ in floor_t)))
    print("median of %d paired ratios: scan / du -sb %.2f, scan / floor walker %.2f" % (rounds, med(r_du), med(r_floor)))
    cpu_ratio = med(x["cpu"] / max(c, 1e-3) for x, (_, c) in zip(scans, floor_t))
    print("CPU of all the program's processes per scan: median %.2f s, %.1f times the floor walker's" %
          (med(x["cpu"] for x in scans), cpu_ratio))
    stall = max(x["stall_ms"] for x in scans)
    print("longest main-loop stall during a scan: %.1f ms (median of the scans' longest %.1f ms); "
          "most main-thread CPU within one stall %.1f ms" % (stall, med(x["stall_ms"] for x in scans),
                                                             max(x["busy_ms"] for x in scans)))
    print("load average during the run: %s" % open("/proc/loadavg").read().split()[:3])
    peak_ratio = max(x["peak_extra_kb"] * 1024 / x["bytes"] for x in scans)
    print("backend peak above its pre-scan size: first scan %.2f x the reply, later scans at most %.2f x" %
          (first["peak_extra_kb"] * 1024 / first["bytes"], peak_ratio))
    back_mb = (after_kb - baseline_kb) / 1024
    print("backend 10 s after the last scan: %+.1f MB against its size before it" % back_mb)
    goals = [("scan / du -sb (median of paired ratios)", med(r_du), 1.5, ""),
             ("longest main-loop stall", stall, 50, " ms"),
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
