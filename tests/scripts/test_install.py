#!/usr/bin/env python3
"""`cmake --install` puts both programs, the desktop entry, the AppStream data, the document
type and the icons where desktops look for them, the entries are valid and name what was
installed, and the installed programs work on a site folder given to them."""

import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
BUILD = os.path.dirname(os.path.abspath(CLI))
DEMO = os.path.join(SOURCE, "examples", "demo")
# The desktop program is built unless the build leaves the windows out.
GUI = os.path.exists(os.path.join(BUILD, "src", "ui", "corvane"))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("["):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_command_line_tool_works_on_the_demo(self):
        cli = self.path("bin/corvane-cli")
        self.assertTrue(os.access(cli, os.X_OK))
        out = subprocess.run([cli, "dump", os.path.join(DEMO, "news.wsu")], check=True,
                             capture_output=True, text=True, timeout=60).stdout
        self.assertIn("HTMFileName", json.loads(out))

    @unittest.skipUnless(GUI, "the desktop program is not part of this build")
    def test_desktop_files_are_valid_and_name_what_was_installed(self):
        desktop = self.path("share/applications/corvane.desktop")
        metainfo = self.path("share/metainfo/io.github.corvane.Corvane.metainfo.xml")
        entry = desktop_entry(desktop)
        self.assertEqual(entry["Exec"].split()[0], "corvane")
        self.assertTrue(os.access(self.path("bin/corvane"), os.X_OK))
        self.assertEqual(entry["Icon"], "corvane")
        self.assertTrue(os.path.exists(self.path("share/icons/hicolor/scalable/apps/corvane.svg")))
        png = self.path("share/icons/hicolor/256x256/apps/corvane.png")
        self.assertEqual(png_size(png), (256, 256))
        component = ET.parse(metainfo).getroot()
        self.assertEqual(component.find("launchable").text, "corvane.desktop")
        self.assertEqual(sorted(b.text for b in component.find("provides").findall("binary")),
                         ["corvane", "corvane-cli"])
        mime = ET.parse(self.path("share/mime/packages/corvane.xml")).getroot()
        ns = "{http://www.freedesktop.org/standards/shared-mime-info}"
        self.assertEqual(mime.find(ns + "mime-type").get("type"), entry["MimeType"].rstrip(";"))

        if shutil.which("desktop-file-validate"):
            subprocess.run(["desktop-file-validate", desktop], check=True)
        if shutil.which("appstreamcli"):
            subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], check=True,
                           stdout=subprocess.DEVNULL)

    @unittest.skipUnless(GUI, "the desktop program is not part of this build")
    def test_installed_program_opens_a_site_folder(self):
        site = os.path.join(self.tmp.name, "site")
        shutil.copytree(DEMO, site)
        shot = os.path.join(self.tmp.name, "window.png")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", CORVANE_SCREENSHOT=shot,
                   CORVANE_PAGE="edit", XDG_CONFIG_HOME=os.path.join(self.tmp.name, "config"))
        # The program shows its window on the site's document, saves a picture of it and ends.
        subprocess.run([self.path("bin/corvane"), site], check=True, env=env, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        width, height = png_size(shot)
        self.assertGreater(width, 300)
        self.assertGreater(height, 200)
        # The document in the folder stays as it was: opening it changes nothing on disk.
        with open(os.path.join(DEMO, "news.wsu"), "rb") as a, \
                open(os.path.join(site, "news.wsu"), "rb") as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
