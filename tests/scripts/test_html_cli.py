#!/usr/bin/env python3
"""corvane-cli rtf2html and build as processes: options, output files and their places,
names that would leave the output folder, and failures that must say what went wrong."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
DEMO_DIR = os.path.join(SOURCE, "examples", "demo")

BODY = (b"{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times New "
        b"Roman;}}\r\n{\\colortbl ;\\red0\\green128\\blue0;}\r\n"
        b"\\viewkind4\\uc1\\pard\\f0\\fs24 A \\cf1 green\\cf0  caf\\'e9 <b> www.example.com\r\n"
        b"\\par }\r\n")


def run(args, data=None):
    return subprocess.run([CLI] + args, input=data, capture_output=True, timeout=60)


class Rtf2HtmlTest(unittest.TestCase):
    def test_options(self):
        cases = [
            ([], b'A <span class="nd0">green</span> caf&eacute; &lt;b&gt; '
                 b'<a href="http://www.example.com" target="_blank" >www.example.com</a>'),
            (["--url-attr", ""], b'A <span class="nd0">green</span> caf&eacute; &lt;b&gt; '
                                 b'<a href="http://www.example.com">www.example.com</a>'),
            (["--no-entities", "--url-attr", "rel=\"x\""],
             b'A <span class="nd0">green</span> caf\xe9 <b> '
             b'<a href="http://www.example.com" rel="x" >www.example.com</a>'),
        ]
        for args, expected in cases:
            result = run(["rtf2html"] + args, BODY)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, expected, args)

    def test_style_sheet(self):
        with tempfile.TemporaryDirectory() as tmp:
            css = os.path.join(tmp, "x.css")
            result = run(["rtf2html", "--css", css], BODY)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(css, "rb") as f:
                self.assertEqual(f.read(), b".nd0{ color: #008000 }\r\n")
            missing = run(["rtf2html", "--css", os.path.join(tmp, "no", "x.css")], BODY)
            self.assertEqual(missing.returncode, 1)
            self.assertIn(b"Cannot create file", missing.stderr)

    def test_colour_word_that_is_not_a_number(self):
        result = run(["rtf2html"], BODY.replace(b"\\cf1 ", b"\\cf1x "))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"\\cf1x", result.stderr)
        self.assertEqual(result.stderr.count(b"\n"), 1)


class BuildTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-build-")
        with open(os.path.join(DEMO_DIR, "news.json"), encoding="utf-8") as f:
            self.demo = json.load(f)
        shutil.copytree(os.path.join(DEMO_DIR, "pictures"), os.path.join(self.tmp, "pictures"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def document(self, **fields):
        """A WSU file of the demo with some fields changed, made with corvane-cli import."""
        doc = dict(self.demo)
        doc.update(fields)
        source = os.path.join(self.tmp, "doc.json")
        with open(source, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        wsu = os.path.join(self.tmp, "doc.wsu")
        result = run(["import", source, "-o", wsu])
        self.assertEqual(result.returncode, 0, result.stderr)
        return wsu

    def build(self, wsu, out="out"):
        out = os.path.join(self.tmp, out)
        return run(["build", wsu, "-o", out, "--date-format", "%d.%m.%Y"]), out

    def files(self, out):
        found = []
        for folder, _, names in os.walk(out):
            found += [os.path.relpath(os.path.join(folder, n), out) for n in names]
        return sorted(found)

    def test_places_of_the_files(self):
        wsu = self.document(HTMFileName="\\news\\index.htm", CssName="/style/nd.css",
                            FrontName="home/front.htm", ImageDir="news\\img\\")
        result, out = self.build(wsu)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.files(out), ["home/front.htm", "news/img/Corv1.jpg",
                                           "news/img/Corv2.jpg", "news/index.htm", "style/nd.css"])
        for name in ["news/index.htm", "style/nd.css", "home/front.htm", "news/img/Corv1.jpg"]:
            self.assertIn(os.path.join(out, name).encode(), result.stdout)
        with open(os.path.join(out, "news", "index.htm"), "rb") as f:
            self.assertIn(b'<img src="img/Corv2.jpg"', f.read())
        with open(os.path.join(out, "home", "front.htm"), "rb") as f:
            self.assertEqual(f.read(), b'<p class="updated">News last updated on 04.12.2026</p>')

    def test_defaults_and_only_what_is_published(self):
        # Empty names take the site update's defaults; no front page unless it is ticked; only
        # the pictures of the articles the page shows.
        wsu = self.document(HTMFileName="", CssName="", FrontCheckBox=False, SpinEdit1=1)
        result, out = self.build(wsu)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.files(out), ["images/Corv2.jpg", "news.css", "news.htm"])

    def test_names_that_leave_the_output_folder_are_refused(self):
        cases = [
            {"ImageDir": "../outside"},
            {"HTMFileName": "a/../../news.htm"},
            {"CssName": "..\\x.css"},
            {"FrontName": "/../front.htm"},
        ]
        for fields in cases:
            result, out = self.build(self.document(**fields), out="refused")
            self.assertEqual(result.returncode, 1, fields)
            self.assertIn(b"leads out of the output folder", result.stderr)
            self.assertEqual(self.files(out), [], fields)
        self.assertLessEqual(set(os.listdir(self.tmp)),
                             {"doc.json", "doc.wsu", "doc.wsu.bak", "pictures", "refused"})

    def test_two_files_in_one_place_are_refused(self):
        result, out = self.build(self.document(CssName="news.htm"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"Two files would be written to news.htm", result.stderr)
        self.assertFalse(os.path.exists(out))

    def test_linked_folder_inside_the_output_is_not_followed(self):
        out = os.path.join(self.tmp, "out")
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.makedirs(out)
        os.makedirs(elsewhere)
        os.symlink(elsewhere, os.path.join(out, "images"))
        result, _ = self.build(self.document())
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"outside the output folder", result.stderr)
        self.assertEqual(os.listdir(elsewhere), [])

    def test_missing_and_damaged_documents(self):
        result, _ = self.build(os.path.join(self.tmp, "missing.wsu"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"Cannot open file", result.stderr)
        damaged = os.path.join(self.tmp, "damaged.wsu")
        with open(self.document(), "rb") as f:
            data = f.read()
        with open(damaged, "wb") as f:
            f.write(data[: len(data) // 2])
        result, out = self.build(damaged)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"Stream read error", result.stderr)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
