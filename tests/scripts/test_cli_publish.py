"""corvane-cli publish and retrieve against pyftpdlib and a hostile server: the files land,
the state is written back, the questions are answered from options, the backup comes back
byte for byte, a file that cannot reach its folder fails the run, and failures end with one
line on stderr with no password and no raw control character anywhere."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
SERVER = os.path.join(SOURCE, "tests", "upload", "ftp_server.py")
HOSTILE = os.path.join(SOURCE, "tests", "upload", "hostile_ftp_server.py")
PICTURES = os.path.join(SOURCE, "examples", "demo", "pictures")
PASSWORD = "s3cr3t-Pa55"

RTF = ("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times New "
       "Roman;}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs24 %s\r\n\\par }\r\n")


def run(*args, timeout=60):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=timeout)


class Server:
    def __init__(self, home, log, *switches, script=SERVER):
        self.log = log
        where = ["--home", home] if script == SERVER else []
        self.proc = subprocess.Popen(
            [sys.executable, script, *where, "--password", PASSWORD, "--time-limit", "300",
             "--command-log", log, *switches], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])

    def commands(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


class Publish(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name
        self.home = self.path("home")
        os.makedirs(os.path.join(self.home, "www", "private"))
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        self.dir.cleanup()

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def start(self, *switches):
        self.server = Server(self.home, self.path("commands.log"), *switches)

    def start_hostile(self, *switches):
        self.server = Server(self.home, self.path("commands.log"), *switches, script=HOSTILE)

    def files_on_server(self):
        found = []
        for folder, _, files in os.walk(self.home):
            found += [os.path.relpath(os.path.join(folder, f), self.home) for f in files]
        return sorted(found)

    def document(self, **fields):
        doc = {
            "FtpHost": "127.0.0.1", "FtpPort": str(self.server.port), "FtpPassive": True,
            "UserName": "corv", "PassWord": PASSWORD, "BaseDir": "/www/",
            "HTMFileName": "news.htm", "CssName": "nd.css", "ImageDir": "images",
            "FrontCheckBox": True, "FrontName": "front.htm", "fHtm1": "<p>", "fHtm2": "</p>",
            "MkBackup": True, "BackupName": "private/site.wsu", "BitCheckBox": True,
            "Htm1": "<html>", "Htm2": "<h2>", "Htm3": "</h2>", "Htm6": "</html>",
            "SpinEdit1": 7, "ImageCounter": 2, "ImagesToDelete": ["images/Corv0.jpg"],
            "Articles": [
                {"Heading": "Market", "NewsDate": 46340.0, "Body": RTF % "Market days",
                 "CanHaveBitmap": True, "HasBitmap": True, "ImageFilename": "Corv1.jpg",
                 "ImageAlt": "Stalls", "Picture": {"file": os.path.join(PICTURES, "market.jpg")}},
                {"Heading": "Festival", "NewsDate": 46360.0, "Body": RTF % "Harbour festival",
                 "CanHaveBitmap": True, "HasBitmap": True, "ImageFilename": "Corv2.jpg",
                 "ImageAlt": "Harbour", "Picture": {"file": os.path.join(PICTURES, "harbour.jpg")}},
            ],
        }
        doc.update(fields)
        with open(self.path("doc.json"), "w") as f:
            json.dump(doc, f)
        r = run("import", self.path("doc.json"), "-o", self.path("site.wsu"))
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.path("site.wsu")

    def dump(self, wsu):
        r = run("dump", "--with-secrets", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    def served(self, *parts):
        with open(os.path.join(self.home, *parts), "rb") as f:
            return f.read()

    def assertNoPassword(self, r):
        self.assertNotIn(PASSWORD, r.stdout)
        self.assertNotIn(PASSWORD, r.stderr)

    def test_publish_lands_the_site_and_writes_the_state_back(self):
        self.start()
        wsu = self.document()
        r = run("publish", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNoPassword(r)
        for name in ("news.htm", "nd.css", "front.htm", "images/Corv1.jpg", "images/Corv2.jpg",
                     "private/site.wsu"):
            self.assertTrue(os.path.exists(os.path.join(self.home, "www", name)), name)
        self.assertIn(b"<h2>Festival</h2>", self.served("www", "news.htm"))
        lines = r.stdout.splitlines()
        self.assertIn("Uploading: 127.0.0.1/www/news.htm", lines)
        self.assertIn("Deleting: 1 old image(s) used in deleted articles", lines)
        self.assertIn("Could not delete the file", lines)
        # The count of files, and the bytes of the plan sent so far: part after the first
        # file, all after the last.
        def progress(files):
            found = [l for l in lines if l.startswith("progress: %s files, " % files)]
            self.assertEqual(len(found), 1, lines)
            return list(map(int, found[0].split(", ")[1].split()[0].split("/")))
        first, planned = progress("1/6")
        self.assertTrue(0 < first < planned, (first, planned))
        self.assertEqual(progress("6/6"), [planned, planned])

        doc = self.dump(wsu)
        self.assertEqual([a["ImageUploaded"] for a in doc["Articles"]], [True, True])
        self.assertEqual(doc["ImagesToDelete"], [])
        self.assertTrue(os.path.exists(wsu + ".bak"))

        r = run("publish", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Each file is sent under a temporary name and then given its own.
        commands = self.server.commands()
        self.assertEqual(commands.count("STOR .Corv1.jpg.corvane-part"), 1)
        self.assertEqual(commands.count("RNTO Corv1.jpg"), 1)
        self.assertEqual(commands.count("RNTO news.htm"), 2)
        self.assertEqual(commands.count("DELE Corv0.jpg"), 1)

    def test_sigint_cancels_with_status_3_and_keeps_the_marks_of_what_landed(self):
        # Slow enough that the second picture is on its way when the signal comes.
        self.start("--max-rate", "20000")
        wsu = self.document()
        proc = subprocess.Popen([CLI, "publish", wsu], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        lines = []
        try:
            for line in proc.stdout:
                lines.append(line.rstrip("\n"))
                # Newest first: Corv2.jpg is in place, Corv1.jpg starts.
                if line.startswith("Uploading: 127.0.0.1/www/images/Corv1.jpg"):
                    time.sleep(0.5)
                    proc.send_signal(signal.SIGINT)
                    break
            out, err = proc.communicate(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        lines += out.splitlines()
        self.assertEqual(proc.returncode, 3, err)
        self.assertIn("Cancelled by the user.", err)
        self.assertEqual(lines[-1], "Cancelled by the user.")
        # No file cut short and no temporary file: only the picture that landed.
        self.assertEqual(self.files_on_server(), ["www/images/Corv2.jpg"])
        doc = self.dump(wsu)
        self.assertEqual([(a["ImageFilename"], a["ImageUploaded"]) for a in doc["Articles"]],
                         [("Corv1.jpg", False), ("Corv2.jpg", True)])
        self.assertEqual(doc["ImagesToDelete"], ["images/Corv0.jpg"])
        self.assertIn("3 cancelled by Ctrl+C (SIGINT) or SIGTERM", run("publish", "--help").stdout)

    def test_no_save_leaves_the_file_alone(self):
        self.start()
        wsu = self.document()
        with open(wsu, "rb") as f:
            before = f.read()
        r = run("publish", "--no-save", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(wsu, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(wsu + ".bak"))

    def test_a_missing_name_stops_unless_defaults_apply(self):
        self.start()
        wsu = self.document(HTMFileName="")
        r = run("publish", wsu)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertIn("ERROR! No filename specified for the News page", r.stderr)
        self.assertIn("--defaults", r.stderr)
        self.assertEqual(self.server.commands(), [])

        r = run("publish", "--defaults", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.home, "www", "news.htm")))
        self.assertEqual(self.dump(wsu)["HTMFileName"], "news.htm")

    def test_retrieve_brings_the_backup_back_with_the_passwords_in_use(self):
        self.start()
        wsu = self.document(ProxyPass="proxy-pass")
        self.assertEqual(run("publish", "--no-save", wsu).returncode, 0)
        # The copy in the web space holds no password.
        served = self.path("served.wsu")
        with open(served, "wb") as f:
            f.write(self.served("www", "private", "site.wsu"))
        on_server = self.dump(served)
        self.assertEqual((on_server["PassWord"], on_server["ProxyPass"]), ("", ""))
        with open(served, "rb") as f:
            self.assertNotIn(b"proxy-pass", f.read())

        out = self.path("back.wsu")
        old_umask = os.umask(0o022)
        try:
            r = run("retrieve", wsu, "-o", out)
        finally:
            os.umask(old_umask)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNoPassword(r)
        # The copy holds the passwords again: it is its owner's only.
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o600)
        back = self.dump(out)
        self.assertEqual((back["PassWord"], back["ProxyPass"]), (PASSWORD, "proxy-pass"))
        on_server.pop("PassWord"), on_server.pop("ProxyPass")
        back.pop("PassWord"), back.pop("ProxyPass")
        self.assertEqual(back, on_server)
        self.assertEqual(back["Articles"][1]["Heading"], "Festival")

    def test_retrieve_without_a_backup_writes_nothing(self):
        self.start()
        wsu = self.document(BackupName="private/none.wsu")
        out = self.path("back.wsu")
        r = run("retrieve", wsu, "-o", out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("backup private/none.wsu: not on the server", r.stderr)
        self.assertFalse(os.path.exists(out))

    def test_a_file_that_is_no_document_is_named(self):
        other = self.path("notes.wsu")
        with open(other, "wb") as f:
            f.write(b"these are notes, not a document\n")
        for args in (["publish", other], ["retrieve", other, "-o", self.path("x.wsu")],
                     ["publish", self.tmp]):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertTrue("is not a Corvane document" in r.stderr or
                                "it is a folder, not a file" in r.stderr, r.stderr)

    def test_failures_end_with_one_line_and_no_password(self):
        cases = [
            ("wrong password", [], {"PassWord": "wrong-" + PASSWORD}, [], "530"),
            ("a server that stops answering", ["--stall", "CWD"], {},
             ["--idle-timeout", "0.5"], "stopped answering"),
        ]
        for name, switches, fields, options, message in cases:
            with self.subTest(name):
                self.start(*switches)
                wsu = self.document(**fields)
                with open(wsu, "rb") as f:
                    before = f.read()
                start = time.monotonic()
                r = run("publish", *options, wsu)
                self.assertLess(time.monotonic() - start, 20)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn(PASSWORD, r.stdout + r.stderr)
                with open(wsu, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.server.stop()
                self.server = None

    def test_a_file_whose_folder_cannot_be_reached_fails_the_run(self):
        # No "CWD ~", no PWD: the client knows no way home, and the picture folder is missing.
        self.start("--no-home", "--refuse", "PWD")
        wsu = self.document(BaseDir="www")
        r = run("publish", wsu)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("2 files were not sent", r.stderr)
        self.assertIn("[Error]: Not sent, its folder cannot be reached: "
                      "127.0.0.1/www/images/Corv1.jpg", r.stdout.splitlines())
        self.assertEqual(self.files_on_server(),
                         ["www/front.htm", "www/nd.css", "www/news.htm", "www/private/site.wsu"])
        self.assertEqual([a["ImageUploaded"] for a in self.dump(wsu)["Articles"]], [False, False])

    def test_an_empty_host_is_an_error_before_connecting(self):
        self.start()
        wsu = self.document(FtpHost="")
        for command in (["publish", wsu], ["retrieve", wsu, "-o", self.path("back.wsu")]):
            r = run(*command)
            self.assertEqual(r.returncode, 1, r.stdout)
            self.assertIn("FtpHost", r.stderr)
        self.assertEqual(self.server.commands(), [])
        self.assertEqual(self.files_on_server(), [])
        self.assertFalse(os.path.exists(self.path("back.wsu")))

    def test_hostile_server_text_reaches_the_terminal_safely(self):
        escape = "No\x1b[2J\x1b]0;owned\x07 way"
        cases = [
            ("escape sequences", ["--refuse", "CWD", "--refuse", "MKD", "--refuse-text", escape],
             "550 No^[[2J^[]0;owned^G way"),
            ("the password echoed", ["--echo-password"], "for password ***"),
        ]
        for name, switches, shown in cases:
            with self.subTest(name):
                self.start_hostile(*switches)
                r = run("publish", self.document())
                self.assertEqual(r.returncode, 1)
                self.assertIn(shown, r.stderr)
                self.assertNotIn(PASSWORD, r.stdout + r.stderr)
                self.assertNotIn("\x1b", r.stdout + r.stderr)
                self.assertNotIn("\x07", r.stdout + r.stderr)
                self.server.stop()
                self.server = None

    def test_retrieve_writes_only_a_backup_that_arrived_whole(self):
        cases = [
            ("cut short of the announced size", ["--announce", "5000", "--file-bytes", "3000"],
             [], "arrived with 3000 bytes instead of 5000"),
            ("longer than SIZE", ["--size", "5000", "--file-bytes", "7000"], [],
             "than the 5000 bytes it announced"),
            ("sent on past SIZE and the announced size",
             ["--size", "40786", "--announce", "40786", "--file-bytes", "-1"], [],
             "than the 40786 bytes it announced"),
            ("a data connection that trickles", ["--data-trickle", "0.5", "--file-bytes", "-1"],
             ["--idle-timeout", "2"], "stopped answering (no answer within 2 seconds)"),
            ("SIZE beyond --max-size", ["--size", "3000000", "--file-bytes", "3000000"],
             ["--max-size", "2"], "larger than the limit of 2 MiB"),
            ("an endless stream", ["--file-bytes", "-1"], ["--max-size", "3"],
             "larger than the limit of 3 MiB"),
        ]
        for name, switches, options, message in cases:
            with self.subTest(name):
                self.start_hostile(*switches)
                out = self.path("back.wsu")
                start = time.monotonic()
                r = run("retrieve", *options, self.document(), "-o", out)
                self.assertLess(time.monotonic() - start, 20)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(out))
                self.server.stop()
                self.server = None


if __name__ == "__main__":
    unittest.main()
