"""Drafts and articles that appear on a date, through corvane-cli: a draft is in no built
page, front snippet, feed, preview or upload; a version-12 program that knows nothing of them
(a small reader and writer here, made from the file format alone) shows every article and,
writing the file back, keeps every draft and date flag; publish --when-due sends nothing
while nothing became due and sends once an article did (against pyftpdlib)."""
import datetime
import http.client
import json
import os
import re
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli_publish as publishing  # noqa: E402

CLI, PICTURES, RTF, run = publishing.CLI, publishing.PICTURES, publishing.RTF, publishing.run

ADDRESS = re.compile(r"http://localhost:(\d+)/velm\.htm$")
FILE_KEY = 0xA7


def scramble(data, key=FILE_KEY):
    out = bytearray(data)
    state = key
    for i in range(len(out)):
        state = (state * 134775813 + 1) & 0xFFFFFFFF
        out[i] ^= ((state * 128) >> 32) | 0x80
    return bytes(out)


class Version12:
    """A reader and writer of version-12 files that keeps every value as the bytes it read:
    the three reserved strings go back as they came, as any version-12 program does."""

    def __init__(self, data):
        self.data = scramble(data)
        self.pos = 0
        self.parts = []   # the file as pieces: bytes, or an article dict
        self.articles = []
        self.reserved = []
        self.parse()

    def take(self, n):
        piece = self.data[self.pos:self.pos + n]
        if len(piece) != n:
            raise ValueError("cut short")
        self.pos += n
        return piece

    def int(self):
        raw = self.take(4)
        self.parts.append(raw)
        return struct.unpack("<i", raw)[0]

    def bool(self):
        raw = self.take(1)
        self.parts.append(raw)
        return raw == b"\xff"

    def str(self):
        raw = self.take(4)
        n = struct.unpack("<i", raw)[0]
        text = self.take(n) if n > 0 else b""
        self.parts.append(raw + text)
        return text

    def article(self):
        start = self.pos
        body = self.str_raw()
        date = struct.unpack("<d", self.take(8))[0]
        heading = self.str_raw()
        rest_start = self.pos
        if self.take(1) == b"\xff":          # CanHaveBitmap
            if self.take(1) == b"\xff":      # HasBitmap
                self.take(1)
                self.str_raw()
                self.str_raw()
                self.take(struct.unpack("<i", self.take(4))[0])
        del start
        return {"body": body, "date": date, "heading": heading,
                "rest": self.data[rest_start:self.pos]}

    def str_raw(self):
        n = struct.unpack("<i", self.take(4))[0]
        return self.take(n) if n > 0 else b""

    def parse(self):
        version = self.int()
        assert version == 12, version
        for i in range(20):       # FtpHost .. EditPass; InCheckBox the 16th
            self.bool() if i == 15 else self.str()
        self.int()  # SpinEdit1
        count = self.int()
        for _ in range(count):
            a = self.article()
            self.articles.append(a)
            self.parts.append(a)
        self.bool()               # FrontCheckBox
        self.parts.append(self.take(1))  # browser start state
        self.str()                # FtpPort
        ssl = self.bool()
        if ssl:
            self.int()
        about = self.bool()
        self.bool()               # HideStatus
        for _ in range(6):
            self.str()            # ImageDir .. ImgElements
        self.str()                # HtmUrlAtt
        for _ in range(self.int()):
            self.str()            # ImagesToDelete
        self.bool()
        self.int()
        self.int()
        for _ in range(3):
            self.str()            # ProxyHost, ProxyName, ProxyPass
        for _ in range(3):
            self.bool()
        self.str()                # BackupName
        self.int()                # ServerPort
        for _ in range(3):
            self.bool()
        self.str()                # AltNewsBrowse
        self.int()                # JpegCompression
        self.str()                # CssName
        self.bool()               # HtmNoDate
        self.bool()
        self.bool()
        self.int()
        self.int()
        self.int()                # ImgBeforeBody .. ImageCounter
        assert about
        self.str()                # EditorPassword
        for i in range(3):
            self.reserved.append(self.str())
            self.str()            # CTextEdit, CNEdit
            if i == 2:
                break
        self.parts.append(self.data[self.pos:])  # the About fields and the logo as they are

    def write(self):
        out = bytearray()
        for part in self.parts:
            if isinstance(part, dict):
                out += struct.pack("<i", len(part["body"])) + part["body"]
                out += struct.pack("<d", part["date"])
                out += struct.pack("<i", len(part["heading"])) + part["heading"]
                out += part["rest"]
            else:
                out += part
        return scramble(bytes(out))


