"""The real program under Xvfb: the tray, hide-on-close, the show fallback and quit."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import velmo_harness as h


def visible(v, window="main"):
    return v.state(window)["visible"]


def wait_exit(v, timeout=h.LIVENESS_S):
    """The process's exit status; fails the test if it does not end in time."""
    return v.proc.wait(timeout)


def fallback(v, **req):
    """The show fallback's record (setup.cpp, test builds): armed, due, waited_ms, outcome."""
    r = v.request(dict({"native": "show_fallback"}, **req))
    assert r["ok"], r
    return r["value"]


class HiddenStartTest(unittest.TestCase):
    def test_nothing_shows_and_no_fallback_is_armed(self):
        with h.Velmo(args=["--hidden"]) as v:
            tray = v.request({"native": "tray"})["value"]
            self.assertIsNotNone(tray, "the tray must exist in a hidden start too")
            self.assertFalse(fallback(v)["armed"], "a hidden start arms no show fallback")
            # Nor does the page show a window. It asks whether the start was hidden once its sign-in
            # state settles, and would ask for the show right after the answer. A call of our own
            # made after that, through the same ordered channel, is routed after any such show.
            v.wait_for(lambda: v.request({"native": "routed"})["value"].get("is_autostart", 0) >= 1, timeout=h.LIVENESS_S)
            v.eval("await new Promise((r) => setTimeout(r, 0)); await window.__VELMO_INTERNALS__.invoke('is_autostart'); return true;")
            routed = v.request({"native": "routed"})["value"]
            self.assertNotIn("show_window", routed, routed)
            self.assertFalse(visible(v), "a hidden start must not show the main window")
            self.assertFalse(visible(v, "agent-popup"))
            self.assertIsNone(v.proc.poll())


class ShowFallbackTest(unittest.TestCase):
    def test_main_is_shown_five_seconds_after_setup_when_the_page_has_not_shown_it(self):
        # The fallback waits for the test once its time has come, so the scene is set first
        # whatever the machine's speed: a page that showed main, which was then closed.
        with h.Velmo(env={"VELMO_TEST_HOLD_SHOW_FALLBACK": "1"}) as v:
            self.assertTrue(fallback(v)["armed"])
            v.wait_for(lambda: visible(v), timeout=h.LIVENESS_S)  # the page's own show
            v.request({"native": "close", "window": "main"})
            v.wait_for(lambda: not visible(v))
            v.wait_for(lambda: fallback(v)["due"], timeout=h.LIVENESS_S)
            due = fallback(v)
            # 5 s on the program's own clock, from setup to the fallback's time.
            self.assertGreaterEqual(due["waited_ms"], 5000, due)
            self.assertIsNone(due["outcome"], "a held fallback does nothing until released")
            self.assertFalse(visible(v))
            self.assertEqual(fallback(v, action="release")["outcome"], "shown")
            self.assertTrue(visible(v), "the fallback shows main")
            self.assertFalse(visible(v, "agent-popup"), "the fallback shows only main")

    def test_a_main_window_the_page_has_shown_is_left_alone(self):
        with h.Velmo(env={"VELMO_TEST_HOLD_SHOW_FALLBACK": "1"}) as v:
            v.wait_for(lambda: visible(v), timeout=h.LIVENESS_S)
            v.wait_for(lambda: fallback(v)["due"], timeout=h.LIVENESS_S)
            self.assertEqual(fallback(v, action="release")["outcome"], "already shown")
            self.assertTrue(visible(v))
            self.assertFalse(visible(v, "agent-popup"))


