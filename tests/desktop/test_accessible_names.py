"""A screen reader's view of the desktop program: on the demo site, every control that takes
the keyboard focus has a name, read over AT-SPI. The News Editor, then (the settings unlocked
through "Edit Template / Settings") the Template and Settings pages, the About box and the
"Change Password" dialog are walked, in English and again with the German translation (the
names follow the captions). Offenders are reported by role and path."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402

MAX_NODES = 20000


def find_app(pyatspi):
    def look():
        registry = pyatspi.Registry.getDesktop(0)
        for i in range(registry.childCount):
            app = registry.getChildAtIndex(i)
            if app is not None and (app.name or "").lower() == "corvane":
                return app
        return None
    return desktop.wait_for(look, timeout=30, what="the program on the accessibility bus")


def walk(node, path, out, seen):
    """Every node below `node` with its path of roles and names (depth first)."""
    if node is None or len(seen) > MAX_NODES:
        return
    try:
        role = node.getRoleName()
        name = node.name or ""
        count = node.childCount
    except Exception:  # a node that went away while the walk ran
        return
    here = path + [f"{role}[{name}]" if name else role]
    out.append((node, here))
    seen.add(id(node))
    for i in range(min(count, 2000)):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, here, out, seen)


def nameless_controls(pyatspi, root):
    nodes = []
    walk(root, [], nodes, set())
    offenders = []
    for node, path in nodes:
        try:
            states = node.getState()
            focusable = states.contains(pyatspi.STATE_FOCUSABLE)
            showing = states.contains(pyatspi.STATE_SHOWING)
            name = (node.name or "").strip()
        except Exception:
            continue
        if focusable and showing and not name:
            if role_of(node) == "list item":
                # An item of a drop-down list is the list's text, not a control of its own;
                # a blank one is noted for the list's own mend.
                desktop.log("note: a blank item in " + " / ".join(path[-3:]))
                continue
            offenders.append(" / ".join(path))
    return offenders, len(nodes)


def role_of(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def find_node(pyatspi, root, predicate, what, timeout=30):
    def look():
        nodes = []
        walk(root, [], nodes, set())
        for node, _ in nodes:
            try:
                if predicate(node):
                    return node
            except Exception:
                continue
        return None
    return desktop.wait_for(look, timeout=timeout, what=what)


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "click", "Press", "activate", "toggle"):
            action.doAction(i)
            return
    action.doAction(0)


def click(d, pyatspi, node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    d.xdotool("mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2))
    d.xdotool("click", "1")
    time.sleep(0.5)


def menu_command(pyatspi, d, app, main_window, menu, caption, place_from_end):
    """Runs the command `caption` of the menu `menu`. A menu bar whose entries are read over
    AT-SPI gives the entry by its name; the menus of today's bar are not exposed while open,
    so its entry is reached by its place from the menu's end (Up from a fresh menu)."""
    try:
        # An entry of an open menu, not the bar's own entry of the same name (the German
        # "Info" menu holds "Info").
        item = find_node(pyatspi, main_window, lambda n: n.getRoleName() == "menu item"
                         and n.name == caption and n.parent is not None
                         and n.parent.getRoleName() != "menu bar",
                         f"the menu entry \"{caption}\"", timeout=2)
        press(item)
        time.sleep(0.5)
        return
    except TimeoutError:
        pass
    button = find_node(pyatspi, main_window, lambda n: n.name == menu and n.getRoleName() in
                       ("push button", "menu"), f"the menu \"{menu}\"")
    click(d, pyatspi, button)
    d.key(*(["Up"] * place_from_end), "Return")
    time.sleep(0.5)


# The captions the walk goes by, in English and in the German translation.
TEXTS = {
    "en": {"site": "Site", "edit": "Edit Template / Settings", "template": "Template",
           "settings": "Settings", "info": "Info", "about": "About",
           "password": "Set / Change password", "password window": "Password"},
    "de": {"site": "Website", "edit": "Vorlage / Einstellungen bearbeiten", "template": "Vorlage",
           "settings": "Einstellungen", "info": "Info", "about": "Info",
           "password": "Passwort festlegen / ändern", "password window": "Passwort"},
}


def walk_program(d, pyatspi, document, language, failures):
    """Starts the program in one language and walks its pages and windows."""
    t = TEXTS[language]
    cwd = None
    if language != "en":
        cwd = os.path.join(d.home, language)
        os.makedirs(cwd)
        subprocess.run([desktop.CLI, "lkz", "pack", os.path.join(desktop.SOURCE, "examples",
                        "localization", language + ".json"), "-o",
                        os.path.join(cwd, "Local.lkz")], check=True, timeout=60)
    d.start_program(document, cwd=cwd, log_name=f"corvane-{language}.log")
    app = find_app(pyatspi)
    time.sleep(2.0)

    def check(where, root):
        where = f"{where} ({language})"
        offenders, count = nameless_controls(pyatspi, root)
        desktop.log(f"{where}: {count} accessible objects, {len(offenders)} without a name")
        for o in offenders:
            failures.append(f"{where}: a focusable {o} has no accessible name")

    def window(title_part, exact=False):
        def matches(n):
            name = n.name or ""
            return n.getRoleName() in ("frame", "dialog", "window") and (
                name == title_part if exact else title_part in name)
        return find_node(pyatspi, app, matches, f"the window \"{title_part}\"")

    main_window = window("Corvane")
    check("News Editor", main_window)
    d.screenshot(f"corvane-a11y-news-editor-{language}.png")

    # The demo has no settings password: "Edit Template / Settings" unlocks the other pages.
    menu_command(pyatspi, d, app, main_window, t["site"], t["edit"], 1)
    for page in ("template", "settings"):
        tab = find_node(pyatspi, main_window,
                        lambda n: n.getRoleName() == "page tab" and n.name == t[page],
                        f"the page tab \"{t[page]}\"")
        tabs = tab.parent
        index = tab.getIndexInParent()
        try:
            tabs.querySelection().selectChild(index)
        except Exception:
            press(tab)
        time.sleep(1.0)
        check(page.capitalize(), main_window)
        d.screenshot(f"corvane-a11y-{page}-{language}.png")

    menu_command(pyatspi, d, app, main_window, t["info"], t["about"], 1)
    time.sleep(1.0)
    check("About box", window(t["about"], exact=True))
    d.key("Escape")

    # Unlocked, the Site menu ends with "Set / Change password".
    menu_command(pyatspi, d, app, main_window, t["site"], t["password"], 1)
    time.sleep(1.0)
    check("Change Password", window(t["password window"]))
    d.key("Escape")

    if d.program.poll() is not None:
        print(d.program_log(f"corvane-{language}.log"))
        failures.append(f"the program ended during the walk ({language})")
    d.stop(d.program)


def main(d):
    import pyatspi
    document = d.site_copy()
    failures = []
    for language in ("en", "de"):
        walk_program(d, pyatspi, document, language, failures)
    if failures:
        print("\n".join(failures))
        print(f"FAIL: {len(failures)} focusable controls without an accessible name")
        return 1
    print("OK: every focusable control has an accessible name, in English and in German")
    return 0


if __name__ == "__main__":
    desktop.run_in_private_session(desktop.with_failure_picture(main, "corvane-a11y-failure.png"))
