#!/usr/bin/python3
"""corvane-cli starts without the libraries it loads only when a job needs them: the TLS and
SSH libraries (reached through stubs that open them at their first call) and the metafile
module. Neither asking for the version nor reading and building a document opens them."""
import os
import subprocess
import tempfile
import unittest

CLI = os.environ.get("CORVANE_CLI", "build/corvane-cli")
SOURCE = os.environ.get("CORVANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
ON_DEMAND = ("libssl.so", "libcrypto.so", "libssh.so", "corvane-metafile.so", "librsvg", "libwmf")


def opened_libraries(args):
    # glibc's loader names each library it opens when asked to.
    env = dict(os.environ, LD_DEBUG="files")
    r = subprocess.run([CLI] + args, capture_output=True, text=True, timeout=60, env=env)
    return r.returncode, [line for line in r.stderr.splitlines() if "file=" in line]


class StartupLibraries(unittest.TestCase):
    def test_the_program_is_linked_against_none_of_them(self):
        dynamic = subprocess.run(["readelf", "-d", CLI], capture_output=True, text=True,
                                 check=True).stdout
        needed = [line for line in dynamic.splitlines() if "(NEEDED)" in line]
        self.assertTrue(needed)
        for name in ON_DEMAND:
            self.assertFalse([line for line in needed if name in line], needed)

    def test_short_commands_open_none_of_them(self):
        with tempfile.TemporaryDirectory() as tmp:
            wsu = os.path.join(SOURCE, "examples", "demo", "news.wsu")
            for args in (["--version"], ["dump", wsu], ["build", wsu, "-o", tmp]):
                code, opened = opened_libraries(args)
                self.assertEqual(code, 0, args)
                for name in ON_DEMAND:
                    self.assertFalse([line for line in opened if name in line], (args, opened))


if __name__ == "__main__":
    unittest.main()
