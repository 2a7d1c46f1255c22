"""The real program's backend CPU while idle in the tray: velmo --hidden with every agent task and
sampler running and no window shown. Measures the main process's own CPU time (user + system; the
web views' processes are separate) over a window after start-up has settled, and scales it to an
hour. Goal: at most 1.5 CPU-seconds per hour. Run under Xvfb (scripts/bench.sh does)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
velmo = os.path.join(build, "velmo")
settle = float(os.environ.get("SETTLE_SECONDS", "20"))
window = float(os.environ.get("WINDOW_SECONDS", "180"))
GOAL = 1.5


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


home = tempfile.mkdtemp(prefix="velmo-bench-idle-")
env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share")
p = subprocess.Popen([velmo, "--hidden"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
try:
    time.sleep(settle)
    c0, t0 = cpu_seconds(p.pid), time.monotonic()
    time.sleep(window)
    c1, t1 = cpu_seconds(p.pid), time.monotonic()
finally:
    p.kill()
    p.wait()
    shutil.rmtree(home, ignore_errors=True)

per_hour = (c1 - c0) / (t1 - t0) * 3600
print("backend CPU while hidden: %.3f CPU-seconds per hour over %.0f s (goal <= %.1f; ratio to goal %.2f)"
      % (per_hour, t1 - t0, GOAL, per_hour / GOAL))
sys.exit(0 if per_hour <= GOAL else 1)
