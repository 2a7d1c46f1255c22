"""The real program's samplers under Xvfb: today's CPU energy reaches the state file with its first
write (a minute after the first figure), by then that file was written at most twice, and the next
write comes a minute later (figures are kept in memory and persisted at most once a minute); the CPU
power then answers a reading. Key
order is checked by the unit tests: the test socket's answer does not keep it. A fake nvidia-smi
that fails stands first on PATH."""

import ctypes
import json
import os
import shutil
import struct
import tempfile
import unittest

import velmo_harness as h

IN_MOVED_TO = 0x00000080
IN_CLOSE_WRITE = 0x00000008


class StateFileWatch:
    """Counts replacements of one file name in a folder through inotify (every write is a rename)."""

    def __init__(self, folder, name):
        self.name = name.encode()
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, folder.encode(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")
        self.count = 0

    def poll(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.count
            i = 0
            while i < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, i)
                name = data[i + 16:i + 16 + length].rstrip(b"\0")
                if name == self.name:
                    self.count += 1
                i += 16 + length

    def close(self):
        os.close(self.fd)


def thread_names(pid):
    names = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


class SamplersTest(unittest.TestCase):
    def test_cpu_energy_reaches_the_state_file_within_two_writes(self):
        tools = tempfile.mkdtemp(prefix="velmo-tools-")
        with open(os.path.join(tools, "nvidia-smi"), "w") as f:
            f.write("#!/bin/sh\nexit 9\n")
        os.chmod(os.path.join(tools, "nvidia-smi"), 0o755)
        home = tempfile.mkdtemp(prefix="velmo-home-")
        state_dir = os.path.join(home, ".config", "Velmo")
        os.makedirs(state_dir)
        # The daily summary and the smart alerts record their own events (the day's summary, an
        # alert's cooldown) in the same file: switched off here, only the samplers write it.
        with open(os.path.join(state_dir, "agent_state.json"), "w") as f:
            json.dump({"schedule": "manual", "trust_files": "ask", "trust_startup": "ask", "trust_processes": "ask",
                       "trust_system": "ask", "history": [], "stats_reset_v1": True,
                       "notification_defaults_v1": True, "notification_defaults_v2": True,
                       "notification_defaults_v3": True,
                       "notification_settings": {
                           "daily_summary": {"enabled": False, "time": "09:15"},
                           "smart_alerts": {"enabled": False, "long_uptime": True, "high_ram": True, "high_cpu": True,
                                            "high_gpu": True, "bypass_quiet_hours": True},
                           "quiet_hours": {"enabled": True, "start": "20:00", "end": "09:00"}}}, f)
        watch = StateFileWatch(state_dir, "agent_state.json")
        v = h.Velmo(args=["--hidden"], home=home, env={"PATH": tools + ":" + os.environ["PATH"]})
        try:
            v.start()
            names = thread_names(v.proc.pid)
            self.assertEqual(names.count("velmo-samplers"), 1, names)
            self.assertNotIn("velmo-cpu-histo", names)
            for _ in range(2):
                self.assertEqual(v.invoke("begin_cpu_sampling"), {"ok": True, "value": None})
            v.wait_for(lambda: "velmo-cpu-histo" in thread_names(v.proc.pid))
            self.assertEqual(thread_names(v.proc.pid).count("velmo-cpu-histo"), 1)

            gpu = v.invoke("get_gpu_energy_status")
            self.assertTrue(gpu["ok"], gpu)
            self.assertEqual(set(gpu["value"]), {"source", "current_watts", "utilization_pct",
                                                  "accumulated_joules_today", "accumulated_joules_30d"})
            self.assertNotEqual(gpu["value"]["source"], "nvidia")

            # The store writes the figures a minute after the first one it was given (the first CPU
            # tick comes 5 s after setup). The limit is liveness only.
            today = h.today()  # the program's zone puts the suite at noon: no midnight in between
            path = os.path.join(state_dir, "agent_state.json")

            def cpu_figure_on_disk():
                try:
                    with open(path) as f:
                        return json.load(f)["daily_metrics"]["cpu_joules"].get(today, 0) > 0
                except (OSError, ValueError, KeyError):
                    return False

            v.wait_for(cpu_figure_on_disk, timeout=60 + h.LIVENESS_S, interval=0.2)
            writes = watch.poll()
            self.assertGreaterEqual(writes, 1)
            self.assertLessEqual(writes, 2, "the samplers' figures are persisted at most once a minute")
            # The next write of the figures comes a minute after this one, by the times the kernel
            # gave the two files (a busy machine can only make the second later).
            first = os.stat(path).st_mtime_ns
            v.wait_for(lambda: os.stat(path).st_mtime_ns != first, timeout=60 + h.LIVENESS_S, interval=0.2)
            apart = (os.stat(path).st_mtime_ns - first) / 1e9
            self.assertGreaterEqual(apart, 59, "the figures were written again after %.1f s" % apart)

            cpu = v.invoke("get_cpu_realtime_watts")
            self.assertTrue(cpu["ok"], cpu)
            value = cpu["value"]
            self.assertEqual(set(value), {"current_watts", "utilization_pct", "accumulated_joules_today",
                                           "accumulated_joules_30d"})
            self.assertGreater(value["current_watts"], 0, "a machine running a web view is never fully idle")
            self.assertGreater(value["utilization_pct"], 0)
            self.assertGreater(value["accumulated_joules_today"], 0)

            net = v.invoke("get_network_activity")
            self.assertTrue(net["ok"], net)
            self.assertEqual(set(net["value"]), {"current_download_mbps", "current_upload_mbps",
                                                  "total_download_mb_today", "total_upload_mb_today"})

            try:
                v.request({"window": "main",
                           "script": "window.__VELMO_INTERNALS__.invoke('quit_app', {}); return null"})
            except (RuntimeError, OSError):
                pass  # the process may end before the script's answer reaches the socket
            self.assertEqual(v.proc.wait(h.LIVENESS_S), 0, v.stderr_text())
        finally:
            watch.close()
            v.__exit__(None, None, None)
            shutil.rmtree(home, ignore_errors=True)
            shutil.rmtree(tools, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
