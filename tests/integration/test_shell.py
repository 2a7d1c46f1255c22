"""The real program under Xvfb: windows, the page bridge, events, local storage, one instance."""

import json
import os
import sqlite3
import subprocess
import unittest

import velmo_harness as h


class ShellTest(h.HiddenInstanceTest):
    def test_both_windows_exist_hidden_with_their_settings(self):
        main, popup = self.v.state("main"), self.v.state("agent-popup")
        self.assertFalse(main["visible"])
        self.assertFalse(popup["visible"])
        self.assertEqual((main["width"], main["height"]), (400, 600))
        self.assertEqual((main["min_width"], main["min_height"]), (400, 600))
        self.assertEqual((popup["width"], popup["height"]), (280, 260))
        self.assertEqual(main["title"], "Velmo Zelvane")
        self.assertEqual(popup["title"], "Velmo Agent")
        self.assertFalse(main["decorated"])
        self.assertTrue(popup["keep_above"])
        self.assertTrue(popup["skip_taskbar"])
        self.assertFalse(popup["resizable"])
        self.assertEqual(main["uri"], "velmo://localhost/index.html")
        self.assertEqual(popup["uri"], "velmo://localhost/popup.html")

    def test_invoke_reaches_the_dispatcher(self):
        self.assertEqual(self.v.invoke("is_autostart"), {"ok": True, "value": True})
        self.assertEqual(self.v.invoke("is_autostart", window="agent-popup"), {"ok": True, "value": True})
        self.assertEqual(self.v.invoke("open_file_location", {"path": "/tmp"}),
                         {"ok": False, "error": "open_file_location is only supported on Windows"})

    def test_unknown_and_malformed_calls_are_rejected_with_text(self):
        self.assertEqual(self.v.invoke("x"), {"ok": False, "error": "Command x not found"})
        self.assertEqual(self.v.invoke("IS_AUTOSTART"), {"ok": False, "error": "Command IS_AUTOSTART not found"})
        r = self.v.invoke("kill_process", {"pid": -1})
        self.assertFalse(r["ok"])
        self.assertTrue(r["error"].startswith("invalid args `pid` for command `kill_process`"), r["error"])
        # Arguments that are not JSON never reach the backend.
        r = self.v.eval("try { await window.__VELMO_INTERNALS__.invoke('is_autostart', {a: 1n}); return 'resolved'; }"
                        " catch (e) { return String(e); }")
        self.assertIn("not JSON", r)

    def test_refused_builtin_changes_nothing(self):
        before = self.v.state("agent-popup")
        r = self.v.invoke("plugin:window|set_always_on_top", {"label": "agent-popup", "value": False})
        self.assertEqual(r, {"ok": False, "error": "window.set_always_on_top not allowed"})
        r = self.v.invoke("plugin:shell|execute", {"program": "sh", "args": ["-c", "touch /tmp/velmo-pwned"]})
        self.assertEqual(r, {"ok": False, "error": "shell.execute is not allowed"})
        self.assertFalse(os.path.exists("/tmp/velmo-pwned"))
        r = self.v.invoke("plugin:tray|new", {})
        self.assertEqual(r, {"ok": False, "error": "tray.new is not supported"})
        r = self.v.invoke("plugin:shell|open", {"path": "file:///etc/passwd"})
        self.assertFalse(r["ok"])
        self.assertEqual(self.v.state("agent-popup"), before)

    def test_granted_window_call_acts_on_the_calling_window(self):
        self.assertTrue(self.v.invoke("plugin:window|set_size",
                                      {"label": "main", "value": {"width": 1050, "height": 700}})["ok"])
        self.v.wait_for(lambda: self.v.state("main")["width"] == 1050)
        # The minimum can be lowered after the size: the window ends at what the page asked for.
        self.v.invoke("plugin:window|set_min_size", {"label": "main", "value": {"width": 800, "height": 550}})
        self.v.invoke("plugin:window|set_size", {"label": "main", "value": {"width": 400, "height": 600}})
        self.v.invoke("plugin:window|set_min_size", {"label": "main", "value": {"width": 400, "height": 600}})
        self.v.wait_for(lambda: (self.v.state("main")["width"], self.v.state("main")["height"]) == (400, 600))
        self.assertEqual(self.v.invoke("plugin:app|version")["value"], "0.3.1")

    # Answers of the built-in services that do not depend on the window manager, one per row:
    # (window, call, args, expected reply).
    BUILTIN_ANSWERS = [
        ("main", "window|is_maximizable", {}, {"ok": True, "value": True}),
        ("agent-popup", "window|is_maximizable", {}, {"ok": True, "value": False}),
        ("main", "window|is_minimizable", {}, {"ok": True, "value": True}),
        ("main", "window|is_closable", {}, {"ok": True, "value": True}),
        ("main", "window|is_always_on_top", {}, {"ok": True, "value": False}),
        ("main", "window|is_always_on_top", {"label": "agent-popup"}, {"ok": True, "value": True}),
        ("main", "window|is_resizable", {"label": "agent-popup"}, {"ok": True, "value": False}),
        ("main", "window|is_decorated", {}, {"ok": True, "value": False}),
        ("main", "window|is_enabled", {}, {"ok": True, "value": True}),
        ("main", "window|title", {}, {"ok": True, "value": "Velmo Zelvane"}),
        ("main", "window|title", {"label": "agent-popup"}, {"ok": True, "value": "Velmo Agent"}),
        ("main", "window|title", {"label": "ghost"}, {"ok": False, "error": "window ghost not found"}),
        ("main", "window|title", {"label": 5}, {"ok": False, "error": "label must be a string"}),
        ("main", "window|get_all_windows", {}, {"ok": True, "value": ["agent-popup", "main"]}),
        ("main", "window|set_size", {"value": {"width": "wide"}},
         {"ok": False, "error": "set_size expects a value with a width and a height"}),
        ("main", "window|set_position", {"value": {"x": 1}}, {"ok": False, "error": "set_position expects a value with x and y"}),
        ("main", "window|monitor_from_point", {"x": 1}, {"ok": False, "error": "monitor_from_point expects x and y"}),
        ("agent-popup", "window|toggle_maximize", {}, {"ok": True, "value": None}),
        ("main", "app|name", {}, {"ok": True, "value": "Velmo"}),
        ("main", "app|identifier", {}, {"ok": True, "value": "com.velmo.zelvane"}),
        ("main", "app|bundle_type", {}, {"ok": True, "value": None}),
        ("main", "app|register_listener", {}, {"ok": True, "value": None}),
        ("main", "webview|get_all_webviews", {},
         {"ok": True, "value": [{"label": "agent-popup", "windowLabel": "agent-popup"},
                                {"label": "main", "windowLabel": "main"}]}),
        ("main", "webview|webview_position", {}, {"ok": True, "value": {"x": 0, "y": 0}}),
        ("main", "path|basename", {"path": "/a/b.txt"}, {"ok": True, "value": "b.txt"}),
        ("main", "path|extname", {"path": "/a/b.txt"}, {"ok": True, "value": "txt"}),
        ("main", "path|join", {"paths": ["/a", "b/../c"]}, {"ok": True, "value": "/a/c"}),
        ("main", "path|dirname", {}, {"ok": False, "error": "path.dirname expects a path"}),
        ("main", "event|listen", {"event": "e"}, {"ok": False, "error": "listen expects a handler"}),
        ("main", "event|emit_to", {"event": "e"}, {"ok": False, "error": "emit_to expects a target label"}),
        ("main", "image|new", {}, {"ok": False, "error": "image.new is not supported"}),
    ]

    def test_builtin_services_answer_from_their_tables(self):
        for window, call, args, expected in self.BUILTIN_ANSWERS:
            with self.subTest(window=window, call=call, args=args):
                self.assertEqual(self.v.invoke("plugin:" + call, args, window=window), expected)
        self.assertFalse(self.v.state("agent-popup")["maximized"], "the popup cannot be maximised")

    def test_event_to_main_reaches_only_main(self):
        setup = ("window.__got = []; await window.__VELMO_INTERNALS__.invoke('plugin:event|listen', "
                 "{event: 'velmo:test', target: {kind: 'Any'}, handler: window.__VELMO_INTERNALS__.transformCallback("
                 "(e) => window.__got.push(e.payload))}); return true;")
        self.v.eval(setup, "main")
        self.v.eval(setup, "agent-popup")
        self.v.request({"native": "emit", "event": "velmo:test", "payload": {"n": 1}, "to": "main"})
        self.v.request({"native": "emit", "event": "velmo:test", "payload": {"n": 2}})
        # A last event to both: a page that has it has had every event sent before it.
        self.v.request({"native": "emit", "event": "velmo:test", "payload": {"n": 3}})
        for window in ("main", "agent-popup"):
            self.v.wait_for(lambda: {"n": 3} in self.v.eval("return window.__got", window))
        self.assertEqual(self.v.eval("return window.__got", "main"), [{"n": 1}, {"n": 2}, {"n": 3}])
        self.assertEqual(self.v.eval("return window.__got", "agent-popup"), [{"n": 2}, {"n": 3}])

    def test_payload_is_data_never_script(self):
        self.v.eval("window.__hits = 0; window.__last = null; await window.__VELMO_INTERNALS__.invoke("
                    "'plugin:event|listen', {event: 'velmo:x', handler: window.__VELMO_INTERNALS__."
                    "transformCallback((e) => { window.__last = e.payload; })}); return true;")
        nasty = "\");window.__hits++;(\"</script>\u2028\u2029"
        self.v.request({"native": "emit", "event": "velmo:x", "payload": nasty})
        self.v.wait_for(lambda: self.v.eval("return window.__last") is not None)
        self.assertEqual(self.v.eval("return window.__last"), nasty)
        self.assertEqual(self.v.eval("return window.__hits"), 0)

    def test_navigation_to_another_origin_is_refused(self):
        # Addresses the engine itself would go to (it refuses ports such as 9 on its own); the shell
        # counts each navigation it refuses, so the test knows when the refusal has happened.
        for address in ("http://127.0.0.1:8000/", "https://example.com/"):
            with self.subTest(address=address):
                before = self.v.state("agent-popup")["refused_navigations"]
                self.v.eval("window.location.href = %s; return true;" % json.dumps(address), "agent-popup")
                self.v.wait_for(lambda: self.v.state("agent-popup")["refused_navigations"] > before)
                self.assertEqual(self.v.state("agent-popup")["uri"], "velmo://localhost/popup.html")
                self.assertEqual(self.v.eval("return location.href", "agent-popup"), "velmo://localhost/popup.html")
        self.assertEqual(self.v.eval("return window.open('https://example.com') === null", "agent-popup"), True)

    def test_pages_cannot_replace_the_bridge(self):
        r = self.v.eval("try { window.__VELMO_INTERNALS__ = null; } catch (e) {} "
                        "return typeof window.__VELMO_INTERNALS__.invoke")
        self.assertEqual(r, "function")


