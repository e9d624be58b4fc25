#!/usr/bin/env python3
"""corvane-cli serve on the demo site: the preview answers a real HTTP client, headless
Chromium renders the news page and the home page with their style sheets and pictures, and
a changed document on disk is read again (a damaged one is refused and the old one kept)."""

import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
DEMO = os.path.join(SOURCE, "examples", "demo")
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")

# A page of the test's own in the site's WorkDir: the home page's includes plus a script that
# writes into the document what only a rendering browser knows (whether the pictures were
# decoded, which colour the style sheets gave).
CHECK_PAGE = """<!DOCTYPE html>
<html><head><link rel="stylesheet" type="text/css" href="site.css" /></head>
<body><header><h1>Check</h1></header>
<!--#include virtual="/news.htm" -->
<script>
window.addEventListener("load", function () {
  var out = [];
  document.querySelectorAll("img.photo").forEach(function (img) {
    out.push(img.getAttribute("src") + "=" + img.naturalWidth + "x" + img.naturalHeight);
  });
  var styled = document.querySelector(".nd0");
  var report = document.createElement("pre");
  report.id = "report";
  report.textContent = JSON.stringify({
    pictures: out,
    nd0: styled ? getComputedStyle(styled).color : "",
    h1: getComputedStyle(document.querySelector("header h1")).color
  });
  document.body.appendChild(report);
});
</script>
</body></html>
"""


class ServeProcess:
    """corvane-cli serve on a free port, with its request log collected."""

    def __init__(self, wsu):
        self.proc = subprocess.Popen(
            [CLI, "serve", wsu, "--port", "0", "--log"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        match = re.match(r"http://localhost:(\d+)/velm\.htm$", first.strip())
        if not match:
            self.stop()
            raise AssertionError("no preview address: %r %s" % (first, self.proc.stderr.read()))
        self.port = int(match.group(1))
        self.log = []
        self.errors = []
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._collect, args=(self.proc.stdout, self.log)),
                        threading.Thread(target=self._collect, args=(self.proc.stderr, self.errors))]
        for t in self.readers:
            t.daemon = True
            t.start()

    def _collect(self, stream, into):
        for line in stream:
            with self.lock:
                into.append(line.rstrip("\n"))

    def answered(self, path):
        """The statuses the server logged for a request path."""
        with self.lock:
            return [int(line.split()[2]) for line in self.log
                    if len(line.split()) == 4 and line.split()[1] == path]

    def get(self, path, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request("GET", path, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp.getheader("Content-Type"), resp.read()
        finally:
            conn.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for t in getattr(self, "readers", []):
            t.join(timeout=5)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode


class ServeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-serve-")
        self.site = os.path.join(self.tmp, "site")
        shutil.copytree(DEMO, self.site)
        self.wsu = os.path.join(self.site, "news.wsu")
        self.server = ServeProcess(self.wsu)

    def tearDown(self):
        code = self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.assertEqual(code, 0, "\n".join(self.server.errors))

    def chromium(self, url):
        profile = tempfile.mkdtemp(prefix="chromium-", dir=self.tmp)
        result = subprocess.run(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--virtual-time-budget=5000", "--dump-dom", url],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=120)
        return result.stdout

    def test_pages_answer_a_plain_client(self):
        status, ctype, body = self.server.get("/velm.htm")
        self.assertEqual((status, ctype), (200, "text/html"))
        self.assertIn(b"Harbour festival on 3 July", body)
        self.assertNotIn(b"<!--#include", body)
        status, _, body = self.server.get("/index.htm")
        self.assertEqual(status, 200)
        self.assertIn(b"<h1>Harbour Town</h1>", body)
        self.assertIn(b"Market days: fish &amp; vegetables", body)
        status, ctype, body = self.server.get("/images/Corv2.jpg")
        self.assertEqual((status, ctype), (200, "image/jpeg"))
        self.assertTrue(body.startswith(b"\xff\xd8"))
        status, ctype, _ = self.server.get("/nd.css")
        self.assertEqual((status, ctype), (200, "text/css"))
        status, _, _ = self.server.get("/velm.htm", {"Host": "attacker.example"})
        self.assertEqual(status, 403)

    @unittest.skipIf(CHROMIUM is None, "chromium is not installed")
    def test_chromium_renders_with_style_sheets_and_pictures(self):
        base = "http://localhost:%d" % self.server.port
        for page in ("/velm.htm", "/index.htm"):
            dom = self.chromium(base + page)
            self.assertIn("Harbour festival on 3 July", dom, page)
            self.assertIn('src="images/Corv2.jpg"', dom, page)
        self.assertIn("Harbour Town Tourist Office", self.chromium(base + "/index.htm"))

        with open(os.path.join(self.site, "WorkDir", "check.htm"), "w") as f:
            f.write(CHECK_PAGE)
        dom = self.chromium(base + "/check.htm")
        match = re.search(r'<pre id="report">(.*?)</pre>', dom, re.S)
        self.assertIsNotNone(match, dom[-2000:])
        report = json.loads(match.group(1).replace("&quot;", '"'))
        self.assertEqual(sorted(report["pictures"]),
                         ["images/Corv1.jpg=240x180", "images/Corv2.jpg=300x200"])
        self.assertNotIn(report["nd0"], ("", "rgb(0, 0, 0)"))  # coloured by nd.css
        self.assertEqual(report["h1"], "rgb(0, 68, 170)")  # #04a from site.css

        time.sleep(0.5)  # the log lines of the last requests
        for path in ("/velm.htm", "/index.htm", "/nd.css", "/site.css", "/images/Corv1.jpg",
                     "/images/Corv2.jpg"):
            statuses = self.server.answered(path)
            self.assertTrue(statuses, path + " was never asked for")
            self.assertEqual(set(statuses), {200}, path)

    def test_changed_document_is_read_again(self):
        with open(os.path.join(self.site, "news.json")) as f:
            doc = json.load(f)
        doc["Articles"][-1]["Heading"] = "Festival moved to 10 July"
        changed = os.path.join(self.site, "changed.json")
        with open(changed, "w") as f:
            json.dump(doc, f)
        subprocess.run([CLI, "import", changed, "-o", self.wsu], check=True)
        self.assertTrue(self.wait_for(b"Festival moved to 10 July"))

        # A damaged file is refused: the error is printed and the last good document stays.
        with open(self.wsu, "wb") as f:
            f.write(b"not a document")
        deadline = time.time() + 10
        while time.time() < deadline and not any(self.wsu in e for e in self.server.errors):
            time.sleep(0.2)
        self.assertTrue(any(self.wsu in e for e in self.server.errors), self.server.errors)
        _, _, body = self.server.get("/velm.htm")
        self.assertIn(b"Festival moved to 10 July", body)

    def wait_for(self, text):
        deadline = time.time() + 10
        while time.time() < deadline:
            if text in self.server.get("/velm.htm")[2]:
                return True
            time.sleep(0.2)
        return False


if __name__ == "__main__":
    unittest.main()
