"""What the monitoring costs while nobody looks, measured side by side with references in one run.

1. Backend CPU per hour: Velmo started hidden (all samplers running, the history thread not
   started) against a bare two-view WebKitGTK program hidden beside it, both measured over the same
   intervals from their own process's CPU time (their web processes are other processes and do not
   count). Goal: at most 1 CPU-second per hour more than the bare program.
2. The history thread's CPU per hour, with about 1,000 extra idle processes spawned here, against
   `top -b -d 5` running beside it over the same intervals. Goal: at most 0.5 times top.
3. State-file writes per hour, from the intervals between the writes seen through inotify.
   Goal: at most 62.
4. Wake-ups per second of the backend's threads (voluntary and involuntary context switches),
   against the bare program's. Goal: at most 1 per thread on average.

Each figure is the median over paired intervals. INTERVALS and SECONDS (per interval) set the
length; the default takes about seven minutes."""

import ctypes
import json
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
velmo = os.path.join(build, "velmo")
bare = os.path.join(build, "bench", "monitoring", "bench_bare_two_views")
intervals = int(os.environ.get("INTERVALS", "6"))
seconds = float(os.environ.get("SECONDS_PER_INTERVAL", os.environ.get("SECONDS", "30")))


def thread_runtimes(pid):
    """Nanoseconds on a CPU of every live thread of `pid` (schedstat): {tid: ns}."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                out[int(tid)] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return out


def cpu_between(before, after):
    """CPU seconds spent between two thread_runtimes readings; a thread born in between counts whole."""
    return sum(ns - before.get(tid, 0) for tid, ns in after.items()) / 1e9


def task_cpu(pid, tid):
    """CPU seconds of one thread so far (schedstat)."""
    with open("/proc/%d/task/%d/schedstat" % (pid, tid)) as f:
        return int(f.read().split()[0]) / 1e9


def threads(pid):
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                out[int(tid)] = f.read().strip()
        except OSError:
            pass
    return out


def switches(pid):
    """Context switches of every thread of `pid`: {tid: count}."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                n = 0
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        n += int(line.split()[1])
            out[int(tid)] = n
        except OSError:
            pass
    return out


class Writes:
    """Times at which one file name was replaced in a folder (inotify IN_MOVED_TO / IN_CLOSE_WRITE)."""

    def __init__(self, folder, name):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        libc.inotify_add_watch(self.fd, folder.encode(), 0x80 | 0x08)
        self.name = name.encode()
        self.times = []

    def poll(self):
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return
        i = 0
        while i < len(data):
            _, _, _, length = struct.unpack_from("iIII", data, i)
            if data[i + 16:i + 16 + length].rstrip(b"\0") == self.name:
                self.times.append(time.monotonic())
            i += 16 + length


