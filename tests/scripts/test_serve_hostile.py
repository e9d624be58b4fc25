#!/usr/bin/env python3
"""corvane-cli serve against hostile local clients and files: fifteen clients that never
read do not hold up SIGTERM; a document replaced by a FIFO or a link to /dev/zero leaves the
last good document served and the signals heard, and so does a reload that runs out of
memory; a document that asks for a busy port keeps
the preview on its old port until the new one opens; --site names the folder whose WorkDir
is served."""

import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import http.client

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
DEMO = os.path.join(SOURCE, "examples", "demo")
ADDRESS = re.compile(r"http://localhost:(\d+)/velm\.htm$")
with open(CLI, "rb") as _f:
    SANITIZED = b"__asan_init" in _f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Serve:
    """corvane-cli serve with its output collected; the port is the first address printed."""

    def __init__(self, args):
        self.proc = subprocess.Popen([CLI] + args, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.out, self.err = [], []
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._collect, args=(self.proc.stdout, self.out)),
                        threading.Thread(target=self._collect, args=(self.proc.stderr, self.err))]
        for t in self.readers:
            t.daemon = True
            t.start()

    def _collect(self, stream, into):
        for line in stream:
            with self.lock:
                into.append(line.rstrip("\n"))

    def ports(self):
        with self.lock:
            return [int(m.group(1)) for m in map(ADDRESS.match, self.out) if m]

    def wait_until(self, condition, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if condition():
                return True
            time.sleep(0.1)
        return False

    def port(self):
        self.wait_until(lambda: self.ports() or self.proc.poll() is not None)
        ports = self.ports()
        if not ports:
            raise AssertionError("no preview address: %s" % "\n".join(self.err))
        return ports[-1]

    def errors(self):
        with self.lock:
            return "\n".join(self.err)

    def stop(self, sig=signal.SIGINT, timeout=15):
        """Sends the signal; the seconds until the process ended, or None."""
        start = time.time()
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                return None
        took = time.time() - start
        for t in self.readers:
            t.join(timeout=5)
        return took


def get(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("GET", path)
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


class HostileServeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-hostile-")
        self.site = os.path.join(self.tmp, "site")
        shutil.copytree(DEMO, self.site)
        self.wsu = os.path.join(self.site, "news.wsu")
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop(signal.SIGKILL)
            s.proc.stdout.close()
            s.proc.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def serve(self, *args):
        server = Serve(list(args))
        self.servers.append(server)
        return server

    def import_doc(self, change):
        with open(os.path.join(self.site, "news.json")) as f:
            doc = json.load(f)
        change(doc)
        path = os.path.join(self.site, "changed.json")
        with open(path, "w") as f:
            json.dump(doc, f)
        target = os.path.join(self.tmp, "next.wsu")
        subprocess.run([CLI, "import", path, "-o", target], check=True)
        os.replace(target, self.wsu)

    def test_sigterm_with_fifteen_clients_that_never_read(self):
        big = os.path.join(self.site, "WorkDir", "big.bin")
        with open(big, "wb") as f:
            f.truncate(256 << 20)
        server = self.serve("serve", self.wsu, "--port", "0")
        port = server.port()
        clients = []
        try:
            for _ in range(15):
                c = socket.socket()
                c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                c.connect(("127.0.0.1", port))
                c.sendall(b"GET /big.bin HTTP/1.1\r\nHost: localhost\r\n"
                          b"Connection: keep-alive\r\n\r\n")
                clients.append(c)
            time.sleep(1)  # every answer is under way and stuck
            took = server.stop(signal.SIGTERM, timeout=30)
        finally:
            for c in clients:
                c.close()
        self.assertIsNotNone(took, "serve did not end on SIGTERM")
        self.assertLess(took, 10.0)
        self.assertEqual(server.proc.returncode, 0, server.errors())

    def check_reload_refused(self, replace, reason):
        server = self.serve("serve", self.wsu, "--port", "0")
        port = server.port()
        self.assertIn(b"Harbour festival on 3 July", get(port, "/velm.htm")[1])
        replace()
        time.sleep(3)  # a few rounds of the reload loop
        self.assertIsNone(server.proc.poll(), server.errors())
        status, body = get(port, "/velm.htm")
        self.assertEqual(status, 200)
        self.assertIn(b"Harbour festival on 3 July", body)
        self.assertIn(self.wsu + ": ", server.errors())
        self.assertIn(reason, server.errors())
        took = server.stop(signal.SIGTERM)
        self.assertIsNotNone(took, "SIGTERM was not heard")
        self.assertLess(took, 5.0)
        self.assertEqual(server.proc.returncode, 0, server.errors())

    def test_document_replaced_by_a_fifo(self):
        def replace():
            os.remove(self.wsu)
            os.mkfifo(self.wsu)
        self.check_reload_refused(replace, "not a regular file")

    def test_document_replaced_by_a_link_to_dev_zero(self):
        def replace():
            os.remove(self.wsu)
            os.symlink("/dev/zero", self.wsu)
        self.check_reload_refused(replace, "not a regular file")

    @unittest.skipIf(SANITIZED, "the sanitizers' allocator does not run under a memory limit")
    def test_out_of_memory_while_reloading(self):
        # The running process gets little room to grow; the document then becomes one that
        # needs more than that to be read.
        def replace():
            with open("/proc/%d/status" % self.servers[-1].proc.pid) as f:
                status = f.read()
            size_kb = int(re.search(r"VmSize:\s+(\d+) kB", status).group(1))
            limit = (size_kb << 10) + (48 << 20)
            resource.prlimit(self.servers[-1].proc.pid, resource.RLIMIT_AS, (limit, limit))
            grown = os.path.join(self.tmp, "grown.wsu")
            shutil.copy(self.wsu, grown)
            with open(grown, "ab") as f:
                f.truncate(os.path.getsize(grown) + (160 << 20))
            os.replace(grown, self.wsu)
        self.check_reload_refused(replace, "out of memory")

    def test_busy_new_port_keeps_the_old_one(self):
        first = free_port()
        self.import_doc(lambda d: d.__setitem__("ServerPort", str(first)))
        server = self.serve("serve", self.wsu)
        self.assertEqual(server.port(), first)

        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        wanted = busy.getsockname()[1]
        try:
            self.import_doc(lambda d: d.__setitem__("ServerPort", str(wanted)))
            self.assertTrue(server.wait_until(lambda: str(wanted) in server.errors()),
                            server.errors())
            self.assertEqual(get(first, "/velm.htm")[0], 200)
            self.assertEqual(server.ports(), [first])
        finally:
            busy.close()
        # Once the port is free the preview moves there.
        self.assertTrue(server.wait_until(lambda: server.ports()[-1] == wanted), server.errors())
        self.assertEqual(get(wanted, "/velm.htm")[0], 200)
        self.assertIsNotNone(server.stop())
        self.assertEqual(server.proc.returncode, 0, server.errors())

    def test_site_option(self):
        other = os.path.join(self.tmp, "other")
        os.makedirs(os.path.join(other, "WorkDir"))
        with open(os.path.join(other, "WorkDir", "only.htm"), "w") as f:
            f.write("only in the other site")
        # After the command and before it.
        for args in (["serve", self.wsu, "--port", "0", "--site", other],
                     ["--site", other, "serve", self.wsu, "--port", "0"]):
            server = self.serve(*args)
            port = server.port()
            self.assertEqual(get(port, "/only.htm"), (200, b"only in the other site"))
            self.assertEqual(get(port, "/index.htm")[0], 404)  # the demo's WorkDir is not served
            self.assertIn(b"Harbour festival on 3 July", get(port, "/velm.htm")[1])
            server.stop()
            self.assertEqual(server.proc.returncode, 0, server.errors())

        # A missing site folder, and one without WorkDir, are reported.
        bare = os.path.join(self.tmp, "bare")
        os.makedirs(bare)
        for site, named in ((os.path.join(self.tmp, "missing"), "missing"),
                            (bare, os.path.join(bare, "WorkDir"))):
            result = subprocess.run([CLI, "serve", self.wsu, "--port", "0", "--site", site],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    timeout=30)
            self.assertNotEqual(result.returncode, 0, site)
            self.assertIn(named, result.stderr)
            self.assertIn("No such file or directory", result.stderr)
            self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
