"""The main-loop stall of the real program while a page sends it a wide argument.

The page calls `save_agent_state` with an object of 10,000, 50,000 and 100,000 short keys (just under
the bridge's 1 MiB, as tests/integration/test_hostile.py does), and the program's own loop probe
(a 1 ms timer on the main loop, test builds) gives the longest gap between two of its runs during
the call. Alternates each call with the same call of an empty object (the reference: what any call
costs the main loop), and prints the medians and the median of the paired ratios.

    run.py BUILD_DIR        (environment: ROUNDS=7)

Then times 10,000 concurrent `get_agent_state` calls from the page to the last answer, alternating
with 10,000 calls of `is_autostart` (answered on the main loop, without the task pool).

The integration test checks the main thread's own processor time in that gap, which a loaded machine
does not stretch, and gives the flood a limit for liveness only; the wall-clock figures are held
here. Run inside an X server and D-Bus session (scripts/bench.sh uses tests/run-desktop.sh). Exits 1
when a goal is missed: every median gap under 50 ms, and the flood's median under 20 s, the limits
the integration test had in wall-clock time.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import control  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
velmo = os.path.join(build, "velmo")
rounds = int(os.environ.get("ROUNDS", "7"))
GOAL_MS = 50.0
FLOOD_GOAL_S = 20.0

FLOOD = """
  const invoke = window.__VELMO_INTERNALS__.invoke;
  const t0 = performance.now();
  await Promise.all(Array.from({length: 10000}, () => invoke(%s)));
  return (performance.now() - t0) / 1000;"""

CALL = """
  const o = {};
  for (let i = 0; i < %d; i++) o[i.toString(36)] = 0;
  try { await window.__VELMO_INTERNALS__.invoke('save_agent_state', {state: o}); return 'resolved'; }
  catch (e) { return e; }"""


class Program(control.Program):
    def __init__(self, home):
        super().__init__(velmo, home, ["--hidden"])

    def stall(self, keys):
        """The longest main-loop gap (ms) and the main thread's most processor time in one gap during
        one call with an argument of `keys` keys."""
        self.ask({"native": "loop_probe", "action": "start"})
        reply = self.ask({"window": "main", "script": CALL % keys})
        probe = self.ask({"native": "loop_probe", "action": "stop"})["value"]
        if not reply.get("ok") or not str(reply.get("value", "")).startswith("invalid args"):
            raise RuntimeError("unexpected answer: %s" % str(reply)[:300])
        return probe["longest_gap_ms"], probe["longest_busy_ms"]

    def flood(self, command):
        """Seconds from the page's first of 10,000 concurrent calls of `command` to its last answer."""
        reply = self.ask({"window": "main", "script": FLOOD % json.dumps(command)})
        if not reply.get("ok"):
            raise RuntimeError("flood failed: %s" % str(reply)[:300])
        return reply["value"]

    def close(self):
        self.sock.close()
        self.proc.kill()
        self.proc.wait()


def main():
    home = tempfile.mkdtemp(prefix="velmo-bridge-bench-")
    app = Program(home)
    results = {}
    try:
        app.stall(100000)  # the engine's first heavy use starts its own threads
        for keys in (10000, 50000, 100000):
            wide, busy, empty, ratios = [], [], [], []
            for i in range(rounds):
                # Rotate who goes first, so a busy moment of the machine does not always hit the same one.
                pair = [("wide", keys), ("empty", 0)]
                got = {}
                for name, n in (pair if i % 2 == 0 else pair[::-1]):
                    got[name] = app.stall(n)
                wide.append(got["wide"][0])
                busy.append(got["wide"][1])
                empty.append(got["empty"][0])
                ratios.append(got["wide"][0] / max(got["empty"][0], 1e-3))
            results[keys] = statistics.median(wide)
            print("%6d keys: longest main-loop gap median %.1f ms (max %.1f), main thread's own CPU in it median"
                  " %.1f ms; an empty argument's %.1f ms; median of paired ratios %.2f" %
                  (keys, statistics.median(wide), max(wide), statistics.median(busy), statistics.median(empty),
                   statistics.median(ratios)))
        app.flood("get_agent_state")  # the state file exists and the pool is warm
        pooled, at_once = [], []
        for i in range(rounds):
            pair = [("get_agent_state", pooled), ("is_autostart", at_once)]
            for command, into in (pair if i % 2 == 0 else pair[::-1]):
                into.append(app.flood(command))
        flood = statistics.median(pooled)
        print("10000 concurrent get_agent_state calls from the page: median %.2f s (goal < %.0f s); 10000"
              " is_autostart calls %.2f s; median of paired ratios %.2f" %
              (flood, FLOOD_GOAL_S, statistics.median(at_once),
               statistics.median(p / max(q, 1e-3) for p, q in zip(pooled, at_once))))
    finally:
        app.close()
        shutil.rmtree(home, ignore_errors=True)
    status = 0
    worst = max(results.values())
    if worst >= GOAL_MS:
        print("GOAL MISSED: a median main-loop gap of %.1f ms (goal < %.0f ms)" % (worst, GOAL_MS))
        status = 1
    if flood >= FLOOD_GOAL_S:
        print("GOAL MISSED: 10000 concurrent calls took %.2f s (goal < %.0f s)" % (flood, FLOOD_GOAL_S))
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
