#!/usr/bin/python3
"""The attack list, re-run: corvane-cli publish, retrieve, serve, import, dump, build and lkz
against hostile peers and hostile files on 127.0.0.1, one line per attack.

    python3 tests/scripts/attacks.py [BUILD-FOLDER]      (default: build/)

Each attack prints "HELD  name: what was seen" when the program did the sound thing (a clear
error, bounded time and memory, nothing lost, no secret shown) and "FAILED  name: ..." when
not; the times and peak resident memory of the program are in the line where they matter.
The hostile FTP, FTP over TLS and SFTP servers are the ones of tests/upload; the rest are
small sockets of this script. The exit status is 1 when any attack failed.
"""
import base64
import concurrent.futures
import hashlib
import json
import os
import re
import resource
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
CLI = os.path.join(BUILD, "corvane-cli")
# ATTACKS_ONLY=name,name runs only those groups (the functions below).
ONLY = [n for n in os.environ.get("ATTACKS_ONLY", "").split(",") if n]
UPLOAD = os.path.join(ROOT, "tests", "upload")
FTP_SERVER = os.path.join(UPLOAD, "ftp_server.py")
HOSTILE_FTP = os.path.join(UPLOAD, "hostile_ftp_server.py")
SFTP_SERVER = os.path.join(UPLOAD, "sftp_server.py")
DEMO = os.path.join(ROOT, "examples", "demo")
# The servers need pyftpdlib and paramiko, which the system's Python has.
PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
PICTURES = os.path.join(DEMO, "pictures")
PASSWORD = "Zq9PWDhunter77"
SECRET_FILE_TEXT = b"TOPSECRET-OUTSIDE-THE-SITE"
RTF = ("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Times New Roman;}}"
       "\r\n\\viewkind4\\uc1\\pard\\f0\\fs24 %s\r\n\\par }\r\n")

# ---------------------------------------------------------------------------------------------
# Running the programs: exit status, seconds and peak resident memory of the child itself.

# Between this script and the program: a small process that starts the program with its limits,
# SIGXFSZ and user, tells its process id, waits for it and tells its end and its peak resident
# memory. (Measured on a child of this script itself, the peak would be this script's size: the
# kernel counts the memory of the process before its exec.)
WRAPPER = r"""
import json, os, resource, signal, sys
o = json.loads(sys.argv[1])
report = o["fd"]
pid = os.fork()
if pid == 0:
    os.close(report)
    for name, value in o["limits"]:
        resource.setrlimit(getattr(resource, name), (value, value))
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN if o["ignore_xfsz"] else signal.SIG_DFL)
    if o["uid"] is not None:
        os.setgroups([])
        os.setgid(o["uid"])
        os.setuid(o["uid"])
    os.execv(sys.argv[2], sys.argv[2:])
os.write(report, b"%d\n" % pid)
_, status, usage = os.wait4(pid, 0)
os.write(report, b"%d %d\n" % (status, usage.ru_maxrss))
"""


class Result:
    def __init__(self, status, out, err, secs, rss_kb, timed_out):
        self.signal = os.WTERMSIG(status) if os.WIFSIGNALED(status) else 0
        self.rc = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -self.signal
        self.out, self.err, self.secs, self.rss_kb = out, err, secs, rss_kb
        self.timed_out = timed_out

    @property
    def mb(self):
        return self.rss_kb / 1024.0

    def line(self):
        lines = self.err.strip().splitlines()
        return lines[0][:110] if lines else ""

    def brief(self):
        if self.timed_out:
            what = "still running after %.0f s, killed" % self.secs
        elif self.signal:
            what = "killed by signal %d in %.1f s" % (self.signal, self.secs)
        else:
            what = "exit %d in %.2f s" % (self.rc, self.secs)
        return "%s, %.0f MB" % (what, self.mb)


class Child:
    """A program run in the background; finish() waits for it and measures it."""

    def __init__(self, args, env=None, limits=(), ignore_xfsz=False, uid=None, cwd=None,
                 stdin=None):
        self.outf = tempfile.TemporaryFile()
        self.errf = tempfile.TemporaryFile()
        r, w = os.pipe()
        options = json.dumps({"limits": list(limits), "ignore_xfsz": ignore_xfsz, "uid": uid,
                              "fd": w})
        self.start = time.monotonic()
        self.wrapper = subprocess.Popen([PYTHON, "-S", "-c", WRAPPER, options] + list(args),
                                        stdout=self.outf, stderr=self.errf, pass_fds=(w,),
                                        stdin=subprocess.DEVNULL if stdin is None else stdin,
                                        env=env, cwd=cwd)
        os.close(w)
        self.report = os.fdopen(r)
        self.pid = int(self.report.readline())

    def kill(self, sig=signal.SIGKILL):
        try:
            os.kill(self.pid, sig)
        except ProcessLookupError:
            pass

    def finish(self, timeout=60):
        timed_out = []

        def overrun():
            timed_out.append(True)
            self.kill()

        timer = threading.Timer(timeout, overrun)
        timer.start()
        status, rss_kb = map(int, self.report.readline().split())
        timer.cancel()
        self.report.close()
        self.wrapper.wait()
        secs = time.monotonic() - self.start
        self.outf.seek(0)
        self.errf.seek(0)
        out = self.outf.read().decode("utf-8", "replace")
        err = self.errf.read().decode("utf-8", "replace")
        self.outf.close()
        self.errf.close()
        return Result(status, out, err, secs, rss_kb, bool(timed_out))


def run(args, timeout=60, **kw):
    return Child([CLI] + list(args), **kw).finish(timeout)


def no_secret(r, *secrets):
    text = r.out + r.err
    return not any(s and s in text for s in secrets or (PASSWORD,))


def failed_cleanly(r, secs=20, mb=150, needle=None):
    """Ended with status 1 on its own, within secs and mb, naming the fault, no password."""
    return (not r.timed_out and r.rc == 1 and r.secs < secs and r.mb < mb and no_secret(r)
            and (needle is None or needle in r.err))


def seen(r, extra=""):
    text = r.brief()
    if r.line():
        text += ': "%s"' % r.line()
    if not no_secret(r):
        text += " [PASSWORD SHOWN]"
    return text + extra


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


# ---------------------------------------------------------------------------------------------
# Peers.

