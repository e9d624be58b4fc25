"""corvane-cli publish against a slow pyftpdlib while the document is saved anew under it (by
corvane-cli import, as another window's Save would): the newer file is kept, with only the
update's own results applied to it (the pictures now on the server, the deletion list entries
it dealt with); a newer file that does not read whole is left as it is, nothing is saved and
the run ends with status 1."""
import base64
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli_publish as base  # noqa: E402  (its FTP server runner and document)

CLI = base.CLI
run = base.run


class PublishWhileSaved(unittest.TestCase):
    # Every transfer keeps to this rate, so that the run takes a few seconds.
    RATE = 16000
    setUp = base.Publish.setUp
    tearDown = base.Publish.tearDown
    path = base.Publish.path
    start = base.Publish.start
    document = base.Publish.document
    dump = base.Publish.dump

    def start_publish(self, wsu):
        return subprocess.Popen([CLI, "publish", wsu], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def wait_until_sending(self, publish):
        """Until the first picture is on its way: the run is past reading the document."""
        deadline = time.time() + 20
        while time.time() < deadline:
            if any(c.startswith("STOR ") for c in self.server.commands()):
                return
            self.assertIsNone(publish.poll(), "publish ended before it sent anything")
            time.sleep(0.05)
        self.fail("publish sent nothing")

    def finish(self, publish):
        out, err = publish.communicate(timeout=120)
        return publish.returncode, out, err

    def save_over(self, wsu, change):
        r = run("dump", "--with-pictures", "--with-secrets", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        change(doc)
        source = self.path("newer.json")
        with open(source, "w") as f:
            json.dump(doc, f)
        r = run("import", source, "-o", self.path("newer.wsu"))
        self.assertEqual(r.returncode, 0, r.stderr)
        os.replace(self.path("newer.wsu"), wsu)

    def test_a_save_made_while_publish_runs_is_kept(self):
        self.start("--max-rate", str(self.RATE))
        wsu = self.document()
        publish = self.start_publish(wsu)
        self.wait_until_sending(publish)

        def change(doc):
            doc["Articles"].append({"Heading": "Regatta", "NewsDate": 46370.0,
                                    "Body": base.RTF % "Boats on the bay"})
            doc["ImagesToDelete"].append("images/Corv9.jpg")
        self.save_over(wsu, change)
        status, out, err = self.finish(publish)
        self.assertEqual(status, 0, err)
        self.assertIn("changed on disk while the site was updated", err)

        doc = self.dump(wsu)
        self.assertEqual([a["Heading"] for a in doc["Articles"]], ["Market", "Festival", "Regatta"])
        self.assertEqual([a["ImageUploaded"] for a in doc["Articles"]], [True, True, False])
        # The entry the run dealt with left the list; the one the newer save added stays.
        self.assertEqual(doc["ImagesToDelete"], ["images/Corv9.jpg"])
        self.assertEqual(doc["PassWord"], base.PASSWORD)

    def test_a_changed_picture_is_not_marked_sent(self):
        self.start("--max-rate", str(self.RATE))
        wsu = self.document()
        publish = self.start_publish(wsu)
        self.wait_until_sending(publish)
        with open(os.path.join(base.PICTURES, "harbour.jpg"), "rb") as f:
            harbour = f.read()

        def change(doc):
            # The first article now shows the harbour under the same name.
            doc["Articles"][0]["Picture"] = {"base64": base64.b64encode(harbour).decode()}
        self.save_over(wsu, change)
        status, out, err = self.finish(publish)
        self.assertEqual(status, 0, err)
        doc = self.dump(wsu)
        self.assertEqual([a["ImageUploaded"] for a in doc["Articles"]], [False, True])
        self.assertEqual(doc["ImagesToDelete"], [])

    def test_a_newer_file_that_does_not_read_is_kept_and_nothing_saved(self):
        self.start("--max-rate", str(self.RATE))
        wsu = self.document()
        publish = self.start_publish(wsu)
        self.wait_until_sending(publish)
        with open(wsu, "rb") as f:
            cut = f.read()[:200]  # a save cut short
        with open(self.path("cut.wsu"), "wb") as f:
            f.write(cut)
        os.replace(self.path("cut.wsu"), wsu)
        status, out, err = self.finish(publish)
        self.assertEqual(status, 1, err)
        self.assertIn("nothing was saved", err)
        with open(wsu, "rb") as f:
            self.assertEqual(f.read(), cut)


if __name__ == "__main__":
    unittest.main()
