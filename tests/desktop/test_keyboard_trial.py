"""The whole job of a news writer with the keyboard alone, under Xvfb with openbox, driven by
xdotool: Tab goes round the window without getting stuck; add an article, type its heading, Tab
to its text, type, make a word bold with Ctrl+B; attach a picture through "Add an Image" and the
file dialog, and give it a picture text; preview it with F5; save with Ctrl+S; publish it with
the Site menu's "Update Site" to an FTP server of the test's own; close the Status window; quit
with Ctrl+Q. AT-SPI only reads where the keyboard focus is and what a window
shows; every step is a key press.

Nothing outside the test is used: the FTP server is pyftpdlib on 127.0.0.1 with a free port,
and the "browser" the preview starts is a small script of the test's own (the desktop's default
browser, named by a stand-in for xdg-settings and a desktop entry in the test's own
XDG_DATA_HOME) that notes the address it was given, fetches the page as a browser would and
waits until the program closes it. Screenshots of every step go to $CORVANE_DESKTOP_SHOTS (or
the temporary folder)."""

import json
import os
import re
import socket
import struct
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from test_accessible_names import find_app, walk  # noqa: E402

HEADING = "Keyboard trial"
TEXT = "Written by keyboard only"
BOLD_WORD = "only"
PICTURE_TEXT = "Boats by keyboard"
# The picture the article gets: larger than the document's limits (300 by 300), so it is fitted.
PICTURE_SIZE = (400, 300)
PICTURE_FITTED = (300, 225)
FTP_USER, FTP_PASSWORD = "corv", "kb-Trial-55"
BROWSER_ID = "corvane-test-browser.desktop"
FTP_SERVER = os.path.join(desktop.SOURCE, "tests", "upload", "ftp_server.py")

# Keys of the trial. A step whose keys are None is reached another way (see each use).
KEYS = {
    # "Add news article": no key of its own; the trial Tabs to the button and presses Space.
    "add_article": None,
    "bold": "ctrl+b",
    # Tab types a tab in an article's text; Ctrl+Tab goes on to the next control.
    "leave_text": "ctrl+Tab",
    # On the "Add an Image" box: Space opens the file dialog; there the path and Return.
    "attach_picture": "space",
    "preview": "F5",
    "save": "ctrl+s",
    # The Site menu opens on its first entry, "Update Site"; Return runs it.
    "site_menu": "alt+s",
    "run_entry": "Return",
    # The Status window's default button "OK." closes it.
    "close_status": "Return",
    "quit": "ctrl+q",
}

# The stand-in browser: notes its address, fetches the follow page and the page in its frame
# as a browser would, and stays until it is told to end (SIGTERM) or its time is up.
FAKE_BROWSER = r'''#!/usr/bin/python3
import json, re, signal, sys, time, urllib.parse, urllib.request
record = sys.argv[1]
url = sys.argv[2] if len(sys.argv) > 2 else ""
note = {"argv": sys.argv[2:], "url": url}
def write():
    with open(record + ".part", "w") as f:
        json.dump(note, f)
    import os
    os.replace(record + ".part", record)
def end(*_):
    note["ended"] = "SIGTERM"
    write()
    sys.exit(0)
signal.signal(signal.SIGTERM, end)
try:
    follow = urllib.request.urlopen(url, timeout=20).read().decode("latin-1")
    note["follow"] = follow
    frame = re.search(r'<iframe id="page" src="([^"]*)"', follow)
    page_url = urllib.parse.urljoin(url, frame.group(1).replace("&amp;", "&")) if frame else url
    note["page_url"] = page_url
    note["page"] = urllib.request.urlopen(page_url, timeout=20).read().decode("latin-1")
except Exception as e:
    note["error"] = repr(e)
write()
deadline = time.monotonic() + 200
while time.monotonic() < deadline:
    time.sleep(0.2)
note["ended"] = "time limit"
write()
'''


def focused(pyatspi, app):
    """The accessible object holding the keyboard focus: (role, name, text), or None. Only a
    shown object counts (the hidden page headers of a locked window keep a focused mark), and a
    control before the filler around it (a text's viewport; the article list itself is one)."""
    nodes = []
    walk(app, [], nodes, set())
    found = []
    for node, _ in nodes:
        try:
            states = node.getState()
            role = node.getRoleName()
            if not (states.contains(pyatspi.STATE_FOCUSED) and states.contains(
                    pyatspi.STATE_SHOWING)) or role in ("frame", "dialog", "window", "application"):
                continue
            found.append((role == "filler", (role, node.name or "", text_of(node))))
        except Exception:
            continue
    found.sort(key=lambda f: f[0])
    return found[0][1] if found else None