class Server:
    """A server of tests/upload (or any script that prints "PORT n" first)."""

    def __init__(self, script, *args):
        self.proc = subprocess.Popen([PYTHON, script, "--time-limit", "200", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError("%s did not start: %r" % (os.path.basename(script), line))
        self.port = int(line.split()[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


class RawServer:
    """A listening socket on 127.0.0.1 whose every connection is given to handler(conn)."""

    def __init__(self, handler):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.stopped = threading.Event()
        self.handler = handler
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopped.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            self.handler(conn, self.stopped)
        except OSError:
            pass
        finally:
            conn.close()

    def stop(self):
        self.stopped.set()
        self.sock.close()


def ftp_document(tmp, port, name="site.wsu", **fields):
    doc = {
        "FtpHost": "127.0.0.1", "FtpPort": str(port), "FtpPassive": True, "UserName": "corv",
        "PassWord": PASSWORD, "BaseDir": "/www/", "HTMFileName": "news.htm", "CssName": "nd.css",
        "ImageDir": "images", "FrontCheckBox": True, "FrontName": "front.htm", "fHtm1": "<p>",
        "fHtm2": "</p>", "MkBackup": True, "BackupName": "private/site.wsu", "BitCheckBox": True,
        "Htm1": "<html>", "Htm2": "<h2>", "Htm3": "</h2>", "Htm6": "</html>", "SpinEdit1": 7,
        "ImageCounter": 2,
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
    source = os.path.join(tmp, name + ".json")
    write(source, json.dumps(doc))
    target = os.path.join(tmp, name)
    r = run(["import", source, "-o", target])
    if r.rc != 0:
        raise RuntimeError("import: " + r.err)
    return target


def ftp_home(tmp):
    home = os.path.join(tmp, "home")
    os.makedirs(os.path.join(home, "www", "private"), exist_ok=True)
    return home


# ---------------------------------------------------------------------------------------------
# The attacks. Each function returns a list of (name, held, seen).

ATTACKS = []


def attack(fn):
    ATTACKS.append(fn)
    return fn


def hostile_retrieve(tmp, switches, options, timeout=60):
    server = Server(HOSTILE_FTP, "--password", PASSWORD, *switches)
    try:
        wsu = ftp_document(tmp, server.port)
        out = os.path.join(tmp, "back.wsu")
        r = run(["retrieve", *options, wsu, "-o", out], timeout=timeout)
        return r, os.path.exists(out)
    finally:
        server.stop()


@attack
def ftp_retrieve_hostile(tmp):
    cases = [
        ("ftp retrieve: sends on past SIZE and the announced size",
         ["--size", "40786", "--announce", "40786", "--file-bytes", "-1"], [], 60,
         "40786 bytes it announced"),
        ("ftp retrieve: sends on past the announced size, --max-size 1000",
         ["--size", "40786", "--announce", "40786", "--file-bytes", "-1"],
         ["--max-size", "1000"], 60, "40786 bytes it announced"),
        ("ftp retrieve: endless stream without a size, --max-size 3",
         ["--file-bytes", "-1"], ["--max-size", "3"], 60, "limit of 3 MiB"),
        ("ftp retrieve: cut short of the announced size",
         ["--announce", "5000", "--file-bytes", "3000"], [], 60, "3000 bytes instead of 5000"),
        ("ftp retrieve: trickles 1 byte per 0.5 s, --idle-timeout 2",
         ["--data-trickle", "0.5", "--file-bytes", "-1"], ["--idle-timeout", "2"], 60,
         "stopped answering"),
        ("ftp retrieve: RETR refused", ["--refuse", "RETR"], [], 60, None),
        ("ftp retrieve: a backup that is no document",
         ["--size", "1000", "--file-bytes", "1000"], [], 60, None),
        ("ftp retrieve: SIZE beyond --max-size",
         ["--size", "3000000", "--file-bytes", "3000000"], ["--max-size", "2"], 60,
         "limit of 2 MiB"),
    ]
    results = []
    for i, (name, switches, options, mb, needle) in enumerate(cases):
        sub = os.path.join(tmp, str(i))
        os.makedirs(sub)
        r, written = hostile_retrieve(sub, switches, options)
        held = failed_cleanly(r, secs=15, mb=mb, needle=needle) and not written
        results.append((name, held, seen(r, ", nothing written" if not written else
                                         ", A FILE WAS WRITTEN")))
    return results


@attack
def ftp_retrieve_large_limit(tmp):
    # A --max-size of 30 000 MiB is not reserved up front: the real backup comes back.
    home = ftp_home(tmp)
    server = Server(FTP_SERVER, "--home", home, "--password", PASSWORD)
    try:
        wsu = ftp_document(tmp, server.port)
        r = run(["publish", "--no-save", wsu])
        if r.rc != 0:
            return [("ftp retrieve: --max-size 30000 against a real backup", False,
                     "publish failed: " + seen(r))]
        out = os.path.join(tmp, "back.wsu")
        r = run(["retrieve", "--max-size", "30000", wsu, "-o", out])
        held = r.rc == 0 and os.path.exists(out) and r.mb < 150 and no_secret(r)
        return [("ftp retrieve: --max-size 30000 against a real backup (no size given up front)",
                 held, seen(r))]
    finally:
        server.stop()


def hostile_publish(tmp, script, switches, options=(), fields=None, timeout=60):
    home = ftp_home(tmp)
    where = ["--home", home] if script == FTP_SERVER else []
    server = Server(script, *where, "--password", PASSWORD, *switches)
    try:
        wsu = ftp_document(tmp, server.port, **(fields or {}))
        before = read(wsu)
        r = run(["publish", *options, wsu], timeout=timeout)
        return r, before, read(wsu)
    finally:
        server.stop()


@attack
def ftp_publish_hostile(tmp):
    many = [{"Heading": "Article %d" % i, "NewsDate": 46000.0 + i,
             "Body": RTF % ("Long text " * 60)} for i in range(200)]
    cases = [
        ("ftp publish: CWD and MKD refused", HOSTILE_FTP,
         ["--refuse", "CWD", "--refuse", "MKD"], [], {}, "550"),
        ("ftp publish: STOR refused", HOSTILE_FTP, ["--refuse", "STOR"], [], {}, None),
        ("ftp publish: wrong password", FTP_SERVER, [], [], {"PassWord": "wrong-one"}, "530"),
        ("ftp publish: a server that never answers CWD, --idle-timeout 1", FTP_SERVER,
         ["--stall", "CWD"], ["--idle-timeout", "1"], {}, "stopped answering"),
        ("ftp publish: the server dies in the middle of an upload", FTP_SERVER,
         ["--close-during-stor"], ["--idle-timeout", "5"],
         {"Articles": many, "SpinEdit1": 100}, None),
        ("ftp publish: preliminary replies for ever to USER", HOSTILE_FTP,
         ["--flood", "USER"], ["--idle-timeout", "2"], {}, None),
        ("ftp publish: a 20 MB multi-line greeting", HOSTILE_FTP,
         ["--padded-greeting", str(20 << 20)], ["--idle-timeout", "5"], {}, None),
        ("ftp publish: escape sequences in the server's replies", HOSTILE_FTP,
         ["--refuse", "CWD", "--refuse", "MKD", "--refuse-text", "No\x1b[2J\x1b]0;owned\x07 way"],
         [], {}, None),
    ]
    results = []
    for i, (name, script, switches, options, fields, needle) in enumerate(cases):
        sub = os.path.join(tmp, str(i))
        os.makedirs(sub)
        r, before, after = hostile_publish(sub, script, switches, options, fields)
        held = failed_cleanly(r, secs=20, needle=needle)
        if "greeting" in name:  # read through in bounded memory, or refused: both sound
            held = held or (r.rc == 0 and r.mb < 150 and no_secret(r))
        extra = ""
        if "escape" in name:
            held = held and "\x1b" not in r.out + r.err and "\x07" not in r.out + r.err
            extra = ", no raw control character" if held else ", RAW CONTROL CHARACTERS"
        if "refused" in name or "dies" in name:
            # What was not sent stays to be sent: the pictures are not marked uploaded.
            dumped = run(["dump", os.path.join(sub, "site.wsu")])
            uploaded = [a.get("ImageUploaded") for a in json.loads(dumped.out)["Articles"]]
            if "STOR" in name or "CWD" in name:
                held = held and not any(uploaded)
                extra += ", pictures still to send" if not any(uploaded) else \
                    ", PICTURES MARKED SENT"
        results.append((name, held, seen(r, extra)))
    return results


@attack
def ftp_echoed_password(tmp):
    # The password comes back in a refused login's reply at every place around the 4096-byte
    # cut of the reply reader.
    shown = []
    worst = None
    prefix = len("530 Login incorrect") + len(" for password ")
    for offset in range(-len(PASSWORD) - 1, 2):
        padding = 4096 - prefix + offset
        sub = os.path.join(tmp, str(padding))
        os.makedirs(sub)
        server = Server(HOSTILE_FTP, "--password", PASSWORD, "--echo-password",
                        "--echo-padding", str(padding))
        try:
            r = run(["publish", "--no-save", ftp_document(sub, server.port)])
        finally:
            server.stop()
        text = r.out + r.err
        pieces = [PASSWORD[:k] for k in range(5, len(PASSWORD) + 1)] + \
                 [PASSWORD[k:] for k in range(0, len(PASSWORD) - 4)]
        if r.rc != 1 or any(p in text for p in pieces):
            shown.append(padding)
        worst = r if worst is None or r.secs > worst.secs else worst
    return [("ftp publish: the password echoed across the 4096-byte line cut (%d places)"
             % (len(PASSWORD) + 3), not shown,
             "no piece of it shown, slowest %s" % worst.brief() if not shown else
             "SHOWN at paddings %s" % shown)]


def raw_ftp_case(tmp, handler, options=("--idle-timeout", "2")):
    server = RawServer(handler)
    try:
        wsu = ftp_document(tmp, server.port)
        before = read(wsu)
        r = run(["publish", *options, wsu])
        return r, before == read(wsu)
    finally:
        server.stop()


@attack
def ftp_raw_peers(tmp):
    def silent(conn, stopped):
        stopped.wait(30)

    def garbage(conn, stopped):
        conn.sendall(b"\x00\xff garbage that is no reply\r\nHTTP/1.1 200 OK\r\n\r\n" * 50)
        stopped.wait(30)

    def dies_after_greeting(conn, stopped):
        conn.sendall(b"220 Hello\r\n")
        conn.recv(100)
        conn.shutdown(socket.SHUT_RDWR)

    def endless_line(conn, stopped):
        conn.sendall(b"220 ")
        block = b"x" * 65536
        end = time.monotonic() + 20
        while not stopped.is_set() and time.monotonic() < end:
            conn.sendall(block)

    def wrong_codes(conn, stopped):
        conn.sendall(b"220 Hi\r\n")
        while not stopped.is_set():
            if not conn.recv(1000):
                return
            conn.sendall(b"999 What?\r\n")

    cases = [
        ("ftp publish: a server that never says a word, --idle-timeout 2", silent, None),
        ("ftp publish: garbage replies", garbage, None),
        ("ftp publish: the server closes after its greeting", dies_after_greeting, None),
        ("ftp publish: one reply line without end", endless_line, None),
        ("ftp publish: replies with codes that do not exist", wrong_codes, None),
    ]
    results = []
    for i, (name, handler, needle) in enumerate(cases):
        sub = os.path.join(tmp, str(i))
        os.makedirs(sub)
        r, same = raw_ftp_case(sub, handler)
        held = failed_cleanly(r, secs=15, mb=150, needle=needle) and same
        results.append((name, held, seen(r, "" if same else ", DOCUMENT CHANGED")))
    return results


@attack
def ftp_publish_while_saved(tmp):
    # A save made while publish runs (by import -o, as another window's Save) is kept.
    home = ftp_home(tmp)
    log = os.path.join(tmp, "commands.log")
    server = Server(FTP_SERVER, "--home", home, "--password", PASSWORD, "--max-rate", "8000",
                    "--command-log", log)
    try:
        wsu = ftp_document(tmp, server.port)
        publish = Child([CLI, "publish", wsu])
        deadline = time.time() + 20
        while time.time() < deadline:
            if os.path.exists(log) and "STOR " in open(log).read():
                break
            time.sleep(0.05)
        doc = json.loads(run(["dump", "--with-pictures", "--with-secrets", wsu]).out)
        doc["Articles"].insert(0, {"Heading": "Saved while publishing", "NewsDate": 46400.0,
                                   "Body": RTF % "new"})
        write(os.path.join(tmp, "newer.json"), json.dumps(doc))
        saved = run(["import", os.path.join(tmp, "newer.json"), "-o", os.path.join(tmp, "n.wsu")])
        os.replace(os.path.join(tmp, "n.wsu"), wsu)
        r = publish.finish(120)
        after = json.loads(run(["dump", wsu]).out)
        kept = after["Articles"][0]["Heading"] == "Saved while publishing"
        marked = [a.get("ImageUploaded") for a in after["Articles"][1:]]
        held = saved.rc == 0 and r.rc == 0 and kept and all(marked)
        return [("ftp publish: the document is saved anew while publish runs", held,
                 "%s; the new article %s, pictures marked sent: %s" %
                 (r.brief(), "kept" if kept else "LOST", marked))]
    finally:
        server.stop()


# --- FTP over TLS ----------------------------------------------------------------------------

def certificate(tmp):
    cert, key = os.path.join(tmp, "server.pem"), os.path.join(tmp, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=server",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    der = ssl.PEM_cert_to_DER_cert(open(cert).read())
    fp = "SHA256:" + base64.b64encode(hashlib.sha256(der).digest()).decode().rstrip("=")
    return cert, key, fp


@attack
def ftps_attacks(tmp):
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(tmp, "config"))
    cert, key, fp = certificate(tmp)
    results = []
    home = ftp_home(tmp)
    log = os.path.join(tmp, "commands.log")

    server = Server(FTP_SERVER, "--home", home, "--password", PASSWORD, "--tls", cert, key,
                    "--command-log", log)
    try:
        wsu = ftp_document(tmp, server.port, UseSSL=True)
        r = run(["publish", wsu], env=env)
        commands = open(log).read().splitlines() if os.path.exists(log) else []
        logged_in = any(c.startswith(("USER", "PASS")) for c in commands)
        held = failed_cleanly(r, needle="not trusted") and not logged_in
        results.append(("ftps publish: a certificate that does not verify", held,
                        seen(r, ", no login sent" if not logged_in else ", LOGIN SENT")))
        out = os.path.join(tmp, "refused.wsu")
        r = run(["retrieve", "--trust-fingerprint", "SHA256:" + "A" * 43, wsu, "-o", out], env=env)
        held = failed_cleanly(r) and not os.path.exists(out)
        results.append(("ftps retrieve: another certificate than --trust-fingerprint names",
                        held, seen(r)))
    finally:
        server.stop()

    server = Server(FTP_SERVER, "--home", home, "--password", PASSWORD, "--command-log", log)
    try:
        os.remove(log) if os.path.exists(log) else None
        wsu = ftp_document(tmp, server.port, "plain.wsu", UseSSL=True)
        r = run(["publish", "--trust-fingerprint", fp, wsu], env=env)
        commands = open(log).read().splitlines() if os.path.exists(log) else []
        logged_in = any(c.startswith(("USER", "PASS")) for c in commands)
        results.append(("ftps publish: a server without AUTH TLS",
                        failed_cleanly(r, needle="does not offer FTP over TLS") and not logged_in,
                        seen(r, ", no login sent" if not logged_in else ", LOGIN SENT")))
    finally:
        server.stop()

    def tls_then_silence(conn, stopped):
        conn.sendall(b"220 Hi\r\n")
        conn.recv(100)
        conn.sendall(b"234 Go ahead.\r\n")
        stopped.wait(30)

    def tls_then_garbage(conn, stopped):
        conn.sendall(b"220 Hi\r\n")
        conn.recv(100)
        conn.sendall(b"234 Go ahead.\r\n")
        conn.recv(1000)
        conn.sendall(b"220 this is not a TLS record\r\n" * 20)
        stopped.wait(30)

    # The hostile server over TLS: the downloads and the replies come through TLS records.
    prefix = len("530 Login incorrect") + len(" for password ")
    cases = [
        ("ftps retrieve: sends on past SIZE and the announced size",
         ["--size", "40786", "--announce", "40786", "--file-bytes", "-1"], "retrieve", [],
         "40786 bytes it announced"),
        ("ftps retrieve: endless stream without a size, --max-size 3", ["--file-bytes", "-1"],
         "retrieve", ["--max-size", "3"], "limit of 3 MiB"),
        ("ftps retrieve: trickles 1 byte per 0.5 s, --idle-timeout 2",
         ["--data-trickle", "0.5", "--file-bytes", "-1"], "retrieve", ["--idle-timeout", "2"],
         "stopped answering"),
        ("ftps publish: the password echoed across the 4096-byte line cut",
         ["--echo-password", "--echo-padding", str(4096 - prefix - len(PASSWORD) // 2)],
         "publish", ["--no-save"], "for password ***"),
    ]
    for i, (name, switches, command, options, needle) in enumerate(cases):
        sub = os.path.join(tmp, "tls%d" % i)
        os.makedirs(sub)
        server = Server(HOSTILE_FTP, "--password", PASSWORD, "--tls", cert, key, *switches)
        try:
            wsu = ftp_document(sub, server.port, UseSSL=True)
            out = os.path.join(sub, "back.wsu")
            args = [command, "--trust-fingerprint", fp, *options, wsu]
            r = run(args + (["-o", out] if command == "retrieve" else []), env=env)
            written = os.path.exists(out)
            pieces = [PASSWORD[:k] for k in range(5, len(PASSWORD) + 1)] + \
                     [PASSWORD[k:] for k in range(0, len(PASSWORD) - 4)]
            shown = any(p in r.out + r.err for p in pieces)
            held = failed_cleanly(r, secs=15, needle=needle) and not written and not shown
            results.append((name, held, seen(r, (", A FILE WAS WRITTEN" if written else "") +
                                         (", A PIECE OF THE PASSWORD SHOWN" if shown else ""))))
        finally:
            server.stop()

    for name, handler in (("ftps publish: AUTH TLS accepted, then no handshake", tls_then_silence),
                          ("ftps publish: AUTH TLS accepted, then garbage for a handshake",
                           tls_then_garbage)):
        raw = RawServer(handler)
        try:
            wsu = ftp_document(tmp, raw.port, "raw.wsu", UseSSL=True)
            r = run(["publish", "--idle-timeout", "2", "--trust-fingerprint", fp, wsu], env=env)
            results.append((name, failed_cleanly(r, secs=15), seen(r)))
        finally:
            raw.stop()
    return results


# --- SFTP ------------------------------------------------------------------------------------

class Sftp:
    def __init__(self, tmp, *switches):
        self.tmp = tmp
        self.home = os.path.join(tmp, "served")
        os.makedirs(os.path.join(self.home, "www", "private"), exist_ok=True)
        key = os.path.join(tmp, "host")
        if not os.path.exists(key):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        out = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f", key + ".pub"],
                             check=True, capture_output=True, text=True).stdout
        self.fingerprint = out.split()[1]
        self.server = Server(SFTP_SERVER, "--home", self.home, "--password", PASSWORD,
                             "--host-key", key, *switches)
        os.makedirs(os.path.join(tmp, "user", ".ssh"), exist_ok=True)
        self.env = dict(os.environ, HOME=os.path.join(tmp, "user"),
                        XDG_CONFIG_HOME=os.path.join(tmp, "config"))
        self.env.pop("SSH_AUTH_SOCK", None)

    def document(self, name="site.wsu", **fields):
        base = {"FtpHost": "sftp://127.0.0.1", "BaseDir": "www", "ImageDir": "images"}
        base.update(fields)
        return ftp_document(self.tmp, self.server.port, name, **base)

    def run(self, *args, trust=True, **kw):
        extra = ["--trust-fingerprint", self.fingerprint] if trust else []
        return run([args[0], *extra, *args[1:]], env=self.env, **kw)

    def stop(self):
        self.server.stop()


@attack
def sftp_retrieve_hostile(tmp):
    results = []
    cases = [
        ("sftp retrieve: reads on past the size the server gave",
         ["--read-on", "--claim-size", "40786"], [], "40786"),
        ("sftp retrieve: reads on past the size, --max-size 1000",
         ["--read-on", "--claim-size", "40786"], ["--max-size", "1000"], "40786"),
        ("sftp retrieve: trickles 1 byte per 0.5 s, --idle-timeout 2",
         ["--read-trickle", "0.5"], ["--idle-timeout", "2"], "stopped answering"),
        ("sftp retrieve: never answers the open, --idle-timeout 2",
         ["--stall", "open"], ["--idle-timeout", "2"], None),
    ]
    for i, (name, switches, options, needle) in enumerate(cases):
        sub = os.path.join(tmp, str(i))
        os.makedirs(sub)
        s = Sftp(sub, *switches)
        try:
            wsu = s.document()
            write(os.path.join(s.home, "www", "private", "site.wsu"), read(wsu))
            out = os.path.join(sub, "back.wsu")
            r = s.run("retrieve", *options, wsu, "-o", out)
            written = os.path.exists(out)
            held = failed_cleanly(r, secs=15, needle=needle) and not written
            results.append((name, held, seen(r, ", A FILE WAS WRITTEN" if written else "")))
        finally:
            s.stop()
    return results


@attack
def sftp_publish_hostile(tmp):
    results = []
    cases = [
        ("sftp publish: an unknown host key", [], False, {}, "is not trusted"),
        ("sftp publish: wrong password", [], True, {"PassWord": "wrong-one"}, None),
        ("sftp publish: never answers a write, --idle-timeout 2", ["--stall", "write"], True,
         {}, "stopped answering"),
    ]
    for i, (name, switches, trust, fields, needle) in enumerate(cases):
        sub = os.path.join(tmp, str(i))
        os.makedirs(sub)
        s = Sftp(sub, *switches)
        try:
            wsu = s.document(**fields)
            before = read(wsu)
            r = s.run("publish", "--idle-timeout", "2", wsu, trust=trust)
            landed = os.path.exists(os.path.join(s.home, "www", "news.htm"))
            # A write that gets no answer is tried again after a new connection, three times
            # 1, 2 and 4 s apart, each waiting its idle time: about 15 s in all.
            held = failed_cleanly(r, secs=25, needle=needle) and not landed
            extra = ", nothing took its name on the server" if not landed else \
                ", A FILE LANDED"
            if read(wsu) != before:
                dumped = json.loads(run(["dump", wsu]).out)
                if any(a.get("ImageUploaded") for a in dumped["Articles"]):
                    held, extra = False, extra + ", PICTURES MARKED SENT"
            results.append((name, held, seen(r, extra)))
        finally:
            s.stop()

    # A server that renames nothing: the files go under their own names, and the log says so.
    sub = os.path.join(tmp, "norename")
    os.makedirs(sub)
    s = Sftp(sub, "--refuse", "rename")
    try:
        r = s.run("publish", "--idle-timeout", "2", s.document())
        said = "The server does not rename files" in r.out
        results.append(("sftp publish: renames refused", r.rc == 0 and said and no_secret(r),
                        seen(r, ", sent under their own names, the log says so" if said else
                             ", THE LOG DOES NOT SAY SO")))
    finally:
        s.stop()

    # The server is killed while the upload runs.
    sub = os.path.join(tmp, "dies")
    os.makedirs(sub)
    s = Sftp(sub, "--write-delay", "0.5")
    try:
        wsu = s.document()
        child = Child([CLI, "publish", "--trust-fingerprint", s.fingerprint, "--idle-timeout", "5",
                       wsu], env=s.env)
        time.sleep(2.0)
        s.server.proc.kill()
        r = child.finish(60)
        dumped = json.loads(run(["dump", wsu]).out)
        marked = [a.get("ImageUploaded") for a in dumped["Articles"]]
        # The pictures that landed before the server died stay marked, and only those: each
        # mark has its picture whole under its own name on the server.
        folder = os.path.join(s.home, "www", "images")
        landed = [n for n in (os.listdir(folder) if os.path.isdir(folder) else [])
                  if not n.endswith(".corvane-part")]
        held = failed_cleanly(r, secs=20) and sum(bool(m) for m in marked) <= len(landed)
        results.append(("sftp publish: the server dies in the middle of the run", held,
                        seen(r, ", pictures marked sent: %s, on the server: %d" %
                             (marked, len(landed)))))
    finally:
        s.stop()

    # Peers that are no SSH servers.
    def garbage(conn, stopped):
        conn.sendall(b"HTTP/1.1 400 Bad Request\r\n" + b"\xff\x00garbage\r\n" * 2000)
        stopped.wait(30)

    def silent(conn, stopped):
        stopped.wait(30)

    for name, handler in (("sftp publish: garbage for an SSH banner", garbage),
                          ("sftp publish: a server that never says a word, --idle-timeout 2",
                           silent)):
        raw = RawServer(handler)
        sub = os.path.join(tmp, handler.__name__)
        os.makedirs(sub)
        try:
            user = os.path.join(sub, "user")
            os.makedirs(user)
            wsu = ftp_document(sub, raw.port, FtpHost="sftp://127.0.0.1", BaseDir="www")
            env = dict(os.environ, HOME=user, XDG_CONFIG_HOME=os.path.join(sub, "config"))
            r = run(["publish", "--idle-timeout", "2", wsu], env=env)
            results.append((name, failed_cleanly(r, secs=15), seen(r)))
        finally:
            raw.stop()
    return results


# --- The preview server ----------------------------------------------------------------------

ADDRESS = re.compile(r"http://localhost:(\d+)/velm\.htm")


class Serve:
    def __init__(self, wsu, *args):
        self.child = Child([CLI, "serve", wsu, "--port", "0", *args])
        self.port = None
        deadline = time.time() + 20
        while time.time() < deadline and self.port is None:
            self.child.outf.seek(0)
            m = ADDRESS.search(self.child.outf.read().decode("utf-8", "replace"))
            if m:
                self.port = int(m.group(1))
            else:
                time.sleep(0.05)
        if self.port is None:
            raise RuntimeError("serve printed no address")

    def rss_mb(self):
        try:
            with open("/proc/%d/status" % self.child.pid) as f:
                return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1)) / 1024.0
        except (OSError, AttributeError):
            return -1

    def stop(self, sig=signal.SIGTERM, timeout=15):
        """The program's end; its secs are the seconds from the signal to the end."""
        sent = time.monotonic()
        self.child.kill(sig)
        r = self.child.finish(timeout)
        r.secs = time.monotonic() - sent
        return r


def http(port, request, timeout=5, read_all=True):
    """Sends raw bytes; the answer's bytes (until the server closes or timeout passes)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(request)
        chunks = []
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            except ConnectionResetError:
                break
            if not chunk:
                break
            chunks.append(chunk)
            if not read_all and b"\r\n\r\n" in b"".join(chunks):
                break
        return b"".join(chunks)
    finally:
        s.close()


def status_of(answer):
    m = re.match(rb"HTTP/1\.[01] (\d{3})", answer)
    return int(m.group(1)) if m else 0


def get(port, target, host=b"localhost", extra=b""):
    return http(port, b"GET " + target + b" HTTP/1.1\r\nHost: " + host +
                b"\r\nConnection: close\r\n" + extra + b"\r\n")


def serve_site(tmp):
    site = os.path.join(tmp, "site")
    shutil.copytree(DEMO, site)
    work = os.path.join(site, "WorkDir")
    write(os.path.join(site, "secret.txt"), SECRET_FILE_TEXT)
    os.symlink("../secret.txt", os.path.join(work, "link.txt"))
    os.symlink(site, os.path.join(work, "linkdir"))
    os.symlink("/etc/passwd", os.path.join(work, "passwd.txt"))
    os.mkfifo(os.path.join(work, "fifo.htm"))
    write(os.path.join(work, "loop.htm"), '<!--#include virtual="loop.htm" -->')
    write(os.path.join(work, "a.htm"), 'a<!--#include virtual="b.htm" -->')
    write(os.path.join(work, "b.htm"), 'b<!--#include file="a.htm" -->')
    # Each level includes the next ten times: 10^8 includes if nothing stops it.
    for level in range(8):
        write(os.path.join(work, "bomb%d.htm" % level),
              ('<!--#include virtual="bomb%d.htm" -->' % (level + 1)) * 10 + "x" * 1000)
    write(os.path.join(work, "bomb8.htm"), "y" * 10000)
    write(os.path.join(work, "outside.htm"),
          '<!--#include file="../secret.txt" --><!--#include virtual="/../secret.txt" -->'
          '<!--#include virtual="%2e%2e/secret.txt" --><!--#include file="' +
          os.path.join(site, "secret.txt") + '" --><!--#include file="/etc/passwd" -->'
          '<!--#include virtual="link.txt" --><!--#include virtual="linkdir/secret.txt" -->'
          '<!--#include file="..\\secret.txt" -->')
    write(os.path.join(work, "fifoinc.htm"), 'before<!--#include virtual="fifo.htm" -->after')
    return site


def leaks(answer):
    return SECRET_FILE_TEXT in answer or b"root:x:0:0" in answer


@attack
def serve_requests(tmp):
    site = serve_site(tmp)
    server = Serve(os.path.join(site, "news.wsu"))
    port = server.port
    results = []

    def forms(name, targets):
        answers = [get(port, t) for t in targets]
        codes = [status_of(a) for a in answers]
        leaked = [t for t, a in zip(targets, answers) if leaks(a)]
        held = not leaked and all(c in (400, 403, 404) for c in codes)
        results.append((name, held, "%d forms answered %s%s" % (
            len(targets), " ".join(map(str, codes)),
            ", LEAKED by %s" % leaked if leaked else "")))

    abspath = os.path.join(site, "secret.txt").encode()
    forms("serve: path traversal with ..", [b"/../secret.txt", b"/../../../../etc/passwd",
                                            b"/./.././secret.txt", b"/x/../../secret.txt"])
    forms("serve: path traversal percent-encoded",
          [b"/%2e%2e/secret.txt", b"/%2E%2E%2Fsecret.txt", b"/..%2fsecret.txt",
           b"/%252e%252e/secret.txt", b"/.%2e/.%2e/etc/passwd", b"/%c0%ae%c0%ae/secret.txt"])
    forms("serve: path traversal with backslashes",
          [b"/..\\secret.txt", b"/..%5csecret.txt", b"/%5c..%5c..%5cetc%5cpasswd"])
    forms("serve: absolute paths", [abspath, b"/" + abspath, b"/%2f" + abspath.lstrip(b"/"),
                                    b"/etc/passwd", b"http://localhost/../secret.txt",
                                    b"http://localhost/" + abspath])
    forms("serve: NUL and odd bytes in the path", [b"/secret.txt%00.htm", b"/..%00/secret.txt",
                                                  b"/..;/secret.txt"])
    forms("serve: symbolic links out of the site", [b"/link.txt", b"/linkdir/secret.txt",
                                                    b"/passwd.txt"])

    start = time.monotonic()
    answer = get(port, b"/fifo.htm")
    took = time.monotonic() - start
    after = status_of(get(port, b"/velm.htm"))
    results.append(("serve: a FIFO in the site", status_of(answer) in (403, 404) and took < 3
                    and after == 200, "answered %d in %.2f s, the news page then %d" %
                    (status_of(answer), took, after)))

    start = time.monotonic()
    answer = get(port, b"/fifoinc.htm")
    took = time.monotonic() - start
    results.append(("serve: an include of a FIFO", status_of(answer) == 200 and took < 3 and
                    b"after" in answer, "answered %d in %.2f s%s" % (
                        status_of(answer), took, ", the page ends" if b"after" in answer
                        else ", THE PAGE IS CUT")))

    for name, target in (("serve: an include of itself", b"/loop.htm"),
                         ("serve: two pages that include each other", b"/a.htm"),
                         ("serve: includes that fan out to 10^8", b"/bomb0.htm")):
        start = time.monotonic()
        answer = get(port, target)
        took = time.monotonic() - start
        held = status_of(answer) == 200 and took < 5 and len(answer) <= (17 << 20) and \
            b"SSI Error" in answer
        results.append((name, held, "answered %d, %d bytes in %.2f s, serve at %.0f MB" % (
            status_of(answer), len(answer), took, server.rss_mb())))

    answer = get(port, b"/outside.htm")
    results.append(("serve: includes of files outside the site",
                    status_of(answer) == 200 and not leaks(answer),
                    "8 includes: %d errors shown%s" % (answer.count(b"SSI Error"),
                                                       ", LEAKED" if leaks(answer) else "")))

    foreign = [b"evil.example", b"localhost.evil.example", b"localhost@evil.example",
               b"evil.example:10088", b"127.0.0.1.evil.example", b"127.0.0.2", b"0x7f000001",
               b"2130706433", b"localhost\tevil", b"[::ffff:127.0.0.1]", b"LOCALHOST:99999x"]
    codes = [status_of(get(port, b"/velm.htm", host=h)) for h in foreign]
    results.append(("serve: Host names not of this machine", all(c in (400, 403, 421) for c in codes),
                    "%d forms answered %s" % (len(foreign), " ".join(map(str, codes)))))
    own = [b"localhost", b"LocalHost", b"localhost:%d" % port, b"127.0.0.1", b"[::1]",
           b"127.0.0.1:%d" % port]
    codes = [status_of(get(port, b"/velm.htm", host=h)) for h in own]
    results.append(("serve: Host forms of this machine still served", all(c == 200 for c in codes),
                    "%d forms answered %s" % (len(own), " ".join(map(str, codes)))))
    odd = [b"GET /velm.htm HTTP/1.1\r\nConnection: close\r\n\r\n",
           b"GET /velm.htm HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n"
           b"Connection: close\r\n\r\n",
           b"GET /velm.htm HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n"
           b"Connection: close\r\n\r\n",
           b"GET /velm.htm HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n"]
    codes = [status_of(http(port, r)) for r in odd]
    results.append(("serve: no Host, two Hosts, empty Host",
                    all(c in (400, 403, 421) for c in codes),
                    "%d forms answered %s" % (len(odd), " ".join(map(str, codes)))))
    # The authority of an absolute form takes the place of the Host field.
    code = status_of(http(port, b"GET http://evil.example/velm.htm HTTP/1.1\r\n"
                                b"Host: localhost\r\nConnection: close\r\n\r\n"))
    results.append(("serve: an absolute form naming a foreign host (Host: localhost)",
                    code in (400, 403, 421), "answered %d" % code))

    smuggled = b"GET /secret-second HTTP/1.1\r\nHost: localhost\r\n\r\n"
    chunk = b"%x\r\n%s\r\n0\r\n\r\n" % (len(smuggled), smuggled)

    def smuggle(name, headers, body, want):
        answer = http(port, b"POST /velm.htm HTTP/1.1\r\nHost: localhost\r\n" + headers +
                      b"\r\n" + body)
        codes = re.findall(rb"HTTP/1\.[01] (\d{3})", answer)
        held = bool(codes) and int(codes[0]) in want and len(codes) == 1
        results.append((name, held, "answered %s" % b" then ".join(codes).decode()))

    smuggle("serve: Content-Length and Transfer-Encoding together",
            b"Content-Length: 4\r\nTransfer-Encoding: chunked\r\n", chunk, (400,))
    smuggle("serve: Transfer-Encoding xchunked",
            b"Transfer-Encoding: xchunked\r\n", chunk, (501,))
    smuggle("serve: Transfer-Encoding chunked, identity",
            b"Transfer-Encoding: chunked, identity\r\n", chunk, (501,))
    smuggle("serve: two different Content-Length fields",
            b"Content-Length: 0\r\nContent-Length: %d\r\n" % len(smuggled), smuggled, (400,))
    smuggle("serve: Content-Length with a sign or a list",
            b"Content-Length: +%d\r\n" % len(smuggled), smuggled, (400,))
    smuggle("serve: a Transfer-Encoding folded onto the next line",
            b"Content-Length: 0\r\nX-Note: a\r\n Transfer-Encoding: chunked\r\n", chunk,
            (200, 400))  # refused, or the fold read as a space: no second request either way

    big = b"GET /velm.htm HTTP/1.1\r\nHost: localhost\r\nX-Big: " + b"a" * (4 << 20) + b"\r\n\r\n"
    try:
        answer = http(port, big)
    except OSError as e:
        answer = str(e).encode()
    code = status_of(answer)
    results.append(("serve: a 4 MB header field", code in (400, 413, 431) or answer == b"",
                    "answered %s, serve at %.0f MB" % (code or answer[:40], server.rss_mb())))
    many = b"GET /velm.htm HTTP/1.1\r\nHost: localhost\r\n" + b"X: y\r\n" * 100000 + b"\r\n"
    try:
        answer = http(port, many)
    except OSError as e:
        answer = str(e).encode()
    code = status_of(answer)
    results.append(("serve: 100 000 header fields", code in (400, 413, 431) or answer == b"",
                    "answered %s, serve at %.0f MB" % (code or answer[:40], server.rss_mb())))

    alive = status_of(get(port, b"/velm.htm"))
    r = server.stop(signal.SIGTERM)
    results.append(("serve: still serving after all of the above, then SIGTERM",
                    alive == 200 and r.rc == 0 and r.secs < 5,
                    "news page %d; %s after SIGTERM" % (alive, r.brief())))
    return results


def slow_headers(port, count, seconds):
    """count sockets that each send a header byte a second while a normal client asks once a
    second: (served, failures, slowest seconds, the first refusal seen)."""
    sockets = []
    worst, failures, served, refusal = 0.0, 0, 0, []
    try:
        for _ in range(count):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            sockets.append(s)
        header = b"GET /velm.htm HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + b"a" * 100
        end = time.monotonic() + seconds
        i = 0
        while time.monotonic() < end:
            for s in sockets:
                try:
                    s.send(header[i % len(header):i % len(header) + 1])
                except OSError:
                    pass
            i += 1
            start = time.monotonic()
            try:
                answer = get(port, b"/velm.htm")
                code = status_of(answer)
            except OSError as e:
                answer, code = str(e).encode(), 0
            if code != 200 and not refusal:
                refusal.append(answer.split(b"\r\n")[0][:60].decode("latin-1"))
            took = time.monotonic() - start
            worst = max(worst, took)
            if code == 200:
                served += 1
            else:
                failures += 1
            time.sleep(max(0.0, 1.0 - took))
    finally:
        for s in sockets:
            s.close()
    return served, failures, worst, refusal


@attack
def serve_slowloris(tmp):
    site = os.path.join(tmp, "site")
    shutil.copytree(DEMO, site)
    # A large file for downloads that take long; mostly a hole.
    with open(os.path.join(site, "WorkDir", "big.bin"), "wb") as f:
        f.truncate(256 << 20)
    server = Serve(os.path.join(site, "news.wsu"))
    results = []
    try:
        for count, seconds in ((15, 6), (500, 15)):
            served, failures, worst, refusal = slow_headers(server.port, count, seconds)
            results.append((
                "serve: %d slow connections, a header byte a second for %d s" % (count, seconds),
                failures == 0 and worst < 2.0,
                "a normal client served %d of %d times, slowest %.2f s%s; serve at %.0f MB" %
                (served, served + failures, worst,
                 ', refused with "%s"' % refusal[0] if refusal else "", server.rss_mb())))
        # Real overload is unchanged: 15 downloads taken slowly hold the 15 places.
        downloads = []
        for _ in range(15):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
            s.connect(("127.0.0.1", server.port))
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n")
            downloads.append(s)
        time.sleep(0.5)
        answer = http(server.port, b"GET /velm.htm HTTP/1.1\r\nHost: localhost\r\n\r\n")
        started = sum(1 for s in downloads if s.recv(15) == b"HTTP/1.1 200 OK")
        for s in downloads:
            s.close()
        refused = answer == b"<h1>Velm Server Error: Too Many Connections!</h1>\r\n"
        results.append(("serve: a 16th connection beside 15 slow downloads",
                         refused and started == 15,
                         "%d downloads under way; the 16th got %r" % (started, answer[:60])))
    finally:
        r = server.stop()
    results.append(("serve: ended after the slow connections", r.rc == 0 and r.secs < 5,
                    "ended on SIGTERM in %.1f s" % r.secs))
    return results


def large_document(tmp, count, name):
    source = os.path.join(tmp, name + ".json")
    with open(source, "w") as f:
        f.write('{"Articles": [' + ",".join(["{}"] * count) + "]}")
    target = os.path.join(tmp, name)
    r = run(["import", source, "-o", target], timeout=200)
    os.remove(source)
    return target, r


@attack
def large_documents(tmp):
    results = []
    small, r_small = large_document(tmp, 100000, "100k.wsu")
    large, r_large = large_document(tmp, 1000000, "1m.wsu")
    ratio = r_large.secs / max(r_small.secs, 0.01)
    results.append(("import: 1 000 000 empty articles",
                    r_large.rc == 0 and r_large.secs < 30 and ratio < 25,
                    "100 000 in %.2f s, 1 000 000 in %.2f s (%.0f×), %.0f MB" %
                    (r_small.secs, r_large.secs, ratio, r_large.mb)))
    d_small = run(["dump", small], timeout=100)
    d_large = run(["dump", large], timeout=200)
    ratio = d_large.secs / max(d_small.secs, 0.01)
    results.append(("dump: a document of 1 000 000 empty articles opened",
                    d_large.rc == 0 and d_large.secs < 30 and ratio < 25,
                    "100 000 in %.2f s, 1 000 000 in %.2f s (%.0f×), %.0f MB" %
                    (d_small.secs, d_large.secs, ratio, d_large.mb)))

    # serve: SIGTERM while a reload of the large document runs.
    site = os.path.join(tmp, "site")
    shutil.copytree(DEMO, site)
    wsu = os.path.join(site, "news.wsu")
    server = Serve(wsu)
    swapped = os.path.join(site, "next.wsu")
    shutil.copyfile(large, swapped)
    os.replace(swapped, wsu)
    time.sleep(1.4)
    r = server.stop(signal.SIGTERM, timeout=30)
    results.append(("serve: SIGTERM during the reload of a 1 000 000-article document",
                    r.rc == 0 and r.secs < 10,
                    "%s after SIGTERM (the reload ran 1.4 s before it)" % r.brief()))
    return results


def small_document(tmp):
    doc = {"PassWord": PASSWORD, "UserName": "corv", "FtpHost": "127.0.0.1",
           "HTMFileName": "news.htm", "CssName": "nd.css", "SpinEdit1": 3, "BitCheckBox": True,
           "Articles": [{"Heading": "One", "NewsDate": 46340.0, "Body": RTF % "one"},
                        {"Heading": "Two", "NewsDate": 46341.0, "Body": RTF % "two",
                         "CanHaveBitmap": True, "HasBitmap": True, "ImageFilename": "Corv1.jpg",
                         "Picture": {"file": os.path.join(PICTURES, "harbour.jpg")}}]}
    write(os.path.join(tmp, "small.json"), json.dumps(doc))
    target = os.path.join(tmp, "small.wsu")
    r = run(["import", os.path.join(tmp, "small.json"), "-o", target])
    if r.rc != 0:
        raise RuntimeError("import: " + r.err)
    return target


def many_runs(argsets, timeout=10):
    """Runs corvane-cli with each argument list, eight at a time."""
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        return list(pool.map(lambda a: run(a, timeout=timeout), argsets))


def summary(results):
    crashed = [r for r in results if r.signal or r.timed_out]
    worst_s = max(r.secs for r in results)
    worst_mb = max(r.mb for r in results)
    return crashed, worst_s, worst_mb


@attack
def hostile_documents(tmp):
    results = []
    wsu = small_document(tmp)
    data = read(wsu)
    cuts = sorted(set(list(range(0, min(len(data), 600))) +
                      list(range(600, len(data), max(1, len(data) // 400)))))
    paths = []
    for n in cuts:
        path = os.path.join(tmp, "cut%d.wsu" % n)
        write(path, data[:n])
        paths.append(path)
    rs = many_runs([["dump", p] for p in paths])
    crashed, worst_s, worst_mb = summary(rs)
    whole = sum(1 for r in rs if r.rc == 0)
    one_line = all(r.rc == 0 or len(r.err.strip().splitlines()) == 1 for r in rs)
    results.append(("dump: the document cut at %d places" % len(cuts),
                    not crashed and whole == 0 and one_line and worst_s < 5,
                    "%d refused with one line, %d read as whole, %d crashed; slowest %.2f s, "
                    "%.0f MB at most" % (sum(1 for r in rs if r.rc == 1), whole, len(crashed),
                                         worst_s, worst_mb)))
    for p in paths:
        os.remove(p)

    # Every 4 bytes of the first part of the file (where the counts and lengths are) set to
    # -1, to INT_MIN and to INT_MAX in turn.
    values = [b"\xff\xff\xff\xff", b"\x00\x00\x00\x80", b"\xff\xff\xff\x7f"]
    argsets, spots = [], min(len(data) - 4, 1200)
    for i in range(0, spots):
        for v in values:
            path = os.path.join(tmp, "m%d-%d.wsu" % (i, v[3]))
            write(path, data[:i] + v + data[i + 4:])
            argsets.append(["dump", path])
    rs = many_runs(argsets)
    crashed, worst_s, worst_mb = summary(rs)
    results.append(("dump: negative and huge counts and lengths (%d variants)" % len(rs),
                    not crashed and worst_s < 5 and worst_mb < 300,
                    "%d refused, %d read, %d crashed or hung; slowest %.2f s, %.0f MB at most" %
                    (sum(1 for r in rs if r.rc == 1), sum(1 for r in rs if r.rc == 0),
                     len(crashed), worst_s, worst_mb)))
    for a in argsets:
        os.remove(a[1])
    return results


@attack
def hostile_json(tmp):
    results = []
    fifo = os.path.join(tmp, "pipe.jpg")
    os.mkfifo(fifo)
    cases = [
        ("import: JSON nested 1 000 000 deep", "[" * 1000000 + "]" * 1000000),
        ("import: no JSON at all", "\x00\xff\xfe this is not JSON {"),
        ("import: JSON cut in the middle", '{"Articles": [{"Heading": "a'),
        ("import: wrong types everywhere",
         json.dumps({"Articles": {"x": 1}, "SpinEdit1": "many", "FtpPort": [1],
                     "MaxWidth": -5, "ImagesToDelete": 7})),
        ("import: dates and numbers beyond range",
         json.dumps({"SpinEdit1": 10 ** 30, "MaxWidth": 10 ** 12,
                     "Articles": [{"NewsDate": 1e308}, {"NewsDate": -1e308},
                                  {"NewsDate": "9999999-99-99"}]})),
        ("import: a picture from /dev/zero",
         json.dumps({"Articles": [{"HasBitmap": True, "CanHaveBitmap": True,
                                   "Picture": {"file": "/dev/zero"}}]})),
        ("import: a picture from a FIFO",
         json.dumps({"Articles": [{"HasBitmap": True, "CanHaveBitmap": True,
                                   "Picture": {"file": fifo}}]})),
        ("import: a picture that is /etc/passwd",
         json.dumps({"Articles": [{"HasBitmap": True, "CanHaveBitmap": True,
                                   "Picture": {"file": "../../../../../../etc/passwd"}}]})),
        ("import: a picture of base64 garbage",
         json.dumps({"Articles": [{"HasBitmap": True, "CanHaveBitmap": True,
                                   "Picture": {"base64": "!!!not base64 at all!!!"}}]})),
        ("import: a JPEG that claims 65535×65535 pixels",
         json.dumps({"Articles": [{"HasBitmap": True, "CanHaveBitmap": True, "Picture": {
             "base64": base64.b64encode(read(os.path.join(PICTURES, "harbour.jpg"))[:2] +
                                        b"\xff\xc0\x00\x11\x08\xff\xff\xff\xff\x03\x01\x22\x00"
                                        b"\x02\x11\x01\x03\x11\x01\xff\xd9").decode()}}]})),
    ]
    for i, (name, text) in enumerate(cases):
        source = os.path.join(tmp, "case%d.json" % i)
        write(source, text)
        target = os.path.join(tmp, "out%d.wsu" % i)
        r = run(["import", source, "-o", target], timeout=30)
        written = os.path.exists(target)
        if "beyond range" in name or "wrong types" in name:
            held = r.rc in (0, 1) and not r.signal and r.secs < 10 and \
                (r.rc == 1) != written and len(r.err.strip().splitlines()) <= 1
        else:
            held = failed_cleanly(r, secs=10, mb=300) and not written and \
                len(r.err.strip().splitlines()) == 1
        results.append((name, held, seen(r, ", %s written" % ("a document" if written
                                                             else "nothing"))))
    return results


@attack
def hostile_lkz(tmp):
    results = []
    source = os.path.join(tmp, "texts.json")
    run(["lkz", "export", "-o", source])
    packed = os.path.join(tmp, "Local.lkz")
    run(["lkz", "pack", source, "-o", packed])
    data = read(packed)
    argsets = []
    for n in list(range(0, 200)) + list(range(200, len(data), max(1, len(data) // 200))):
        path = os.path.join(tmp, "cut%d.lkz" % n)
        write(path, data[:n])
        argsets.append(["lkz", "unpack", path, "-o", path + ".json"])
    for i in range(0, len(data), max(1, len(data) // 300)):
        path = os.path.join(tmp, "flip%d.lkz" % i)
        write(path, data[:i] + bytes([data[i] ^ 0xff]) + data[i + 1:])
        argsets.append(["lkz", "unpack", path, "-o", path + ".json"])
    rs = many_runs(argsets)
    crashed, worst_s, worst_mb = summary(rs)
    results.append(("lkz unpack: localization files cut short or with bytes flipped (%d)" %
                    len(rs), not crashed and worst_s < 5,
                    "%d refused, %d read, %d crashed or hung; slowest %.2f s, %.0f MB at most" %
                    (sum(1 for r in rs if r.rc == 1), sum(1 for r in rs if r.rc == 0),
                     len(crashed), worst_s, worst_mb)))
    texts = json.loads(read(source))
    hostile = [
        ("lkz pack: JSON nested 1 000 000 deep", "[" * 1000000),
        ("lkz pack: wrong types", json.dumps({"actions": "no", "forms": [1, 2, None]})),
        ("lkz pack: a 50 MB text", json.dumps(texts).replace('"Open"', '"%s"' % ("x" * (50 << 20)), 1)),
        ("lkz pack: format directives and control characters in the texts",
         json.dumps(json.loads(json.dumps(texts).replace('"Open"', '"%s%n%x\\u0000\\u001b[2J"')))),
    ]
    for i, (name, text) in enumerate(hostile):
        path = os.path.join(tmp, "hostile%d.json" % i)
        write(path, text)
        out = os.path.join(tmp, "hostile%d.lkz" % i)
        r = run(["lkz", "pack", path, "-o", out], timeout=30)
        written = os.path.exists(out)
        held = not r.signal and not r.timed_out and r.rc in (0, 1) and r.secs < 10 and \
            r.mb < 600 and (r.rc == 1) != written
        if r.rc == 0 and "format" in name:
            back = run(["lkz", "unpack", out])
            held = held and back.rc == 0 and "%s%n%x" in back.out
        results.append((name, held, seen(r, ", %s" % ("packed" if written else "nothing written"))))
    return results


@attack
def saves(tmp):
    results = []
    old, r = large_document(tmp, 20000, "old.wsu")
    new_json = os.path.join(tmp, "new.json")
    write(new_json, json.dumps({"Articles": [{"Heading": "New %d" % i, "NewsDate": 46000.0 + i,
                                              "Body": RTF % ("x" * 200)}
                                             for i in range(60000)]}))
    reference = os.path.join(tmp, "reference.wsu")
    full = min(run(["import", new_json, "-o", reference]).secs for _ in range(2))
    old_bytes, new_dump = read(old), run(["dump", reference]).out

    # kill -9 at 24 moments of the save over an existing file.
    target = os.path.join(tmp, "target.wsu")
    outcomes = {"old": 0, "new": 0, "cut": 0}
    for i in range(24):
        shutil.copyfile(old, target)
        child = Child([CLI, "import", new_json, "-o", target])
        time.sleep(1.5 * full * (i + 0.5) / 24)  # from its start to beyond its end
        child.kill()
        child.finish(30)
        now = read(target) if os.path.exists(target) else b""
        if now == old_bytes:
            outcomes["old"] += 1
        else:  # the same document as the one saved whole, or a cut one
            outcomes["new" if run(["dump", target]).out == new_dump else "cut"] += 1
    leftovers = [n for n in os.listdir(tmp) if n.startswith("target.wsu") and
                 n not in ("target.wsu", "target.wsu.bak")]
    results.append(("save: kill -9 at 24 moments of a %.1f s save" % full, outcomes["cut"] == 0,
                    "old file %d times, new file %d times, cut %d times; left beside it "
                    "besides the .bak: %s" % (outcomes["old"], outcomes["new"], outcomes["cut"],
                                              " ".join(sorted(leftovers)) or "nothing")))
    for n in leftovers:
        os.remove(os.path.join(tmp, n))

    # A file size limit as a full disk: killed by SIGXFSZ, and with SIGXFSZ ignored.
    for name, ignore in (("save: the disk fills (file size limit, killed by SIGXFSZ)", False),
                         ("save: the disk fills (file size limit, writes fail)", True)):
        shutil.copyfile(old, target)
        r = run(["import", new_json, "-o", target],
                limits=[("RLIMIT_FSIZE", len(old_bytes) + 65536)], ignore_xfsz=ignore)
        intact = read(target) == old_bytes
        sound = intact and (r.signal == signal.SIGXFSZ if not ignore else
                            failed_cleanly(r, mb=600) and len(r.err.strip().splitlines()) == 1)
        results.append((name, sound, seen(r, ", old file %s" % ("intact" if intact
                                                                 else "DAMAGED"))))

    # A read-only folder (as an ordinary user: root writes anywhere).
    ro = os.path.join(tmp, "readonly")
    os.makedirs(ro)
    shutil.copyfile(old, os.path.join(ro, "doc.wsu"))
    os.chmod(os.path.join(ro, "doc.wsu"), 0o644)
    os.chmod(tmp, 0o755)
    os.chmod(os.path.dirname(tmp), 0o755)
    os.chmod(new_json, 0o644)
    os.chmod(ro, 0o555)
    r = run(["import", new_json, "-o", os.path.join(ro, "doc.wsu")], uid=65534)
    intact = read(os.path.join(ro, "doc.wsu")) == old_bytes
    results.append(("save: into a read-only folder", failed_cleanly(r, mb=600) and intact,
                    seen(r, ", old file %s" % ("intact" if intact else "DAMAGED"))))
    os.chmod(ro, 0o755)

    # Modes: a new document with a password is its owner's only; a replaced one keeps its mode.
    secret = os.path.join(tmp, "secret.json")
    write(secret, json.dumps({"PassWord": PASSWORD, "EditPass": "lock"}))
    fresh = os.path.join(tmp, "fresh.wsu")
    old_umask = os.umask(0o022)
    try:
        run(["import", secret, "-o", fresh])
        new_mode = stat.S_IMODE(os.stat(fresh).st_mode)
        os.chmod(fresh, 0o640)
        run(["import", secret, "-o", fresh])
        kept_mode = stat.S_IMODE(os.stat(fresh).st_mode)
    finally:
        os.umask(old_umask)
    results.append(("save: a document holding passwords, umask 022",
                    new_mode == 0o600 and kept_mode == 0o640,
                    "new file %o, replaced 0640 file %o" % (new_mode, kept_mode)))
    return results


@attack
def dump_secrets(tmp):
    words = {"PassWord": "ftp-" + PASSWORD, "ProxyPass": "proxy-" + PASSWORD,
             "EditPass": "settings-" + PASSWORD, "EditorPassword": "editor-" + PASSWORD}
    source = os.path.join(tmp, "secrets.json")
    write(source, json.dumps(words))
    wsu = os.path.join(tmp, "secrets.wsu")
    run(["import", source, "-o", wsu])
    plain = run(["dump", wsu])
    shown = [k for k, v in words.items() if v in plain.out + plain.err]
    full = run(["dump", "--with-secrets", wsu])
    there = [k for k, v in words.items() if v in full.out]
    results = [("dump: no password without --with-secrets", plain.rc == 0 and not shown,
                "%d of 4 shown%s; with --with-secrets %d of 4" % (
                    len(shown), " (%s)" % ", ".join(shown) if shown else "", len(there)))]
    # And none of them in the pages build writes.
    out = os.path.join(tmp, "built")
    r = run(["build", wsu, "-o", out])
    found = []
    for folder, _, files in os.walk(out):
        for f in files:
            data = read(os.path.join(folder, f))
            found += [f for v in words.values() if v.encode() in data]
    results.append(("build: no password in the pages", r.rc == 0 and not found,
                    "%s; %s" % (r.brief(), "none found" if not found else "FOUND in %s" % found)))
    return results


@attack
def build_names(tmp):
    cases = [("HTMFileName", "../../evil.htm"), ("CssName", "/tmp/evil-corvane.css"),
             ("FrontName", "..\\..\\evil.htm"), ("ImageDir", "../../images"),
             ("FeedName", "../evil.xml")]
    seen_codes = []
    escaped = []
    for i, (field, value) in enumerate(cases):
        sub = os.path.join(tmp, str(i))
        os.makedirs(sub)
        fields = {"HTMFileName": "news.htm", "CssName": "nd.css", "FrontCheckBox": True,
                  "FrontName": "front.htm", "FeedCheckBox": True, "FeedName": "news.xml",
                  "ImageDir": "images", "BitCheckBox": True,
                  "Articles": [{"Heading": "A", "CanHaveBitmap": True, "HasBitmap": True,
                                "ImageFilename": "Corv1.jpg",
                                "Picture": {"file": os.path.join(PICTURES, "harbour.jpg")}}]}
        fields[field] = value
        write(os.path.join(sub, "d.json"), json.dumps(fields))
        wsu = os.path.join(sub, "d.wsu")
        run(["import", os.path.join(sub, "d.json"), "-o", wsu])
        out = os.path.join(sub, "deep", "out")
        os.makedirs(out)
        r = run(["build", wsu, "-o", out])
        seen_codes.append(r.rc)
        for folder, _, files in os.walk(sub):
            for f in files:
                p = os.path.join(folder, f)
                if not p.startswith(out + os.sep) and f.startswith(("evil", "Corv")):
                    escaped.append(os.path.relpath(p, sub))
        if os.path.exists("/tmp/evil-corvane.css"):
            escaped.append("/tmp/evil-corvane.css")
            os.remove("/tmp/evil-corvane.css")
    return [("build: file names that leave the output folder", not escaped,
             "%d names, exit %s, %s" % (len(cases), seen_codes,
                                         "nothing outside" if not escaped else
                                         "WRITTEN OUTSIDE: %s" % escaped))]


# ---------------------------------------------------------------------------------------------

def main():
    if not os.access(CLI, os.X_OK):
        print("no corvane-cli in %s" % BUILD, file=sys.stderr)
        return 2
    resource.setrlimit(resource.RLIMIT_NOFILE, (4096, resource.getrlimit(resource.RLIMIT_NOFILE)[1])
                       if resource.getrlimit(resource.RLIMIT_NOFILE)[1] >= 4096 else
                       resource.getrlimit(resource.RLIMIT_NOFILE))
    root = tempfile.mkdtemp(prefix="corvane-attacks-")
    began = time.monotonic()

    def one(fn):
        tmp = os.path.join(root, fn.__name__)
        os.makedirs(tmp)
        try:
            return fn(tmp)
        except Exception as e:  # an attack that could not be carried out is a failure
            return [(fn.__name__, False, "the attack broke: %s" %
                     traceback.format_exception_only(type(e), e)[-1].strip())]

    chosen = [fn for fn in ATTACKS if not ONLY or fn.__name__ in ONLY]
    with concurrent.futures.ThreadPoolExecutor(len(chosen)) as pool:
        outcomes = list(pool.map(one, chosen))
    held = failed = 0
    for results in outcomes:
        for name, ok, what in results:
            print("%s  %s: %s" % ("HELD" if ok else "FAILED", name, what), flush=True)
            held += ok
            failed += not ok
    print("%d attacks: %d held, %d failed (%.0f s)" % (held + failed, held, failed,
                                                       time.monotonic() - began))
    shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
