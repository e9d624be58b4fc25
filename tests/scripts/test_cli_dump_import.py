"""corvane-cli dump and import: the JSON round trip, the refusals of bad input, the messages
about files that are not documents and command lines that cannot be read, and the schema."""
import base64
import copy
import json
import os
import shutil
import struct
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

    def test_import_output_is_private_when_it_holds_a_password(self):
        old_umask = os.umask(0o022)
        try:
            cases = [  # (fields, mode the file had before or None, mode after)
                ({"FtpHost": "example.org"}, None, 0o644),
                ({"PassWord": "secret"}, None, 0o600),
                ({"ProxyPass": "secret"}, None, 0o600),
                ({"EditPass": "secret"}, None, 0o600),
                ({"EditorPassword": "secret"}, None, 0o600),
                ({"PassWord": "secret"}, 0o640, 0o640),
            ]
            for fields, before, after in cases:
                with self.subTest(fields=fields, before=before):
                    out = self.path("modes.wsu")
                    for leftover in (out, out + ".bak"):
                        if os.path.exists(leftover):
                            os.remove(leftover)
                    if before is not None:
                        with open(out, "wb") as f:
                            f.write(b"old")
                        os.chmod(out, before)
                    with open(self.path("in.json"), "w") as f:
                        json.dump(fields, f)
                    r = run("import", self.path("in.json"), "-o", out)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(os.stat(out).st_mode & 0o777, after)
                    if before is not None:
                        self.assertEqual(os.stat(out + ".bak").st_mode & 0o777, before)
        finally:
            os.umask(old_umask)

    def test_passwords_are_only_dumped_on_request(self):
        secrets = {"PassWord": "ftp-s3cret", "ProxyPass": "proxy-s3cret",
                   "EditPass": "settings-s3cret", "EditorPassword": "editor-s3cret"}
        with open(self.path("in.json"), "w") as f:
            json.dump(dict(secrets, FtpHost="example.org"), f)
        r = run("import", self.path("in.json"), "-o", self.path("secret.wsu"))
        self.assertEqual(r.returncode, 0, r.stderr)

        plain = self.dump(self.path("secret.wsu"))
        for key, value in secrets.items():
            self.assertNotIn(value, plain)
            self.assertNotIn(key, json.loads(plain))
        self.assertEqual(json.loads(plain)["FtpHost"], "example.org")
        full = json.loads(self.dump(self.path("secret.wsu"), "--with-secrets"))
        self.assertEqual({key: full[key] for key in secrets}, secrets)

        # A dump without them gives a document without passwords.
        with open(self.path("plain.json"), "w") as f:
            f.write(plain)
        r = run("import", self.path("plain.json"), "-o", self.path("plain.wsu"))
        self.assertEqual(r.returncode, 0, r.stderr)
        again = json.loads(self.dump(self.path("plain.wsu"), "--with-secrets"))
        self.assertEqual({key: again[key] for key in secrets}, dict.fromkeys(secrets, ""))
        self.assertEqual(again["FtpHost"], "example.org")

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
             ' "ImageFilename": "a.jpg", "Picture": {"width": 1}}]}', "article 1: Picture"),
            ("missing picture file",
             '{"BitCheckBox": true, "Articles": [{"CanHaveBitmap": true, "HasBitmap": true,'
             ' "ImageFilename": "a.jpg", "Picture": {"file": "nope.jpg"}}]}',
             "nope.jpg (No such file or directory)"),
            ("picture that is no JPEG",
             '{"BitCheckBox": true, "Articles": [{"CanHaveBitmap": true, "HasBitmap": true,'
             ' "ImageFilename": "a.jpg", "Picture": {"base64": "aGVsbG8="}}]}',
             "article 1: Picture"),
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


def scramble(data, key=0xA7):
    """The file's scrambling; the same call undoes it."""
    out = bytearray(data)
    state = key
    for i in range(len(out)):
        state = (state * 134775813 + 1) & 0xFFFFFFFF
        out[i] ^= ((state * 128) >> 32) | 0x80
    return bytes(out)


