#!/usr/bin/env python3
"""corvane-cli build writes a news page that a real browser shows with the colours of the
generated style sheet, with its links and with its pictures (headless Chromium)."""

import html
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
DEMO = os.path.join(SOURCE, "examples", "demo", "news.wsu")

# Appended to a copy of the page: once everything has loaded, it writes what the browser made
# of the spans, links and pictures into the page, where --dump-dom shows it.
PROBE = """
<script>
window.addEventListener('load', function () {
  var r = {spans: [], links: [], images: []};
  document.querySelectorAll('span[class]').forEach(function (s) {
    r.spans.push([s.className, getComputedStyle(s).color, s.textContent]);
  });
  document.querySelectorAll('a[href]').forEach(function (a) {
    r.links.push([a.getAttribute('href'), a.textContent, a.getAttribute('target')]);
  });
  document.querySelectorAll('img').forEach(function (i) {
    r.images.push([i.getAttribute('src'), i.complete, i.naturalWidth, i.naturalHeight]);
  });
  var pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = JSON.stringify(r);
  document.body.appendChild(pre);
});
</script>
"""


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class BuildRenderTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-render-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def dump_dom(self, page):
        profile = tempfile.mkdtemp(prefix="profile-", dir=self.tmp)
        result = subprocess.run(
            [chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--virtual-time-budget=5000", "--dump-dom",
             "file://" + page],
            capture_output=True, text=True, timeout=180)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        return result.stdout

    @unittest.skipUnless(chromium(), "Chromium is not installed")
    def test_page_shows_colours_links_and_pictures(self):
        out = os.path.join(self.tmp, "site")
        build = subprocess.run([CLI, "build", DEMO, "-o", out, "--date-format", "%Y-%m-%d"],
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(build.returncode, 0, build.stderr)

        # The colours the generated style sheet gives each class.
        with open(os.path.join(out, "nd.css"), encoding="latin-1", newline="") as f:
            sheet = f.read()
        colours = {m.group(1): tuple(int(m.group(2)[i:i + 2], 16) for i in (0, 2, 4))
                   for m in re.finditer(r"\.(nd\d+)\{ color: #([0-9A-F]{6}) \}\r\n", sheet)}
        self.assertEqual(len(colours), 3, sheet)

        with open(os.path.join(out, "news.htm"), encoding="latin-1") as f:
            page = f.read()
        probe_page = os.path.join(out, "probe.htm")
        with open(probe_page, "w", encoding="latin-1") as f:
            f.write(page + PROBE)
        dom = self.dump_dom(probe_page)
        found = re.search(r'<pre id="probe">(.*?)</pre>', dom, re.S)
        self.assertIsNotNone(found, dom[-2000:])
        seen = json.loads(html.unescape(found.group(1)))

        # Every coloured span has the colour of its class in the sheet.
        self.assertEqual(len(seen["spans"]), 3)
        for name, colour, text in seen["spans"]:
            self.assertIn(name, colours)
            self.assertEqual(colour, "rgb(%d, %d, %d)" % colours[name], text)
        self.assertEqual({text for _, _, text in seen["spans"]},
                         {"Saturday 3 July", "fresh vegetables", "Harbour Town"})

        # The index, the links made from addresses, with their attributes.
        links = {href: (text, target) for href, text, target in seen["links"]}
        self.assertEqual(links["#2"][0], "Harbour festival on 3 July")
        self.assertEqual(links["#1"][0], "Market days: fish & vegetables")
        self.assertEqual(links["http://www.example.org/tickets"],
                         ("http://www.example.org/tickets", "_blank"))
        self.assertEqual(links["http://www.example.org/market"],
                         ("www.example.org/market", "_blank"))
        self.assertEqual(links["mailto:info@example.org"], ("info@example.org", None))

        # The pictures load from where the build put them, at the size the page gives them.
        self.assertEqual(len(seen["images"]), 2)
        for src, complete, width, height in seen["images"]:
            self.assertTrue(complete and width > 0 and height > 0, src)
            self.assertTrue(os.path.isfile(os.path.join(out, src)), src)
            self.assertIn('src="%s" width="%d" height="%d"' % (src, width, height), page)


if __name__ == "__main__":
    unittest.main()
