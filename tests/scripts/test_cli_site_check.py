"""corvane-cli publish --check-site (and "Check the site after updating" in the document):
after the run the news page and the style sheet are fetched from URLlink over HTTP(S) and
compared with what was sent. pyftpdlib takes the files, nginx serves the FTP root (or, for a
wrong BaseDir, another folder), both started here. Every finding is a warning: the exit
status stays 0."""
import http.server
import json
import os
import re
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
SERVER = os.path.join(SOURCE, "tests", "upload", "ftp_server.py")
PASSWORD = "s3cr3t-Pa55"
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
OPENSSL = shutil.which("openssl")

RTF = ("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times New "
       "Roman;}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs24 %s\r\n\\par }\r\n")


def run(*args, env=None, timeout=120):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=timeout, env=env)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def openssl(*args):
    subprocess.run([OPENSSL, *args], check=True, capture_output=True)


class FtpServer:
    def __init__(self, home, tmp):
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, "--home", home, "--password", PASSWORD, "--time-limit", "300",
             "--command-log", os.path.join(tmp, "commands.log")], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


class Nginx:
    """nginx on 127.0.0.1 with a config, pid file and temp folders of its own; stopped by PID."""

    def __init__(self, work, root, tls=None, extra=""):
        self.port = free_port()
        self.work = work
        temp = os.path.join(work, "nginx-tmp")
        os.makedirs(temp, exist_ok=True)
        listen = f"127.0.0.1:{self.port}" + (" ssl" if tls else "")
        certs = (f"ssl_certificate {tls[0]};\n    ssl_certificate_key {tls[1]};" if tls else "")
        config = f"""
worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
  include /etc/nginx/mime.types;
  access_log {work}/nginx-access.log;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
  server {{
    listen {listen};
    {certs}
    root {root};
    {extra}
  }}
}}
"""
        path = os.path.join(work, "nginx.conf")
        with open(path, "w") as f:
            f.write(config)
        self.proc = subprocess.Popen([NGINX, "-c", path, "-p", work, "-e",
                                      os.path.join(work, "nginx-error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                if self.proc.poll() is not None:
                    with open(os.path.join(work, "nginx-error.log")) as f:
                        raise RuntimeError("nginx did not start: " + f.read())
                time.sleep(0.05)
        raise RuntimeError("nginx did not listen")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class OddHandler(http.server.BaseHTTPRequestHandler):
    """/loop/... redirects to itself; /chunked/NAME sends the file NAME of `folder` in chunks
    of 7 bytes; anything else is 200 with bytes that never end."""
    folder = None

    def do_GET(self):
        if self.path.startswith("/chunked/"):
            with open(os.path.join(self.folder, self.path[len("/chunked/"):]), "rb") as f:
                body = f.read()
            self.protocol_version = "HTTP/1.1"
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 7):
                part = body[i:i + 7]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
            self.close_connection = True
            return
        if self.path.startswith("/loop"):
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        chunk = b"<p>more</p>\n" * 4096
        try:
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass

    def log_message(self, *args):
        pass


class SiteCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name
        os.chmod(self.tmp, 0o755)  # nginx's workers may run as another user
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.home, "www"))
        os.makedirs(os.path.join(self.home, "other"))
        self.ftp = FtpServer(self.home, self.tmp)
        self.stops = [self.ftp.stop]

    def tearDown(self):
        for stop in reversed(self.stops):
            stop()
        self.dir.cleanup()

    def nginx(self, root, **options):
        work = tempfile.mkdtemp(dir=self.tmp)
        os.chmod(work, 0o755)
        server = Nginx(work, root, **options)
        self.stops.append(server.stop)
        return server

    def document(self, url, **fields):
        doc = {
            "FtpHost": "127.0.0.1", "FtpPort": str(self.ftp.port), "FtpPassive": True,
            "UserName": "corv", "PassWord": PASSWORD, "BaseDir": "/www/",
            "HTMFileName": "news.htm", "CssName": "nd.css", "URLlink": url,
            "Htm1": "<html><head><link rel=\"stylesheet\" href=\"nd.css\"></head><body>",
            "Htm2": "<h2>", "Htm3": "</h2>", "Htm6": "</body></html>", "SpinEdit1": 5,
            "Articles": [
                {"Heading": "Market", "NewsDate": 46340.0, "Body": RTF % "Market days"},
                {"Heading": "Festival", "NewsDate": 46360.0,
                 "Body": RTF % "Harbour festival {\\cf1 in colour}"},
            ],
        }
        doc.update(fields)
        path = os.path.join(self.tmp, "doc.json")
        with open(path, "w") as f:
            json.dump(doc, f)
        wsu = os.path.join(self.tmp, "site.wsu")
        r = run("import", path, "-o", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        return wsu

    def publish(self, wsu, *options, env=None):
        r = run("publish", wsu, "--no-save", *options, env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)  # findings never fail the run
        return r.stdout

    def warnings(self, out):
        return [line for line in out.splitlines() if line.startswith("[Warning]: ")]

    def test_a_normal_publish_passes_the_check(self):
        web = self.nginx(os.path.join(self.home, "www"))
        url = f"http://127.0.0.1:{web.port}"
        out = self.publish(self.document(url), "--check-site")
        self.assertEqual(self.warnings(out), [], out)
        self.assertIn(f"Checking the news page on the site: {url}/news.htm", out)
        self.assertIn(f"Checking the style sheet on the site: {url}/nd.css", out)
        self.assertIn("The site shows the news page as it was sent", out)
        self.assertIn("The site shows the style sheet as it was sent", out)

    def test_the_ticked_setting_checks_and_an_unticked_one_does_not(self):
        web = self.nginx(os.path.join(self.home, "www"))
        url = f"http://127.0.0.1:{web.port}/"
        out = self.publish(self.document(url, CheckSite=True))
        self.assertIn("The site shows the news page as it was sent", out)
        r = run("dump", os.path.join(self.tmp, "site.wsu"))
        self.assertTrue(json.loads(r.stdout)["CheckSite"])
        out = self.publish(self.document(url))
        self.assertNotIn("Checking the", out)

    def test_a_server_showing_another_folder_is_reported_with_address_and_offset(self):
        # The web server shows "other", which holds an older page: the BaseDir is wrong.
        old = b"<html><head><link rel=\"stylesheet\" href=\"nd.css\"></head><body><h2>Old</h2>"
        with open(os.path.join(self.home, "other", "news.htm"), "wb") as f:
            f.write(old)
        web = self.nginx(os.path.join(self.home, "other"))
        url = f"http://127.0.0.1:{web.port}"
        out = self.publish(self.document(url), "--check-site")
        with open(os.path.join(self.home, "www", "news.htm"), "rb") as f:
            sent = f.read()
        offset = next(i for i, (a, b) in enumerate(zip(sent, old)) if a != b)
        warnings = self.warnings(out)
        self.assertEqual(len(warnings), 2, out)
        self.assertIn(f"The news page at {url}/news.htm is not the one that was sent: they first "
                      f"differ at offset {offset} (sent \"", warnings[0])
        self.assertIn("Old</h2>", warnings[0])  # the bytes around it, as the site has them
        self.assertIn("Base Dir:", warnings[0])
        # No style sheet in that folder: an error answer, in plain words.
        self.assertIn(f"Could not check the style sheet at {url}/nd.css: the web server "
                      "answered 404 Not Found.", warnings[1])

    def test_an_unreachable_site_and_a_missing_address_are_warnings(self):
        port = free_port()
        out = self.publish(self.document(f"http://127.0.0.1:{port}/"), "--check-site")
        warnings = self.warnings(out)
        self.assertEqual(len(warnings), 2, out)
        self.assertIn(f"Could not check the news page at http://127.0.0.1:{port}/news.htm: no "
                      f"connection to 127.0.0.1:{port} (Connection refused).", warnings[0])
        out = self.publish(self.document(""), "--check-site")
        self.assertEqual(self.warnings(out), [
            "[Warning]: The site was not checked: \"URL dest:\" on the Settings page is empty."])

    def test_redirects_chunks_and_an_endless_answer(self):
        web = self.nginx(os.path.join(self.home, "www"),
                         extra="rewrite ^/old/(.*)$ /$1 permanent;")
        out = self.publish(self.document(f"http://127.0.0.1:{web.port}/old/"), "--check-site")
        self.assertEqual(self.warnings(out), [], out)
        self.assertIn(f"Redirected to http://127.0.0.1:{web.port}/news.htm", out)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        OddHandler.folder = os.path.join(self.home, "www")
        endless = Server(("127.0.0.1", 0), OddHandler)
        threading.Thread(target=endless.serve_forever, daemon=True).start()
        self.stops.append(lambda: (endless.shutdown(), endless.server_close()))
        base = f"http://127.0.0.1:{endless.server_address[1]}"
        out = self.publish(self.document(base + "/"), "--check-site")
        warnings = self.warnings(out)
        self.assertEqual(len(warnings), 2, out)
        self.assertIn(f"Could not check the news page at {base}/news.htm: the answer of "
                      f"127.0.0.1:{endless.server_address[1]} is longer than 8 MiB; it was cut "
                      "there.", warnings[0])
        out = self.publish(self.document(base + "/chunked/"), "--check-site")
        self.assertEqual(self.warnings(out), [], out)
        self.assertIn("The site shows the news page as it was sent", out)
        out = self.publish(self.document(base + "/loop/"), "--check-site")
        self.assertIn("the web server redirected more than 5 times", self.warnings(out)[0])

    @unittest.skipUnless(OPENSSL, "openssl is missing")
    def test_https_takes_a_certificate_only_when_it_verifies_or_is_named(self):
        certs = os.path.join(self.tmp, "certs")
        os.makedirs(certs)
        c = lambda name: os.path.join(certs, name)
        # A self-signed certificate, and one issued by a CA of the test's own.
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                "-keyout", c("self.key"), "-out", c("self.pem"))
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=Corvane test CA", "-keyout", c("ca.key"), "-out", c("ca.pem"))
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                "-keyout", c("leaf.key"), "-out", c("leaf.csr"))
        with open(c("ext.cnf"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        openssl("x509", "-req", "-in", c("leaf.csr"), "-CA", c("ca.pem"), "-CAkey", c("ca.key"),
                "-CAcreateserial", "-days", "2", "-extfile", c("ext.cnf"), "-out", c("leaf.pem"))
        for name in os.listdir(certs):
            os.chmod(c(name), 0o644)
        os.chmod(certs, 0o755)
        www = os.path.join(self.home, "www")
        selfsigned = self.nginx(www, tls=(c("self.pem"), c("self.key")))
        issued = self.nginx(www, tls=(c("leaf.pem"), c("leaf.key")))
        env = dict(os.environ, SSL_CERT_FILE=c("ca.pem"))

        # Self-signed: refused as untrusted, with its fingerprint; named, it is taken.
        url = f"https://127.0.0.1:{selfsigned.port}"
        out = self.publish(self.document(url), "--check-site", env=env)
        warnings = self.warnings(out)
        self.assertEqual(len(warnings), 2, out)
        self.assertIn(f"Could not check the news page at {url}/news.htm: the certificate of "
                      f"127.0.0.1:{selfsigned.port} is not trusted (self-signed certificate; "
                      "SHA256:", warnings[0])
        fingerprint = re.search(r"SHA256:[A-Za-z0-9+/]+", warnings[0]).group(0)
        out = self.publish(self.document(url), "--check-site", "--trust-fingerprint",
                           fingerprint, env=env)
        self.assertEqual(self.warnings(out), [], out)

        # Issued by a CA the program is told to trust: taken; without it, refused.
        url = f"https://127.0.0.1:{issued.port}"
        out = self.publish(self.document(url), "--check-site", env=env)
        self.assertEqual(self.warnings(out), [], out)
        self.assertIn("The site shows the style sheet as it was sent", out)
        out = self.publish(self.document(url), "--check-site",
                           env=dict(os.environ, SSL_CERT_FILE=c("self.pem")))
        self.assertIn("is not trusted (unable to get local issuer certificate",
                      self.warnings(out)[0])


if __name__ == "__main__":
    unittest.main()
