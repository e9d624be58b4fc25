#!/usr/bin/env python3
"""The preview follows the document in a real browser: headless Chromium opens the preview's
own page on corvane-cli serve, the document changes on disk, and the framed news page
reloads by itself with the new text while the page around it stays (nothing reloads the
whole tab, nothing is put into the site's pages)."""

import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
DEMO = os.path.join(SOURCE, "examples", "demo")
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


class DevTools:
    """Chromium driven through its DevTools protocol on a pipe (fd 3 in, fd 4 out)."""

    def __init__(self, profile):
        # Kept above the numbers the browser wants, so that moving them into place loses nothing.
        def high(fd):
            moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
            os.close(fd)
            return moved

        to_browser_r, self.to_browser = (high(fd) for fd in os.pipe())
        self.from_browser, from_browser_w = (high(fd) for fd in os.pipe())

        def wire():
            os.dup2(to_browser_r, 3, inheritable=True)
            os.dup2(from_browser_w, 4, inheritable=True)

        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=wire, pass_fds=(3, 4))
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0

    def call(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while time.time() < deadline:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        raise AssertionError("%s: %s" % (method, reply["error"]))
                    return reply.get("result", {})
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise AssertionError("the browser closed its pipe")
            self.buffer += chunk
        raise AssertionError("no answer to " + method)

    def evaluate(self, session, expression):
        result = self.call("Runtime.evaluate",
                           {"expression": expression, "returnByValue": True}, session)
        return result.get("result", {}).get("value")

    def close(self):
        try:
            os.write(self.to_browser, json.dumps({"id": 0, "method": "Browser.close"}).encode() + b"\0")
            self.proc.wait(timeout=15)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


@unittest.skipUnless(CHROMIUM, "chromium is not installed")
class PreviewFollowsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-follow-")
        self.site = os.path.join(self.tmp, "site")
        shutil.copytree(DEMO, self.site)
        self.wsu = os.path.join(self.site, "news.wsu")
        self.serve = subprocess.Popen([CLI, "serve", self.wsu, "--port", "0"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        match = re.match(r"http://localhost:(\d+)/velm\.htm$", self.serve.stdout.readline().strip())
        self.assertTrue(match, "no preview address")
        self.port = int(match.group(1))
        self.browser = DevTools(os.path.join(self.tmp, "profile"))

    def tearDown(self):
        self.browser.close()
        self.serve.send_signal(signal.SIGINT)
        try:
            self.serve.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.serve.kill()
            self.serve.wait()
        self.serve.stdout.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def wait_for(self, session, expression, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = self.browser.evaluate(session, expression)
            if value:
                return value
            time.sleep(0.1)
        return None

    def test_the_framed_page_reloads_when_the_document_changes(self):
        url = "http://localhost:%d/.corvane/preview?page=velm.htm" % self.port
        target = self.browser.call("Target.createTarget", {"url": url})["targetId"]
        session = self.browser.call("Target.attachToTarget",
                                    {"targetId": target, "flatten": True})["sessionId"]
        framed = "(function(){var f=document.getElementById('page');" \
                 "return f && f.contentDocument && f.contentDocument.body ?" \
                 " f.contentDocument.body.innerText : ''})()"
        self.assertTrue(self.wait_for(session, framed + ".indexOf('Harbour festival on 3 July') >= 0"),
                        self.browser.evaluate(session, framed))
        # The window takes the framed page's title when it has one.
        title = self.browser.evaluate(session, "document.getElementById('page').contentDocument.title")
        self.assertEqual(self.browser.evaluate(session, "document.title"), title or "Corvane preview")
        self.browser.evaluate(session, "window.stayed = true; window.loads = 0;"
                                       "document.getElementById('page').addEventListener("
                                       "'load', function(){ window.loads++; }); true")
        # Wait until the event stream listens, as a person would read the page first.
        self.assertTrue(self.wait_for(session, "typeof EventSource === 'function'"))
        time.sleep(1.0)

        with open(os.path.join(self.site, "news.json")) as f:
            doc = json.load(f)
        doc["Articles"][-1]["Heading"] = "Festival moved to 10 July"
        changed = os.path.join(self.site, "changed.json")
        with open(changed, "w") as f:
            json.dump(doc, f)
        subprocess.run([CLI, "import", changed, "-o", self.wsu], check=True)

        # serve reads the file again within about a second, and the frame follows.
        self.assertTrue(self.wait_for(session, framed + ".indexOf('Festival moved to 10 July') >= 0"),
                        self.browser.evaluate(session, framed))
        self.assertTrue(self.browser.evaluate(session, "window.stayed === true"),
                        "the page around the frame was loaded again")
        self.assertGreaterEqual(self.browser.evaluate(session, "window.loads"), 1)
        # The news page itself is the site's page as it is, without anything of the preview.
        framed_html = self.browser.evaluate(
            session, "document.getElementById('page').contentDocument.documentElement.outerHTML")
        self.assertNotIn("EventSource", framed_html)
        self.assertNotIn(".corvane", framed_html)


if __name__ == "__main__":
    unittest.main()
