"""corvane-cli publish and retrieve over SFTP against paramiko's SFTP server: a host key
that is not known is refused with its fingerprint and a hint, let in by --trust-fingerprint
naming it (and by no other), a changed key stays refused whatever the option says, and the
site lands and its backup comes back byte for byte."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
SERVER = os.path.join(SOURCE, "tests", "upload", "sftp_server.py")
PASSWORD = "s3cr3t-Pa55"


def keygen(path):
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path], check=True)


def fingerprint(public):
    out = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f", public], check=True,
                         capture_output=True, text=True).stdout
    return out.split()[1]


class SftpCli(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name
        self.home = self.path("served")
        os.makedirs(os.path.join(self.home, "www", "private"))
        os.makedirs(self.path("user", ".ssh"))
        keygen(self.path("host"))
        self.server = subprocess.Popen(
            [sys.executable, SERVER, "--home", self.home, "--password", PASSWORD,
             "--host-key", self.path("host"), "--time-limit", "300"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.server.stdout.readline()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])
        self.env = dict(os.environ, HOME=self.path("user"), XDG_CONFIG_HOME=self.path("config"))
        self.env.pop("SSH_AUTH_SOCK", None)

    def tearDown(self):
        self.server.terminate()
        self.server.wait()
        self.server.stdout.close()
        self.dir.cleanup()

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def run_cli(self, *args):
        return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60,
                              env=self.env)

    def document(self):
        doc = {
            "FtpHost": "sftp://127.0.0.1", "FtpPort": str(self.port), "UserName": "corv",
            "PassWord": PASSWORD, "BaseDir": "www", "HTMFileName": "news.htm",
            "CssName": "nd.css", "MkBackup": True, "BackupName": "private/site.wsu",
            "Htm1": "<html>", "Htm2": "<h2>", "Htm3": "</h2>", "Htm6": "</html>",
            "SpinEdit1": 5,
            "Articles": [{"Heading": "Harbour", "NewsDate": 46340.0,
                          "Body": "{\\rtf1\\ansi\\deff0\\pard Harbour\\par }"}],
        }
        with open(self.path("doc.json"), "w") as f:
            json.dump(doc, f)
        r = self.run_cli("import", self.path("doc.json"), "-o", self.path("site.wsu"))
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.path("site.wsu")

    def test_an_unknown_host_key_needs_its_fingerprint(self):
        wsu = self.document()
        key = fingerprint(self.path("host.pub"))
        r = self.run_cli("publish", "--no-save", wsu)
        self.assertEqual(r.returncode, 1)
        self.assertIn("is not trusted", r.stderr)
        self.assertIn("--trust-fingerprint " + key, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.home, "www", "news.htm")))

        other = "SHA256:" + "A" * 43
        r = self.run_cli("publish", "--no-save", "--trust-fingerprint", other, wsu)
        self.assertEqual(r.returncode, 1)
        self.assertIn("is not trusted", r.stderr)

        r = self.run_cli("publish", "--no-save", "--trust-fingerprint", key, wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        for out in (r.stdout, r.stderr):
            self.assertNotIn(PASSWORD, out)
        self.assertIn("Uploading: sftp://127.0.0.1/www/news.htm", r.stdout.splitlines())
        with open(os.path.join(self.home, "www", "news.htm"), "rb") as f:
            self.assertIn(b"<h2>Harbour</h2>", f.read())
        # Trusted for this run only: nothing was remembered.
        self.assertFalse(os.path.exists(self.path("config", "Corvane", "known_hosts")))

        r = self.run_cli("retrieve", "--trust-fingerprint", key.split(":", 1)[1], wsu,
                         "-o", self.path("back.wsu"))
        self.assertEqual(r.returncode, 0, r.stderr)
        # The backup on the server holds no password; the one retrieved takes the document's.
        def dump(path):
            out = subprocess.run([CLI, "dump", "--with-secrets", path], capture_output=True, text=True,
                                 check=True, timeout=60).stdout
            return json.loads(out)
        served = dump(os.path.join(self.home, "www", "private", "site.wsu"))
        back = dump(self.path("back.wsu"))
        self.assertEqual(served["PassWord"], "")
        self.assertEqual(back["PassWord"], PASSWORD)
        back["PassWord"] = ""
        self.assertEqual(back, served)

        r = self.run_cli("retrieve", wsu, "-o", self.path("again.wsu"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("--trust-fingerprint " + key, r.stderr)
        self.assertFalse(os.path.exists(self.path("again.wsu")))

    def test_a_changed_host_key_is_refused_whatever_the_option_says(self):
        wsu = self.document()
        keygen(self.path("old"))
        with open(self.path("old.pub")) as f:
            kind, blob = f.read().split()[:2]
        with open(self.path("user", ".ssh", "known_hosts"), "w") as f:
            f.write("[127.0.0.1]:%d %s %s\n" % (self.port, kind, blob))
        key = fingerprint(self.path("host.pub"))
        r = self.run_cli("publish", "--no-save", "--trust-fingerprint", key, wsu)
        self.assertEqual(r.returncode, 1)
        self.assertIn("has changed", r.stderr)
        self.assertIn(key, r.stderr)
        self.assertIn(fingerprint(self.path("old.pub")), r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.home, "www", "news.htm")))


if __name__ == "__main__":
    unittest.main()
