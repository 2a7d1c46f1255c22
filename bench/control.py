"""The real program as the Python benchmarks drive it: started with a home of its own and the test
control socket of a build made with VELMO_TEST_HOOKS=ON, and asked over that socket."""

import json
import os
import socket
import subprocess
import time


def program_env(home, extra=None):
    """The environment of a program whose home, configuration, data, cache and control socket lie in `home`."""
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_DATA_HOME": home + "/.local/share",
                "XDG_CACHE_HOME": home + "/.cache", "VELMO_TEST_CONTROL": os.path.join(home, "control.sock")})
    env.update(extra or {})
    return env


def connect(home, proc, timeout=None, pause=0.05):
    """The control socket of `proc` once it is open; RuntimeError when `proc` ends or `timeout` seconds pass first."""
    deadline = None if timeout is None else time.time() + timeout
    while True:
        s = socket.socket(socket.AF_UNIX)
        try:
            s.connect(os.path.join(home, "control.sock"))
            return s
        except OSError:
            s.close()
            if (deadline is not None and time.time() > deadline) or proc.poll() is not None:
                raise RuntimeError("velmo did not open its test socket")
            time.sleep(pause)


def ask(sock, reader, req):
    sock.sendall((json.dumps(req) + "\n").encode())
    return json.loads(reader.readline())


class Program:
    """The program started with `args`, connected, and waited for until its main page is ready."""

    def __init__(self, velmo, home, args=(), extra_env=None, timeout=60):
        self.home = home
        self.proc = subprocess.Popen([velmo, *args], env=program_env(home, extra_env), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=open(os.path.join(home, "stderr.log"), "wb"))
        deadline = time.time() + timeout
        self.sock = connect(home, self.proc, timeout)
        self.reader = self.sock.makefile("r")
        while not self.ask({"native": "state", "window": "main"})["value"]["page_ready"]:
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError(f"velmo's main page was not ready within {timeout} s (see {home}/stderr.log)")
            time.sleep(0.05)

    def ask(self, req):
        return ask(self.sock, self.reader, req)
