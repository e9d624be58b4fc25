"""corvane-cli publish and retrieve over FTP over TLS against pyftpdlib's TLS handler with a
certificate made for the test: the certificate that does not verify is refused with its
fingerprint named, accepted with --trust-fingerprint, refused when another fingerprint is
given; a server without AUTH TLS is refused before the login."""
import hashlib
import base64
import os
import ssl
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_cli_publish import PASSWORD, Publish, run  # noqa: E402


def make_certificate(folder):
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                    "/CN=server", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                    "-out", cert], check=True, capture_output=True)
    with open(cert) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    digest = hashlib.sha256(der).digest()
    return cert, key, digest


class PublishOverTls(unittest.TestCase):
    # The helpers of the plain publish tests, without their cases.
    tearDown = Publish.tearDown
    path, start, document = Publish.path, Publish.start, Publish.document
    dump, served, assertNoPassword = Publish.dump, Publish.served, Publish.assertNoPassword

    def setUp(self):
        Publish.setUp(self)
        os.environ["XDG_CONFIG_HOME"] = self.path("config")
        self.cert, self.key, digest = make_certificate(self.tmp)
        self.fingerprint = "SHA256:" + base64.b64encode(digest).decode().rstrip("=")
        self.hex = ":".join("%02X" % b for b in digest)

    def start_tls(self):
        self.start("--tls", self.cert, self.key)

    def test_an_untrusted_certificate_is_refused_and_named(self):
        self.start_tls()
        wsu = self.document(UseSSL=True)
        r = run("publish", wsu)
        self.assertEqual(r.returncode, 1)
        self.assertIn("--trust-fingerprint " + self.fingerprint, r.stderr)
        self.assertIn("not trusted", r.stderr)
        self.assertNoPassword(r)
        commands = self.server.commands()
        self.assertEqual(commands[:1], ["AUTH TLS"])
        self.assertFalse(any(c.startswith(("USER", "PASS")) for c in commands), commands)
        self.assertFalse(os.path.exists(self.path("config", "Corvane", "certificates")))

        other = "SHA256:" + "A" * 43
        r = run("publish", "--trust-fingerprint", other, wsu)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not the certificate of --trust-fingerprint " + other, r.stderr)

        r = run("publish", "--trust-fingerprint", "not-a-fingerprint", wsu)
        self.assertEqual(r.returncode, 1)
        self.assertIn("--trust-fingerprint: expected", r.stderr)

    def test_publish_and_retrieve_with_the_fingerprint(self):
        self.start_tls()
        wsu = self.document(UseSSL=True, SSLVersion=2)
        for fingerprint in (self.fingerprint, self.hex):
            with self.subTest(fingerprint=fingerprint):
                r = run("publish", "--no-save", "--trust-fingerprint", fingerprint, wsu)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNoPassword(r)
                self.assertIn(b"<h2>Festival</h2>", self.served("www", "news.htm"))
        self.assertTrue(any(line.startswith("TLS established (TLSv1.")
                            for line in r.stdout.splitlines()), r.stdout)
        self.assertEqual(self.server.commands()[:4],
                         ["AUTH TLS", "PBSZ 0", "PROT P", "USER corv"])
        # Nothing remembered: the command line connects this time only.
        self.assertFalse(os.path.exists(self.path("config", "Corvane", "certificates")))

        out = self.path("back.wsu")
        r = run("retrieve", "--trust-fingerprint", self.fingerprint, wsu, "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        back = self.dump(out)
        self.assertEqual(back["PassWord"], PASSWORD)
        self.assertEqual((back["UseSSL"], back["SSLVersion"]), (True, 2))

        r = run("retrieve", wsu, "-o", self.path("refused.wsu"))
        self.assertEqual(r.returncode, 1)
        self.assertIn(self.fingerprint, r.stderr)
        self.assertFalse(os.path.exists(self.path("refused.wsu")))

    def test_a_server_without_auth_tls_is_refused_before_the_login(self):
        self.start()  # plain FTP only
        wsu = self.document(UseSSL=True)
        r = run("publish", "--trust-fingerprint", self.fingerprint, wsu)
        self.assertEqual(r.returncode, 1)
        self.assertIn("does not offer FTP over TLS", r.stderr)
        self.assertFalse(any(c.startswith(("USER", "PASS")) for c in self.server.commands()))


if __name__ == "__main__":
    unittest.main()
