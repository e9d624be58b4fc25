#!/usr/bin/env python3
"""corvane-cli serve ends on SIGTERM and on SIGINT within moments while it reads a document of
a million articles that was swapped in under it: the reading stops between two articles."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_serve_hostile as hostile  # noqa: E402  (its Serve runner)

CLI = hostile.CLI
DEMO = hostile.DEMO
ARTICLES = 1_000_000


class StopDuringReloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="corvane-stop-reload-")
        source = os.path.join(cls.tmp, "large.json")
        with open(source, "w") as f:
            json.dump({"Articles": [{} for _ in range(ARTICLES)]}, f)
        cls.large = os.path.join(cls.tmp, "large.wsu")
        subprocess.run([CLI, "import", source, "-o", cls.large], check=True)
        os.remove(source)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_a_stop_signal_ends_serve_while_it_reads_a_large_document(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                site = os.path.join(self.tmp, "site-" + sig.name)
                shutil.copytree(DEMO, site)
                wsu = os.path.join(site, "news.wsu")
                server = hostile.Serve(["serve", wsu, "--port", "0"])
                try:
                    port = server.port()
                    self.assertIn(b"Harbour festival on 3 July", hostile.get(port, "/velm.htm")[1])
                    swapped = os.path.join(site, "next.wsu")
                    shutil.copyfile(self.large, swapped)
                    os.replace(swapped, wsu)
                    # The file is looked at every second and its reading takes a while.
                    time.sleep(1.4)
                    took = server.stop(sig, timeout=30)
                finally:
                    if server.proc.poll() is None:
                        server.stop(signal.SIGKILL)
                    server.proc.stdout.close()
                    server.proc.stderr.close()
                self.assertIsNotNone(took, "serve did not end on %s" % sig.name)
                self.assertLess(took, 10.0, server.errors())
                self.assertEqual(server.proc.returncode, 0, server.errors())
                self.assertIn("preview stopped", server.errors())


if __name__ == "__main__":
    unittest.main()
