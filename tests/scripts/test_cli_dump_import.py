"""corvane-cli dump and import: the JSON round trip and the refusals of bad input."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
DEMO = os.path.join(SOURCE, "examples", "demo", "news.wsu")


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60)


class RoundTrip(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.tmp, name)

    def dump(self, wsu, *extra):
        r = run("dump", *extra, wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_dump_import_dump_is_stable(self):
        first = self.dump(DEMO, "--with-pictures")
        with open(self.path("doc.json"), "w") as f:
            f.write(first)
        r = run("import", self.path("doc.json"), "-o", self.path("copy.wsu"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.dump(self.path("copy.wsu"), "--with-pictures"), first)
        doc = json.loads(first)
        self.assertEqual(len(doc["Articles"]), 3)
        pic = doc["Articles"][2]["Picture"]
        self.assertEqual((pic["width"], pic["height"]), (300, 200))
        self.assertEqual(len(pic["sha256"]), 64)

    def test_every_byte_survives(self):
        # All 256 bytes in a text field, read as Windows-1252 with the undefined bytes as C1.
        text = "".join(chr(c) for c in range(1, 256)
                       if c not in (0x80, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A,
                                    0x8B, 0x8C, 0x8E, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
                                    0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9E, 0x9F))
        text += "\u20ac\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u017d"
        text += "\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u017e\u0178"
        src = {"FtpHost": text, "Articles": [{"Heading": text, "Body": "plain", "NewsDate": 46000.25}]}
        with open(self.path("in.json"), "w", encoding="utf-8") as f:
            json.dump(src, f)
        r = run("import", self.path("in.json"), "-o", self.path("out.wsu"))
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(self.dump(self.path("out.wsu")))
        self.assertEqual(doc["FtpHost"], text)
        self.assertEqual(doc["Articles"][0]["Heading"], text)
        self.assertEqual(doc["Articles"][0]["NewsDate"], 46000.25)

    def test_codepage_option(self):
        src = {"FtpHost": "\u0416\u0443\u043a"}
        with open(self.path("in.json"), "w", encoding="utf-8") as f:
            json.dump(src, f)
        self.assertNotEqual(run("import", self.path("in.json"), "-o", self.path("x.wsu")).returncode, 0)
        r = run("import", "--codepage", "204", self.path("in.json"), "-o", self.path("x.wsu"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(self.dump(self.path("x.wsu"), "--codepage", "204"))["FtpHost"],
                         "\u0416\u0443\u043a")

    def test_bad_json_is_refused_and_nothing_written(self):
        cases = [
            ("not json", "{", "not JSON"),
            ("unknown key", '{"FtpHst": "x"}', 'unknown key "FtpHst"'),
            ("wrong kind", '{"InCheckBox": "yes"}', "InCheckBox: expected true or false"),
            ("wrong number", '{"SpinEdit1": "7"}', "SpinEdit1: expected a whole number"),
            ("picture without bytes",
             '{"BitCheckBox": true, "Articles": [{"CanHaveBitmap": true, "HasBitmap": true,'
             ' "Picture": {"width": 1}}]}', "Articles[0].Picture"),
            ("missing picture file",
             '{"Articles": [{"CanHaveBitmap": true, "HasBitmap": true,'
             ' "Picture": {"file": "nope.jpg"}}]}', "cannot open"),
            ("picture that is no JPEG",
             '{"Articles": [{"CanHaveBitmap": true, "HasBitmap": true,'
             ' "Picture": {"base64": "aGVsbG8="}}]}', "Articles[0].Picture"),
            ("logo kind", '{"LogoKind": "TPng", "Logo": {"base64": ""}}', "LogoKind"),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                with open(self.path("bad.json"), "w") as f:
                    f.write(text)
                out = self.path("bad.wsu")
                r = run("import", self.path("bad.json"), "-o", out)
                self.assertEqual(r.returncode, 1, name)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertIn("bad.json", r.stderr)
                self.assertIn(expected, r.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(out + ".tmp"))

    def test_damaged_files_are_refused(self):
        with open(DEMO, "rb") as f:
            data = f.read()
        with open(self.path("short.wsu"), "wb") as f:
            f.write(data[:200])
        r = run("dump", self.path("short.wsu"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("Stream read error", r.stderr)
        self.assertEqual(r.stdout, "")
        r = run("dump", self.path("missing.wsu"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("missing.wsu", r.stderr)
        # A version 13 file: the first four unscrambled bytes hold the version.
        key_stream = []
        state = 0xA7
        for _ in range(4):
            state = (state * 134775813 + 1) & 0xFFFFFFFF
            key_stream.append(((state * 128) >> 32) | 0x80)
        version = bytes(b ^ k for b, k in zip((13).to_bytes(4, "little"), key_stream))
        with open(self.path("v13.wsu"), "wb") as f:
            f.write(version)
        r = run("dump", self.path("v13.wsu"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("This file version is not supported.", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
