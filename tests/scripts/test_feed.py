#!/usr/bin/env python3
"""The news feed of the demo: corvane-cli build writes an Atom feed that feedparser reads
without complaint, that xmllint finds well-formed and that holds what RFC 4287 requires;
the preview serves it at its name as application/atom+xml; accented Windows-1252 headlines
and a Windows-1251 document come out as the right UTF-8 text."""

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
import xml.etree.ElementTree as ET

import feedparser

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
DEMO = os.path.join(SOURCE, "examples", "demo")
ATOM = "{http://www.w3.org/2005/Atom}"
ADDRESS = re.compile(r"http://localhost:(\d+)/velm\.htm$")
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")


class FeedTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-feed-")
        with open(os.path.join(DEMO, "news.json"), encoding="utf-8") as f:
            self.demo = json.load(f)
        self.demo["FeedCheckBox"] = True

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def document(self, doc, codepage=0):
        source = os.path.join(self.tmp, "doc.json")
        with open(source, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        # The demo's pictures are named relative to its folder.
        for name in os.listdir(DEMO):
            target = os.path.join(self.tmp, name)
            if not os.path.exists(target) and name != "news.json":
                os.symlink(os.path.join(DEMO, name), target)
        wsu = os.path.join(self.tmp, "doc.wsu")
        subprocess.run([CLI, "import", source, "-o", wsu, "--codepage", str(codepage)],
                       check=True, capture_output=True)
        return wsu

    def build(self, wsu, codepage=0):
        out = os.path.join(self.tmp, "out")
        result = subprocess.run([CLI, "build", wsu, "-o", out, "--codepage", str(codepage)],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("news feed", result.stdout)
        with open(os.path.join(out, "news.xml"), "rb") as f:
            return f.read()

    def test_the_demo_feed_is_valid_atom(self):
        feed = self.build(self.document(self.demo))
        path = os.path.join(self.tmp, "out", "news.xml")
        lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
        self.assertEqual(lint.returncode, 0, lint.stderr)

        parsed = feedparser.parse(feed)
        self.assertFalse(parsed.bozo, parsed.get("bozo_exception"))
        self.assertEqual(parsed.version, "atom10")
        articles = self.demo["Articles"]
        shown = articles[::-1][:self.demo["SpinEdit1"]]
        self.assertEqual([e.title for e in parsed.entries], [a["Heading"] for a in shown])

        # What RFC 4287 requires of the feed and of each entry.
        root = ET.fromstring(feed)
        self.assertEqual(root.tag, ATOM + "feed")
        for name in ("id", "title", "updated"):
            self.assertEqual(len(root.findall(ATOM + name)), 1, name)
        self.assertRegex(root.find(ATOM + "updated").text, RFC3339)
        self.assertIsNotNone(root.find(ATOM + "author/" + ATOM + "name"))
        self.assertEqual(root.find(ATOM + "link[@rel='self']").get("href"),
                         "https://www.example.org/news.xml")
        ids = []
        for k, entry in enumerate(root.findall(ATOM + "entry")):
            for name in ("id", "title", "updated", "published", "content"):
                self.assertEqual(len(entry.findall(ATOM + name)), 1, name)
            ids.append(entry.find(ATOM + "id").text)
            self.assertTrue(ids[-1].startswith("tag:www.example.org,"), ids[-1])
            self.assertRegex(entry.find(ATOM + "updated").text, RFC3339)
            self.assertEqual(entry.find(ATOM + "content").get("type"), "html")
            position = len(articles) - 1 - k  # the page's anchor
            self.assertEqual(entry.find(ATOM + "link[@rel='alternate']").get("href"),
                             "https://www.example.org/news.htm#%d" % position)
            # Every address in the content is absolute.
            for address in re.findall(r'(?:src|href)="([^"]*)"', entry.find(ATOM + "content").text):
                self.assertRegex(address, r"^(https?|mailto|ftp|news):", address)
        self.assertEqual(len(ids), len(set(ids)))
        pictures = [e for e in parsed.entries if "<img" in e.content[0].value]
        self.assertTrue(pictures)
        self.assertIn('src="https://www.example.org/images/', pictures[0].content[0].value)

    def test_the_preview_serves_the_feed_at_its_name(self):
        site = os.path.join(self.tmp, "site")
        os.makedirs(os.path.join(site, "WorkDir"))
        wsu = self.document(self.demo)
        built = self.build(wsu)
        proc = subprocess.Popen([CLI, "serve", wsu, "--port", "0", "--site", site],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(proc.stdout), daemon=True)
        reader.start()
        try:
            deadline = time.time() + 15
            port = None
            while port is None and time.time() < deadline and proc.poll() is None:
                for line in list(lines):
                    m = ADDRESS.match(line.strip())
                    if m:
                        port = int(m.group(1))
                time.sleep(0.05)
            self.assertIsNotNone(port, "no preview address")
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("GET", "/news.xml")
            resp = conn.getresponse()
            body = resp.read()
            conn.close()
            self.assertEqual(resp.status, 200)
            self.assertEqual(resp.getheader("Content-Type"), "application/atom+xml")
            self.assertEqual(body, built)
            self.assertFalse(feedparser.parse(body).bozo)
        finally:
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()

    def test_accented_windows_1252_headline(self):
        heading = "Caf\u00e9 cr\u00e8me \u2013 \u201cNo\u00ebl\u201d \u00e0 5 \u20ac"
        self.demo["Articles"][-1]["Heading"] = heading
        parsed = feedparser.parse(self.build(self.document(self.demo)))
        self.assertFalse(parsed.bozo, parsed.get("bozo_exception"))
        self.assertEqual(parsed.entries[0].title, heading)

    def test_russian_windows_1251_document(self):
        doc = self.demo
        doc["FeedTitle"] = "\u041d\u043e\u0432\u043e\u0441\u0442\u0438 \u0433\u043e\u0440\u043e\u0434\u0430"
        doc["HtmDisableCC"] = True
        doc["CNEdit"] = "\u0420\u0435\u0434\u0430\u043a\u0446\u0438\u044f"
        doc["Articles"] = [{
            "Heading": "\u041f\u0440\u0430\u0437\u0434\u043d\u0438\u043a \u0432 \u043f\u043e\u0440\u0442\u0443",
            "NewsDate": 46301.5,
            "Body": "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!",
        }]
        wsu = self.document(doc, codepage=204)
        parsed = feedparser.parse(self.build(wsu, codepage=204))
        self.assertFalse(parsed.bozo, parsed.get("bozo_exception"))
        self.assertEqual(parsed.feed.title, doc["FeedTitle"])
        self.assertEqual(parsed.feed.author, doc["CNEdit"])
        self.assertEqual(parsed.entries[0].title, doc["Articles"][0]["Heading"])
        self.assertIn("\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!",
                      parsed.entries[0].content[0].value)


if __name__ == "__main__":
    unittest.main()
