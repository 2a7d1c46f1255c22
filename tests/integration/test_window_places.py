"""Where the windows appear, in the real program under Xvfb: the main window comes back where the user
left it after a close to the tray, and the popup keeps clear of the desktop's panels. Each case runs
twice: with no window manager at all (the work area announced on the root window by the test
itself) and under a real window manager (jwm) whose 40 px panel takes the bottom of the screen."""

import ctypes
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import velmo_harness as h

MAIN_TITLE = "Velmo Zelvane"
POPUP_TITLE = "Velmo Agent"
PANEL = 40  # px at the bottom of the screen that the panel keeps for itself


def x_out(*args):
    """What an X client prints; empty when it gets no answer in time (the next poll asks again)."""
    try:
        return subprocess.run(list(args), capture_output=True, text=True, timeout=10).stdout
    except subprocess.TimeoutExpired:
        return ""


def x_window(title):
    """(x, y, width, height, map state) of the client window named `title`, in root coordinates."""
    f = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(.*)$", x_out("xwininfo", "-name", title), re.M))
    if "Width" not in f:
        return None
    return (int(f["Absolute upper-left X"]), int(f["Absolute upper-left Y"]), int(f["Width"]), int(f["Height"]),
            f.get("Map State"))


def screen_size():
    deadline = time.time() + 30
    while True:
        size = re.search(r"Width: (\d+).*?Height: (\d+)", x_out("xwininfo", "-root"), re.S)
        if size:
            return int(size.group(1)), int(size.group(2))
        if time.time() > deadline:
            raise AssertionError("the X server does not answer")
        time.sleep(0.05)


def root_property(name):
    return x_out("xprop", "-root", name)


