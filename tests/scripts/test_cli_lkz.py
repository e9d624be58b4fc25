#!/usr/bin/env python3
"""corvane-cli lkz as a process: the export of the program's own texts, pack and unpack both
ways, the German translation that comes with the program, and sources and files that must be
refused with a line that says why."""

import json
import os
import subprocess
import tempfile
import unittest

CLI = os.environ["CORVANE_CLI"]
SOURCE = os.environ["CORVANE_SOURCE_DIR"]
GERMAN = os.path.join(SOURCE, "examples", "localization", "de.json")


def run(args, cwd=None):
    return subprocess.run([CLI] + args, capture_output=True, timeout=60, cwd=cwd)


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def exported():
    result = run(["lkz", "export"])
    if result.returncode != 0 and b"no desktop program" in result.stderr:
        raise unittest.SkipTest("this build has no desktop program")
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


class LkzTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.tmp = self.dir.name

    def path(self, name):
        return os.path.join(self.tmp, name)

    def test_export_lists_every_text_in_walk_order(self):
        source = exported()
        self.assertEqual(len(source["actions"]), 33)
        self.assertEqual(source["actions"][25]["name"], "PrevHome")
        self.assertEqual(source["actions"][26]["name"], "ShowPlan")
        self.assertEqual(source["actions"][27]["name"], "Find")
        self.assertEqual(source["actions"][30]["name"], "EditUndo")
        self.assertEqual(source["actions"][31]["name"], "EditRedo")
        self.assertEqual(len(source["messages"]), 86)
        self.assertEqual(source["messages"][78], "Draft")
        self.assertEqual(source["actions"][32]["name"], "PreviewDrafts")
        self.assertEqual(source["messages"][83:], ["Newer", "Older", "as on the news page"])
        self.assertEqual(source["messages"][69], "Undo %1")
        self.assertEqual(source["messages"][31], "Start Preview as")
        first = source["controls"][0]
        self.assertEqual((first["window"], first["name"]), ("Corvane", "Corvane"))
        windows = [c["window"] for c in source["controls"]]
        # The windows in the order they are walked, each once.
        order = [w for i, w in enumerate(windows) if i == 0 or windows[i - 1] != w]
        self.assertEqual(order, ["Corvane", "About", "EnterPass", "Status"])
        names = {(c["window"], c["name"]) for c in source["controls"]}
        for expected in [("Corvane", ""), ("Corvane", "Button1"), ("EnterPass", "Label20"),
                         ("About", "Button3"), ("Status", "HideStatus")]:
            self.assertIn(expected, names)

    def test_pack_and_unpack_round_trip(self):
        source = exported()
        source["controls"][1]["caption"] = "Datei"
        source["messages"][32] = "Zeichensätze"
        with open(self.path("texts.json"), "w", encoding="utf-8") as f:
            json.dump(source, f)
        result = run(["lkz", "pack", "texts.json"], cwd=self.tmp)  # Local.lkz by default
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("Local.lkz"), "rb") as f:
            packed = f.read()
        self.assertNotIn("Zeichens".encode(), packed)  # scrambled on disk
        result = run(["lkz", "unpack", "Local.lkz", "-o", "back.json"], cwd=self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        back = load(self.path("back.json"))
        self.assertEqual(back["messages"], source["messages"])
        self.assertEqual(back["actions"], source["actions"])
        self.assertEqual([(c["name"], c["caption"], c["text"]) for c in back["controls"]],
                         [(c["name"], c["caption"], c["text"]) for c in source["controls"]])

    def test_the_german_translation_packs_and_matches_the_windows(self):
        english = exported()
        german = load(GERMAN)
        self.assertEqual([(c["window"], c["name"]) for c in german["controls"]],
                         [(c["window"], c["name"]) for c in english["controls"]],
                         "the translation no longer follows the windows: export again")
        result = run(["lkz", "pack", GERMAN, "-o", self.path("de.lkz")])
        self.assertEqual(result.returncode, 0, result.stderr)
        back = json.loads(run(["lkz", "unpack", self.path("de.lkz")]).stdout)
        self.assertEqual(back["messages"], german["messages"])

    def test_bad_input_is_refused(self):
        good = exported()
        cyrillic = json.loads(json.dumps(good))
        cyrillic["messages"][0] = "Привет"
        short = json.loads(json.dumps(good))
        del short["actions"][3]
        shorter = json.loads(json.dumps(short))
        del shorter["actions"][3:11]
        # A source made before the later actions came lists the first 25: it still packs.
        older = json.loads(json.dumps(good))
        del older["actions"][25:]
        with open(self.path("cyrillic.json"), "w", encoding="utf-8") as f:
            json.dump(cyrillic, f)
        for name, source in (("short", short), ("shorter", shorter), ("older", older)):
            with open(self.path(name + ".json"), "w", encoding="utf-8") as f:
                json.dump(source, f)
        with open(self.path("broken.json"), "w") as f:
            f.write("{\"charset\": 0,")
        with open(self.path("cut.lkz"), "wb") as f:
            f.write(b"\x01\x02")
        cases = [
            (["lkz", "pack", "missing.json"], 1, "missing.json: No such file or directory"),
            (["lkz", "pack", "."], 1, "is a folder"),
            (["lkz", "pack", "broken.json"], 1, "broken.json: not a localization source"),
            (["lkz", "pack", "cyrillic.json"], 1, "cannot hold this text"),
            (["lkz", "pack", "short.json"], 1, "action 4: \"SaveAs\" stands where \"UpdateSite\" belongs"),
            (["lkz", "pack", "shorter.json"], 1, "must list the 33 actions (or the first 25), not 24"),
            (["lkz", "unpack", "cut.lkz"], 1, "Stream read error"),
            (["lkz", "unpack", "cut.lkz", "--charset", "7"], 2, "Use Charset"),
            (["lkz", "shout"], 2, "lkz"),
            (["lkz"], 2, "subcommand"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = run(args, cwd=self.tmp)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr.decode("utf-8", "replace"))
        self.assertFalse(os.path.exists(self.path("Local.lkz")), "nothing written on failure")
        result = run(["lkz", "pack", "older.json", "-o", "older.lkz"], cwd=self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        back = json.loads(run(["lkz", "unpack", "older.lkz"], cwd=self.tmp).stdout)
        self.assertEqual(len(back["actions"]), 25)
        # The same source in the Cyrillic code page packs.
        cyrillic["charset"] = 204
        with open(self.path("cyrillic.json"), "w", encoding="utf-8") as f:
            json.dump(cyrillic, f)
        result = run(["lkz", "pack", "cyrillic.json", "-o", "ru.lkz"], cwd=self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        back = json.loads(run(["lkz", "unpack", "ru.lkz", "--charset", "204"], cwd=self.tmp).stdout)
        self.assertEqual(back["messages"][0], "Привет")


if __name__ == "__main__":
    unittest.main()