def days(moment):
    return (moment - datetime.datetime(1899, 12, 30)).total_seconds() / 86400.0


class Drafts(publishing.Publish):
    # The helpers of the publish tests, not their tests.
    locals().update({name: None for name in dir(publishing.Publish) if name.startswith("test")})

    def drafted(self, **fields):
        now = datetime.datetime.now()
        articles = [
            {"Heading": "Market", "NewsDate": days(now - datetime.timedelta(days=3)),
             "Body": RTF % "Market days", "CanHaveBitmap": True, "HasBitmap": True,
             "ImageFilename": "Corv1.jpg", "ImageAlt": "Stalls",
             "Picture": {"file": os.path.join(PICTURES, "market.jpg")}},
            {"Heading": "SecretDraft", "NewsDate": days(now - datetime.timedelta(days=2)),
             "Body": RTF % "Not yet", "CanHaveBitmap": True, "HasBitmap": True,
             "ImageFilename": "Corv2.jpg", "ImageAlt": "Harbour", "Draft": True,
             "Picture": {"file": os.path.join(PICTURES, "harbour.jpg")}},
            {"Heading": "Gone", "NewsDate": days(now - datetime.timedelta(days=1)),
             "Body": RTF % "Over", "CanHaveBitmap": True, "HasBitmap": False,
             "HideFrom": (now - datetime.timedelta(days=1)).strftime("%Y-%m-%d")},
            {"Heading": "Tomorrow", "NewsDate": days(now + datetime.timedelta(days=1)),
             "Body": RTF % "Soon", "CanHaveBitmap": True, "HasBitmap": False},
        ]
        base = {"FeedCheckBox": True, "ShowFromDate": True, "SpinEdit1": 2,
                "ImagesToDelete": [], "Articles": articles, "URLlink": "https://example.org/"}
        base.update(fields)
        return self.document(**base)

    def test_a_draft_is_in_no_built_page_snippet_feed_or_upload(self):
        self.start()
        wsu = self.drafted()
        out = self.path("built")
        r = run("build", wsu, "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        built = {}
        for folder, _, files in os.walk(out):
            for f in files:
                with open(os.path.join(folder, f), "rb") as fh:
                    built[os.path.relpath(os.path.join(folder, f), out)] = fh.read()
        for name, data in built.items():
            for hidden in (b"SecretDraft", b"Not yet", b"Gone", b"Tomorrow"):
                self.assertNotIn(hidden, data, name)
        self.assertIn(b"<h2>Market</h2>", built["news.htm"])
        self.assertIn(b"Market", built["news.xml"])
        self.assertNotIn(os.path.join("images", "Corv2.jpg"), built)
        self.assertIn(os.path.join("images", "Corv1.jpg"), built)
        # The front snippet names the date of the newest article the site shows.
        market = datetime.datetime.now() - datetime.timedelta(days=3)
        self.assertIn(str(market.year).encode(), built["front.htm"])

        # The plan and the run send neither the draft nor its picture.
        r = run("publish", "--dry-run", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("Corv2.jpg", r.stdout)
        self.assertIn("Corv1.jpg", r.stdout)
        r = run("publish", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.home, "www", "images", "Corv2.jpg")))
        for name in ("news.htm", "news.xml", "front.htm"):
            self.assertNotIn(b"SecretDraft", self.served("www", name), name)
        # The draft stays a draft in the saved file.
        doc = self.dump(wsu)
        self.assertEqual([a.get("Draft", False) for a in doc["Articles"]],
                         [False, True, False, False])

    def serve(self, wsu, *options):
        site = self.path("site")
        os.makedirs(os.path.join(site, "WorkDir"), exist_ok=True)
        proc = subprocess.Popen([CLI, "serve", wsu, "--port", "0", "--site", site, *options],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []
        threading.Thread(target=lambda: lines.extend(proc.stdout), daemon=True).start()
        deadline = time.time() + 15
        while time.time() < deadline and proc.poll() is None:
            for line in list(lines):
                m = ADDRESS.match(line.strip())
                if m:
                    return proc, int(m.group(1))
            time.sleep(0.05)
        proc.kill()
        self.fail("no preview address")

    def get(self, port, path):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request("GET", path)
        resp = conn.getresponse()
        body = resp.read()
        conn.close()
        return resp.status, body

    def stop_serving(self, proc):
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        proc.stderr.close()

    def test_the_preview_shows_drafts_only_when_asked(self):
        self.start()
        wsu = self.drafted()
        proc, port = self.serve(wsu)
        try:
            for path in ("/news.htm", "/news.xml", "/front.htm", "/images/Corv2.jpg"):
                status, body = self.get(port, path)
                self.assertNotIn(b"SecretDraft", body, path)
                if path.endswith(".jpg"):
                    self.assertFalse(body.startswith(b"\xff\xd8"), "the draft's picture is served")
                else:
                    self.assertEqual(status, 200, path)
        finally:
            self.stop_serving(proc)
        # "Preview Drafts": the drafts and the articles not due or hidden, greyed and marked.
        proc, port = self.serve(wsu, "--drafts")
        try:
            status, page = self.get(port, "/news.htm")
            self.assertEqual(status, 200)
            for heading in (b"SecretDraft", b"Gone", b"Tomorrow"):
                self.assertIn(b'opacity:0.5"><p style="font:bold small sans-serif;color:#a00000;'
                              b'margin:0">Draft</p><h2>' + heading, page)
            self.assertIn(b"<h2>Market</h2>", page)
            self.assertTrue(self.get(port, "/images/Corv2.jpg")[1].startswith(b"\xff\xd8"))
            self.assertNotIn(b"SecretDraft", self.get(port, "/news.xml")[1])
        finally:
            self.stop_serving(proc)

    def test_a_version_12_program_shows_every_article_and_keeps_every_flag(self):
        self.start()
        wsu = self.drafted()
        with open(wsu, "rb") as f:
            old = Version12(f.read())
        # It knows no drafts: every article is there for it.
        self.assertEqual([a["heading"] for a in old.articles],
                         [b"Market", b"SecretDraft", b"Gone", b"Tomorrow"])
        self.assertTrue(old.reserved[2].startswith(b"corvane-ext:1;"))
        # It edits the draft's heading and writes the file back, the reserved strings as read.
        old.articles[1]["heading"] = b"SecretDraft, edited"
        with open(wsu, "wb") as f:
            f.write(old.write())
        doc = self.dump(wsu)
        self.assertEqual([a["Heading"] for a in doc["Articles"]],
                         ["Market", "SecretDraft, edited", "Gone", "Tomorrow"])
        self.assertEqual([a.get("Draft", False) for a in doc["Articles"]],
                         [False, True, False, False])
        self.assertEqual([a.get("HideFrom") is not None for a in doc["Articles"]],
                         [False, False, True, False])
        self.assertTrue(doc["ShowFromDate"])
        # Written unchanged, the reader's file is the same bytes as ours.
        with open(wsu, "rb") as f:
            data = f.read()
        self.assertEqual(Version12(data).write(), data)

    def test_publish_when_due_sends_only_once_an_article_became_due(self):
        self.start()
        now = datetime.datetime.now()
        soon = now + datetime.timedelta(seconds=4)
        wsu = self.document(
            ShowFromDate=True, ImagesToDelete=[], MkBackup=False, FrontCheckBox=False,
            Articles=[
                {"Heading": "Old news", "NewsDate": days(now - datetime.timedelta(days=1)),
                 "Body": RTF % "Old"},
                {"Heading": "Due soon", "NewsDate": days(soon), "Body": RTF % "Soon"},
            ])
        # Never updated: --when-due updates.
        r = run("publish", "--when-due", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        page = self.served("www", "news.htm")
        self.assertIn(b"Old news", page)
        self.assertNotIn(b"Due soon", page)
        sent = len(self.server.commands())

        r = run("publish", "--when-due", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("nothing sent", r.stdout)
        self.assertEqual(len(self.server.commands()), sent, "the server was reached")

        while datetime.datetime.now() < soon + datetime.timedelta(seconds=1.2):
            time.sleep(0.2)
        r = run("publish", "--when-due", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Due soon", self.served("www", "news.htm"))
        r = run("publish", "--when-due", wsu)
        self.assertIn("nothing sent", r.stdout)


class Schedule(unittest.TestCase):
    def setUp(self):
        import tempfile
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.tmp, "config"),
                        XDG_RUNTIME_DIR=os.path.join(self.tmp, "runtime"))
        self.wsu = os.path.join(self.tmp, "my site's $HOME %n.wsu")
        with open(self.wsu, "wb") as f:
            f.write(b"")

    def tearDown(self):
        self.dir.cleanup()

    def schedule(self, *args):
        return subprocess.run([CLI, "schedule", *args], capture_output=True, text=True,
                              env=self.env, timeout=30)

    def units(self):
        folder = os.path.join(self.tmp, "config", "systemd", "user")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def test_without_user_systemd_the_cron_line_is_printed(self):
        r = self.schedule("install", self.wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        line = r.stdout.strip().splitlines()[-1]
        self.assertTrue(line.startswith("17 * * * * "), line)
        self.assertIn("publish --when-due", line)
        # The shell gives the command the path unchanged.
        words = subprocess.run(["sh", "-c", "printf '%s\\n' " + line.split(" ", 5)[5]],
                               capture_output=True, text=True).stdout.splitlines()
        self.assertEqual(words[-1], self.wsu)
        self.assertEqual(self.units(), [])

    def test_install_writes_a_timer_and_a_service_and_remove_deletes_them(self):
        r = self.schedule("install", "--systemd", self.wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        units = self.units()
        self.assertEqual(len(units), 2, units)
        service = [u for u in units if u.endswith(".service")][0]
        timer = [u for u in units if u.endswith(".timer")][0]
        folder = os.path.join(self.tmp, "config", "systemd", "user")
        with open(os.path.join(folder, timer)) as f:
            self.assertIn("OnCalendar=hourly", f.read())
        with open(os.path.join(folder, service)) as f:
            text = f.read()
        exec_line = [l for l in text.splitlines() if l.startswith("ExecStart=")][0]
        # systemd's specifiers and variables are escaped: %% and $$.
        self.assertIn('"' + self.wsu.replace("%", "%%").replace("$", "$$") + '"', exec_line)
        self.assertIn(" publish --when-due ", exec_line)
        self.assertTrue(exec_line.split('"')[1].startswith("/"))
        r = self.schedule("remove", self.wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.units(), [])

    def test_a_path_with_a_line_break_is_refused(self):
        bad = os.path.join(self.tmp, "a\nb.wsu")
        with open(bad, "wb"):
            pass
        r = self.schedule("install", "--systemd", bad)
        self.assertEqual(r.returncode, 1)
        self.assertIn("control character", r.stderr)
        self.assertEqual(self.units(), [])


if __name__ == "__main__":
    unittest.main()