class TrayTest(h.HiddenInstanceTest):
    def tray(self, **req):
        r = self.v.request(dict({"native": "tray"}, **req))
        self.assertTrue(r["ok"], r)
        return r["value"]

    def hide_main(self):
        self.v.request({"native": "close", "window": "main"})
        self.v.wait_for(lambda: not visible(self.v), timeout=5)

    def test_icon_tooltip_and_menu(self):
        state = self.tray()
        self.assertEqual(state["tooltip"], "Velmo")
        self.assertEqual(state["menu"], [{"id": "open", "text": "Open Velmo"}, {"id": "quit", "text": "Quit"}])
        self.assertEqual(state["image"], {"width": 256, "height": 256})
        # No status-notifier host on the test bus: the X11 tray icon.
        self.assertEqual(state["backend"], "status-icon")

    def test_open_shows_main_again_after_a_close(self):
        self.hide_main()
        self.tray(action="menu", id="open")
        self.v.wait_for(lambda: visible(self.v), timeout=5)
        self.hide_main()

    def test_only_a_left_release_shows_main_and_never_the_menu(self):
        self.hide_main()
        # Each click is handled by the time it is answered (a show is not deferred).
        for button, release in ((1, False), (2, True), (3, True), (3, False)):
            self.tray(action="button", button=button, release=release)
            self.assertFalse(visible(self.v), "presses and other buttons must be ignored: %d %s" % (button, release))
        self.tray(action="button", button=1, release=True)
        self.v.wait_for(lambda: visible(self.v), timeout=5)
        self.assertFalse(self.tray()["menu_open"], "a left click must not open the menu")
        self.hide_main()

    def test_an_unknown_menu_id_does_nothing(self):
        self.hide_main()
        # Each choice has acted by the time it is answered.
        for item in ("Open", "OPEN", "", "show"):
            self.tray(action="menu", id=item)
            self.assertFalse(visible(self.v), item)
        self.assertIsNone(self.v.proc.poll())

    def test_closing_either_window_hides_it_and_the_process_stays(self):
        for window in ("main", "agent-popup"):
            self.v.eval("await window.__VELMO_INTERNALS__.invoke('plugin:window|show', {label: %r}); return 1"
                        % window, window)
            self.v.wait_for(lambda: visible(self.v, window), timeout=5)
            self.v.request({"native": "close", "window": window})
            self.v.wait_for(lambda: not visible(self.v, window), timeout=5)
            # A round trip through the page: whatever the close posted to the main loop has run.
            self.assertEqual(self.v.invoke("is_autostart"), {"ok": True, "value": True})
            self.assertIsNone(self.v.proc.poll(), "a close must not end the process")
            # The window still exists and answers.
            self.assertEqual(self.v.state(window)["page_ready"], True)

    def test_show_window_shows_main_and_answers_null_when_already_visible(self):
        self.hide_main()
        self.assertEqual(self.v.invoke("show_window"), {"ok": True, "value": None})
        self.assertTrue(visible(self.v))
        self.assertEqual(self.v.invoke("show_window"), {"ok": True, "value": None})
        self.assertTrue(visible(self.v))
        self.hide_main()

    def test_show_window_gives_main_the_input_focus(self):
        self.hide_main()
        self.v.wait_for(lambda: not self.v.state("main")["active"], timeout=h.LIVENESS_S)
        self.assertEqual(self.v.invoke("show_window"), {"ok": True, "value": None})
        xid = self.v.state("main")["xid"]
        self.assertIsNotNone(xid)
        # The X server gives the keyboard to main's own window (a window that is only shown may
        # look active to GTK while the focus merely follows the pointer), and GTK knows it.
        self.v.wait_for(lambda: x_input_focus() == xid, timeout=h.LIVENESS_S)
        self.v.wait_for(lambda: self.v.state("main")["active"], timeout=h.LIVENESS_S)
        self.hide_main()


def x_input_focus():
    """The X window that has the keyboard, or None when the focus follows the pointer or is nowhere."""
    r = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True)
    return int(r.stdout) if r.returncode == 0 else None


def todays_snapshot(v):
    """Today's snapshot file of the instance, parsed; None when there is none."""
    day = h.today()  # the program's zone puts the suite at noon: no midnight in between
    path = os.path.join(v.home, ".local", "share", "velmo_data", "daily_snapshots", day + ".json")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        raw = f.read()
    assert not raw.endswith(b"\n"), "the file ends at its closing brace"
    return json.loads(raw)


