"""Nothing lost after a crash: the real program under Xvfb with openbox, driven by xdotool and
read over AT-SPI. Text typed into an article is kept in a recovery copy within seconds; the
program is killed (SIGKILL, as a crash or a power cut ends it); started again it asks "Restore
unsaved changes from DATE?"; Restore gives back the typed text as the modified document at
its own path. Killed once more and started again, Discard deletes the copy and the document
is the one on disk. Screenshots of the question go to $CORVANE_DESKTOP_SHOTS (or the temporary
folder)."""

import glob
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from test_accessible_names import find_app, walk  # noqa: E402
from test_keyboard_trial import find, focused, text_of  # noqa: E402

TYPED = "Typed just before the crash"


def copies(d):
    return sorted(glob.glob(os.path.join(d.env["XDG_STATE_HOME"], "Corvane", "recovery", "*.recovery")))


def document_of(copy):
    """The document path and the document's bytes a recovery copy holds."""
    with open(copy, "rb") as f:
        data = f.read()
    lines = data.split(b"\n", 4)
    assert lines[0] == b"CORVANE-RECOVERY 1", lines[0]
    length = int(lines[3].split(b" ")[1])
    rest = data[len(b"\n".join(lines[:4])) + 1:]
    return rest[:length].decode(), rest[length + 1:]


def texts_in(d, wsu_bytes):
    """The headings and bodies of a document, as corvane-cli dump gives them."""
    path = os.path.join(d.home, "copy.wsu")
    with open(path, "wb") as f:
        f.write(wsu_bytes)
    out = subprocess.run([desktop.CLI, "dump", path], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return out.stdout


def frame(pyatspi, app):
    return desktop.wait_for(lambda: find(pyatspi, app, lambda n: n.getRoleName() == "frame"
                                         and "Corvane" in (n.name or "")),
                            what="the main window")


def article_texts(pyatspi, app):
    nodes = []
    walk(app, [], nodes, set())
    return [text_of(n) for n, _ in nodes if (n.name or "") == "Article text"]


def question(pyatspi, app):
    def look():
        box = find(pyatspi, app, lambda n: n.getRoleName() == "alert"
                   and n.getState().contains(pyatspi.STATE_SHOWING))
        if box is None:
            return None
        labels = labels_of(box)
        return (box, labels) if "Restore unsaved changes from" in labels else None
    return desktop.wait_for(look, timeout=30, what="the recovery question")


def labels_of(box):
    nodes = []
    walk(box, [], nodes, set())
    return " ".join(n.name for n, _ in nodes if n.getRoleName() == "label" and n.name)


def close_notices(pyatspi, app):
    """Closes a notice other than the recovery question (the preview's usual port is taken
    when another program on this machine holds it, and the window says so). True when it
    closed one."""
    notice = find(pyatspi, app, lambda n: n.getRoleName() == "alert"
                  and n.getState().contains(pyatspi.STATE_SHOWING)
                  and "Restore unsaved changes" not in labels_of(n))
    if notice is None:
        return False
    desktop.log("closing a notice:", repr(labels_of(notice)))
    press_button(pyatspi, notice, "OK")
    time.sleep(0.5)
    return True


def press_button(pyatspi, box, name):
    button = find(pyatspi, box, lambda n: n.getRoleName() == "push button" and n.name == name)
    assert button is not None, f"no button {name!r} in the question"
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def kill(d, process):
    os.kill(process.pid, signal.SIGKILL)
    process.wait(timeout=10)


def main(d):
    import pyatspi
    document = d.site_copy()
    on_disk = os.path.getmtime(document)

    # 1. Typing, then a crash.
    program = d.start_program(document, log_name="corvane-1.log")
    app = find_app(pyatspi)
    main_window = frame(pyatspi, app)
    time.sleep(1.5)
    body = desktop.wait_for(lambda: find(pyatspi, app, lambda n: (n.name or "") == "Article text"),
                            what="an article's text")

    def click_into_text():
        # A click into the newest article's text, as the person does, until the keyboard is
        # there (a busy machine may still be laying the window out). A notice that the
        # preview's usual port is taken (another program on this machine holds it) is
        # closed first.
        if close_notices(pyatspi, app):
            return None
        ext = body.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        d.xdotool("mousemove", str(ext.x + ext.width // 2), str(ext.y + 10), "click", "1")
        time.sleep(0.3)
        now = focused(pyatspi, app)
        desktop.log("focus after the click:", now[:2] if now else None)
        return now if now and now[1] == "Article text" else None
    desktop.wait_for(click_into_text, timeout=20, step=0.5, what="the keyboard in the article's text")
    d.key("ctrl+Home")
    d.type(TYPED + " ")
    copy = desktop.wait_for(lambda: copies(d), timeout=15, what="the recovery copy")[0]
    # The copy follows the typing within seconds; it holds what was typed.
    desktop.wait_for(lambda: TYPED in texts_in(d, document_of(copy)[1]), timeout=15,
                     what="the typed text in the copy")
    assert os.stat(copy).st_mode & 0o777 == 0o600, oct(os.stat(copy).st_mode)
    assert document_of(copy)[0] == os.path.realpath(document)
    assert os.path.getmtime(document) == on_disk  # the document itself was not touched
    kill(d, program)
    assert copies(d) == [copy], "the copy must survive the crash"

    # 2. Started again: the question; Restore.
    program = d.start_program(document, log_name="corvane-2.log")
    app = find_app(pyatspi)
    box, labels = question(pyatspi, app)
    desktop.log("question:", repr(labels))
    time.sleep(0.5)
    shot = d.screenshot("corvane-recovery-question.png")
    print("the recovery question:", shot)
    assert "news.wsu" in labels, labels
    press_button(pyatspi, box, "Restore")
    main_window = frame(pyatspi, app)
    desktop.wait_for(lambda: not close_notices(pyatspi, app)
                     and any(TYPED in t for t in article_texts(pyatspi, app)), timeout=15,
                     what="the restored text in the window")
    title = desktop.wait_for(lambda: (main_window.name or "") if "*" in (main_window.name or "")
                             else None, timeout=10, what="the modified mark in the title")
    assert title.startswith("news*"), title  # the document's own name, modified
    d.screenshot("corvane-recovery-restored.png")
    # Still unsaved: the copy is kept, and is the program's own now.
    desktop.wait_for(lambda: copies(d) and TYPED in texts_in(d, document_of(copies(d)[0])[1]),
                     timeout=15, what="the copy of the restored document")
    time.sleep(2.5)
    kill(d, program)

    # 3. Started again: Discard deletes the copy; the document is the one on disk.
    program = d.start_program(document, log_name="corvane-3.log")
    app = find_app(pyatspi)
    box, labels = question(pyatspi, app)
    press_button(pyatspi, box, "Discard")
    main_window = frame(pyatspi, app)
    desktop.wait_for(lambda: not close_notices(pyatspi, app) and not copies(d), timeout=10,
                     what="the copy to be deleted")
    time.sleep(1.5)
    assert not any(TYPED in t for t in article_texts(pyatspi, app)), "the discarded text shows"
    assert "*" not in (main_window.name or ""), main_window.name
    assert copies(d) == []
    d.stop(program)
    print("recovery after kill -9: restored and discarded as asked")
    return 0


if __name__ == "__main__":
    desktop.run_in_private_session(desktop.with_failure_picture(main, "corvane-recovery-failure.png",
                                                                show_log=True))
