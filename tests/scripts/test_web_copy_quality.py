"""The web copies of the pictures take the document's JPEG quality ("JpegCompression") from
the moment the document is read: corvane-cli build writes them at that quality, and publish
sends the very same bytes to a real FTP server (pyftpdlib)."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli_publish import PICTURES, RTF, Server, run  # noqa: E402

# The luminance table of the JPEG standard, which libjpeg scales by the quality.
BASE_LUMINANCE = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]


def scaled_sum(quality):
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return sum(min(255, max(1, (b * scale + 50) // 100)) for b in BASE_LUMINANCE)


def estimated_quality(jpeg):
    """The quality whose scaled luminance table the file's first table matches (by its sum,
    which does not depend on the order the entries are stored in)."""
    at = jpeg.index(b"\xff\xdb")
    table = jpeg[at + 5:at + 5 + 64]
    total = sum(table)
    return min(range(1, 101), key=lambda q: abs(scaled_sum(q) - total))


class WebCopyQuality(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = self.dir.name
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.home, "www"))
        self.server = Server(self.home, os.path.join(self.tmp, "commands.log"))

    def tearDown(self):
        self.server.stop()
        self.dir.cleanup()

    def document(self, quality):
        doc = {
            "FtpHost": "127.0.0.1", "FtpPort": str(self.server.port), "FtpPassive": True,
            "UserName": "corv", "PassWord": "s3cr3t-Pa55", "BaseDir": "/www/",
            "HTMFileName": "news.htm", "CssName": "nd.css", "ImageDir": "images",
            "BitCheckBox": True, "JpegCompression": quality, "SpinEdit1": 7,
            "Htm1": "<html>", "Htm6": "</html>",
            "Articles": [
                {"Heading": "Market", "NewsDate": 46340.0, "Body": RTF % "Market days",
                 "CanHaveBitmap": True, "HasBitmap": True, "ImageFilename": "Corv1.jpg",
                 "ImageAlt": "Stalls", "Picture": {"file": os.path.join(PICTURES, "market.jpg")}},
            ],
        }
        path = os.path.join(self.tmp, "doc%d.json" % quality)
        with open(path, "w") as f:
            json.dump(doc, f)
        wsu = os.path.join(self.tmp, "site%d.wsu" % quality)
        r = run("import", path, "-o", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        return wsu

    def test_build_and_publish_send_the_documents_quality(self):
        for quality in (85, 40, 90):
            with self.subTest(quality=quality):
                wsu = self.document(quality)
                out = os.path.join(self.tmp, "built%d" % quality)
                r = run("build", wsu, "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(out, "images", "Corv1.jpg"), "rb") as f:
                    built = f.read()
                self.assertEqual(estimated_quality(built), quality)

                r = run("publish", wsu, "--no-save")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                with open(os.path.join(self.home, "www", "images", "Corv1.jpg"), "rb") as f:
                    sent = f.read()
                self.assertEqual(sent, built)


if __name__ == "__main__":
    unittest.main()