class EarlyEventTest(unittest.TestCase):
    def test_event_sent_before_the_page_has_loaded_reaches_its_first_listener(self):
        v = h.Velmo()
        try:
            v.start(wait=False)
            v.connect()
            # The test socket opens as the windows are made, well before their pages have loaded.
            self.assertFalse(v.state("agent-popup")["page_ready"])
            self.assertFalse(v.state("main")["visible"])
            self.assertFalse(v.state("agent-popup")["visible"])
            v.request({"native": "emit", "event": "velmo:early", "payload": "first", "to": "agent-popup"})
            v.wait_for(lambda: v.state("agent-popup")["page_ready"])
            got = v.eval("return await new Promise(async (resolve) => { await window.__VELMO_INTERNALS__.invoke("
                         "'plugin:event|listen', {event: 'velmo:early', handler: window.__VELMO_INTERNALS__."
                         "transformCallback((e) => resolve(e.payload))}); setTimeout(() => resolve('lost'), 2000); })",
                         "agent-popup")
            self.assertEqual(got, "first")
        finally:
            v.__exit__(None, None, None)


def stored_item(home, key):
    """The value of `key` in the pages' local storage as the engine has committed it to disk (its
    SQLite file, read with a connection of our own); None while it is not there."""
    db = os.path.join(home, ".local", "share", "com.velmo.zelvane", "data", "localstorage",
                      "velmo_localhost_0.localstorage")
    if not os.path.exists(db):
        return None
    try:
        conn = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=5)
        try:
            row = conn.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)).fetchone()
        finally:
            conn.close()
    except sqlite3.Error:
        return None  # not created yet, or busy: asked again
    if row is None:
        return None
    return row[0].decode("utf-16-le") if isinstance(row[0], bytes) else row[0]


