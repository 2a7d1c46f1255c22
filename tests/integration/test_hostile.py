"""The real program under hostile calls from its pages: deep, wide and long arguments, floods of
concurrent calls, choosers left open, and JSON no page's encoder writes. Every call is answered, the
process stays up, the main loop keeps running and nothing reaches the state file."""

import json
import os
import threading
import time
import unittest

import velmo_harness as h

NESTING_ERROR = "message too deeply nested: over the limit of 64 levels"


def thread_names(pid):
    names = []
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, t)) as f:
                names.append(f.read().strip())
        except OSError:
            pass  # the thread ended meanwhile
    return names


class HostileCallsTest(h.HiddenInstanceTest):
    def state_file(self):
        path = os.path.join(self.v.home, ".config", "Velmo", "agent_state.json")
        with open(path, "rb") as f:
            return f.read()

    def assert_still_serving(self):
        self.assertIsNone(self.v.proc.poll(), self.v.stderr_text()[-2000:])
        self.assertEqual(self.v.invoke("is_autostart"), {"ok": True, "value": True})

    def test_deep_arguments_get_the_nesting_error_from_both_pages_and_the_raw_channel(self):
        self.v.invoke("get_agent_state")  # the state file exists
        before = self.state_file()
        for levels in (100, 10000, 12000, 100000):
            for window in ("main", "agent-popup"):
                with self.subTest(levels=levels, window=window):
                    r = self.v.eval(
                        "let a = []; for (let i = 0; i < %d; i++) a = [a];"
                        "try { await window.__VELMO_INTERNALS__.invoke('save_agent_state', {state: a}); return 'resolved'; }"
                        " catch (e) { return e; }" % levels, window)
                    self.assertEqual(r, NESTING_ERROR)
                    # The same text sent as it is, past the page's own script.
                    raw = self.v.eval(
                        "const t = '{\"cmd\":\"save_agent_state\",\"args\":{\"state\":' + '['.repeat(%d) + ']'.repeat(%d)"
                        " + '}}'; return JSON.parse(await window.webkit.messageHandlers.velmo.postMessage(t));"
                        % (levels, levels), window)
                    self.assertEqual(raw, {"ok": False, "error": NESTING_ERROR})
                    self.assert_still_serving()
        self.assertEqual(self.state_file(), before)

    def test_wide_arguments_are_parsed_off_the_main_loop(self):
        missing = "invalid args `state` for command `save_agent_state`: missing field `schedule`"
        # Short keys: even 100,000 of them stay under the 1 MiB limit, so every one is parsed. What
        # the main loop may do with such a message is take its text over from the engine; the parse,
        # which grows with the keys, runs on the bridge's own thread (how long the loop went without
        # turning meanwhile is bench/bridge's measure).
        for keys, answer in ((10000, missing), (50000, missing), (100000, missing)):
            with self.subTest(keys=keys):
                before = self.v.request({"native": "bridge_work"})["value"]
                r = self.v.eval(
                    "const o = {}; for (let i = 0; i < %d; i++) o[i.toString(36)] = 0;"
                    "try { await window.__VELMO_INTERNALS__.invoke('save_agent_state', {state: o}); return 'resolved'; }"
                    " catch (e) { return e; }" % keys)
                after = self.v.request({"native": "bridge_work"})["value"]
                self.assertTrue(r.startswith(answer), r[:300])
                self.assertEqual(after["parsed_on_main"], before["parsed_on_main"], "parsed on the main loop")
                self.assertGreaterEqual(after["parsed_off_main"] - before["parsed_off_main"], 1, (before, after))
        self.assert_still_serving()

    def test_ten_thousand_concurrent_calls_stay_within_the_pool(self):
        pid = self.v.proc.pid
        pool = self.v.request({"native": "runtime"})["value"]
        bound = pool["slots"] + pool["lendable"]
        # The engine starts threads of its own (a collector, heap helpers) at its first heavy use:
        # let it, then take the threads that are not the pool's as the program's fixed ones.
        self.v.eval("await Promise.all(Array.from({length: 500}, () => window.__VELMO_INTERNALS__.invoke('get_agent_state')));")
        fixed = len([n for n in thread_names(pid) if n != "velmo-worker"])
        peak_total, peak_workers = [0], [0]
        stop = [False]

        def watch():
            while not stop[0]:
                names = thread_names(pid)
                peak_total[0] = max(peak_total[0], len(names))
                peak_workers[0] = max(peak_workers[0], names.count("velmo-worker"))
                time.sleep(0.002)

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            # A quick command asked after the whole flood still answers before the flood ends.
            # Liveness only: 2-4 s on an idle machine in a Debug build, 6.5-9 s beside other suites.
            # How fast the pool answers a flood is bench/bridge's measure.
            answered, quick_first = self.v.eval(
                "const invoke = window.__VELMO_INTERNALS__.invoke;"
                "const flood = Promise.all(Array.from({length: 10000}, () =>"
                " invoke('get_agent_state').then((s) => s.schedule === 'manual' ? 1 : 0)));"
                "const quick = invoke('is_autostart').then(() => performance.now());"
                "const all = await flood; const ended = performance.now();"
                "return [all.reduce((a, b) => a + b, 0), (await quick) < ended];", timeout=h.LIVENESS_S)
        finally:
            stop[0] = True
            watcher.join()
        self.assertEqual(answered, 10000)
        self.assertTrue(quick_first, "a quick command waited behind the pool's queue")
        self.assertLessEqual(peak_workers[0], pool["slots"], "get_agent_state lends no place")
        self.assertLessEqual(self.v.request({"native": "runtime"})["value"]["peak_threads"], bound)
        # A few threads of the engine's own may come and go; an unbounded pool adds thousands.
        self.assertLessEqual(peak_total[0], fixed + bound + 8, (peak_total[0], fixed, bound))
        self.assert_still_serving()

    def test_thirty_open_choosers_leave_other_commands_answering(self):
        self.v.eval("window.__picks = Array.from({length: 30}, () => window.__VELMO_INTERNALS__.invoke('pick_folder')"
                    ".then((v) => ({ok: true, v}), (e) => ({ok: false, e}))); window.__settled = 0;"
                    "window.__picks.forEach((p) => p.then(() => window.__settled++)); return true;")
        # Every chooser is shown and none closes by itself (one that did would never be counted 30).
        self.v.wait_for(lambda: self.v.request({"native": "folder_choosers"})["value"]["open"] == 30, timeout=60)
        # Answered while every chooser stays open: a command held behind them would never answer.
        self.assertTrue(self.v.invoke("get_agent_state")["ok"])
        self.assertTrue(self.v.invoke("get_notification_settings")["ok"])
        self.assertEqual(self.v.eval("return window.__settled"), 0, "no chooser was answered by itself")
        self.assertEqual(self.v.request({"native": "folder_choosers"})["value"]["open"], 30)

        def pool_idle():
            stats = self.v.request({"native": "runtime"})["value"]
            return (stats["running"], stats["lent"], stats["queued"]) == (0, 0, 0)

        # The tasks that opened the choosers end at once; one held by an open chooser never would.
        self.v.wait_for(pool_idle, timeout=30)
        self.assert_still_serving()

    def test_json_no_encoder_writes_gets_one_clear_error_and_no_write(self):
        self.v.invoke("get_agent_state")
        before = self.state_file()
        state = ('{"schedule":"weekly","trust_files":"a","trust_startup":"a","trust_processes":"a",'
                 '"trust_system":"a","history":[]')
        cases = [
            ("lone surrogate", '{"cmd":"save_agent_state","args":{"state":' + state + ',"x":"\\ud800"}}}',
             "invalid JSON at byte"),
            ("escaped NUL", '{"cmd":"save_agent_state","args":{"state":' + state + ',"x":"a\\u0000b"}}}',
             "text with a NUL character in the message"),
            ("huge number", '{"cmd":"set_user_grid_intensity","args":{"gPerKwh":1e99999}}', "invalid JSON at byte"),
            ("duplicate key", '{"cmd":"save_agent_state","args":{"state":' + state + ',"schedule":"daily"}}}',
             'duplicate key "schedule" in the message'),
            ("duplicate argument", '{"cmd":"set_user_grid_intensity","args":{"gPerKwh":1,"gPerKwh":2}}',
             'duplicate key "gPerKwh" in the message'),
        ]
        for name, text, error in cases:
            with self.subTest(name):
                r = self.v.eval("return JSON.parse(await window.webkit.messageHandlers.velmo.postMessage(%s));"
                                % json.dumps(text))
                self.assertFalse(r["ok"])
                self.assertTrue(r["error"].startswith(error), r["error"])
        # A raw NUL byte: the text after it must not pass unseen.
        r = self.v.eval("return JSON.parse(await window.webkit.messageHandlers.velmo.postMessage("
                        "'{\"cmd\":\"set_user_grid_intensity\",\"args\":{\"gPerKwh\":5}}\\u0000garbage'));")
        self.assertEqual(r, {"ok": False, "error": "invalid JSON at byte 54: a NUL byte"})
        # A wrong type of a mebibyte is quoted, not echoed.
        r = self.v.invoke("set_user_grid_intensity", {"gPerKwh": "9" * 1000000})
        self.assertFalse(r["ok"])
        self.assertLess(len(r["error"]), 400)
        self.assertIn("(1000000 bytes)", r["error"])
        self.assertEqual(self.state_file(), before)
        self.assert_still_serving()

    def test_long_arguments_get_the_size_error_from_the_page_and_the_raw_channel(self):
        suffix = " bytes, over the limit of 1048576 bytes (1 MiB)"
        # 2,000,000 ASCII units are over the limit already in the page, and in the shell by their
        # count alone; 600,000 two-byte characters pass both counts of units and are refused by the
        # shell, by their bytes.
        for fill, size, raw_size in (("'a'.repeat(2000000)", 2000039, "at least 2000039"),
                                     ("'\\u00e9'.repeat(600000)", 1200039, "1200039")):
            for window in ("main", "agent-popup"):
                with self.subTest(size=size, window=window):
                    r = self.v.eval("try { await window.__VELMO_INTERNALS__.invoke('scan_files', {path: %s});"
                                    " return 'resolved'; } catch (e) { return e; }" % fill, window)
                    self.assertEqual(r, "message too large: %d%s" % (size, suffix))
                    raw = self.v.eval("return JSON.parse(await window.webkit.messageHandlers.velmo.postMessage("
                                      "JSON.stringify({cmd: 'scan_files', args: {path: %s}})));" % fill, window)
                    self.assertEqual(raw, {"ok": False, "error": "message too large: %s%s" % (raw_size, suffix)})
        self.assert_still_serving()

    def test_names_from_the_page_are_clipped_in_errors(self):
        long = "x" * 500000
        for cmd, args, start, end in (
                (long, {}, "Command " + "x" * 200, " not found"),
                ("plugin:" + long + "|y", {}, "x" * 200, ".y not allowed"),
                ("plugin:window|minimize", {"label": long}, "window " + "x" * 200, " not found")):
            with self.subTest(start=start[:10], end=end):
                r = self.v.invoke(cmd, args)
                self.assertFalse(r["ok"])
                self.assertTrue(r["error"].startswith(start + "\u2026"), r["error"][:300])
                self.assertTrue(r["error"].endswith(end), r["error"][-300:])
        self.assert_still_serving()


if __name__ == "__main__":
    unittest.main()