class QuitTest(unittest.TestCase):
    def check_snapshot(self, v):
        snap = todays_snapshot(v)
        self.assertIsNotNone(snap, "quit must save today's snapshot")
        self.assertEqual(list(snap), ["date", "uptime_hours", "total_memory_gb", "used_memory_gb", "top_apps",
                                      "top_background", "total_co2_grams", "snapshot_time"])
        self.assertGreater(snap["total_memory_gb"], 0)
        self.assertTrue(snap["top_apps"] or snap["top_background"], "this machine runs processes of 10 MiB or more")
        self.assertNotIn("Z", snap["snapshot_time"])

    def test_quit_app_saves_the_snapshot_and_ends_with_status_zero(self):
        with h.Velmo(args=["--hidden"]) as v:
            try:
                v.request({"window": "main",
                           "script": "window.__VELMO_INTERNALS__.invoke('quit_app', {}); return null"})
            except (RuntimeError, OSError):
                pass  # the process may end before the script's answer reaches the socket
            self.assertEqual(wait_exit(v), 0)
            self.check_snapshot(v)

    def test_tray_quit_saves_the_snapshot_and_ends_with_status_zero(self):
        with h.Velmo(args=["--hidden"]) as v:
            v.request({"native": "tray", "action": "menu", "id": "quit"})
            self.assertEqual(wait_exit(v), 0)
            self.check_snapshot(v)

    def test_quit_ends_with_zero_when_the_snapshot_cannot_be_saved(self):
        home = tempfile.mkdtemp(prefix="velmo-home-")
        blocked = os.path.join(home, "data-is-a-file")
        with open(blocked, "w") as f:
            f.write("not a folder")
        try:
            with h.Velmo(args=["--hidden"], home=home, env={"XDG_DATA_HOME": blocked}) as v:
                v.request({"native": "tray", "action": "menu", "id": "quit"})
                self.assertEqual(wait_exit(v), 0)
        finally:
            shutil.rmtree(home, ignore_errors=True)


class FatalStartTest(unittest.TestCase):
    """A start-up that cannot go on ends with status 101 and one message on standard error."""

    def run_to_its_end(self, v):
        """Starts `v` and waits until it ends or opens its test socket; answers its exit status
        (None when it started instead)."""
        v.start(wait=False)
        try:
            v.wait_for(lambda: v.proc.poll() is not None or os.path.exists(v.control), timeout=h.LIVENESS_S)
            return v.proc.poll()
        finally:
            v.stop()

    def test_no_display_and_no_place_for_the_instance_lock(self):
        home = tempfile.mkdtemp(prefix="velmo-home-")
        blocked = os.path.join(home, "config-is-a-file")
        with open(blocked, "w") as f:
            f.write("not a folder")
        cases = [("no display", {"DISPLAY": None, "WAYLAND_DISPLAY": None},
                  "building the application failed: cannot open display: \n"),
                 ("no place for the lock", {"XDG_CONFIG_HOME": blocked},
                  "Velmo does not start: it cannot make sure that no other Velmo writes its state (cannot create "
                  + os.path.join(blocked, "Velmo", ".instance.lock") + ": Not a directory)\n")]
        try:
            for name, env, message in cases:
                with self.subTest(name):
                    v = h.Velmo(args=["--hidden"], home=home)
                    real_env = v.env
                    v.env = lambda: {k: val for k, val in dict(real_env(), **env).items() if val is not None}
                    self.assertEqual(self.run_to_its_end(v), 101, v.stderr_text())
                    self.assertTrue(v.stderr_text().endswith(message), v.stderr_text())
                    # Nothing of Velmo's is written before a fatal start-up error. (GLib may make the
                    # cache folder when the environment names no runtime folder; that is not ours.)
                    self.assertEqual(sorted(set(os.listdir(home)) - {".cache"}), ["config-is-a-file", "stderr.log"])
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