class LocalStorageTest(unittest.TestCase):
    def test_shared_between_pages_and_kept_across_restarts(self):
        home = h.tempfile.mkdtemp(prefix="velmo-home-")
        try:
            with h.Velmo(home=home) as v:
                v.eval("localStorage.setItem('velmo:probe', 'kept'); return true;", "main")
                # The pages live in separate web processes; the other one sees the write shortly after.
                v.wait_for(lambda: v.eval("return localStorage.getItem('velmo:probe')", "agent-popup") == "kept",
                           timeout=h.LIVENESS_S)
                # The engine writes the storage to disk on a timer of its own: the instance is killed
                # once the write is there, as a user's session may end at any moment after it.
                v.wait_for(lambda: stored_item(home, "velmo:probe") == "kept", timeout=h.LIVENESS_S)
            data = os.path.join(home, ".local", "share", "com.velmo.zelvane")
            self.assertEqual(os.stat(data).st_mode & 0o777, 0o700)
            with h.Velmo(home=home) as v:
                self.assertEqual(v.eval("return localStorage.getItem('velmo:probe')", "main"), "kept")
        finally:
            h.shutil.rmtree(home, ignore_errors=True)


class SingleInstanceTest(unittest.TestCase):
    def test_second_launch_hands_over_and_exits_zero(self):
        with h.Velmo(args=["--hidden"]) as v:
            self.assertFalse(v.state("main")["visible"])
            second = subprocess.run([h.VELMO, "--hidden"], env=v.env(), timeout=20,
                                    stdin=subprocess.DEVNULL, capture_output=True)
            self.assertEqual(second.returncode, 0, second.stderr)
            # The hand-over is answered once the running instance has handled it; a round trip
            # through a page then lets anything it posted to its main loop run too.
            self.assertEqual(v.invoke("is_autostart"), {"ok": True, "value": True})
            self.assertFalse(v.state("main")["visible"], "a hidden launch must not show the window")
            second = subprocess.run([h.VELMO], env=v.env(), timeout=20,
                                    stdin=subprocess.DEVNULL, capture_output=True)
            self.assertEqual(second.returncode, 0, second.stderr)
            v.wait_for(lambda: v.state("main")["visible"], timeout=5)
            self.assertIsNone(v.proc.poll())

    def test_a_launch_on_a_bus_of_its_own_refuses_even_when_the_lock_was_unusable(self):
        # A launch on another session bus cannot hand over; only the lock beside the state file
        # keeps it from writing that file too. Whatever stood in the lock's place is set aside.
        def folder(path):
            os.makedirs(os.path.join(path, "inside"))
            with open(os.path.join(path, "inside", "file"), "w") as f:
                f.write("kept")

        def dangling_link(path):
            os.symlink(os.path.join(os.path.dirname(path), "gone"), path)

        def link_to_a_user_file(path):
            home = os.path.dirname(os.path.dirname(os.path.dirname(path)))
            with open(os.path.join(home, "notes.txt"), "w") as f:
                f.write("mine")
            os.symlink(os.path.join(home, "notes.txt"), path)

        for name, make in [("folder", folder), ("dangling link", dangling_link),
                           ("link to a user file", link_to_a_user_file)]:
            with self.subTest(name):
                home = h.tempfile.mkdtemp(prefix="velmo-home-")
                state_dir = os.path.join(home, ".config", "Velmo")
                lock = os.path.join(state_dir, ".instance.lock")
                os.makedirs(state_dir)
                make(lock)
                try:
                    with h.Velmo(args=["--hidden"], home=home) as v:
                        status, err = launch_on_own_bus(v)
                        self.assertEqual(status, 0, "a second writer must not start: " + err)
                        self.assertIn("Velmo is already running for this user", err)
                        self.assertIsNone(v.proc.poll())
                        self.assertTrue(v.invoke("get_agent_state")["ok"])
                        aside = [n for n in os.listdir(state_dir) if n.startswith(".instance.lock.corrupt-")]
                        self.assertEqual(len(aside), 1, os.listdir(state_dir))
                        moved = os.path.join(state_dir, aside[0])
                        self.assertEqual(os.path.islink(moved), name != "folder")
                        if name == "folder":
                            with open(os.path.join(moved, "inside", "file")) as f:
                                self.assertEqual(f.read(), "kept")
                        self.assertTrue(os.path.isfile(lock) and not os.path.islink(lock))
                        self.assertIn("set aside as " + moved, v.stderr_text())
                    if name == "link to a user file":
                        with open(os.path.join(home, "notes.txt")) as f:
                            self.assertEqual(f.read(), "mine")
                finally:
                    h.shutil.rmtree(home, ignore_errors=True)


def launch_on_own_bus(v):
    """Launches velmo --hidden with `v`'s home on a session bus of its own. Answers (exit status,
    stderr), or (None, stderr) when it got as far as opening its test socket (it is then stopped)."""
    control = os.path.join(v.home, "control-second.sock")
    err_path = os.path.join(v.home, "stderr-second.log")
    env = dict(v.env(), VELMO_TEST_CONTROL=control)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    with open(err_path, "wb") as err:
        p = subprocess.Popen(["dbus-run-session", "--", h.VELMO, "--hidden"], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    try:
        deadline = h.time.time() + h.LIVENESS_S
        while p.poll() is None and not os.path.exists(control) and h.time.time() < deadline:
            h.time.sleep(0.05)
        status = p.poll()
    finally:
        if p.poll() is None:
            os.killpg(p.pid, h.signal.SIGKILL)
            p.wait(10)
    with open(err_path, "rb") as f:
        return status, f.read().decode(errors="replace")


if __name__ == "__main__":
    unittest.main()
