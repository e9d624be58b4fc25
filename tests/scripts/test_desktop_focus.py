#!/usr/bin/python3
"""On a desktop with a window manager (Xvfb and openbox), driven by the keyboard alone: the
menu bar opens with Alt+letter, the "Change Password" dialog takes the keyboard focus (what is
typed goes into its fields, not into the article below), and once it is closed the focus is
back in the main window (Ctrl+S saves the new password). The title names the document."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

CLI = os.environ.get("CORVANE_CLI", "build/corvane-cli")
SOURCE = os.environ.get("CORVANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
GUI = os.path.join(os.path.dirname(os.path.abspath(CLI)), "src", "ui", "corvane")
TOOLS = ("Xvfb", "openbox", "xdotool")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Desktop:
    """A virtual display of its own with openbox running on it."""

    def __init__(self, tmp):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                      "1280x900x24", "-nolisten", "tcp"],
                                     pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip(),
                        XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                        XDG_RUNTIME_DIR=tmp, QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        time.sleep(1)

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True,
                              text=True, timeout=30)

    def window_named(self, name, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            r = self.xdotool("search", "--onlyvisible", "--name", name)
            if r.stdout.split():
                return r.stdout.split()[0]
            time.sleep(0.3)
        return None

    def keys(self, *keys, pause=0.5):
        for key in keys:
            self.xdotool("key", key)
            time.sleep(pause)

    def close(self):
        for p in (self.wm, self.xvfb):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS) and os.path.exists(GUI),
                     "needs Xvfb, openbox, xdotool and the desktop program")
class DesktopFocus(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.site = os.path.join(self.tmp, "site")
        os.makedirs(self.site)
        # The demo document with a preview port of its own (another program may hold 10088).
        demo = os.path.join(SOURCE, "examples", "demo", "news.wsu")
        dumped = subprocess.run([CLI, "dump", "--with-pictures", demo], capture_output=True,
                                check=True, text=True).stdout
        doc = json.loads(dumped)
        doc["ServerPort"] = str(free_port())
        source = os.path.join(self.tmp, "news.json")
        with open(source, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        self.wsu = os.path.join(self.site, "news.wsu")
        subprocess.run([CLI, "import", source, "-o", self.wsu], check=True)
        self.desktop = Desktop(self.tmp)
        self.app = subprocess.Popen([GUI, self.site], env=self.desktop.env, cwd=self.tmp,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tearDown(self):
        if self.app.poll() is None:
            self.app.terminate()
            try:
                self.app.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.app.kill()
        self.desktop.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def dumped(self):
        return json.loads(subprocess.run([CLI, "dump", "--with-secrets", self.wsu], capture_output=True,
                                         check=True, text=True).stdout)

    def dismiss_start_up_messages(self):
        # A preview port taken by another program is reported in a box before the window
        # shows; that is not what this test is about.
        end = time.time() + 20
        while time.time() < end:
            if self.desktop.window_named("^news", timeout=0.5):
                return
            # The box has the keyboard: Return answers it.
            if self.desktop.xdotool("search", "--onlyvisible", "--name",
                                    "^Corvane$").stdout.split():
                self.desktop.xdotool("key", "Return")
            time.sleep(0.5)

    def test_the_change_password_dialog_takes_the_keyboard_and_gives_it_back(self):
        self.dismiss_start_up_messages()
        main = self.desktop.window_named("^news")
        self.assertTrue(main, "the main window did not show")
        time.sleep(1.5)
        before = self.dumped()
        # Site (Alt+S), its third entry "Set / Change password".
        self.desktop.keys("alt+s", "Down", "Down", "Return", pause=0.8)
        self.assertTrue(self.desktop.window_named("Change Password", timeout=10))
        # Typed at once, without a click: the dialog has the keyboard.
        self.desktop.xdotool("type", "--delay", "60", "secret")
        self.desktop.keys("Tab")
        self.desktop.xdotool("type", "--delay", "60", "secret")
        self.desktop.keys("Return", pause=1.0)
        # Back in the main window: Ctrl+S saves the document with its new password.
        self.desktop.keys("ctrl+s", pause=1.5)
        after = self.dumped()
        self.assertEqual(after["EditorPassword"], "secret")
        self.assertEqual([a["Heading"] for a in after["Articles"]],
                         [a["Heading"] for a in before["Articles"]])
        title = self.desktop.xdotool("getwindowname", main).stdout.strip()
        self.assertEqual(title, "news \u2014 Corvane")
        self.desktop.keys("ctrl+q", pause=1.0)
        self.assertEqual(self.app.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
