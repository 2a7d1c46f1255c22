"""Large replies in the real program: held by the shell and fetched once by the page from a loopback
address, written (packed) by a worker as they are made, never by the main loop's thread. Intact at 50 MB, one
fetch per address, only for our own pages, dropped when nobody fetches them; and a full scan gives
the page the same parsed result this way as through the page bridge."""

import json
import os
import shutil
import tempfile
import unittest
import urllib.error
import urllib.request

from velmo_harness import VELMO, Velmo

FETCH = """
  try {
    const r = await fetch(%s, {cache: "no-store"});
    if (!r.ok) return {ok: false, status: r.status};
    // The text travels packed as raw deflate; what is checked is the text the page inflates.
    const bytes = await new Response(r.body.pipeThrough(new DecompressionStream("deflate-raw"))).arrayBuffer();
    const digest = await crypto.subtle.digest("SHA-256", bytes);
    const hex = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
    return {ok: true, bytes: bytes.byteLength, sha256: hex};
  } catch (e) {
    return {ok: false, error: String(e)};
  }"""

# A worker of another origin (a worker made from a data: address has an opaque one) started by our
# own page tries the address and reports what it got.
FOREIGN = """
  const url = new URL(%s, location.href).href;
  const code = "self.onmessage = (e) => fetch(e.data).then((r) => r.text())" +
      ".then((t) => postMessage({ok: true, bytes: t.length, origin: self.origin}))" +
      ".catch((err) => postMessage({ok: false, error: String(err), origin: self.origin}));";
  const worker = new Worker("data:text/javascript," + encodeURIComponent(code));
  const got = await new Promise((resolve) => {
    worker.onmessage = (e) => resolve(e.data);
    worker.onerror = (e) => resolve({ok: false, error: "worker failed: " + e.message, origin: "?"});
    worker.postMessage(url);
  });
  worker.terminate();
  return got;"""