def start_velmo(home):
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
                "VELMO_TEST_CONTROL": home + "/control.sock"})
    p = subprocess.Popen([velmo, "--hidden"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    deadline = time.time() + 30
    while True:
        try:
            s = socket.socket(socket.AF_UNIX)
            s.connect(home + "/control.sock")
            return p, s, s.makefile("r")
        except OSError:
            s.close()
            if time.time() > deadline:
                raise RuntimeError("velmo did not open its test socket")
            time.sleep(0.05)


def ask(sock, reader, script):
    sock.sendall((json.dumps({"window": "main", "script": script}) + "\n").encode())
    return json.loads(reader.readline())


def sleep_polling(watch, t):
    end = time.monotonic() + t
    while time.monotonic() < end:
        watch.poll()
        time.sleep(min(0.5, max(0.0, end - time.monotonic())))


home = tempfile.mkdtemp(prefix="velmo-bench-monitoring-")
state_dir = os.path.join(home, ".config", "Velmo")
os.makedirs(state_dir)
watch = Writes(state_dir, "agent_state.json")
v, sock, reader = start_velmo(home)
b = subprocess.Popen([bare], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
status = 0
try:
    # Let both pages load and the samplers take their baselines.
    ask(sock, reader, "return 1")
    sleep_polling(watch, 10)

    # ---- 1 and 4: idle backend against the bare program ----
    extra, ratios, wake_v, wake_b, per_thread, abs_v, abs_b = [], [], [], [], [], [], []
    for _ in range(intervals):
        rv0, rb0, sv0, sb0 = thread_runtimes(v.pid), thread_runtimes(b.pid), switches(v.pid), switches(b.pid)
        t0 = time.monotonic()
        sleep_polling(watch, seconds)
        dt = time.monotonic() - t0
        cv, cb = cpu_between(rv0, thread_runtimes(v.pid)), cpu_between(rb0, thread_runtimes(b.pid))
        sv, sb = switches(v.pid), switches(b.pid)
        extra.append((cv - cb) / dt * 3600)
        abs_v.append(cv / dt * 3600)
        abs_b.append(cb / dt * 3600)
        ratios.append(cv / max(cb, 1e-6))
        wv = sum(sv[t] - sv0.get(t, 0) for t in sv) / dt
        wb = sum(sb[t] - sb0.get(t, 0) for t in sb) / dt
        wake_v.append(wv)
        wake_b.append(wb)
        per_thread.append(wv / max(1, len(sv)))
    names = threads(v.pid)
    print(f"backend CPU per hour beyond the bare two-view program: {statistics.median(extra):+.2f} s "
          f"(goal at most +1); paired ratio velmo/bare {statistics.median(ratios):.2f}")
    print(f"  CPU per hour: velmo {statistics.median(abs_v):.2f} s, bare program {statistics.median(abs_b):.2f} s "
          f"({intervals} paired intervals of {seconds:.0f} s)")
    print(f"backend wake-ups per second: {statistics.median(wake_v):.2f} over {len(names)} threads, "
          f"{statistics.median(per_thread):.3f} per thread (goal at most 1); bare program "
          f"{statistics.median(wake_b):.2f}; paired ratio {statistics.median([a / max(b_, 0.01) for a, b_ in zip(wake_v, wake_b)]):.2f}")
    sampler = [t for t, n in names.items() if n == "velmo-samplers"]
    if sampler:
        s0 = switches(v.pid).get(sampler[0], 0)
        sleep_polling(watch, seconds)
        print(f"  of which the sampler thread: {(switches(v.pid).get(sampler[0], 0) - s0) / seconds:.2f} per second")
    if statistics.median(extra) > 1 or statistics.median(per_thread) > 1:
        status = 1

    # ---- 2: the history thread with 1,000 more processes, against top ----
    idle = [subprocess.Popen(["sleep", "100000"], stdin=subprocess.DEVNULL) for _ in range(1000)]
    top = subprocess.Popen(["top", "-b", "-d", "5"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        assert ask(sock, reader, "await window.__VELMO_INTERNALS__.invoke('begin_cpu_sampling', {}); return 1")["ok"]
        deadline = time.time() + 10
        while not [t for t, n in threads(v.pid).items() if n == "velmo-cpu-histo"]:
            assert time.time() < deadline, "no history thread"
            time.sleep(0.05)
        histo = [t for t, n in threads(v.pid).items() if n == "velmo-cpu-histo"][0]
        sleep_polling(watch, 6)
        hist_ratios, hist_hour, top_hour = [], [], []
        for _ in range(intervals):
            h0, t0c = task_cpu(v.pid, histo), task_cpu(top.pid, top.pid)
            t0 = time.monotonic()
            sleep_polling(watch, seconds)
            dt = time.monotonic() - t0
            h, tc = task_cpu(v.pid, histo) - h0, task_cpu(top.pid, top.pid) - t0c
            hist_hour.append(h / dt * 3600)
            top_hour.append(tc / dt * 3600)
            hist_ratios.append(h / max(tc, 1e-6))
        print(f"history thread CPU per hour with {len(os.listdir('/proc'))} /proc entries: "
              f"{statistics.median(hist_hour):.1f} s; top -b -d 5: {statistics.median(top_hour):.1f} s; "
              f"paired ratio {statistics.median(hist_ratios):.2f} (goal at most 0.5)")
        if statistics.median(hist_ratios) > 0.5:
            status = 1
    finally:
        top.kill()
        top.wait()
        for p in idle:
            p.kill()
        for p in idle:
            p.wait()

    # ---- 3: state-file writes ----
    watch.poll()
    gaps = [b_ - a for a, b_ in zip(watch.times, watch.times[1:])]
    if gaps:
        per_hour = 3600 / statistics.median(gaps)
        print(f"state-file writes per hour: {per_hour:.1f} ({len(watch.times)} writes seen; goal at most 62)")
        if per_hour > 62:
            status = 1
    else:
        print(f"state-file writes: {len(watch.times)} seen, too few to give a rate")
finally:
    sock.close()
    v.kill()
    b.kill()
    v.wait()
    b.wait()
    shutil.rmtree(home, ignore_errors=True)
sys.exit(status)
