"""A news article written with the keyboard alone, under Xvfb with openbox, driven by xdotool:
add an article, type its heading, Tab to its text, type, make a word bold with Ctrl+B, save
with Ctrl+S, and find all of it in the saved document (corvane-cli dump). AT-SPI only reads
where the keyboard focus is; every step is a key press.

The steps that today's program cannot do by keyboard yet are hooks below (attaching a picture,
the preview, publishing): each is a key sequence to fill in once the program has it."""

import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from test_accessible_names import find_app, walk  # noqa: E402

HEADING = "Keyboard trial"
TEXT = "Written by keyboard only"
BOLD_WORD = "only"

# Keys of the trial. A step whose keys are None is reached another way (see each use).
KEYS = {
    # "Add news article": no key of its own today; the trial Tabs to the button instead.
    "add_article": None,
    "bold": "ctrl+b",
    "save": "ctrl+s",
    # Hooks for the rest of the job, once the program offers them by keyboard:
    "attach_picture": None,   # e.g. Tab to "Add an Image", space, type the path, Return
    "preview": None,          # e.g. "F5" (Preview News Page), then the page's address is read
    "publish": None,          # e.g. the Site menu's "Update Site" against a local pyftpdlib
}


def focused(pyatspi, app):
    """The accessible object holding the keyboard focus: (role, name, text), or None."""
    nodes = []
    walk(app, [], nodes, set())
    for node, _ in nodes:
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED) and node.getRoleName() not in (
                    "frame", "dialog", "window", "application"):
                text = ""
                try:
                    t = node.queryText()
                    text = t.getText(0, t.characterCount)
                except Exception:
                    pass
                return (node.getRoleName(), node.name or "", text)
        except Exception:
            continue
    return None


def tab_to(d, pyatspi, app, accept, what, backwards=False, limit=80):
    """Presses Tab (Shift+Tab) until the focus is on a control `accept` takes."""
    key = "shift+Tab" if backwards else "Tab"
    for _ in range(limit):
        now = focused(pyatspi, app)
        if os.environ.get("CORVANE_DESKTOP_VERBOSE"):
            desktop.log("focus", now)
        if now and accept(now):
            return now
        d.key(key)
    raise AssertionError(f"Tab never reached {what}; the focus is on {focused(pyatspi, app)}")


def main(d):
    import pyatspi
    document = d.site_copy()
    before = os.stat(document).st_mtime_ns
    d.start_program(document)
    app = find_app(pyatspi)
    window = desktop.wait_for(
        lambda: d.xdotool("search", "--onlyvisible", "--name", "Corvane").stdout.split(),
        what="the program's window")[0]
    d.xdotool("windowactivate", "--sync", window)
    time.sleep(1.5)
    count_before = len(dump(document)["Articles"])

    # Add an article.
    if KEYS["add_article"]:
        d.key(KEYS["add_article"])
    else:
        # Backwards: today's menu bar keeps Tab at its last button.
        tab_to(d, pyatspi, app, lambda f: f[0] == "push button" and f[1] == "Add news article",
               "the button \"Add news article\"", backwards=True)
        d.key("space")
    time.sleep(1.0)

    # Its heading: where the new article puts the caret, or one Shift+Tab away (an empty one).
    tab_to(d, pyatspi, app, lambda f: f[0] == "text" and f[1] == "Heading" and not f[2],
           "the new article's empty heading", backwards=True, limit=6)
    d.type(HEADING)

    # Tab on to its text.
    tab_to(d, pyatspi, app, lambda f: f[1] == "Article text", "the article's text", limit=6)
    d.type(TEXT)
    # The last word selected, then bold.
    d.key("ctrl+shift+Left")
    d.key(KEYS["bold"])
    d.key("End")
    d.screenshot("corvane-keyboard-trial.png")

    for hook in ("attach_picture", "preview", "publish"):
        if KEYS[hook]:
            d.key(*KEYS[hook].split())

    # Save to the document's own path.
    d.key(KEYS["save"])
    desktop.wait_for(lambda: os.stat(document).st_mtime_ns != before, timeout=15,
                     what="the document to be saved")
    time.sleep(0.5)

    saved = dump(document)
    articles = saved["Articles"]
    failures = []
    if len(articles) != count_before + 1:
        failures.append(f"{len(articles)} articles saved, {count_before + 1} expected")
    mine = [a for a in articles if a["Heading"] == HEADING]
    if not mine:
        failures.append(f"no article with the heading \"{HEADING}\": "
                        + ", ".join(repr(a["Heading"]) for a in articles))
    else:
        body = mine[0]["Body"]
        plain = re.sub(r"\\[a-z]+-?\d* ?|[{}]|\r|\n", "", body.split("\\viewkind4", 1)[-1])
        if TEXT not in plain:
            failures.append(f"the text \"{TEXT}\" is not in the saved body: {body!r}")
        if not re.search(r"\\b " + BOLD_WORD + r"(\\b0|\\par|\}|$)", body) and \
                not re.search(r"\\b\s*" + BOLD_WORD, body):
            failures.append(f"the word \"{BOLD_WORD}\" is not bold in the saved body: {body!r}")
        if re.search(r"\\b\s*Written", body):
            failures.append(f"more than the word is bold: {body!r}")
    if failures:
        print("\n".join("FAIL: " + f for f in failures))
        return 1
    print("OK: an article added, typed, made bold and saved with the keyboard alone")
    return 0


def dump(document):
    out = subprocess.run([desktop.CLI, "dump", document], capture_output=True, text=True,
                         timeout=60, check=True)
    return json.loads(out.stdout)


def main_with_picture(d):
    try:
        return main(d)
    except Exception:
        shot = d.screenshot("corvane-keyboard-failure.png")
        if shot:
            print("the screen at the failure:", shot)
        raise


if __name__ == "__main__":
    desktop.run_in_private_session(main_with_picture)
