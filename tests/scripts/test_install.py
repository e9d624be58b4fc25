#!/usr/bin/env python3
"""`cmake --install` puts both programs, the metafile module, the desktop entry, the AppStream
data, the document type and the icons where desktops look for them, the entries are valid and
name what was installed, and the installed programs work on a site folder given to them."""

import errno
import glob
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
BUILD = os.path.dirname(os.path.abspath(CLI))
DEMO = os.path.join(SOURCE, "examples", "demo")
PICTURES = os.path.join(SOURCE, "tests", "articles", "data")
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


def free_port():
    """A port free on 127.0.0.1 and, where the machine has it, on ::1: the preview server
    listens on both."""
    for _ in range(50):
        with socket.socket() as v4:
            v4.bind(("127.0.0.1", 0))
            port = v4.getsockname()[1]
            try:
                with socket.socket(socket.AF_INET6) as v6:
                    v6.bind(("::1", port))
            except OSError as e:
                if e.errno == errno.EADDRINUSE:
                    continue
        return port
    raise RuntimeError("no free port")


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

    def test_installed_command_line_tool_draws_metafiles(self):
        # The module that draws them and the helper program that opens it lie in the installed
        # library folder, not beside the program, and the program finds them there (not in
        # the build tree); the program itself never opens the module.
        modules = glob.glob(self.path("lib*/**/corvane/corvane-metafile.so"), recursive=True)
        self.assertEqual(len(modules), 1, modules)
        helper = os.path.join(os.path.dirname(modules[0]), "corvane-metafile-helper")
        self.assertTrue(os.access(helper, os.X_OK), helper)
        cli = self.path("bin/corvane-cli")
        work = tempfile.mkdtemp(dir=self.tmp.name)
        pictures = ["emf_rects.emf", "wmf_placeable.wmf"]
        articles = []
        for i, name in enumerate(pictures):
            shutil.copy(os.path.join(PICTURES, name), work)
            articles.append({"Heading": name, "NewsDate": 46000.0 + i, "Body": "",
                             "CanHaveBitmap": True, "HasBitmap": True,
                             "ImageFilename": "p%d.jpg" % i, "ImageAlt": "",
                             "Picture": {"file": name}})
        with open(os.path.join(work, "doc.json"), "w", encoding="utf-8") as f:
            json.dump({"BitCheckBox": True, "MaxWidth": 0, "MaxHeight": 0,
                       "Articles": articles}, f)
        wsu = os.path.join(work, "doc.wsu")
        # glibc's loader names each library it opens when asked to.
        env = dict(os.environ, LD_DEBUG="files")
        env.pop("CORVANE_METAFILE_MODULE", None)
        env.pop("CORVANE_METAFILE_HELPER", None)
        r = subprocess.run([cli, "import", os.path.join(work, "doc.json"), "-o", wsu],
                           check=True, timeout=60, capture_output=True, text=True, env=env)
        # "file=corvane-metafile.so [0];  dynamically loaded by PROGRAM [0]"
        opened = [line for line in r.stderr.splitlines()
                  if "corvane-metafile.so" in line and "dynamically loaded by" in line]
        # Once for each picture, each time in a helper process of its own.
        self.assertEqual(len(opened), len(pictures), r.stderr[-2000:])
        self.assertEqual(len({line.split(":")[0].strip() for line in opened}), len(pictures),
                         opened)
        self.assertTrue(all(os.path.realpath(modules[0]) in line or modules[0] in line
                            for line in opened), opened)
        # Under AddressSanitizer the loader names the sanitizer's runtime, whose dlopen
        # stands in for the program's; the processes are still the helper's (above).
        self.assertTrue(all("dynamically loaded by " + helper in line or
                            "dynamically loaded by " + os.path.realpath(helper) in line or
                            re.search(r"dynamically loaded by \S*/libasan\.so", line)
                            for line in opened), opened)
        out = subprocess.run([cli, "dump", "--with-pictures", wsu], check=True,
                             capture_output=True, text=True, timeout=60).stdout
        sizes = [(a["Picture"]["width"], a["Picture"]["height"])
                 for a in json.loads(out)["Articles"]]
        self.assertEqual(sizes, [(200, 100), (200, 100)])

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
        # The demo with a free preview port, so that a preview running elsewhere on the
        # machine does not stand in the way.
        document = json.loads(subprocess.run(
            [CLI, "dump", "--with-pictures", os.path.join(DEMO, "news.wsu")], check=True,
            capture_output=True, text=True, timeout=60).stdout)
        document["ServerPort"] = str(free_port())
        source = os.path.join(self.tmp.name, "news.json")
        with open(source, "w", encoding="utf-8") as f:
            json.dump(document, f)
        wsu = os.path.join(site, "news.wsu")
        subprocess.run([CLI, "import", source, "-o", wsu], check=True, timeout=60)
        with open(wsu, "rb") as f:
            before = f.read()
        shot = os.path.join(self.tmp.name, "window.png")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", CORVANE_SCREENSHOT=shot,
                   CORVANE_PAGE="edit", XDG_CONFIG_HOME=os.path.join(self.tmp.name, "config"))
        # The program shows its window on the site's document, saves a picture of it and ends.
        subprocess.run([self.path("bin/corvane"), site], check=True, env=env, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        width, height = png_size(shot)
        self.assertGreater(width, 300)
        self.assertGreater(height, 200)
        # Opening the document changes nothing on disk.
        with open(wsu, "rb") as f:
            self.assertEqual(f.read(), before)


if __name__ == "__main__":
    unittest.main()