def press(d, pyatspi, app, key, before, timeout=5):
    """Presses `key` and waits until the focus leaves `before` (a busy machine may take a
    moment): the focus then, or where it stayed."""
    d.key(key)

    def moved():
        now = focused(pyatspi, app)
        return now if now and (before is None or now[:2] != before[:2]) else None
    try:
        return desktop.wait_for(moved, timeout=timeout, step=0.1, what="the focus to move")
    except TimeoutError:
        return focused(pyatspi, app)


def tab_key(now, backwards):
    """Tab, or Ctrl+Tab out of an article's text (where Tab types a tab)."""
    key = KEYS["leave_text"] if now and now[1] == "Article text" else "Tab"
    return ("shift+" if backwards else "") + key


def tab_to(d, pyatspi, app, accept, what, backwards=False, limit=80):
    """Presses Tab (Shift+Tab) until the focus is on a control `accept` takes."""
    now = focused(pyatspi, app)
    for _ in range(limit):
        if os.environ.get("CORVANE_DESKTOP_VERBOSE"):
            desktop.log("focus", now)
        if now and accept(now):
            return now
        now = press(d, pyatspi, app, tab_key(now, backwards), now)
    raise AssertionError(f"Tab never reached {what}; the focus is on {focused(pyatspi, app)}")


def tab_round(d, pyatspi, app, backwards=False, limit=60):
    """Goes once round the window with Tab (Ctrl+Tab out of an article's text): the controls
    met, in order. Fails when a press leaves the focus where it was or nowhere, or when the
    focus never comes back to where the round began. (Next to each other in this window are
    never two controls of the same kind and name.)"""
    first = None
    met = []
    now = focused(pyatspi, app)
    for _ in range(limit):
        key = tab_key(now, backwards)
        after = press(d, pyatspi, app, key, now)
        if after is None:
            raise AssertionError(f"{key} left the focus nowhere after {met}")
        if now and after[:2] == now[:2]:
            raise AssertionError(f"{key} did not move the focus from {after[:2]}; met {met}")
        now = after
        if first is None:
            first = after[:2]
        elif after[:2] == first:
            return met
        met.append(after[:2])
    raise AssertionError(f"Tab did not come back to {first} within {limit} presses: {met}")


def answer_questions(d, pyatspi, app, answered):
    """A message or question box that shows is answered by the keyboard: Return takes its
    default button. Its texts go to `answered`; True when there was one."""
    box = find(pyatspi, app, lambda n: n.getRoleName() == "alert"
               and n.getState().contains(pyatspi.STATE_SHOWING))
    if box is None:
        return False
    nodes = []
    walk(box, [], nodes, set())
    texts = [n.name for n, _ in nodes if n.getRoleName() == "label" and n.name]
    answered.append(" ".join(texts) or box.name or "")
    desktop.log("answering", repr(answered[-1]))
    d.key("Return")
    time.sleep(0.5)
    return True


def shoot(d, step, name):
    return d.screenshot(f"corvane-keyboard-{step:02d}-{name}.png")


