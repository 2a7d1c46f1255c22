"""The agent popup in the real program under Xvfb: placement, flags, content, closing, and a daily
summary that is due at start-up."""

import datetime
import json
import os
import re
import subprocess
import unittest

import velmo_harness as h

POPUP_TITLE = "Velmo Agent"


def xwininfo(title):
    out = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True, timeout=10).stdout
    fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(.*)$", out, re.M))
    return fields


def screen_size():
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, timeout=10).stdout
    return int(re.search(r"Width: (\d+)", out).group(1)), int(re.search(r"Height: (\d+)", out).group(1))


def web_processes(root):
    """The ids of the engine's web processes below the process `root`."""
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(d), comm))
    found, todo = [], [root]
    while todo:
        for pid, comm in children.get(todo.pop(), []):
            if comm.startswith("WebKitWebProces"):
                found.append(pid)
            todo.append(pid)
    return found


def popup_text(v):
    return v.eval("return document.body.innerText", "agent-popup")


class PopupPlacementTest(h.HiddenInstanceTest):
    def test_check_in_goes_to_the_bottom_right_on_top_and_closes(self):
        r = self.v.invoke("trigger_show_popup_now")
        self.assertEqual(r, {"ok": True, "value": None})
        self.v.wait_for(lambda: self.v.state("agent-popup")["visible"])
        self.v.wait_for(lambda: xwininfo(POPUP_TITLE).get("Map State") == "IsViewable")
        width, height = screen_size()
        info = xwininfo(POPUP_TITLE)
        self.assertEqual((int(info["Width"]), int(info["Height"])), (280, 260))
        self.assertEqual((int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])),
                         (width - 280 - 16, height - 260 - 16))
        state = self.v.state("agent-popup")
        self.assertTrue(state["keep_above"])
        self.assertTrue(state["skip_taskbar"])
        self.v.wait_for(lambda: "Quick check-in" in popup_text(self.v))
        self.assertIn("I spotted 12 cleanup opportunities. Worth a minute?", popup_text(self.v))

        self.assertEqual(self.v.invoke("close_popup", window="agent-popup"), {"ok": True, "value": None})
        self.v.wait_for(lambda: not self.v.state("agent-popup")["visible"])
        self.v.wait_for(lambda: xwininfo(POPUP_TITLE).get("Map State") == "IsUnMapped")

    def test_both_pages_share_one_web_process(self):
        # A second web process would cost its idle wake-ups all day for the popup's small page.
        self.v.invoke("trigger_show_popup_now")
        self.v.wait_for(lambda: "Quick check-in" in popup_text(self.v))
        self.assertTrue(self.v.eval("return document.readyState === 'complete'"))
        self.assertEqual(len(web_processes(self.v.proc.pid)), 1)
        self.v.invoke("close_popup", window="agent-popup")
        self.v.wait_for(lambda: not self.v.state("agent-popup")["visible"])

    def test_the_page_process_runs_without_the_optimising_compiler(self):
        # Its compiler would recompile each poll's short burst of script, and throw the code away again.
        self.v.wait_for(lambda: web_processes(self.v.proc.pid))
        [page] = web_processes(self.v.proc.pid)
        with open(f"/proc/{page}/environ", "rb") as f:
            environment = f.read().split(b"\0")
        self.assertTrue(b"JSC_useDFGJIT=false" in environment, "not in the page process's environment")

    def test_bad_payload_is_refused_and_nothing_is_shown(self):
        for payload in ({"title": "T", "body": "B", "co2_g": 1, "energy_wh": 1, "annual_cost_eur": 1, "findings_count": -1},
                        {"title": "T", "body": "B", "co2_g": 1, "energy_wh": 1, "annual_cost_eur": 1, "findings_count": 1.5},
                        {"title": 5, "body": "B", "co2_g": 1, "energy_wh": 1, "annual_cost_eur": 1, "findings_count": 1}):
            r = self.v.invoke("show_agent_popup", {"payload": payload})
            self.assertFalse(r["ok"], payload)
            self.assertIn("payload", r["error"])
        self.assertFalse(self.v.state("agent-popup")["visible"])


class SummaryDueAtStartTest(unittest.TestCase):
    def test_the_summary_replaces_the_start_text(self):
        v = h.Velmo(args=["--hidden"])
        try:
            folder = os.path.join(v.home, ".config", "Velmo")
            os.makedirs(folder)
            scanned = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=2)).isoformat()
            state = {
                "schedule": "manual", "trust_files": "ask", "trust_startup": "ask", "trust_processes": "ask",
                "trust_system": "ask",
                "history": [{"scanned_at": scanned, "total_co2_savings_g": 184.0, "total_energy_savings_kwh": 0.47,
                             "total_size_bytes": 0, "candidate_count": 4}],
                "lifetime_co2_savings_g": 184.0, "lifetime_energy_savings_kwh": 0.47, "lifetime_runs": 1,
                "stats_reset_v1": True, "notification_defaults_v1": True, "notification_defaults_v2": True,
                "notification_defaults_v3": True,
                "notification_settings": {"daily_summary": {"enabled": True, "time": "00:00"},
                                          "smart_alerts": {"enabled": False, "long_uptime": True, "high_ram": True,
                                                           "high_cpu": True, "high_gpu": True, "bypass_quiet_hours": True},
                                          "quiet_hours": {"enabled": False, "start": "20:00", "end": "09:00"}},
            }
            with open(os.path.join(folder, "agent_state.json"), "w") as f:
                json.dump(state, f)
            v.start()
            v.wait_for(lambda: v.state("agent-popup")["visible"])
            preview = v.invoke("agent_daily_preview")["value"]
            self.assertEqual(preview["kind"], "ready")
            v.wait_for(lambda: preview["title"] in popup_text(v))
            text = popup_text(v)
            self.assertIn(preview["body"], text)
            self.assertNotIn("Run a scan to see what your Agent found today.", text)
            today = h.today()  # the program's zone puts the suite at noon: no midnight in between
            v.wait_for(lambda: v.invoke("get_agent_state")["value"]["last_daily_summary_date"] == today)
        finally:
            v.__exit__(None, None, None)


if __name__ == "__main__":
    unittest.main()
