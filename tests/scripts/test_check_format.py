#!/usr/bin/env python3
"""scripts/check-format, which scripts/test runs, fails on a change that clang-format would lay
out otherwise, names the file with a short diff, and passes once the file is laid out; it checks
only what changed since the base, and leaves alone what .clang-format-ignore names.
scripts/format-tree lays out every tracked file."""

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("CORVANE_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CHECK = os.path.join(SOURCE, "scripts", "check-format")
FORMAT_TREE = os.path.join(SOURCE, "scripts", "format-tree")
HAVE_CLANG_FORMAT = bool(shutil.which("clang-format-14"))

GOOD = "int Add(int a, int b) {\n  return a + b;\n}\n"
BAD = "int  Add( int a,int b ) {\n  return a+b;\n}\n"
GOOD_OTHER = "int Twice(int a) {\n  return 2 * a;\n}\n"
BAD_OTHER = "int Twice(int a)\n{\nreturn 2*a;\n}\n"


@unittest.skipUnless(HAVE_CLANG_FORMAT, "clang-format-14 is missing (scripts/install-deps installs it)")
class CheckFormatTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.repo = os.path.join(self.tmp.name, "repo")
        os.makedirs(os.path.join(self.repo, "scripts"))
        for name in ("check-format", "format-tree"):
            shutil.copy(os.path.join(SOURCE, "scripts", name), os.path.join(self.repo, "scripts"))
        for name in (".clang-format", ".clang-format-ignore"):
            shutil.copy(os.path.join(SOURCE, name), self.repo)
        self.write("src/add.cpp", GOOD)
        self.write("src/twice.h", GOOD_OTHER)
        self.git("init", "-q", "-b", "main")
        self.git("add", ".")
        self.commit("start")
        self.start = self.git("rev-parse", "HEAD").strip()

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.repo, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.repo, name), encoding="utf-8") as f:
            return f.read()

    def git(self, *args):
        env = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_SYSTEM=os.devnull)
        return subprocess.run(["git", *args], cwd=self.repo, check=True, capture_output=True,
                              text=True, env=env).stdout

    def commit(self, message):
        self.git("-c", "user.name=Test", "-c", "user.email=test@example.org", "commit", "-q",
                 "-am", message)

    def check(self, *args, base=None):
        env = dict(os.environ)
        env.pop("CORVANE_FORMAT_BASE", None)
        if base is not None:
            env["CORVANE_FORMAT_BASE"] = base
        return subprocess.run(["python3", "scripts/check-format", *args], cwd=self.repo,
                              env=env, capture_output=True, text=True, timeout=120)

    def test_a_badly_laid_out_change_fails_and_passes_once_formatted(self):
        self.write("src/add.cpp", BAD)
        self.commit("a change laid out by hand")
        r = self.check(base=self.start)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("src/add.cpp is not laid out", r.stdout)
        self.assertIn("-int  Add( int a,int b ) {", r.stdout)  # the short diff
        self.assertIn("+int Add(int a, int b) {", r.stdout)
        self.assertNotIn("twice.h", r.stdout)
        subprocess.run(["clang-format-14", "-i", "--style=file", "src/add.cpp"], cwd=self.repo,
                       check=True)
        self.assertEqual(self.read("src/add.cpp"), GOOD)
        # Laid out in the working tree, not yet committed: the check sees the working tree.
        r = self.check(base=self.start)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.commit("laid out")
        self.assertEqual(self.check(base=self.start).returncode, 0)

    def test_only_files_changed_since_the_base_are_checked(self):
        # A file laid out by hand before the base is not the change's business.
        self.write("src/twice.h", BAD_OTHER)
        self.commit("old layout")
        base = self.git("rev-parse", "HEAD").strip()
        self.write("src/add.cpp", GOOD.replace("a + b", "b + a"))
        self.commit("a laid-out change")
        self.assertEqual(self.check(base=base).returncode, 0, self.check(base=base).stdout)
        # A new file not yet added counts as changed; a file that is no C or C++ does not.
        self.write("src/new.cc", BAD)
        self.write("notes.txt", BAD)
        r = self.check(base=base)
        self.assertEqual(r.returncode, 1)
        self.assertIn("src/new.cc", r.stdout)
        self.assertNotIn("notes.txt", r.stdout)
        # Without a base and without origin/main, every tracked file is checked.
        os.remove(os.path.join(self.repo, "src/new.cc"))
        r = self.check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("src/twice.h", r.stdout)
        self.assertIn("every tracked source file", r.stdout)

    def test_the_base_is_the_merge_base_with_origin_main(self):
        origin = os.path.join(self.tmp.name, "origin.git")
        self.git("clone", "-q", "--bare", self.repo, origin)
        self.git("remote", "add", "origin", origin)
        self.git("fetch", "-q", "origin")
        self.git("checkout", "-q", "-b", "topic")
        self.write("src/twice.h", BAD_OTHER)
        self.commit("a change on the topic branch")
        r = self.check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("src/twice.h", r.stdout)
        self.assertNotIn("src/add.cpp", r.stdout)
        self.assertIn("changed since " + self.start[:12], r.stdout)
        # A clone that does not reach back to the merge-base (a shallow one) checks every file.
        self.git("checkout", "-q", "--orphan", "unrelated")
        self.commit("no history shared with main")
        r = self.check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("every tracked source file", r.stdout)
        # A base branch that moved on: only what the topic branch changed since it left counts.
        self.git("checkout", "-q", "main")
        self.write("src/add.cpp", BAD)
        self.commit("main laid out by hand after the topic branch left")
        self.git("checkout", "-q", "topic")
        self.write("src/twice.h", GOOD_OTHER)
        self.commit("the topic branch laid out")
        r = self.check(base="main")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("changed since " + self.start[:12], r.stdout)
        # A base that is no commit is an error of its own, not a pass.
        r = self.check(base="no-such-branch")
        self.assertEqual(r.returncode, 2)
        self.assertIn("no-such-branch", r.stderr)

    def test_files_named_in_clang_format_ignore_are_left_alone(self):
        self.write("tests/wsu/data/sample.h", BAD)
        self.write("tests/wsu/data/deeper/sample.c", BAD)
        self.write("tests/wsu/sample_test.cpp", BAD)
        self.git("add", ".")
        self.commit("test data")
        r = self.check(base=self.start)
        self.assertEqual(r.returncode, 1)
        self.assertIn("tests/wsu/sample_test.cpp", r.stdout)
        self.assertNotIn("data/", r.stdout)
        # format-tree lays out every tracked file but the ignored ones.
        self.write("src/twice.h", BAD_OTHER)
        subprocess.run(["bash", "scripts/format-tree"], cwd=self.repo, check=True,
                       capture_output=True, timeout=120)
        self.assertEqual(self.read("src/twice.h"), GOOD_OTHER)
        self.assertEqual(self.read("tests/wsu/sample_test.cpp"), GOOD)
        self.assertEqual(self.read("tests/wsu/data/sample.h"), BAD)
        self.assertEqual(self.read("tests/wsu/data/deeper/sample.c"), BAD)
        self.assertEqual(self.check(base="all").returncode, 0)

    def test_another_clang_format_version_is_refused(self):
        fake = os.path.join(self.tmp.name, "clang-format-99")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\necho 'Debian clang-format version 99.0.0'\n")
        os.chmod(fake, 0o755)
        env = dict(os.environ, CORVANE_CLANG_FORMAT=fake)
        r = subprocess.run(["python3", "scripts/check-format"], cwd=self.repo, env=env,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn("is not clang-format 14", r.stderr)


if __name__ == "__main__":
    unittest.main()