class FakeWorkArea:
    """What a window manager with a 40 px bottom panel announces on the root window, set by hand:
    the check window, the list of supported hints and _NET_WORKAREA. GDK trusts _NET_WORKAREA only
    when the check window is there and the list names it. The window lives as long as this
    connection to the X server."""

    PROPS = ("_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_WORKAREA")

    def __init__(self, width, height):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
            [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        x.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("cannot open the X display")
        self.root = x.XDefaultRootWindow(self.dpy)
        check = x.XCreateSimpleWindow(self.dpy, self.root, -10, -10, 1, 1, 0, 0, 0)
        atom = lambda name: x.XInternAtom(self.dpy, name.encode(), 0)
        xa_atom, xa_cardinal, xa_window = 4, 6, 33

        def put(window, name, kind, values):
            data = (ctypes.c_long * len(values))(*values)  # format 32 travels as C longs
            x.XChangeProperty(self.dpy, window, atom(name), kind, 32, 0, data, len(values))

        put(check, "_NET_SUPPORTING_WM_CHECK", xa_window, [check])
        put(self.root, "_NET_SUPPORTING_WM_CHECK", xa_window, [check])
        put(self.root, "_NET_SUPPORTED", xa_atom, [atom(n) for n in self.PROPS])
        put(self.root, "_NET_WORKAREA", xa_cardinal, [0, 0, width, height - PANEL])
        x.XSync(self.dpy, 0)

    def close(self):
        for name in self.PROPS:
            self.x.XDeleteProperty(self.dpy, self.root, self.x.XInternAtom(self.dpy, name.encode(), 0))
        self.x.XCloseDisplay(self.dpy)


class WindowManager:
    """jwm with one 40 px panel along the bottom edge, running until close()."""

    CONFIG = """<?xml version="1.0"?>
<JWM>
  <Tray x="0" y="-1" height="%d" autohide="off"><Spacer/></Tray>
</JWM>
""" % PANEL

    def __init__(self, width, height):
        if not shutil.which("jwm"):
            raise AssertionError("jwm is not installed: scripts/install-deps.sh installs it")
        self.dir = tempfile.mkdtemp(prefix="velmo-wm-")
        config = os.path.join(self.dir, "jwmrc")
        with open(config, "w") as f:
            f.write(self.CONFIG)
        self.log = os.path.join(self.dir, "jwm.log")
        wanted = "0, 0, %d, %d" % (width, height - PANEL)
        # On a crowded machine jwm now and then fails to open the display and exits at once; that is
        # no fault of what is tested here, so it is started again, a few times at most.
        for _ in range(3):
            with open(self.log, "wb") as log:
                self.proc = subprocess.Popen(["jwm", "-f", config], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                             env=dict(os.environ, HOME=self.dir))
            deadline = time.time() + 30
            while self.proc.poll() is None:
                if wanted in root_property("_NET_WORKAREA"):
                    return
                if time.time() > deadline:
                    self.proc.kill()
                    self.proc.wait(10)
                    break
                time.sleep(0.05)
        with open(self.log, errors="replace") as log:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise AssertionError("jwm did not announce its panel (exit %s): %s%s" % (
                self.proc.poll(), root_property("_NET_WORKAREA"), log.read()))

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


class Places:
    """The checks; the classes below set up the desktop they run on."""

    desktop = None

    @classmethod
    def setUpClass(cls):
        width, height = screen_size()
        cls.desktop = cls.make_desktop(width, height)
        try:
            cls.v = h.Velmo(args=["--hidden"])
            cls.v.start(wait=False)
            cls.v.connect()
            # Opened from the tray while its page is still loading (as the show fallback also does):
            # the window is shown before anything asked for a place, so the desktop places it, and
            # every later showing depends on what the shell does rather than on the page.
            cls.v.request({"native": "tray", "action": "menu", "id": "open"})
            cls.shown_before_the_page = not cls.v.state("main")["page_ready"]
            cls.v.wait_for(lambda: cls.v.state("main")["page_ready"] and cls.v.state("agent-popup")["page_ready"])
            # The page sizes the window for its sign-in screen and centres it in the work area once it
            # knows nobody is signed in; a move the test made before that would be undone by it.
            centred = ((width - 400) // 2, (height - PANEL - 600) // 2, 400, 600)
            cls.v.wait_for(lambda: tuple(cls.v.state("main")[k] for k in ("x", "y", "width", "height")) == centred)
        except BaseException:
            if getattr(cls, "v", None):
                cls.v.__exit__(None, None, None)
            cls.desktop.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.v.__exit__(None, None, None)
        cls.desktop.close()

    def wait_window(self, title, predicate, what, timeout=20):
        deadline = time.time() + timeout
        seen = None
        while time.time() < deadline:
            seen = x_window(title)
            if seen and predicate(seen):
                return seen
            time.sleep(0.05)
        self.fail("%s: %s not reached; last seen %s" % (title, what, seen))

    def test_popup_sits_16_px_inside_the_work_area(self):
        width, height = screen_size()
        r = self.v.invoke("trigger_show_popup_now")
        self.assertEqual(r, {"ok": True, "value": None})
        expected = (width - 280 - 16, height - PANEL - 260 - 16, 280, 260, "IsViewable")
        self.wait_window(POPUP_TITLE, lambda g: g == expected, "the work area's bottom-right corner %s" % (expected,))
        self.assertEqual(self.v.invoke("close_popup", window="agent-popup"), {"ok": True, "value": None})
        self.wait_window(POPUP_TITLE, lambda g: g[4] == "IsUnMapped", "hidden")

    def test_main_window_comes_back_where_it_was_left(self):
        v = self.v

        def second_launch():
            done = subprocess.run([h.VELMO], env=v.env(), timeout=20, stdin=subprocess.DEVNULL, capture_output=True)
            self.assertEqual(done.returncode, 0, done.stderr)

        ways = [
            ("tray menu", lambda: v.request({"native": "tray", "action": "menu", "id": "open"})),
            ("page's show command", lambda: self.assertEqual(v.invoke("show_window"), {"ok": True, "value": None})),
            ("second launch", second_launch),
        ]
        self.assertTrue(self.shown_before_the_page, "the page was ready before the window was first shown")
        window = self.wait_window(MAIN_TITLE, lambda g: g[4] == "IsViewable", "shown")
        wid = x_out("xdotool", "search", "--name", "^%s$" % MAIN_TITLE).split()[0]
        for i, (way, reopen) in enumerate(ways):
            with self.subTest(way=way):
                # The user puts the window somewhere of their own, away from where it was before.
                left = (150 + 110 * i, 40 + 20 * i, 460 + 40 * i, 610 + 20 * i, "IsViewable")
                self.assertNotEqual(window, left)
                subprocess.run(["xdotool", "windowsize", wid, str(left[2]), str(left[3]),
                                "windowmove", wid, str(left[0]), str(left[1])], check=True, timeout=10)
                self.wait_window(MAIN_TITLE, lambda g: g == left, "the place the user chose %s" % (left,))
                v.wait_for(lambda: (v.state("main")["width"], v.state("main")["height"]) == left[2:4])

                v.request({"native": "close", "window": "main"})
                self.wait_window(MAIN_TITLE, lambda g: g[4] == "IsUnMapped", "closed to the tray")
                self.assertFalse(v.state("main")["visible"])

                reopen()
                self.wait_window(MAIN_TITLE, lambda g: g[4] == "IsViewable", "open again")
                window = self.wait_window(MAIN_TITLE, lambda g: g == left, "where it was left %s" % (left,))


class WithoutWindowManagerTest(Places, unittest.TestCase):
    make_desktop = staticmethod(FakeWorkArea)


class UnderWindowManagerTest(Places, unittest.TestCase):
    make_desktop = staticmethod(WindowManager)


if __name__ == "__main__":
    unittest.main()
