#!/usr/bin/env python3
"""Documents in other code pages than Windows-1252 through corvane-cli import and build: the
news page, the front-page snippet and the feed show the very text that was typed (Greek,
Cyrillic, Central European, Hebrew, Japanese and the other code pages of the charset menu),
read with Python's own HTML entity decoder, and the page holds nothing but ASCII, so it reads
right whatever charset it declares. With "Disable HTML Code conversion" the code page's bytes
pass unchanged; a Windows-1252 document keeps its entities as before."""

import html
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
PICTURE = os.path.join(SOURCE, "examples", "demo", "pictures", "market.jpg")
ATOM = "{http://www.w3.org/2005/Atom}"

# "Use Charset" number, Python's codec of the same code page, a text of that script.
SCRIPTS = [
    (161, "cp1253", "Greek", "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03ba\u03cc\u03c3\u03bc\u03b5"),
    (204, "cp1251", "Cyrillic", "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u0401\u0436"),
    (238, "cp1250", "Central European", "\u0141\u00f3d\u017a, \u017dlu\u0165ou\u010dk\u00fd k\u016f\u0148"),
    (177, "cp1255", "Hebrew", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"),
    (128, "cp932", "Japanese", "\u65e5\u672c\u8a9e\u306e\u30cb\u30e5\u30fc\u30b9 \u8868\u793a \uff76\uff80\uff76\uff85"),
    (162, "cp1254", "Turkish", "\u0130stanbul'da \u015fenlik"),
    (178, "cp1256", "Arabic", "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645"),
    (186, "cp1257", "Baltic", "R\u012bga, \u0160iauliai"),
    (222, "cp874", "Thai", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"),
    (129, "cp949", "Korean", "\ud55c\uad6d\uc5b4 \ub274\uc2a4"),
    (134, "gbk", "Simplified Chinese", "\u4e2d\u6587\u65b0\u95fb"),
    (136, "cp950", "Traditional Chinese", "\u4e2d\u6587\u65b0\u805e"),
    (77, "mac_roman", "Mac", "Caf\u00e9 \u2022 Stra\u00dfe \u2122"),
    (255, "cp437", "OEM", "\u00c7a va \u2502 \u00e9t\u00e9 \u00bd"),
]


class CodePagePages(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-codepage-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def build(self, codepage, text, date_format="%d.%m.%Y", **fields):
        doc = {
            "Htm1": "<html><head><meta charset=\"windows-1252\"></head><body><ul>",
            "InCheckBox": True, "InHtm1": "<li>", "InHtm2": "</li>", "InHtm3": "</ul>",
            "Htm2": "<h2>", "Htm3": "</h2><p>", "Htm4": "</p>", "Htm5": "<hr>",
            "Htm6": "</body></html>",
            "FrontCheckBox": True, "FrontName": "front.htm", "fHtm1": "<p>", "fHtm2": "</p>",
            "BitCheckBox": True, "ImageDir": "images", "HTMFileName": "news.htm",
            "URLlink": "https://www.example.org/", "FeedCheckBox": True, "SpinEdit1": 7,
            "Articles": [{
                "Heading": text, "NewsDate": 46387.0, "Body": text + " <3 & more",
                "CanHaveBitmap": True, "HasBitmap": True, "ImageFilename": "Corv1.jpg",
                "ImageAlt": text, "Picture": {"file": PICTURE},
            }],
        }
        doc.update(fields)
        source = os.path.join(self.tmp, "doc.json")
        with open(source, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        wsu = os.path.join(self.tmp, "doc.wsu")
        r = subprocess.run([CLI, "import", source, "-o", wsu, "--codepage", str(codepage)],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = os.path.join(self.tmp, "out")
        shutil.rmtree(out, ignore_errors=True)
        r = subprocess.run([CLI, "build", wsu, "-o", out, "--codepage", str(codepage),
                            "--date-format", date_format], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        files = {}
        for name in ("news.htm", "front.htm", "news.xml"):
            with open(os.path.join(out, name), "rb") as f:
                files[name] = f.read()
        return files

    def test_every_code_page_shows_its_text(self):
        for codepage, codec, name, text in SCRIPTS:
            with self.subTest(name):
                # The text is the code page's own: the codec of Python has each character.
                text.encode(codec)
                files = self.build(codepage, text, date_format="%Y\u5e74%m\u6708%d\u65e5")
                page = files["news.htm"]
                self.assertTrue(page.isascii(), page)
                shown = html.unescape(page.decode("ascii"))
                self.assertIn("<li><a href=\"#0\">%s</a></li>" % text, shown)
                self.assertIn("<h2><a name=\"0\">%s</a></h2>" % text, shown)
                self.assertIn("<p>2026\u5e7412\u670831\u65e5</p>", shown)
                self.assertIn(text + " <3 & more", shown)
                self.assertIn("alt=\"%s\"" % text, shown)
                # A typed "<" stays text on the page.
                self.assertIn(b" &lt;3 &amp; more", page)

                self.assertEqual(html.unescape(files["front.htm"].decode("ascii")),
                                 "<p>2026\u5e7412\u670831\u65e5</p>")

                feed = ET.fromstring(files["news.xml"])
                entry = feed.find(ATOM + "entry")
                self.assertEqual(entry.find(ATOM + "title").text, text)
                content = html.unescape(entry.find(ATOM + "content").text)
                self.assertIn(text + " <3 & more", content)
                self.assertIn("alt=\"%s\"" % text, content)

    def test_disabled_conversion_passes_the_bytes(self):
        for codepage, codec, name, text in SCRIPTS[:5]:
            with self.subTest(name):
                files = self.build(codepage, text, HtmDisableCC=True)
                raw = text.encode(codec)
                page = files["news.htm"]
                self.assertIn(b"<h2><a name=\"0\">" + raw + b"</a></h2>", page)
                self.assertIn(b"alt=\"" + raw + b"\"", page)
                self.assertIn(raw + b" <3 & more", page)

    def test_windows_1252_keeps_its_entities(self):
        files = self.build(0, "Caf\u00e9 \u201cgood\u201d \u20ac5")
        page = files["news.htm"]
        # The entity table as it always was: bytes without an entity of their own pass.
        self.assertIn(b"<h2><a name=\"0\">Caf&eacute; \x93good\x94 &euro;5</a></h2>", page)


if __name__ == "__main__":
    unittest.main()
