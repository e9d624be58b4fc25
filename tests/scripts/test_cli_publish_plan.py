"""corvane-cli publish --dry-run and --all against pyftpdlib: the dry run prints one line a
file with its folder, size and reason, the deletions and the totals, sends, deletes and
saves nothing, and plans what the real run then sends; a picture deleted on the server is
planned and sent again; --all sends every picture again."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli_publish import Publish, run  # noqa: E402


class PublishPlan(Publish):
    def plan_lines(self, *args):
        r = run("publish", "--dry-run", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNoPassword(r)
        return r.stdout.splitlines()

    def sent(self):
        return [c.split(" ", 1)[1] for c in self.server.commands() if c.startswith("RNTO ")]

    def test_the_dry_run_shows_the_plan_and_changes_nothing(self):
        self.start()
        wsu = self.document()
        with open(wsu, "rb") as f:
            before = f.read()
        lines = self.plan_lines(wsu)
        self.assertEqual(self.files_on_server(), [])
        with open(wsu, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(wsu + ".bak"))
        self.assertFalse(any(c.startswith(("STOR", "DELE", "MKD", "RNFR"))
                             for c in self.server.commands()), self.server.commands())
        words = [line.split() for line in lines]
        self.assertEqual([w[:3] for w in words[:6]], [
            ["send", "picture", "Corv2.jpg"], ["send", "picture", "Corv1.jpg"],
            ["send", "page", "news.htm"], ["send", "style", "sheet"],
            ["send", "snippet", "front.htm"], ["send", "backup", "private/site.wsu"]])
        self.assertIn("www/images", lines[0])
        self.assertIn("KB", lines[0])
        self.assertTrue(lines[0].endswith("new picture"), lines[0])
        self.assertEqual(words[6][:3], ["delete", "picture", "Corv0.jpg"])
        self.assertRegex(lines[-1], r"^Plan: 6 files, \d+ bytes to send, 1 to delete$")

        # The real run sends what the plan named, in its order.
        r = run("publish", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(lines[-1], r.stdout.splitlines())
        uploads = [l.split("/")[-1] for l in r.stdout.splitlines() if l.startswith("Uploading: ")]
        self.assertEqual(uploads, ["Corv2.jpg", "Corv1.jpg", "news.htm", "nd.css", "front.htm",
                                   "site.wsu"])

    def test_a_picture_lost_on_the_server_is_sent_again_and_all_sends_every_one(self):
        self.start()
        wsu = self.document()
        self.assertEqual(run("publish", wsu).returncode, 0)
        os.remove(os.path.join(self.home, "www", "images", "Corv1.jpg"))
        lines = self.plan_lines(wsu)
        pictures = [l for l in lines if l.split()[:2] in (["send", "picture"], ["keep", "picture"])]
        self.assertEqual(len(pictures), 2, lines)
        self.assertTrue(pictures[0].startswith("send") and "Corv1.jpg" in pictures[0] and
                        pictures[0].endswith("missing on the server, sending again"), pictures)
        self.assertTrue(pictures[1].startswith("keep") and "Corv2.jpg" in pictures[1], pictures)

        r = run("publish", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Corv1.jpg: missing on the server, sending again", r.stdout.splitlines())
        self.assertTrue(os.path.exists(os.path.join(self.home, "www", "images", "Corv1.jpg")))
        self.assertEqual(self.sent().count("Corv2.jpg"), 1)

        lines = self.plan_lines("--all", wsu)
        self.assertEqual(sum(1 for l in lines if l.startswith("send    picture")), 2, lines)
        r = run("publish", "--all", wsu)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.sent().count("Corv2.jpg"), 2)


# Only the tests of this file: the ones of the class it builds on run in their own file.
for _name in dir(Publish):
    if _name.startswith("test_") and _name not in PublishPlan.__dict__:
        setattr(PublishPlan, _name, None)

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "PublishPlan"])
