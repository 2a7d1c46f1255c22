"""The real program finding something else where its own files should be: a named pipe, a folder, a
device, a file it may not read, or JSON nested 90,000 levels deep. It starts, answers, quits with
status 0, sets aside what it writes itself with the bytes intact, skips what it only reads, removes
what its interrupted writes left, and leaves the user's other files as they were."""

import datetime
import hashlib
import json
import os
import shutil
import stat
import tempfile
import unittest

import velmo_harness as h

# Root reads any file whatever its mode; without these two capabilities it is refused like anyone.
AS_ORDINARY_READER = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search"] if os.geteuid() == 0 else []
DEEP = 90000


def deep_json(key):
    """180 KB nested 90,000 levels, with one more member after the deep value."""
    return ('{"zz": ' + "[" * DEEP + "]" * DEEP + ', "%s": "x"}' % key).encode()


def snapshot(date):
    return json.dumps({"date": date, "uptime_hours": 5.5, "total_memory_gb": 16.0, "used_memory_gb": 7.25,
                       "top_apps": [], "top_background": [], "total_co2_grams": 1.5,
                       "snapshot_time": date + "T21:00:00+00:00"}, indent=2).encode()


def tree_digest(root):
    """Every entry under `root`: its type, mode and, for a file, its bytes."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            digest = None
            if stat.S_ISREG(st.st_mode):
                os.chmod(path, st.st_mode | 0o400)
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                os.chmod(path, st.st_mode)
            out[os.path.relpath(path, root)] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), digest)
    return out


class OwnFilesTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="velmo-home-")
        self.state_dir = os.path.join(self.home, ".config", "Velmo")
        self.state = os.path.join(self.state_dir, "agent_state.json")
        self.snapshots = os.path.join(self.home, ".local", "share", "velmo_data", "daily_snapshots")
        os.makedirs(self.state_dir)
        os.makedirs(self.snapshots)
        # The user's own files, which nothing here may touch.
        self.user = os.path.join(self.home, "Documents")
        os.makedirs(os.path.join(self.user, "project"))
        with open(os.path.join(self.user, "project", "notes.txt"), "w") as f:
            f.write("keep me")
        os.symlink("/dev/null", os.path.join(self.user, "a-link"))
        os.mkfifo(os.path.join(self.user, "a-pipe"))
        self.user_before = tree_digest(self.user)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def velmo(self, wrapper=(), cwd=None):
        # UTC, so the days named here are the program's days.
        return h.Velmo(args=["--hidden"], home=self.home, env={"TZ": "UTC"}, wrapper=wrapper, cwd=cwd)

    def quit_with_zero(self, v):
        try:
            v.request({"window": "main", "script": "window.__VELMO_INTERNALS__.invoke('quit_app', {}); return null"})
        except (RuntimeError, OSError):
            pass  # the process may end before the script's answer reaches the socket
        self.assertEqual(v.proc.wait(20), 0, v.stderr_text()[-2000:])
        self.assertEqual(tree_digest(self.user), self.user_before)

    def set_aside(self):
        return [n for n in os.listdir(self.state_dir) if n.startswith("agent_state.json.corrupt-")]

    def test_a_state_file_that_is_none_is_set_aside_intact_and_the_program_answers(self):
        def fifo(path):
            os.mkfifo(path)

        def folder(path):
            os.makedirs(os.path.join(path, "inside"))
            with open(os.path.join(path, "inside", "file"), "w") as f:
                f.write("kept")

        def deep(path):
            with open(path, "wb") as f:
                f.write(deep_json("schedule"))

        def device(path):
            os.symlink("/dev/zero", path)

        def unreadable(path):
            with open(path, "w") as f:
                f.write('{"schedule": "daily"}')
            os.chmod(path, 0)

        cases = [("named pipe", fifo, ()), ("folder", folder, ()), ("nested 90,000 levels", deep, ()),
                 ("link to a device", device, ()), ("file it may not read", unreadable, AS_ORDINARY_READER)]
        for name, make, wrapper in cases:
            with self.subTest(name):
                for entry in os.listdir(self.state_dir):
                    path = os.path.join(self.state_dir, entry)
                    shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.unlink(path)
                make(self.state)
                before = tree_digest(self.state_dir)
                with self.velmo(wrapper) as v:
                    state = v.invoke("get_agent_state")
                    self.assertTrue(state["ok"], state)
                    self.assertEqual(state["value"]["schedule"], "manual")
                    settings = v.invoke("get_notification_settings")
                    self.assertTrue(settings["ok"], settings)
                    # The state is usable again: a change is kept.
                    changed = v.invoke("set_user_grid_intensity", {"gPerKwh": 123})
                    self.assertTrue(changed["ok"], changed)
                    self.assertEqual(v.invoke("get_agent_state")["value"]["user_grid_intensity_g_per_kwh"], 123)
                    self.quit_with_zero(v)
                aside = self.set_aside()
                self.assertEqual(len(aside), 1, os.listdir(self.state_dir))
                # What was there is under the new name, as it was: its type, its mode, its bytes.
                after = tree_digest(self.state_dir)
                moved = {k.replace(aside[0], "agent_state.json", 1): v for k, v in after.items()
                         if k.startswith(aside[0])}
                self.assertEqual(moved, before)
                link = os.path.join(self.state_dir, aside[0])
                self.assertEqual(os.path.islink(link), name == "link to a device")
                with open(self.state, "rb") as f:
                    self.assertEqual(json.loads(f.read())["user_grid_intensity_g_per_kwh"], 123)

    def test_the_weekly_view_skips_days_it_cannot_read_and_old_temporaries_go(self):
        today = datetime.datetime.now(datetime.timezone.utc).date()
        days = [(today - datetime.timedelta(days=6 - i)).isoformat() for i in range(7)]

        def put(day, data):
            with open(os.path.join(self.snapshots, day + ".json"), "wb") as f:
                f.write(data)

        put(days[0], snapshot(days[0]))
        os.mkfifo(os.path.join(self.snapshots, days[1] + ".json"))
        os.makedirs(os.path.join(self.snapshots, days[2] + ".json"))
        put(days[3], snapshot(days[3]))
        os.chmod(os.path.join(self.snapshots, days[3] + ".json"), 0)
        put(days[4], deep_json("date"))
        put(days[5], snapshot(days[5]))
        os.symlink("/dev/zero", os.path.join(self.snapshots, days[6] + ".json"))
        # What writes cut short by a kill leave, and names that only look alike.
        leftovers = [".%s.json.0123456789abcdef.tmp" % days[5], ".%s.json.fedcba9876543210.new" % days[0]]
        lookalikes = [".notes.txt.0123456789abcdef.tmp", "keep.tmp", ".%s.json.0123456789ABCDEF.tmp" % days[5],
                      ".%s.json.0123.tmp" % days[5]]
        for name in leftovers + lookalikes:
            with open(os.path.join(self.snapshots, name), "w") as f:
                f.write("{")
        os.makedirs(os.path.join(self.snapshots, ".%s.json.aaaaaaaaaaaaaaaa.tmp" % days[4]))
        lookalikes.append(".%s.json.aaaaaaaaaaaaaaaa.tmp" % days[4])
        before = tree_digest(self.snapshots)
        # And beside the autostart entries it rewrites.
        autostart = os.path.join(self.home, ".config", "autostart")
        os.makedirs(autostart)
        for name in ("firefox.desktop", ".firefox.desktop.0123456789abcdef.tmp", ".firefox.0123456789abcdef.tmp"):
            with open(os.path.join(autostart, name), "w") as f:
                f.write("[Desktop Entry]\n")

        with self.velmo(AS_ORDINARY_READER) as v:
            week = v.invoke("get_weekly_snapshots")
            self.assertTrue(week["ok"], week)
            self.assertEqual([s["date"] for s in week["value"]], [days[0], days[5]])
            self.assertEqual(week["value"][0]["total_co2_grams"], 1.5)
            # Skipped, never moved: the view only reads these.
            after = tree_digest(self.snapshots)
            for name in leftovers:
                self.assertNotIn(name, after)
                del before[name]
            self.assertEqual(after, before)
            self.assertEqual(sorted(os.listdir(autostart)), [".firefox.0123456789abcdef.tmp", "firefox.desktop"])
            self.quit_with_zero(v)

    def test_a_dotenv_that_is_a_pipe_or_a_folder_is_passed_over(self):
        for make in (os.mkfifo, os.makedirs):
            with self.subTest(make.__name__):
                work = tempfile.mkdtemp(dir=self.home)
                make(os.path.join(work, ".env"))
                with self.velmo(cwd=work) as v:
                    self.assertTrue(v.invoke("get_agent_state")["ok"])
                    self.quit_with_zero(v)
                self.assertEqual(os.path.isdir(os.path.join(work, ".env")), make is os.makedirs)


NO_ENTRY_UID = 3999999  # a user id with no entry in the password database


@unittest.skipUnless(os.geteuid() == 0, "runs the program as a user id without a password entry")
class NoHomeTest(unittest.TestCase):
    """No HOME, no XDG folders and no password entry: the program's own files go under the working
    folder, where a normal user can write, and not under "/"."""

    def test_the_state_and_the_local_storage_live_in_the_working_folder(self):
        import pwd
        with self.assertRaises(KeyError):
            pwd.getpwuid(NO_ENTRY_UID)
        work = tempfile.mkdtemp(prefix="velmo-nohome-")
        os.chmod(work, 0o755)
        os.chown(work, NO_ENTRY_UID, NO_ENTRY_UID)
        # No session bus either (the test's bus belongs to another user, and a bus daemon needs a
        # password entry): the program then runs on without one.
        v = h.Velmo(args=["--hidden"], home=work, cwd=work,
                    wrapper=["setpriv", "--reuid=%d" % NO_ENTRY_UID, "--regid=%d" % NO_ENTRY_UID, "--clear-groups"])
        full_env = v.env
        v.env = lambda: dict({k: val for k, val in full_env().items()
                              if k not in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")},
                             DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-bus"))
        try:
            with v:
                changed = v.invoke("set_user_grid_intensity", {"gPerKwh": 321})
                self.assertTrue(changed["ok"], changed)
                for directory in ("Config", "AppData"):
                    r = v.invoke("plugin:path|resolve_directory", {"directory": directory})
                    self.assertEqual(r, {"ok": False, "error": "unknown directory"}, directory)
                v.wait_for(lambda: os.path.isdir(os.path.join(work, "com.velmo.zelvane")), timeout=h.LIVENESS_S)
            with open(os.path.join(work, "Velmo", "agent_state.json"), "rb") as f:
                self.assertEqual(json.loads(f.read())["user_grid_intensity_g_per_kwh"], 321)
            self.assertTrue(os.path.isfile(os.path.join(work, "Velmo", ".instance.lock")))
            self.assertFalse(os.path.exists("/.config/Velmo"))
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