def bmp(width, height):
    """A 24-bit Windows bitmap of the given size, a colour gradient."""
    row = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for y in range(height):
        line = bytearray()
        for x in range(width):
            line += bytes((x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1), 128))
        pixels += line + b"\0" * (row - len(line))
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + bytes(pixels)


PICTURE_DOC = {
    "BitCheckBox": True, "MaxWidth": 300, "MaxHeight": 300,
    "Articles": [
        {"Heading": "One", "NewsDate": 46000.0, "Body": "first", "CanHaveBitmap": True,
         "HasBitmap": True, "ImageFilename": "a.jpg", "ImageAlt": "A",
         "Picture": {"file": "wide.bmp"}},
        {"Heading": "Two", "NewsDate": 46001.0, "Body": "second", "CanHaveBitmap": True,
         "HasBitmap": False, "ImageFilename": "", "ImageAlt": ""},
    ],
}


class StrictImport(unittest.TestCase):
    """import refuses what it cannot keep exactly, with one line naming the key and the
    article, and writes nothing then."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name
        with open(self.path("wide.bmp"), "wb") as f:
            f.write(bmp(800, 600))
        shutil.copy(os.path.join(SOURCE, "tests", "articles", "data", "png_rgba.png"),
                    self.path("small.png"))

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.tmp, name)

    def import_doc(self, doc):
        with open(self.path("doc.json"), "w", encoding="utf-8") as f:
            json.dump(doc, f)
        out = self.path("doc.wsu")
        if os.path.exists(out):
            os.remove(out)
        return run("import", self.path("doc.json"), "-o", out), out

    def dumped(self, wsu, *extra):
        r = run("dump", *extra, wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    def test_refusals(self):
        def changed(change):
            doc = copy.deepcopy(PICTURE_DOC)
            change(doc)
            return doc

        def article(n, **fields):
            return lambda d: d["Articles"][n - 1].update(fields)

        second_picture = dict(PICTURE_DOC["Articles"][0], ImageFilename="A.JPG")
        cases = [
            ("empty picture name", changed(article(1, ImageFilename="")),
             "article 1: ImageFilename"),
            ("repeated picture name",
             changed(lambda d: d["Articles"].__setitem__(1, second_picture)),
             "article 2: ImageFilename"),
            ("unknown article key", changed(article(2, Titel="x")),
             'article 2: unknown key "Titel"'),
            ("unknown picture key", changed(article(1, Picture={"file": "wide.bmp", "wdth": 1})),
             'article 1: Picture: unknown key "wdth"'),
            ("unknown logo key",
             dict(PICTURE_DOC, LogoKind="TBitmap", Logo={"file": "wide.bmp", "kind": 1}),
             'Logo: unknown key "kind"'),
            ("unknown top key", dict(PICTURE_DOC, FtpHst="x"), 'unknown key "FtpHst"'),
            ("count too large", dict(PICTURE_DOC, SpinEdit1=101), "SpinEdit1: 101 is out of range"),
            ("negative limit", dict(PICTURE_DOC, MaxWidth=-1), "MaxWidth: -1 is out of range"),
            ("quality", dict(PICTURE_DOC, JpegCompression=1000), "JpegCompression"),
            ("browser state", dict(PICTURE_DOC, BrowserStartState=3), "BrowserStartState"),
            ("beyond 32 bits", dict(PICTURE_DOC, ImageCounter=2 ** 31), "ImageCounter"),
            ("beyond 64 bits", dict(PICTURE_DOC, ImageCounter=2 ** 64), "ImageCounter"),
            ("fraction", dict(PICTURE_DOC, SpinEdit1=1.5), "SpinEdit1: expected a whole number"),
            ("date too late", changed(article(2, NewsDate=1e12)), "article 2: NewsDate"),
            ("date too early", changed(article(2, NewsDate=-700000)), "article 2: NewsDate"),
            ("no such day", changed(article(2, NewsDate="2025-02-29")), "article 2: NewsDate"),
            ("time zone", changed(article(2, NewsDate="2025-02-01T10:00Z")),
             "article 2: NewsDate"),
            ("date of another kind", changed(article(2, NewsDate=True)), "article 2: NewsDate"),
            ("pictures switched off", dict(PICTURE_DOC, BitCheckBox=False),
             "article 1: Picture: the document's pictures are switched off"),
            ("picture without the part", changed(article(1, CanHaveBitmap=False)),
             "article 1: HasBitmap"),
            ("missing picture file", changed(article(1, Picture={"file": "nope.jpg"})),
             "No such file or directory"),
            ("picture file that is a folder", changed(article(1, Picture={"file": "."})),
             "folder"),
            ("picture of no known kind",
             changed(article(1, Picture={"base64": "aGVsbG8="})), "article 1: Picture"),
            ("both bytes and file",
             changed(article(1, Picture={"base64": "aGVsbG8=", "file": "wide.bmp"})),
             "article 1: Picture"),
        ]
        for name, doc, expected in cases:
            with self.subTest(name):
                r, out = self.import_doc(doc)
                self.assertEqual(r.returncode, 1, name)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertIn("doc.json", r.stderr)
                self.assertIn(expected, r.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(sorted(os.listdir(self.tmp)),
                                 ["doc.json", "small.png", "wide.bmp"])

    def test_dates_as_iso_8601_text(self):
        cases = [("2025-12-09", 46000.0), ("2025-12-09T12:00", 46000.5),
                 ("2025-12-09 18:00:00", 46000.75), ("2024-02-29T06:00:00.0", 45351.25),
                 ("1899-12-29T06:00", -1.25),
                 ("1899-12-30", 0.0), ("0001-01-01", -693593.0)]
        doc = copy.deepcopy(PICTURE_DOC)
        doc["Articles"] = [{"Heading": text, "NewsDate": text} for text, _ in cases]
        r, out = self.import_doc(doc)
        self.assertEqual(r.returncode, 0, r.stderr)
        days = [a["NewsDate"] for a in self.dumped(out)["Articles"]]
        self.assertEqual(days, [d for _, d in cases])

    def test_picture_files_are_added_as_the_window_adds_them(self):
        # Any kind the program reads, fitted within MaxWidth × MaxHeight keeping its
        # proportions, kept as JPEG, not yet uploaded.
        doc = copy.deepcopy(PICTURE_DOC)
        doc["Articles"][0]["ImageUploaded"] = True
        doc["Articles"][1] = dict(doc["Articles"][0], ImageFilename="b.jpg",
                                  Picture={"file": "small.png"})
        r, out = self.import_doc(doc)
        self.assertEqual(r.returncode, 0, r.stderr)
        articles = self.dumped(out, "--with-pictures")["Articles"]
        wide, small = articles[0]["Picture"], articles[1]["Picture"]
        self.assertEqual((wide["width"], wide["height"]), (300, 225))
        with open(self.path("small.png"), "rb") as f:
            png = f.read()
        self.assertEqual((small["width"], small["height"]), struct.unpack(">II", png[16:24]))
        for a in articles:
            self.assertTrue(base64.b64decode(a["Picture"]["base64"]).startswith(b"\xff\xd8\xff"))
            self.assertFalse(a["ImageUploaded"])
        # Without limits the picture keeps its size.
        doc["MaxWidth"] = doc["MaxHeight"] = 0
        r, out = self.import_doc(doc)
        self.assertEqual(r.returncode, 0, r.stderr)
        wide = self.dumped(out)["Articles"][0]["Picture"]
        self.assertEqual((wide["width"], wide["height"]), (800, 600))

    def test_body_in_another_rtf_shape_reaches_the_page(self):
        doc = copy.deepcopy(PICTURE_DOC)
        doc["Articles"] = [{"Heading": "Other writer", "NewsDate": 46000.0,
                            "Body": "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard Read all of "
                                    "https://www.x.org/p and this ends whole\\par\r\n}"}]
        doc["Htm1"], doc["Htm6"], doc["SpinEdit1"] = "<body>", "</body>", 5
        r, out = self.import_doc(doc)
        self.assertEqual(r.returncode, 0, r.stderr)
        site = self.path("site")
        r = run("build", out, "-o", site)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(site, "news.htm"), encoding="latin-1") as f:
            page = f.read()
        self.assertIn('Read all of <a href="https://www.x.org/p" target="_blank" >'
                      'https://www.x.org/p</a> and this ends whole', page)


class Messages(unittest.TestCase):
    """What the tool says about files that are not what they should be, and about command
    lines it cannot read."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.tmp, name)

    def test_files_that_are_not_documents(self):
        with open(self.path("notes.txt"), "w") as f:
            f.write("Shopping list: bread, milk, eggs and a very long line of other things\n")
        open(self.path("empty.wsu"), "wb").close()
        with open(self.path("zeros.wsu"), "wb") as f:
            f.write(scramble(b"\0" * 4 + b"\1\2"))
        os.mkdir(self.path("folder.wsu"))
        cases = [
            ("notes.txt", "notes.txt is not a Corvane document"),
            ("empty.wsu", "empty.wsu is not a Corvane document"),
            ("zeros.wsu", "zeros.wsu is not a Corvane document"),
            ("missing.wsu", "missing.wsu (No such file or directory)"),
            ("folder.wsu", "folder.wsu (it is a folder, not a file)"),
        ]
        for name, expected in cases:
            for command in (["dump"], ["build", "-o", self.path("out")]):
                with self.subTest(name=name, command=command[0]):
                    r = run(command[0], self.path(name), *command[1:])
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                    self.assertIn(expected, r.stderr)
                    self.assertNotIn("offset", r.stderr)
                    self.assertFalse(os.path.exists(self.path("out")))
        r = run("import", self.path("missing.json"), "-o", self.path("x.wsu"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("missing.json (No such file or directory)", r.stderr)
        with open(self.path("doc.json"), "w") as f:
            f.write("{}")
        r = run("import", self.path("doc.json"), "-o", self.path("folder.wsu"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("folder", r.stderr)
        self.assertEqual(os.listdir(self.path("folder.wsu")), [])

    def test_usage_errors(self):
        cases = [
            (["frobnicate"], 'unknown command "frobnicate"'),
            (["--frob", "dump", DEMO], 'unknown option "--frob"'),
            (["dump", "--frob", DEMO], 'unknown option "--frob" for dump'),
            (["dump", DEMO, "extra"], 'unexpected argument "extra" for dump'),
            (["dump"], "dump"),
            (["import", DEMO], "--output"),
            ([], "no command given"),
            (["--frob"], 'unknown option "--frob"'),
            (["--site", "."], "no command given"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertIn(expected, r.stderr)
                self.assertEqual(r.stdout, "")
        # Words that name no command set none up; help still lists every one.
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        for command in ("build", "dump", "import", "publish", "retrieve", "rtf2html", "serve"):
            self.assertIn(command, r.stdout)
        self.assertEqual(run("dump", "--help").returncode, 0)
        r = run("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, r"^\d+\.\d+\.\d+\nHome page: https?://\S+\n"
                                   r"Report bugs at: https?://\S+\n$")

    def test_missing_site_folder(self):
        r = run("--site", self.path("nowhere"), "dump", DEMO)
        self.assertEqual(r.returncode, 1)
        self.assertIn("nowhere (No such file or directory)", r.stderr)
        with open(self.path("file"), "w") as f:
            f.write("x")
        r = run("--site", self.path("file"), "dump", DEMO)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not a folder", r.stderr)


class Schema(unittest.TestCase):
    """docs/document.schema.json describes what dump writes and what import takes."""

    def setUp(self):
        import jsonschema
        with open(os.path.join(SOURCE, "docs", "document.schema.json"), encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        self.validator = jsonschema.Draft202012Validator(schema)
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def errors(self, doc):
        return [e.message for e in self.validator.iter_errors(doc)]

    def test_every_dumped_example_is_valid(self):
        examples = []
        for root, _, names in os.walk(SOURCE):
            if os.path.relpath(root, SOURCE).split(os.sep)[0].startswith(("build", ".git")):
                continue
            examples += [os.path.join(root, n) for n in names if n.endswith(".wsu")]
        self.assertGreaterEqual(len(examples), 2)
        # And documents made here: every field set, pictures, a logo.
        with open(os.path.join(self.tmp, "pic.bmp"), "wb") as f:
            f.write(bmp(40, 30))
        made = dict(copy.deepcopy(PICTURE_DOC), FtpHost="ftp.example.org", ProxyType=6, BrowserStartState=2,
                    ImagesToDelete=["images/Corv9.jpg"], ReservedStrings=["a", "b", "c"],
                    LogoKind="TBitmap", Logo={"file": "pic.bmp"})
        made["Articles"][0]["Picture"] = {"file": "pic.bmp"}
        with open(os.path.join(self.tmp, "made.json"), "w") as f:
            json.dump(made, f)
        r = run("import", os.path.join(self.tmp, "made.json"), "-o", os.path.join(self.tmp, "made.wsu"))
        self.assertEqual(r.returncode, 0, r.stderr)
        examples.append(os.path.join(self.tmp, "made.wsu"))
        # A dump without --with-pictures names the pictures by size and hash only; it is not
        # a document import can take back, and the schema describes what import takes.
        for wsu in examples:
            with self.subTest(wsu=os.path.relpath(wsu, SOURCE)):
                r = run("dump", "--with-pictures", wsu)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.errors(json.loads(r.stdout)), [])
        # The demo's source uses picture files.
        with open(os.path.join(SOURCE, "examples", "demo", "news.json"), encoding="utf-8") as f:
            self.assertEqual(self.errors(json.load(f)), [])

    def test_the_page_describes_every_key(self):
        with open(os.path.join(SOURCE, "docs", "document-json.md"), encoding="utf-8") as f:
            page = f.read()
        schema = self.validator.schema
        keys = list(schema["properties"]) + list(schema["$defs"]["article"]["properties"]) + \
            list(schema["$defs"]["picture"]["properties"])
        for key in keys:
            self.assertIn("`%s`" % key, page)

    def test_schema_and_import_agree_on_refusals(self):
        shutil.copy(os.path.join(SOURCE, "tests", "articles", "data", "png_rgba.png"),
                    os.path.join(self.tmp, "p.png"))
        good = copy.deepcopy(PICTURE_DOC)
        good["Articles"][0]["Picture"] = {"file": "p.png"}
        bad = [
            dict(good, SpinEdit1=101),
            dict(good, MaxHeight=-5),
            dict(good, FtpPort=21),
            dict(good, Unknown=1),
            dict(good, BitCheckBox=False),
            dict(good, LogoKind="TPng", Logo=None),
            dict(good, Articles=[dict(good["Articles"][0], ImageFilename="")]),
            dict(good, Articles=[dict(good["Articles"][0], Extra=1)]),
            dict(good, Articles=[dict(good["Articles"][1], NewsDate=3e6)]),
            dict(good, Articles=[dict(good["Articles"][1], NewsDate="1.1.2025")]),
            dict(good, Articles=[dict(good["Articles"][1], Picture={"file": "p.png"})]),
        ]
        for doc in [good] + bad:
            with self.subTest(doc=json.dumps(doc)[:200]):
                path = os.path.join(self.tmp, "doc.json")
                with open(path, "w") as f:
                    json.dump(doc, f)
                r = run("import", path, "-o", os.path.join(self.tmp, "doc.wsu"))
                valid = not self.errors(doc)
                self.assertEqual(r.returncode == 0, valid, r.stderr)
                self.assertEqual(valid, doc is good)


if __name__ == "__main__":
    unittest.main(verbosity=2)
