"""Runs the real velmo under Xvfb with a temporary HOME and talks to it through its test socket."""

import datetime
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

VELMO = os.environ.get("VELMO_BIN", "")
# A limit for work whose speed a benchmark measures (bench/): only a program that hangs reaches it,
# not one on a loaded two-core machine.
LIVENESS_S = 120


def _noon_zone():
    """A fixed-offset zone (POSIX TZ text, and its offset east of UTC) whose local time is noon, to
    the minute, when the suite starts."""
    now = datetime.datetime.now(datetime.timezone.utc)
    east = 12 * 60 - (now.hour * 60 + now.minute)  # -719 to 720 minutes
    hours, minutes = divmod(abs(east), 60)
    # POSIX counts west of UTC as positive.
    return "VLM%s%d:%02d" % ("-" if east >= 0 else "+", hours, minutes), datetime.timedelta(minutes=east)


# The program runs in this zone, so no suite crosses local midnight: a day's file, figure or summary
# the suite makes has the date it reads back (today()).
ZONE, _ZONE_OFFSET = _noon_zone()


def now_local():
    """The time now in ZONE."""
    return datetime.datetime.now(datetime.timezone(_ZONE_OFFSET))


def today():
    """The local date in ZONE as "YYYY-MM-DD", as the program names its days."""
    return now_local().date().isoformat()


class Velmo:
    """One running instance. Start it inside `with`; the temporary home goes away afterwards."""

    def __init__(self, args=(), env=None, home=None, cwd=None, wrapper=()):
        self.args = list(args)
        self.wrapper = list(wrapper)  # a command the program is started through (setpriv ...)
        self.extra_env = env or {}
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="velmo-home-")
        self.cwd = cwd or self.home
        self.proc = None
        self.sock = None
        self.control = os.path.join(self.home, "control.sock")
        self.stderr_path = os.path.join(self.home, "stderr.log")

    def env(self):
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "VELMO_TEST_CONTROL": self.control,
            "TZ": ZONE,
        })
        env.pop("RESEND_API_KEY", None)
        env.update(self.extra_env)
        return env

    def start(self, wait=True):
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(self.wrapper + [VELMO] + self.args, env=self.env(), cwd=self.cwd,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr)
        if wait:
            try:
                self.connect()
                self.wait_for(lambda: self.state("main")["page_ready"] and self.state("agent-popup")["page_ready"],
                              timeout=LIVENESS_S)
            except BaseException:
                # Never left running: a second instance would hand over to this one.
                self.stop()
                raise
        return self

    def connect(self, timeout=LIVENESS_S):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("velmo exited with %s: %s" % (self.proc.returncode, self.stderr_text()))
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(self.control)
                self.sock = s
                self.reader = s.makefile("r", encoding="utf-8")
                return
            except OSError:
                s.close()
                time.sleep(0.05)
        raise RuntimeError("velmo did not open its test socket: %s%s" % (self.stderr_text()[-2000:], self.stacks()))

    def request(self, req, timeout=LIVENESS_S):
        self.sock.settimeout(timeout)
        self.sock.sendall((json.dumps(req) + "\n").encode())
        line = self.reader.readline()
        if not line:
            raise RuntimeError("velmo closed the test socket: %s" % self.stderr_text())
        return json.loads(line)

    def eval(self, script, window="main", timeout=LIVENESS_S):
        """Value of `script` (an async function body) in a page; raises on a script error."""
        r = self.request({"window": window, "script": script}, timeout)
        if not r["ok"]:
            raise RuntimeError(r["error"])
        return r["value"]

    def invoke(self, cmd, args=None, window="main"):
        """Calls a command the way the page does: returns {"ok":..., "value"|"error":...}."""
        script = ("try { return {ok: true, value: await window.__VELMO_INTERNALS__.invoke(%s, %s)}; }"
                  " catch (e) { return {ok: false, error: e}; }") % (json.dumps(cmd), json.dumps(args or {}))
        return self.eval(script, window)

    def state(self, window):
        return self.request({"native": "state", "window": window})["value"]

    def wait_for(self, predicate, timeout=60, interval=0.05):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if predicate():
                return True
            time.sleep(interval)
        raise AssertionError("condition not met within %ss" % timeout)

    def stacks(self):
        """Where a program that hangs stands, when gdb is at hand to tell."""
        if not shutil.which("gdb") or not self.proc or self.proc.poll() is not None:
            return ""
        r = subprocess.run(["gdb", "-p", str(self.proc.pid), "-batch", "-ex", "thread apply all bt 12"],
                           capture_output=True, text=True, timeout=120)
        return "\n--- threads of the hung program:\n" + r.stdout[-8000:]

    def stderr_text(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def stop(self):
        if self.sock:
            self.reader.close()
            self.sock.close()
            self.sock = None
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(10)
        if getattr(self, "stderr", None):
            self.stderr.close()
            self.stderr = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)


class HiddenInstanceTest(unittest.TestCase):
    """One instance started with --hidden for the whole class, so the page never shows a window."""

    @classmethod
    def setUpClass(cls):
        cls.v = Velmo(args=["--hidden"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.v.__exit__(None, None, None)
