"""A scheduled agent run really happens after start-up: with a daily schedule and no last run, the
real program scans at once, records the run and asks the session bus's notification service to show
"Velmo Agent ran" (watched with dbus-monitor; no notification service is running, so the program
reports the failed notification on stderr and carries on)."""

import json
import os
import subprocess
import threading
import unittest

import velmo_harness as h


class ScheduledRunAfterStartTest(unittest.TestCase):
    def test_daily_schedule_without_last_run_scans_records_and_notifies(self):
        monitor = subprocess.Popen(
            ["dbus-monitor", "--session", "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(monitor.stdout), daemon=True)
        reader.start()
        v = h.Velmo(args=["--hidden"])
        try:
            # The monitor is listening before the program starts: it reports losing its own name
            # once the bus has made it a monitor.
            v.wait_for(lambda: any("member=NameLost" in line for line in lines), timeout=h.LIVENESS_S)
            folder = os.path.join(v.home, ".config", "Velmo")
            os.makedirs(folder)
            state = {
                "schedule": "daily", "trust_files": "ask", "trust_startup": "ask", "trust_processes": "ask",
                "trust_system": "ask", "history": [], "user_grid_intensity_g_per_kwh": 254.0,
                "stats_reset_v1": True, "notification_defaults_v1": True, "notification_defaults_v2": True,
                "notification_defaults_v3": True,
            }
            with open(os.path.join(folder, "agent_state.json"), "w") as f:
                json.dump(state, f)
            v.start()
            v.wait_for(lambda: v.invoke("get_agent_state")["value"]["lifetime_runs"] == 1, timeout=h.LIVENESS_S)
            recorded = v.invoke("get_agent_state")["value"]
            self.assertIsNotNone(recorded["last_run"])
            self.assertEqual(len(recorded["history"]), 1)
            v.wait_for(lambda: "Scheduled agent scan notification failed" in v.stderr_text(), timeout=h.LIVENESS_S)
            self.assertNotIn("no cached grid intensity", v.stderr_text())
        finally:
            v.__exit__(None, None, None)
            monitor.terminate()
            monitor.wait(h.LIVENESS_S)
            reader.join(h.LIVENESS_S)
        out = "".join(lines)
        self.assertEqual(out.count('string "Velmo Agent ran"'), 1, out)
        self.assertIn('string "Found ', out)


if __name__ == "__main__":
    unittest.main()
