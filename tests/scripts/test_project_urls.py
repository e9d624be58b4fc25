#!/usr/bin/env python3
"""The program's own addresses come from one place in the build: corvane-cli --version, the
AppStream data and the About box (as corvane-cli lkz export lists its texts) name the same
home page and the same place to report bugs, and none is a placeholder."""

import json
import os
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

CLI = os.environ["CORVANE_CLI"]
BUILD = os.path.dirname(os.path.abspath(CLI))
METAINFO = os.path.join(BUILD, "packaging", "io.github.corvane.Corvane.metainfo.xml")


class ProjectAddressesTest(unittest.TestCase):
    def test_version_appstream_and_about_box_agree(self):
        lines = subprocess.run([CLI, "--version"], capture_output=True, text=True, check=True,
                               timeout=60).stdout.splitlines()
        self.assertRegex(lines[0], r"^\d+\.\d+\.\d+$")
        fields = dict(line.split(": ", 1) for line in lines[1:])
        home, bugs = fields["Home page"], fields["Report bugs at"]
        for address in (home, bugs):
            self.assertRegex(address, r"^https://[^\s/]+\.[a-z]+/")
            self.assertNotIn("example", address)

        urls = {u.get("type"): u.text for u in ET.parse(METAINFO).getroot().findall("url")}
        self.assertEqual(urls, {"homepage": home, "bugtracker": bugs})

        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "texts.json")
            result = subprocess.run([CLI, "lkz", "export", "-o", out], capture_output=True,
                                    timeout=60)
            if result.returncode != 0 and b"no desktop program" in result.stderr:
                self.skipTest("this build has no desktop program")
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, encoding="utf-8") as f:
                about = {c["name"]: c for c in json.load(f)["controls"] if c["window"] == "About"}
        self.assertEqual(about["Label34"]["caption"], home)
        self.assertIn("Please report any bugs.", about["CorvaneInfo"]["text"])
        self.assertIn(bugs, about["CorvaneInfo"]["text"])


if __name__ == "__main__":
    unittest.main()
