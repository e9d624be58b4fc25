#!/usr/bin/env python3
"""`cpack -G DEB` makes corvane_VERSION_ARCH.deb from the build: it holds both programs, the
metafile module and its helper, the desktop entry, the AppStream data, the document type and
the icons below /usr; its dependencies name the packages of every library the programs link or
load on first use; lintian finds no error in it; `apt-get install ./corvane_….deb` installs it,
and the installed corvane-cli answers --version, builds the demo site shipped with it as the
build tree's own corvane-cli does and draws a metafile with the installed module, and the
installed desktop program shows its window. The package is purged again at the end.

Installing needs root and apt (CI runs as root on a throw-away machine); elsewhere the test is
skipped (exit status 77) and says why. A machine that already has a corvane package is left
alone."""

import errno
import filecmp
import glob
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
BUILD = os.path.dirname(os.path.abspath(CLI))
GUI = os.path.exists(os.path.join(BUILD, "src", "ui", "corvane"))
SKIP = 77


def run(*args, **kwargs):
    kwargs.setdefault("check", True)
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    kwargs.setdefault("timeout", 600)
    return subprocess.run(list(args), **kwargs)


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


def installed(package):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True,
                       text=True)
    return r.returncode == 0 and "install ok installed" in r.stdout


def known(package):
    """dpkg knows the package in any state (installed, or removed with its files kept)."""
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True,
                       text=True)
    return r.returncode == 0 and "not-installed" not in r.stdout


def why_not():
    """Why the package cannot be built and installed here, or None."""
    if os.environ.get("CORVANE_PACKAGE_RULES") != "1":
        return ("this build makes no package (the sanitizer and fuzz builds do not, nor a build "
                "configured without dpkg-shlibdeps)")
    if os.geteuid() != 0:
        return "installing a package needs root (CI runs the test as root)"
    for tool in ("apt-get", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "cpack", "lintian"):
        if not shutil.which(tool):
            return "%s is missing (scripts/install-deps installs it)" % tool
    if known("corvane"):
        return "a corvane package is installed on this machine already; the test leaves it alone"
    return None


APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"]
ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        # With dpkg-shlibdeps at hand the build has the package's rules.
        config = os.path.join(BUILD, "CPackConfig.cmake")
        assert os.path.exists(config), "the build has no package rules (cmake/packaging.cmake)"
        out = os.path.join(cls.tmp.name, "package")
        run("cpack", "-G", "DEB", "-B", out, "--config", config)
        debs = glob.glob(os.path.join(out, "*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.files = {line.split()[-1].lstrip(".")
                     for line in run("dpkg-deb", "-c", cls.deb).stdout.splitlines()}

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_name_version_and_architecture(self):
        arch = run("dpkg", "--print-architecture").stdout.strip()
        with open(os.path.join(SOURCE, "src", "core", "program.h"), encoding="utf-8") as f:
            version = re.search(r'kVersionText = "([^"]+)"', f.read()).group(1)
        self.assertEqual(os.path.basename(self.deb), "corvane_%s_%s.deb" % (version, arch))
        self.assertEqual(self.field("Package"), "corvane")
        self.assertEqual(self.field("Version"), version)
        self.assertEqual(self.field("Architecture"), arch)

    def test_holds_the_programs_and_what_desktops_read(self):
        wanted = ["/usr/bin/corvane-cli",
                  "/usr/share/mime/packages/corvane.xml",
                  "/usr/share/doc/corvane/copyright",
                  "/usr/share/doc/corvane/changelog.gz",
                  "/usr/share/doc/corvane/examples/demo/news.wsu"]
        if GUI:
            wanted += ["/usr/bin/corvane",
                       "/usr/share/applications/corvane.desktop",
                       "/usr/share/metainfo/io.github.corvane.Corvane.metainfo.xml",
                       "/usr/share/icons/hicolor/scalable/apps/corvane.svg",
                       "/usr/share/icons/hicolor/256x256/apps/corvane.png"]
        for path in wanted:
            self.assertIn(path, self.files)
        for name in ("corvane-metafile.so", "corvane-metafile-helper"):
            self.assertEqual(len([f for f in self.files if f.endswith("/corvane/" + name)]), 1,
                             name)
        # Nothing from the build tree nor the probe that finds the libraries loaded on demand.
        self.assertFalse([f for f in self.files if "probe" in f or BUILD in f])

    def test_dependencies_are_the_libraries_used(self):
        depends = [d.strip().split()[0] for d in self.field("Depends").split(",")]
        # Linked by the programs and the metafile module, and loaded on first use (spelling,
        # SFTP, TLS): each once.
        wanted = ["libc6", "libjpeg62-turbo", "librsvg2-2", "libcairo2", "libwmf-0.2-7",
                  "libhunspell-1.7-0", "libssh-4", "libssl3", "fonts-urw-base35"]
        if GUI:
            wanted += ["libqt6widgets6", "libqt6gui6", "libqt6core6", "libqt6svg6"]
        for package in wanted:
            self.assertIn(package, depends)
        self.assertEqual(len(depends), len(set(depends)), depends)
        recommends = self.field("Recommends")
        self.assertIn("hunspell-dictionary", recommends)
        self.assertIn("qt6-translations-l10n", recommends)

    def test_lintian_finds_no_error(self):
        r = run("lintian", "--fail-on", "error", "--display-info", self.deb, check=False,
                timeout=900)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotRegex(r.stdout, r"(?m)^E: ")

    def test_installed_package_works_on_the_demo(self):
        r = run(*APT, "install", "--no-install-recommends", self.deb, env=ENV, check=False)
        self.addCleanup(self.remove)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(installed("corvane"))
        listed = set(run("dpkg", "-L", "corvane").stdout.split())
        self.assertIn("/usr/bin/corvane-cli", listed)

        version = run("/usr/bin/corvane-cli", "--version").stdout
        self.assertIn(self.field("Version"), version.splitlines()[0])

        # The demo site as the package installed it, built into pages by the installed tool:
        # the same files, byte for byte, as the build tree's tool makes of the source's demo.
        demo = "/usr/share/doc/corvane/examples/demo/news.wsu"
        ours = os.path.join(self.tmp.name, "installed")
        theirs = os.path.join(self.tmp.name, "build-tree")
        env = dict(os.environ, LC_ALL="C.UTF-8")
        for name in ("CORVANE_METAFILE_MODULE", "CORVANE_METAFILE_HELPER"):
            env.pop(name, None)
        run("/usr/bin/corvane-cli", "build", demo, "-o", ours, "--date-format", "%Y-%m-%d",
            env=env, cwd=self.tmp.name)
        run(CLI, "build", os.path.join(SOURCE, "examples", "demo", "news.wsu"), "-o", theirs,
            "--date-format", "%Y-%m-%d", env=env, cwd=self.tmp.name)
        built = sorted(os.path.relpath(os.path.join(d, f), ours)
                       for d, _, files in os.walk(ours) for f in files)
        self.assertTrue(any(f.endswith(".htm") or f.endswith(".html") for f in built), built)
        match, mismatch, errors = filecmp.cmpfiles(ours, theirs, built, shallow=False)
        self.assertEqual((mismatch, errors), ([], []))

        # Metafile pictures are drawn by the installed helper and module in /usr/lib/corvane.
        work = os.path.join(self.tmp.name, "metafiles")
        os.makedirs(work)
        shutil.copy(os.path.join(SOURCE, "tests", "articles", "data", "emf_rects.emf"), work)
        with open(os.path.join(work, "doc.json"), "w", encoding="utf-8") as f:
            json.dump({"BitCheckBox": True, "MaxWidth": 0, "MaxHeight": 0, "Articles": [
                {"Heading": "EMF", "NewsDate": 46000.0, "Body": "", "CanHaveBitmap": True,
                 "HasBitmap": True, "ImageFilename": "p.jpg", "ImageAlt": "",
                 "Picture": {"file": "emf_rects.emf"}}]}, f)
        wsu = os.path.join(work, "doc.wsu")
        r = run("/usr/bin/corvane-cli", "import", os.path.join(work, "doc.json"), "-o", wsu,
                env=dict(env, LD_DEBUG="files"))
        opened = [line for line in r.stderr.splitlines()
                  if "corvane-metafile.so" in line and "dynamically loaded by" in line]
        self.assertTrue(opened, r.stderr[-2000:])
        self.assertTrue(all("/usr/lib/corvane/corvane-metafile.so" in line and
                            "by /usr/lib/corvane/corvane-metafile-helper" in line
                            for line in opened), opened)
        dumped = json.loads(run("/usr/bin/corvane-cli", "dump", wsu).stdout)
        picture = dumped["Articles"][0]["Picture"]
        self.assertEqual((picture["width"], picture["height"]), (200, 100))

    @unittest.skipUnless(GUI, "the desktop program is not part of this build")
    def test_installed_desktop_program_shows_its_window(self):
        r = run(*APT, "install", "--no-install-recommends", self.deb, env=ENV, check=False)
        self.addCleanup(self.remove)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The program on the installed demo (a copy: it may write beside its document) shows
        # its window, saves a picture of it and ends, with the libraries and plugins the
        # package's dependencies brought.
        site = os.path.join(self.tmp.name, "site")
        shutil.copytree("/usr/share/doc/corvane/examples/demo", site)
        # With a free preview port, so that a preview running elsewhere does not stand in the way.
        wsu = os.path.join(site, "news.wsu")
        document = json.loads(run("/usr/bin/corvane-cli", "dump", "--with-pictures", wsu).stdout)
        document["ServerPort"] = str(free_port())
        with open(os.path.join(self.tmp.name, "news.json"), "w", encoding="utf-8") as f:
            json.dump(document, f)
        run("/usr/bin/corvane-cli", "import", os.path.join(self.tmp.name, "news.json"), "-o", wsu)
        shot = os.path.join(self.tmp.name, "window.png")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", CORVANE_SCREENSHOT=shot,
                   CORVANE_PAGE="edit", XDG_CONFIG_HOME=os.path.join(self.tmp.name, "config"))
        run("/usr/bin/corvane", wsu, env=env, timeout=120)
        with open(shot, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", head[16:24])
        self.assertGreater(width, 300)
        self.assertGreater(height, 200)

    def remove(self):
        # Purged, not only removed: a package with a postrm script stays known to dpkg after
        # a removal, until it is purged.
        run(*APT, "purge", "corvane", env=ENV, check=False)
        if known("corvane"):
            run("dpkg", "--purge", "corvane", check=False)
        self.assertFalse(known("corvane"))
        self.assertFalse(os.path.exists("/usr/bin/corvane-cli"))


if __name__ == "__main__":
    reason = why_not()
    if reason:
        print("skipped: " + reason)
        sys.exit(SKIP)
    unittest.main()
