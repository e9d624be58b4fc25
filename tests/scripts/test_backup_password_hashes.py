"""The backup that `corvane-cli publish` puts on a pyftpdlib server holds the settings and the
editor password only as salted slow hashes, checked here with Python's own PBKDF2: the
fields as the file format reads them hold a text nobody can type, the record names the
hashes, `retrieve` brings them back as they are, and `dump` of the retrieved copy shows the
mark (with the salt and hash only under --with-secrets)."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
SERVER = os.path.join(SOURCE, "tests", "upload", "ftp_server.py")
FTP_PASSWORD = "s3cr3t-Pa55"
SETTINGS_PASSWORD = "Templ4te-Zq9"
EDITOR_PASSWORD = "unter77-Ed1t"
PREFIX = "corvane-ext:1;"


def run(*args, timeout=60):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=timeout)


def record(text):
    """The pairs of an extension record (bytes outside printable ASCII written as %XX)."""
    assert text.startswith(PREFIX), text
    pairs = {}
    for item in text[len(PREFIX):].split(";")[:-1]:
        key, value = item.split("=", 1)
        pairs[urllib.parse.unquote(key)] = urllib.parse.unquote(value)
    return pairs


def opens(stored, typed):
    scheme, iterations, salt, digest = stored.split("$")
    assert scheme == "pbkdf2-sha256", stored
    derived = hashlib.pbkdf2_hmac("sha256", typed.encode("cp1252"), bytes.fromhex(salt),
                                  int(iterations), len(bytes.fromhex(digest)))
    return derived.hex() == digest


class BackupPasswordHashes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.home, "www", "private"))
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, "--home", self.home, "--password", FTP_PASSWORD,
             "--time-limit", "300"], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        self.assertTrue(line.startswith("PORT "), line)
        self.port = int(line.split()[1])

    def tearDown(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.tmp, name)

    def dump(self, wsu, *switches):
        r = run("dump", *switches, wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    def test_the_backup_holds_hashes_that_only_the_right_passwords_open(self):
        doc = {
            "FtpHost": "127.0.0.1", "FtpPort": str(self.port), "FtpPassive": True,
            "UserName": "corv", "PassWord": FTP_PASSWORD, "BaseDir": "/www/",
            "HTMFileName": "news.htm", "CssName": "nd.css", "MkBackup": True,
            "BackupName": "private/site.wsu", "EditPass": SETTINGS_PASSWORD,
            "EditorPassword": EDITOR_PASSWORD, "FeedTitle": "Harbour news",
            "Articles": [{"Heading": "Market", "NewsDate": 46340.0, "Body": "Market days"}],
        }
        with open(self.path("doc.json"), "w") as f:
            json.dump(doc, f)
        wsu = self.path("site.wsu")
        r = run("import", self.path("doc.json"), "-o", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run("publish", "--no-save", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)

        served = self.path("served.wsu")
        with open(os.path.join(self.home, "www", "private", "site.wsu"), "rb") as f:
            data = f.read()
        with open(served, "wb") as f:
            f.write(data)
        # The fields as the format reads them: neither password, a text with NUL bytes.
        on_server = self.dump(served, "--with-secrets")
        for field in ("EditPass", "EditorPassword"):
            self.assertIn("\0", on_server[field])
            self.assertNotIn(on_server[field], (SETTINGS_PASSWORD, EDITOR_PASSWORD, ""))
        self.assertEqual((on_server["PassWord"], on_server["ProxyPass"]), ("", ""))
        text = json.dumps(on_server)
        for password in (SETTINGS_PASSWORD, EDITOR_PASSWORD, FTP_PASSWORD):
            self.assertNotIn(password, text)
            self.assertNotIn(password.encode(), data)
        pairs = record(on_server["ReservedStrings"][2])
        self.assertEqual(pairs["feed.title"], "Harbour news")
        settings, editor = pairs["settings.password.hash"], pairs["editor.password.hash"]
        self.assertGreaterEqual(int(settings.split("$")[1]), 600000)
        self.assertNotEqual(settings.split("$")[2], editor.split("$")[2])  # salts of their own
        self.assertTrue(opens(settings, SETTINGS_PASSWORD))
        self.assertTrue(opens(editor, EDITOR_PASSWORD))
        self.assertFalse(opens(settings, EDITOR_PASSWORD))
        self.assertFalse(opens(editor, EDITOR_PASSWORD.upper()))

        # retrieve brings the copy back with the FTP password in use and the hashes as they came.
        back = self.path("back.wsu")
        r = run("retrieve", wsu, "-o", back)
        self.assertEqual(r.returncode, 0, r.stderr)
        retrieved = self.dump(back, "--with-secrets")
        self.assertEqual(retrieved["PassWord"], FTP_PASSWORD)
        self.assertEqual(retrieved["EditPass"], on_server["EditPass"])
        self.assertEqual(record(retrieved["ReservedStrings"][2])["editor.password.hash"], editor)

        # Without --with-secrets the dump shows the mark, without salt and hash.
        plain = self.dump(back)
        self.assertNotIn("EditPass", plain)
        self.assertNotIn("EditorPassword", plain)
        marks = record(plain["ReservedStrings"][2])
        self.assertEqual(marks["settings.password.hash"], "pbkdf2-sha256")
        self.assertEqual(marks["editor.password.hash"], "pbkdf2-sha256")
        self.assertNotIn(settings.split("$")[3], r.stdout + json.dumps(plain))

        # A dump with the secrets imports to a document that is locked the same way.
        with open(self.path("back.json"), "w") as f:
            json.dump(retrieved, f)
        again = self.path("again.wsu")
        r = run("import", self.path("back.json"), "-o", again)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.dump(again, "--with-secrets"), retrieved)


if __name__ == "__main__":
    unittest.main()