def write_bmp(path, width, height):
    """A 24-bit picture with stripes, as a file a person would pick."""
    row = bytearray()
    for x in range(width):
        row += bytes((200, 120, 30) if (x // 40) % 2 else (40, 90, 200))
    padding = (4 - len(row) % 4) % 4
    pixels = (bytes(row) + b"\0" * padding) * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def install_browser(d):
    """The stand-in browser as the desktop's default: its address notes go to the returned
    file; the returned folder goes first on the program's PATH."""
    tools = os.path.join(d.home, "tools")
    os.makedirs(tools)
    record = os.path.join(d.home, "browser.json")
    browser = os.path.join(tools, "fake-browser")
    with open(browser, "w") as f:
        f.write(FAKE_BROWSER)
    # The default browser, as xdg-settings tells it.
    settings = os.path.join(tools, "xdg-settings")
    with open(settings, "w") as f:
        f.write("#!/bin/sh\n"
                f'if [ "$1 $2" = "get default-web-browser" ]; then echo {BROWSER_ID}; exit 0; fi\n'
                "exit 1\n")
    # Never the machine's own browser, should the program try the other way.
    opener = os.path.join(tools, "xdg-open")
    with open(opener, "w") as f:
        f.write(f'#!/bin/sh\necho "$@" >> "{d.home}/xdg-open.log"\nexit 3\n')
    for path in (browser, settings, opener):
        os.chmod(path, 0o755)
    applications = os.path.join(d.env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, BROWSER_ID), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test Browser\n"
                f"Exec={browser} {record} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n")
    return tools, record


def start_ftp_server(d):
    """pyftpdlib on 127.0.0.1 with a free port, serving a folder of the test's; (port, folder)."""
    root = os.path.join(d.home, "ftp")
    os.makedirs(os.path.join(root, "www"))
    server = d.start("ftp server", [sys.executable, FTP_SERVER, "--home", root, "--user", FTP_USER,
                                    "--password", FTP_PASSWORD, "--time-limit",
                                    str(desktop.TIME_LIMIT)],
                     stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if not line.startswith("PORT "):
        raise RuntimeError(f"the FTP server did not start: {line!r}")
    return int(line.split()[1]), root


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def prepare_document(document, port):
    """The demo document, its FTP settings pointed at the test's server and its preview on a
    free port (other tests may run the demo's preview at the same time)."""
    doc = dump(document, "--with-pictures")
    doc.update({"FtpHost": "127.0.0.1", "FtpPort": str(port), "FtpPassive": True,
                "UserName": FTP_USER, "PassWord": FTP_PASSWORD, "BaseDir": "/www",
                "ServerPort": str(free_port())})
    source = document + ".json"
    with open(source, "w") as f:
        json.dump(doc, f)
    subprocess.run([desktop.CLI, "import", source, "-o", document], check=True, timeout=60,
                   capture_output=True)
    os.remove(source)


def dump(document, *options):
    out = subprocess.run([desktop.CLI, "dump", *options, document], capture_output=True,
                         text=True, timeout=60, check=True)
    return json.loads(out.stdout)


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def visible_window(d, name):
    """The id of a shown window whose title is `name` (and the program's), or None."""
    out = d.xdotool("search", "--onlyvisible", "--name",
                    f"^{re.escape(name)}( — Corvane)?$").stdout.split()
    return out[0] if out else None


def find(pyatspi, root, predicate):
    nodes = []
    walk(root, [], nodes, set())
    for node, _ in nodes:
        try:
            if predicate(node):
                return node
        except Exception:
            continue
    return None


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ""


def check_saved(document, count_before, failures):
    """The keyboard's article in the saved document: heading, text, bold word, picture."""
    saved = dump(document)
    articles = saved["Articles"]
    if len(articles) != count_before + 1:
        failures.append(f"{len(articles)} articles saved, {count_before + 1} expected")
    mine = [a for a in articles if a["Heading"] == HEADING]
    if not mine:
        failures.append(f"no article with the heading \"{HEADING}\": "
                        + ", ".join(repr(a["Heading"]) for a in articles))
        return None
    article = mine[0]
    body = article["Body"]
    plain = re.sub(r"\\[a-z]+-?\d* ?|[{}]|\r|\n", "", body.split("\\viewkind4", 1)[-1])
    if TEXT not in plain:
        failures.append(f"the text \"{TEXT}\" is not in the saved body: {body!r}")
    if not re.search(r"\\b " + BOLD_WORD + r"(\\b0|\\par|\}|$)", body) and \
            not re.search(r"\\b\s*" + BOLD_WORD, body):
        failures.append(f"the word \"{BOLD_WORD}\" is not bold in the saved body: {body!r}")
    if re.search(r"\\b\s*Written", body):
        failures.append(f"more than the word is bold: {body!r}")
    picture = article.get("Picture") or {}
    if not article.get("HasBitmap") or \
            (picture.get("width"), picture.get("height")) != PICTURE_FITTED:
        failures.append(f"the article's picture is {picture or 'missing'}, "
                        f"{PICTURE_FITTED[0]} by {PICTURE_FITTED[1]} expected")
    if article.get("ImageAlt") != PICTURE_TEXT:
        failures.append(f"the picture text is {article.get('ImageAlt')!r}, "
                        f"{PICTURE_TEXT!r} expected")
    return article


def main(d):
    import pyatspi
    verbose = bool(os.environ.get("CORVANE_DESKTOP_VERBOSE"))
    failures = []
    document = d.site_copy()
    port, ftp_root = start_ftp_server(d)
    prepare_document(document, port)
    tools, browser_record = install_browser(d)
    picture = os.path.join(d.home, "boats.bmp")
    write_bmp(picture, *PICTURE_SIZE)
    count_before = len(dump(document)["Articles"])

    d.start_program(document, env={"PATH": tools + os.pathsep + d.env.get("PATH", "")})
    app = find_app(pyatspi)
    answered = []
    # Start-up may tell something first (another program's preview on the port, say).
    window = desktop.wait_for(lambda: not answer_questions(d, pyatspi, app, answered)
                              and visible_window(d, "news"), timeout=60,
                              what="the program's window")
    d.xdotool("windowactivate", "--sync", window)
    time.sleep(1.5)
    shoot(d, 1, "start")

    # Tab goes round the window and comes back, forwards and backwards, never staying put.
    for backwards in (False, True):
        met = tab_round(d, pyatspi, app, backwards=backwards)
        if verbose:
            desktop.log("round", "backwards" if backwards else "forwards", met)
        for wanted in (("push button", "Add news article"), ("text", "Heading"),
                       ("text", "Article text"), ("check box", "Add an Image"),
                       ("push button", "Delete article")):
            if wanted not in met:
                failures.append(f"a round with {'Shift+' if backwards else ''}Tab never meets "
                                f"{wanted[1]} ({wanted[0]}): {met}")

    # Add an article.
    if KEYS["add_article"]:
        d.key(KEYS["add_article"])
    else:
        tab_to(d, pyatspi, app, lambda f: f[0] == "push button" and f[1] == "Add news article",
               "the button \"Add news article\"")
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
    shoot(d, 2, "article")

    # Attach a picture: on to "Add an Image", Space, the path in the file dialog, Return.
    d.key(KEYS["leave_text"])
    tab_to(d, pyatspi, app, lambda f: f[0] == "check box" and f[1] == "Add an Image",
           "the box \"Add an Image\"", limit=4)
    d.key(KEYS["attach_picture"])
    dialog = desktop.wait_for(lambda: visible_window(d, "Open a picture"), timeout=60,
                              what="the file dialog \"Open a picture\"")
    time.sleep(1.0)
    shoot(d, 3, "file-dialog-open")
    d.type(picture)
    time.sleep(0.5)
    shoot(d, 3, "file-dialog-path")
    d.key("Return")
    desktop.wait_for(lambda: not visible_window(d, "Open a picture"), timeout=60,
                     what="the file dialog to close")
    del dialog
    # The picture text, one Shift+Tab back from the box.
    tab_to(d, pyatspi, app, lambda f: f[0] == "text" and f[1] == "Picture text",
           "the picture text", backwards=True, limit=3)
    d.type(PICTURE_TEXT)
    time.sleep(0.5)
    shoot(d, 4, "picture")

    # Preview: F5; the browser of the desktop gets the address and finds the new article.
    d.key(KEYS["preview"])
    note = desktop.wait_for(lambda: (read_json(browser_record) or {}).get("page") and
                            read_json(browser_record), timeout=60,
                            what="the preview page in the browser")
    shoot(d, 5, "preview")
    if not re.match(r"http://(127\.0\.0\.1|localhost):\d+/", note.get("url", "")):
        failures.append(f"the browser was given {note.get('argv')}, not a preview address")
    if HEADING not in note.get("page", ""):
        failures.append(f"the previewed page ({note.get('page_url')}) does not show the new "
                        f"heading \"{HEADING}\"")
    if note.get("error"):
        failures.append(f"the browser could not read the preview: {note['error']}")

    # Save to the document's own path.
    before = os.stat(document).st_mtime_ns
    d.key(KEYS["save"])
    desktop.wait_for(lambda: os.stat(document).st_mtime_ns != before, timeout=30,
                     what="the document to be saved")
    time.sleep(0.5)
    article = check_saved(document, count_before, failures)

    # Publish: the Site menu, its first entry "Update Site", to the test's server.
    d.key(KEYS["site_menu"])

    def chosen_entry():
        entry = find(pyatspi, app, lambda n: n.getRoleName() == "menu item"
                     and n.getState().contains(pyatspi.STATE_SHOWING)
                     and (n.getState().contains(pyatspi.STATE_SELECTED)
                          or n.getState().contains(pyatspi.STATE_FOCUSED))
                     and n.parent is not None and n.parent.getRoleName() != "menu bar")
        return entry.name if entry is not None else None

    entry = desktop.wait_for(chosen_entry, timeout=30, what="an open menu's chosen entry")
    if entry != "Update Site":
        raise AssertionError(f"Alt+S opened a menu on \"{entry}\", not on \"Update Site\"")
    shoot(d, 6, "site-menu")
    d.key(KEYS["run_entry"])
    status = desktop.wait_for(lambda: visible_window(d, "Status"), timeout=60,
                              what="the Status window")
    log_node = None

    def finished():
        nonlocal log_node
        if answer_questions(d, pyatspi, app, answered):
            return None
        status_frame = find(pyatspi, app, lambda n: n.getRoleName() in ("dialog", "frame",
                                                                         "window")
                            and (n.name or "").startswith("Status"))
        if status_frame is None:
            return None
        log_node = find(pyatspi, status_frame, lambda n: n.getRoleName() == "text"
                        and n.getState().contains(pyatspi.STATE_MULTI_LINE))
        lines = [line for line in text_of(log_node).splitlines() if line.strip()]
        return lines if lines and (lines[-1] == "Update complete." or "fail" in lines[-1].lower()
                                   or "cancel" in lines[-1].lower()) else None

    lines = desktop.wait_for(finished, timeout=120, step=0.5, what="the end of the site update")
    shoot(d, 7, "published")
    if lines[-1] != "Update complete.":
        failures.append("the Status window's log does not end with \"Update complete.\": "
                        + " | ".join(lines[-5:]))
    page_path = os.path.join(ftp_root, "www", "news.htm")
    try:
        with open(page_path, "rb") as f:
            page = f.read()
        if HEADING.encode() not in page:
            failures.append(f"the news page on the server does not hold \"{HEADING}\"")
    except OSError:
        failures.append("no news page on the server: " + page_path)
    if article and article.get("ImageFilename"):
        if not os.path.exists(os.path.join(ftp_root, "www", "images", article["ImageFilename"])):
            failures.append(f"the picture {article['ImageFilename']} is not on the server: "
                            + ", ".join(sorted(os.listdir(os.path.join(ftp_root, "www")))))

    # The Status window has the keyboard and closes with it: its default button "OK.". The
    # keyboard goes back to the picture text, where the commands were given.
    time.sleep(0.3)
    d.key(KEYS["close_status"])
    try:
        desktop.wait_for(lambda: not visible_window(d, "Status"), timeout=20,
                         what="the Status window to close")
    except TimeoutError:
        failures.append("Return did not close the Status window")
    else:
        try:
            desktop.wait_for(lambda: (focused(pyatspi, app) or ("", ""))[:2]
                             == ("text", "Picture text"), timeout=10, what="the focus back")
        except TimeoutError:
            failures.append("the keyboard did not come back to the picture text but went to "
                            f"{focused(pyatspi, app)}")
    shoot(d, 8, "status-closed")

    # Ctrl+Q ends the program (the update left nothing to save), and with it the preview's
    # browser, gently.
    time.sleep(0.3)
    d.key(KEYS["quit"])
    try:
        desktop.wait_for(lambda: d.program.poll() is not None, timeout=30,
                         what="the program to end")
    except TimeoutError:
        shoot(d, 9, "quit")
        failures.append("Ctrl+Q did not end the program")
    else:
        ended = desktop.wait_for(lambda: (read_json(browser_record) or {}).get("ended"),
                                 timeout=20, what="the browser to end")
        if ended != "SIGTERM":
            failures.append(f"the preview's browser was not closed with the program: {ended}")
        if d.program.returncode != 0:
            failures.append(f"the program ended with status {d.program.returncode}")

    if failures:
        print(d.program_log())
        print("\n".join("FAIL: " + f for f in failures))
        return 1
    print("OK: an article added, typed, made bold, given a picture, previewed, saved and "
          "published with the keyboard alone")
    return 0


if __name__ == "__main__":
    desktop.run_in_private_session(desktop.with_failure_picture(main, "corvane-keyboard-failure.png", show_log=True))
