#!/usr/bin/env python3
"""corvane-cli rtf2html and build as processes: options, output files and their places,
names that would leave the output folder, and failures that must say what went wrong."""

import hashlib
import json
import os
import shutil
import struct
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


def scramble(data, key=0xA7):
    """The document file's scrambling; the same call undoes it."""
    out = bytearray(data)
    state = key
    for i in range(len(out)):
        state = (state * 134775813 + 1) & 0xFFFFFFFF
        out[i] ^= ((state * 128) >> 32) | 0x80
    return bytes(out)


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

    def test_other_shapes_of_rtf_and_plain_text(self):
        # Input in another shape than the editor's is brought to it first: nothing at its end
        # is lost, and a secure address stays one.
        cases = [
            (b"{\\rtf1 See https://www.x.org/p for all of it}",
             b'See <a href="https://www.x.org/p" target="_blank" >https://www.x.org/p</a> '
             b'for all of it'),
            (b"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\b Bold\\b0  end\\par\r\n}\r\n",
             b"<b>Bold</b> end"),
            (b"Plain text\r\nsecond line", b"Plain text<br />second line"),
        ]
        for body, expected in cases:
            result = run(["rtf2html"], body)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, expected, body)

    def test_body_from_a_file(self):
        # A file on standard input is mapped rather than read; the result is the same.
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "body.rtf")
            with open(path, "wb") as f:
                f.write(BODY)
            with open(path, "rb") as body:
                result = subprocess.run([CLI, "rtf2html"], stdin=body, capture_output=True,
                                        timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, run(["rtf2html"], BODY).stdout)

    def test_recorded_bodies(self):
        # Every tricky body gives the HTML and style sheet recorded for it, whether standard
        # input is a file (mapped) or a pipe (read).
        folder = os.path.join(SOURCE, "tests", "html", "data", "reshape")
        names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".rtf"))
        self.assertGreaterEqual(len(names), 30)
        with tempfile.TemporaryDirectory() as tmp:
            css = os.path.join(tmp, "style.css")
            for name in names:
                path = os.path.join(folder, name + ".rtf")
                with open(os.path.join(folder, name + ".html"), "rb") as f:
                    html = f.read()
                with open(os.path.join(folder, name + ".css"), "rb") as f:
                    sheet = f.read()
                with open(path, "rb") as body:
                    mapped = subprocess.run([CLI, "rtf2html", "--css", css], stdin=body,
                                            capture_output=True, timeout=60)
                self.assertEqual(mapped.returncode, 0, mapped.stderr)
                self.assertEqual(mapped.stdout, html, name)
                with open(css, "rb") as f:
                    self.assertEqual(f.read(), sheet, name)
                with open(path, "rb") as f:
                    piped = run(["rtf2html"], f.read())
                self.assertEqual(piped.stdout, html, name)

    def test_large_bodies(self):
        # Bodies of megabytes (the heap is readied for them) give the results recorded for
        # them, kept here as digests.
        header = (b"{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil"
                  b"\\fcharset0 Times New Roman;}}\r\n{\\colortbl ;\\red200\\green0\\blue0;"
                  b"\\red0\\green128\\blue0;}\r\n\\viewkind4\\uc1\\pard\\f0\\fs24 ")
        rtf = header + b"".join(
            b"word {\\b bold %d}\\'e9 \\u8364? \\cf%d colour\\cf0  www.example.org\n\\par "
            % (i, i % 3) for i in range(30000)) + b"\\par }\n"
        plain = b"a line of plain text \xe9 {x} \\ info@example.org\n" * 20000
        cases = [
            (rtf, 4088890, "ec5eb2f336f94d8fdc67810d1a68f54ecd89511b1bb17709b793c252001e4fae",
             "985e47f34f2398658c4a80cb0450a145fd366254a4c6dc59dada5810ab29dbf2"),
            (plain, 1919994, "9fe66677ef2b0af4214860317e88feb638d1e8ba1b5eb706ce5012aef4b1d510",
             hashlib.sha256(b"").hexdigest()),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            css = os.path.join(tmp, "style.css")
            path = os.path.join(tmp, "body.rtf")
            for body, size, html_digest, css_digest in cases:
                with open(path, "wb") as f:
                    f.write(body)
                with open(path, "rb") as f:
                    result = subprocess.run([CLI, "rtf2html", "--css", css], stdin=f,
                                            capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(result.stdout), size)
                self.assertEqual(hashlib.sha256(result.stdout).hexdigest(), html_digest)
                with open(css, "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).hexdigest(), css_digest)
                # On a pipe the body is read in a buffer that doubles many times over.
                piped = run(["rtf2html"], body)
                self.assertEqual(piped.returncode, 0, piped.stderr)
                self.assertEqual(hashlib.sha256(piped.stdout).hexdigest(), html_digest)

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
        # A colour word of letters only keeps the editor's shape and stops the conversion; one
        # with text after its number ("\\cf1x") is not the editor's and is read as RTF reads it.
        result = run(["rtf2html"], BODY.replace(b"\\cf1 ", b"\\cfred "))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"\\cfred", result.stderr)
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

    def test_everything_is_checked_before_anything_is_written(self):
        # A picture without a name (a file another program wrote): nothing is written, not
        # even the files that come before it.
        with open(self.document(), "rb") as f:
            plain = scramble(f.read())
        name = b"Corv2.jpg"
        record = struct.pack("<i", len(name)) + name
        self.assertEqual(plain.count(record), 1)
        nameless = os.path.join(self.tmp, "nameless.wsu")
        with open(nameless, "wb") as f:
            f.write(scramble(plain.replace(record, struct.pack("<i", 0))))
        result, out = self.build(nameless)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"picture of article 3", result.stderr)
        self.assertIn(b"has no file name", result.stderr)
        self.assertFalse(os.path.exists(out))

        # Places on disk that cannot take a file: the page's place is a folder, a picture's
        # folder is a file, the output folder is a file.
        wsu = self.document()
        for blocker, made in [("news.htm", os.mkdir), ("images", self.touch), ("", None)]:
            with self.subTest(blocker=blocker):
                out = os.path.join(self.tmp, "out")
                shutil.rmtree(out, ignore_errors=True)
                if os.path.isfile(out):
                    os.remove(out)
                if made:
                    os.mkdir(out)
                    made(os.path.join(out, blocker))
                else:
                    self.touch(out)
                result, _ = self.build(wsu)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertIn(b"Cannot create file", result.stderr)
                self.assertEqual(result.stdout, b"")
                if made:
                    self.assertEqual(os.listdir(out), [blocker])

    @staticmethod
    def touch(path):
        with open(path, "wb") as f:
            f.write(b"in the way")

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