@unittest.skipUnless(VELMO, "VELMO_BIN not set")
class LargeReplyAddress(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The program's own lifetime (30 s): the test moves the replies' clock on where it needs.
        cls.v = Velmo(args=["--hidden"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.v.__exit__(None, None, None)

    def offer(self, size):
        return self.v.request({"native": "offer_reply", "bytes": size})["value"]

    def fetch(self, address):
        return self.v.eval(FETCH % repr(address))

    def test_fifty_megabytes_arrive_intact_and_only_once_written_off_the_main_loop(self):
        before = self.replies()
        held = self.offer(50_000_000)
        self.assertRegex(held["address"], r"^http://127\.0\.0\.1:\d+/__velmo/reply/[0-9a-f]{32}$")
        got = self.fetch(held["address"])
        self.assertEqual(got, {"ok": True, "bytes": 50_000_000, "sha256": held["sha256"]})
        after = self.replies()
        # Every byte went out from a worker; the thread of the main loop wrote none of them.
        self.assertEqual(after["sent_bytes"] - before["sent_bytes"], 50_000_000)
        self.assertEqual(after["main_loop_bytes"], 0)
        again = self.fetch(held["address"])
        self.assertFalse(again["ok"], "the address answered twice: %s" % again)

    def test_addresses_are_not_guessable_from_another(self):
        a, b = self.offer(100), self.offer(100)
        self.assertNotEqual(a["address"], b["address"])
        wrong = a["address"][:-1] + ("0" if a["address"][-1] != "0" else "1")
        self.assertFalse(self.fetch(wrong)["ok"])
        self.assertTrue(self.fetch(a["address"])["ok"])
        self.assertTrue(self.fetch(b["address"])["ok"])

    def test_another_origin_is_refused_and_does_not_use_up_the_address(self):
        held = self.offer(2_000_000)
        foreign = self.v.eval(FOREIGN % repr(held["address"]))
        self.assertEqual(foreign["origin"], "null")
        self.assertFalse(foreign["ok"], "a worker of another origin read the reply: %s" % foreign)
        # Refused by the shell itself, whatever a client sends: the answer carries nothing and the
        # address still holds the reply for our page.
        for method, origin, status in [("GET", None, 403), ("GET", "null", 403), ("GET", "http://127.0.0.1", 403),
                                       ("GET", "velmo://localhost.evil", 403), ("POST", "velmo://localhost", 405),
                                       ("OPTIONS", "velmo://localhost", 405)]:
            with self.subTest(method=method, origin=origin):
                req = urllib.request.Request(held["address"], method=method, data=b"{}" if method == "POST" else None,
                                             headers={"Origin": origin} if origin else {})
                with self.assertRaises(urllib.error.HTTPError) as refused:
                    urllib.request.urlopen(req, timeout=30)
                self.assertEqual(refused.exception.code, status)
                self.assertEqual(refused.exception.read(), b"")
        mine = self.fetch(held["address"])
        self.assertEqual(mine.get("sha256"), held["sha256"], mine)

    def test_a_transfer_the_page_abandons_ends_its_stream(self):
        held = self.offer(50_000_000)
        got = self.v.eval("""
          const r = await fetch(%s, {cache: "no-store"});
          const reader = r.body.getReader();
          const first = await reader.read();
          await reader.cancel();
          return first.value ? first.value.byteLength : 0;""" % repr(held["address"]))
        self.assertGreater(got, 0)
        # The worker that wrote it notices the page has gone and ends, with nothing left held.
        self.v.wait_for(lambda: self.v.request({"native": "large_replies"})["value"]["streaming"] == 0, timeout=20)
        self.assertFalse(self.fetch(held["address"])["ok"])

    def replies(self, advance_ms=None):
        req = {"native": "large_replies"}
        if advance_ms is not None:
            req["advance_ms"] = advance_ms
        return self.v.request(req)["value"]

    def test_a_reply_nobody_fetches_is_dropped(self):
        before = self.replies()
        lifetime = before["lifetime_ms"]
        self.assertEqual(lifetime, 30000)
        held = self.offer(3_000_000)
        self.assertEqual(self.replies()["held"], before["held"] + 1)
        # The replies' clock is moved on rather than waited for: half the lifetime keeps the reply,
        # the whole of it drops it (with every other reply still held).
        self.assertEqual(self.replies(advance_ms=lifetime // 2)["held"], before["held"] + 1)
        self.assertEqual(self.replies(advance_ms=lifetime // 2 + 1)["held"], 0)
        self.assertFalse(self.fetch(held["address"])["ok"])


def tree_of(home, files):
    """Files in nested folders under Documents, with names a page must keep intact."""
    names = ["plain", "with space", "quote\"d", "back\\slash", "caf\u00e9", "tab\there", "rtl\u202etxt"]
    for i in range(files):
        folder = os.path.join(home, "Documents", "p%02d" % (i % 40), "m%03d" % (i % 400))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "%s-%05d.dat" % (names[i % len(names)], i)), "wb") as f:
            f.write(b"x" * (i % 700))
        os.utime(os.path.join(folder, "%s-%05d.dat" % (names[i % len(names)], i)), (1_700_000_000 + i, 1_700_000_000 + i))


@unittest.skipUnless(VELMO, "VELMO_BIN not set")
class ScanThroughTheFetchPath(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="velmo-home-")
        self.system = tempfile.mkdtemp(prefix="velmo-system-")
        tree_of(self.home, 20000)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.system, ignore_errors=True)

    def scan(self, extra_env):
        """The page's view of a full scan: its keys in order and the Documents card as JSON text."""
        env = {"VELMO_TEST_SYSTEM_ROOT": self.system}
        env.update(extra_env)
        script = """
          const r = await window.__VELMO_INTERNALS__.invoke("scan_files", {path: %s});
          const docs = r.categories.find((c) => c.name === "Documents");
          return {keys: Object.keys(r), fileKeys: docs ? Object.keys(docs.files[0]) : null,
                  documents: JSON.stringify(docs), total: r.total_files};""" % json.dumps(self.home)
        with Velmo(args=["--hidden"], env=env, home=self.home) as v:
            served = v.request({"native": "large_replies"})["value"]["served"]
            page = v.eval(script)
            return page, v.request({"native": "large_replies"})["value"]["served"] - served

    def test_same_parsed_result_as_through_the_bridge(self):
        fetched, by_fetch = self.scan({})
        bridged, by_bridge = self.scan({"VELMO_TEST_LARGE_REPLY_BYTES": str(1 << 40)})
        self.assertEqual((by_fetch, by_bridge), (1, 0))
        self.assertEqual(fetched["keys"], ["total_files", "total_size_bytes", "total_size_gb", "co2_grams", "co2_kg",
                                           "categories"])
        self.assertEqual(fetched["fileKeys"], ["path", "name", "size", "modified", "last_modified",
                                               "classification_tags"])
        self.assertEqual(fetched["keys"], bridged["keys"])
        docs = json.loads(fetched["documents"])
        self.assertEqual(docs["file_count"], 20000)
        # Categories the program itself writes to between the two runs (its caches) may differ; the
        # walked tree must not, file for file, in order, text for text.
        self.assertEqual(fetched["documents"], bridged["documents"])
        names = {f["name"] for f in docs["files"]}
        self.assertIn("rtl\u202etxt-00006.dat", names)
        self.assertIn("quote\"d-00002.dat", names)

    def test_a_deferred_call_leaves_the_reply_at_its_address(self):
        """The Cleaning view's way: the call answers the address; a worker reads the text from it,
        and it holds the reply the bridge would give."""
        script = """
          const I = window.__VELMO_INTERNALS__;
          const small = await I.invokeDeferred("get_default_scan_path");
          const d = await I.invokeDeferred("scan_files", {path: %s});
          const r = await fetch(d.fetch, {cache: "no-store"});
          const reply = await new Response(r.body.pipeThrough(new DecompressionStream("deflate-raw"))).json();
          const again = await fetch(d.fetch, {cache: "no-store"}).then((x) => x.ok, () => false);
          const failed = await I.invokeDeferred("no_such_command").then(() => "resolved", (e) => String(e));
          return {small, address: d.fetch, keys: Object.keys(d), again, failed, documents:
                  JSON.stringify(reply.categories.find((c) => c.name === "Documents"))};""" % json.dumps(self.home)
        with Velmo(args=["--hidden"], env={"VELMO_TEST_SYSTEM_ROOT": self.system}, home=self.home) as v:
            got = v.eval(script)
        self.assertEqual(got["small"], {"value": self.home})
        self.assertEqual(got["keys"], ["fetch"])
        self.assertRegex(got["address"], r"^http://127\.0\.0\.1:\d+/__velmo/reply/[0-9a-f]{32}$")
        self.assertFalse(got["again"], "the address answered twice")
        self.assertEqual(got["failed"], "Command no_such_command not found")
        bridged, _ = self.scan({"VELMO_TEST_LARGE_REPLY_BYTES": str(1 << 40)})
        self.assertEqual(got["documents"], bridged["documents"])


if __name__ == "__main__":
    unittest.main()
