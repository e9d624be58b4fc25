"""Spell checking as a person meets it on the desktop, under Xvfb with openbox: in the demo's
first article text, a misspelt word typed through xdotool; the keyboard's menu key opens the
right-click menu at the caret, and Down and Return choose its first entry, the dictionary's best
suggestion, which replaces the word (the text read over AT-SPI). A screenshot of the open menu
goes to $CORVANE_DESKTOP_SHOTS (or the temporary folder). The menu's other entries and "Add to
Dictionary" are tested offscreen (tests/ui/test_spelling.cpp)."""

import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from test_accessible_names import click, find_app, find_node  # noqa: E402

WORD = "Festivall"
SUGGESTION = "Festival"


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ""


def on_a_free_port(document):
    """The demo document with its preview on a free port (other tests may run the demo's
    preview at the same time)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    out = subprocess.run([desktop.CLI, "dump", "--with-pictures", document], capture_output=True,
                         text=True, timeout=60, check=True)
    doc = json.loads(out.stdout)
    doc["ServerPort"] = str(port)
    source = document + ".json"
    with open(source, "w") as f:
        json.dump(doc, f)
    subprocess.run([desktop.CLI, "import", source, "-o", document], check=True, timeout=60,
                   capture_output=True)
    os.remove(source)


def main(d):
    import pyatspi
    document = d.site_copy()
    on_a_free_port(document)
    d.start_program(document)
    app = find_app(pyatspi)
    text = find_node(pyatspi, app,
                     lambda n: n.getRoleName() == "text" and n.name == "Article text"
                     and n.getState().contains(pyatspi.STATE_SHOWING),
                     "the first article text")
    click(d, pyatspi, text)
    d.key("ctrl+End")
    d.type(" " + WORD)
    time.sleep(1.0)  # the dictionary is loaded off the window's thread the first time
    d.key("Menu")
    time.sleep(1.0)
    d.screenshot("corvane-spelling-menu.png")
    # The first entry of the menu is the dictionary's best suggestion.
    d.key("Down", "Return")
    failures = []
    try:
        desktop.wait_for(lambda: text_of(text).endswith("tickets left! " + SUGGESTION), timeout=10,
                         what="the suggestion in the text")
    except TimeoutError:
        failures.append(f"the text should end with {SUGGESTION!r}: {text_of(text)!r}")
    d.key("Escape")
    if d.program.poll() is not None:
        print(d.program_log())
        failures.append("the program ended")
    d.stop(d.program)
    if failures:
        print("\n".join(failures))
        print("FAIL: the spelling menu")
        return 1
    print("OK: the menu key opens the spelling menu at the caret, and its first entry, the best "
          "suggestion, replaces the misspelt word")
    return 0


if __name__ == "__main__":
    desktop.run_in_private_session(desktop.with_failure_picture(main, "corvane-spelling-failure.png", True))
