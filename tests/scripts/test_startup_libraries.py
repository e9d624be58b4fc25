#!/usr/bin/python3
"""corvane-cli starts without the libraries it loads only when a job needs them: the TLS and
SSH libraries and the spell checker (reached through stubs that open them at their first call)
and the metafile module. Neither asking for the version nor reading and building a document
opens them. The desktop program is linked against none of them either, and making its window
opens none of them."""
import os
import subprocess
import tempfile
import unittest

CLI = os.environ.get("CORVANE_CLI", "build/corvane-cli")
SOURCE = os.environ.get("CORVANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
GUI = os.environ.get("CORVANE_GUI", "")
ON_DEMAND = ("libssl.so", "libcrypto.so", "libssh.so", "libhunspell", "corvane-metafile.so",
             "librsvg", "libwmf")


def opened_libraries(args, program=CLI, extra_env=None):
    # glibc's loader names each library it opens when asked to.
    env = dict(os.environ, LD_DEBUG="files", **(extra_env or {}))
    r = subprocess.run([program] + args, capture_output=True, text=True, timeout=60, env=env)
    return r.returncode, [line for line in r.stderr.splitlines() if "file=" in line]


class StartupLibraries(unittest.TestCase):
    def test_the_programs_are_linked_against_none_of_them(self):
        for program in [CLI] + ([GUI] if GUI else []):
            dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True,
                                     check=True).stdout
            needed = [line for line in dynamic.splitlines() if "(NEEDED)" in line]
            self.assertTrue(needed)
            for name in ON_DEMAND:
                self.assertFalse([line for line in needed if name in line], (program, needed))

    @unittest.skipUnless(GUI, "the desktop program is not built")
    def test_the_window_opens_none_of_them(self):
        # The window with its menus and pages, made and left again (as the build does once).
        with tempfile.TemporaryDirectory() as tmp:
            code, opened = opened_libraries(
                ["--localization-source", os.path.join(tmp, "texts.json")], GUI,
                {"QT_QPA_PLATFORM": "offscreen", "XDG_CONFIG_HOME": tmp, "XDG_DATA_HOME": tmp})
            self.assertEqual(code, 0)
            for name in ON_DEMAND:
                self.assertFalse([line for line in opened if name in line], opened)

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
