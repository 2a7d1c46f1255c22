"""Time from exec to the main page's first script, Velmo against a bare WebKitGTK window.

Velmo is built with its test hooks; its page counts as started once its root element has content
(its first script has rendered). Both are timed by the same clock from the same parent, several
rounds each, alternating, and the medians are compared. Also prints the time to serve the largest
embedded asset (measured in-page with fetch), and the time from exec to the show fallback's moment
in a start that is not hidden (goal: under 8 s, 5 s of which the fallback waits by design; the
integration test checks those 5 s on the program's own clock and holds the fallback meanwhile)."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import control  # noqa: E402

build = sys.argv[1]
velmo = os.path.join(build, "velmo")
bare = os.path.join(build, "bench", "startup", "bench_bare_webview")
rounds = int(os.environ.get("ROUNDS", "7"))


def time_bare():
    t0 = time.perf_counter()
    out = subprocess.run([bare], capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
    t = time.perf_counter() - t0
    assert b"ready" in out.stdout, out.stderr
    return t


def time_velmo(measure_asset=False):
    home = tempfile.mkdtemp(prefix="velmo-bench-")
    t0 = time.perf_counter()
    p = subprocess.Popen([velmo, "--hidden"], env=control.program_env(home), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        s = control.connect(home, p, pause=0.002)
        r = s.makefile("r")
        probe = {"window": "main", "script": "const r = document.getElementById('root'); return !!(r && r.childElementCount)"}
        while not control.ask(s, r, probe).get("value"):
            time.sleep(0.002)
        t = time.perf_counter() - t0
        asset = None
        if measure_asset:
            script = """
              const paths = [...document.querySelectorAll('script[src],link[href]')].map(e => e.src || e.href);
              let best = null;
              for (const p of paths) { const b = await (await fetch(p)).arrayBuffer(); if (!best || b.byteLength > best[1]) best = [p, b.byteLength]; }
              const n = 20; const t0 = performance.now();
              for (let i = 0; i < n; i++) await (await fetch(best[0], {cache: 'no-store'})).arrayBuffer();
              return [best[0], best[1], (performance.now() - t0) / n];"""
            asset = control.ask(s, r, {"window": "main", "script": script})["value"]
        s.close()
        return t, asset
    finally:
        p.kill()
        p.wait()
        shutil.rmtree(home, ignore_errors=True)


def time_fallback():
    """Seconds from exec to the moment the show fallback acts in a start that is not hidden."""
    home = tempfile.mkdtemp(prefix="velmo-bench-")
    t0 = time.perf_counter()
    p = subprocess.Popen([velmo], env=control.program_env(home), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        s = control.connect(home, p, pause=0.002)
        r = s.makefile("r")
        while True:
            got = control.ask(s, r, {"native": "show_fallback"})
            if got.get("ok") and got["value"]["due"]:
                break
            time.sleep(0.01)
        t = time.perf_counter() - t0
        s.close()
        return t
    finally:
        p.kill()
        p.wait()
        shutil.rmtree(home, ignore_errors=True)


time_bare()
time_velmo()  # warm the caches of both once
bare_times, velmo_times = [], []
for _ in range(rounds):
    bare_times.append(time_bare())
    velmo_times.append(time_velmo()[0])
_, asset = time_velmo(measure_asset=True)

b, v = statistics.median(bare_times), statistics.median(velmo_times)
print(f"start-up to first script: velmo {v * 1000:.0f} ms, bare WebKitGTK window {b * 1000:.0f} ms")
print(f"ratio velmo/bare: {v / b:.2f} (goal at most 1.3)")
if asset:
    print(f"largest asset {asset[0]} ({asset[1]} bytes): served in {asset[2]:.2f} ms on average")
fallback = statistics.median(time_fallback() for _ in range(3))
print(f"exec to the show fallback's moment: median {fallback:.2f} s (goal under 8 s)")
if fallback >= 8:
    print("GOAL MISSED: the show fallback came %.2f s after the start" % fallback)
    sys.exit(1)
