"""Errors the page receives from the real program, in the page's own terms: records named as the page
names them, no JSON library's internal text, the argument a broken text was in named, values quoted
to 200 characters, and a text far over the size limit refused without main-loop work."""

import json
import unittest

import velmo_harness as h

CLIP = 200


class ErrorTextsTest(h.HiddenInstanceTest):
    def post_raw(self, text):
        """The reply to `text` posted as it is, past the page's own script."""
        return self.v.eval("return JSON.parse(await window.webkit.messageHandlers.velmo.postMessage(%s));"
                           % json.dumps(text))

    def assert_still_serving(self):
        self.assertIsNone(self.v.proc.poll(), self.v.stderr_text()[-2000:])
        self.assertEqual(self.v.invoke("is_autostart"), {"ok": True, "value": True})

    def assert_in_the_pages_terms(self, error):
        """No wording of the JSON library or of another language's type names reaches the page."""
        for word in ("struct ", "i64", "u32", "u64", "f64", "sequence", "a map", "syntax error", "last read",
                     "parse error", "invalid type", "invalid value", "floating point", "json.exception"):
            self.assertNotIn(word, error)

    def test_notification_settings_are_named_as_the_page_names_them(self):
        state = self.v.invoke("get_agent_state")["value"]
        state["notification_settings"] = []
        record = "expected an object (NotificationSettings), got "
        for cmd, args, key, rest in (
                ("update_notification_settings", {"settings": []}, "settings", record + "a list"),
                ("update_notification_settings", {"settings": "on"}, "settings", record + 'the text "on"'),
                ("save_agent_state", {"state": state}, "state", "field `notification_settings`: " + record + "a list")):
            with self.subTest(cmd=cmd, value=args[key] if key == "settings" else "state"):
                r = self.v.invoke(cmd, args)
                self.assertFalse(r["ok"])
                self.assertEqual(r["error"], "invalid args `%s` for command `%s`: %s" % (key, cmd, rest))
                self.assert_in_the_pages_terms(r["error"])
        self.assert_still_serving()

    def test_broken_json_names_the_argument_and_says_what_came(self):
        state = ('{"schedule":"weekly","trust_files":"a","trust_startup":"a","trust_processes":"a",'
                 '"trust_system":"a","history":[],"x":"\\ud800"}')
        high = 'a lone surrogate escape in a text, at `"\\ud800"`'
        low = 'a lone surrogate escape in a text, at `"\\udc00`'
        # The text, the piece the reading stops after, the argument it is in (None: outside any), the
        # rest of the error.
        cases = [
            ('{"cmd":"set_user_grid_intensity","args":{"gPerKwh":1e999}}', "1e999", "gPerKwh",
             "a number too large to hold: 1e999"),
            ('{"cmd":"set_user_grid_intensity","args":{"gPerKwh":-1e999}}', "-1e999", "gPerKwh",
             "a number too large to hold: -1e999"),
            ('{"cmd":"scan_files","args":{"path":"\\ud800"}}', '"\\ud800"', "path", high),
            ('{"cmd":"scan_files","args":{"path":"\\udc00x"}}', '"\\udc00', "path", low),
            ('{"cmd":"save_agent_state","args":{"state":' + state + '}}', '"\\ud800"', "state", high),
            ('{"cmd":"\\ud800","args":{}}', '"\\ud800"', None, high),
            ('{"cmd":"scan_files","args":{"\\ud800":1}}', '"\\ud800"', None, high),
        ]
        for text, piece, argument, rest in cases:
            with self.subTest(text=text[:60]):
                r = self.post_raw(text)
                self.assertFalse(r["ok"])
                where = " in argument `%s`" % argument if argument else ""
                self.assertEqual(r["error"], "invalid JSON at byte %d%s: %s" % (text.index(piece) + len(piece), where, rest))
                self.assert_in_the_pages_terms(r["error"])
        self.assert_still_serving()

    def test_long_values_are_quoted_to_200_characters(self):
        long = "q" * 1000000
        for cmd, args, start, end in (
                ("toggle_startup_program", {"name": long, "enabled": True}, 'Startup entry "', '\u2026" not found'),
                ("toggle_startup_program", {"name": long + ".service", "enabled": False}, 'Invalid unit name "',
                 '\u2026"'),
                ("empty_recycle_bin_item", {"path": long}, "", "\u2026: path is not absolute"),
                ("uninstall_app", {"uninstallString": long}, 'Unrecognized uninstall command shape on Linux: "',
                 '\u2026"')):
            with self.subTest(cmd=cmd, end=end):
                r = self.v.invoke(cmd, args)
                self.assertFalse(r["ok"])
                self.assertEqual(r["error"], start + "q" * CLIP + end)
        self.assert_still_serving()

    def test_a_huge_text_is_refused_by_its_length_without_main_loop_work(self):
        suffix = " bytes, over the limit of 1048576 bytes (1 MiB)"
        post = ("return JSON.parse(await window.webkit.messageHandlers.velmo.postMessage("
                "'{\"cmd\":\"scan_files\",\"args\":{\"path\":\"' + 'a'.repeat(16 << 20) + '\"}}'));")
        # Refused by its length alone: the main loop neither converts the engine's text nor parses it.
        # (Turning 16 MiB into our text is the one cost of this message that grows with it.)
        before = self.v.request({"native": "bridge_work"})["value"]
        r = self.v.eval(post)
        after = self.v.request({"native": "bridge_work"})["value"]
        self.assertEqual(r, {"ok": False, "error": "message too large: at least 16777255" + suffix})
        # The page's own small calls may be converted meanwhile; the 16 MiB text alone would pass 1 MiB.
        self.assertLess(after["bytes_converted_on_main"] - before["bytes_converted_on_main"], 1 << 20, (before, after))
        self.assertEqual(after["parsed_on_main"], before["parsed_on_main"], (before, after))
        self.assert_still_serving()


if __name__ == "__main__":
    unittest.main()
