"""A desktop of its own for one test: a virtual X display (Xvfb) with a window manager
(openbox), a private D-Bus session with the accessibility bus, temporary HOME and XDG folders,
and the desktop program started on a copy of the demo site.

Everything a test starts here stops by itself: each process is ended by its id when the test
ends (and the whole test runs under a time limit), so nothing is left behind.

Without Xvfb, openbox, xdotool, dbus-run-session, the accessibility bus or python3-pyatspi
the test cannot run: it says which is missing and ends with the skip code 77.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
SOURCE = os.environ.get("CORVANE_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
PROGRAM = os.environ.get("CORVANE_GUI", os.path.join(SOURCE, "build", "src", "ui", "corvane"))
CLI = os.environ.get("CORVANE_CLI", os.path.join(SOURCE, "build", "corvane-cli"))
# Each test ends within this many seconds, whatever hangs.
TIME_LIMIT = int(os.environ.get("CORVANE_DESKTOP_TIME_LIMIT", "240"))

BUS_LAUNCHER_PLACES = ["/usr/libexec/at-spi-bus-launcher",
                       "/usr/lib/at-spi2-core/at-spi-bus-launcher",
                       "/usr/lib/x86_64-linux-gnu/at-spi-bus-launcher"]


def log(*parts):
    print("desktop:", *parts, flush=True)


def skip(why):
    print("SKIP: " + why, flush=True)
    sys.exit(SKIP)


def bus_launcher():
    for place in BUS_LAUNCHER_PLACES:
        if os.access(place, os.X_OK):
            return place
    return shutil.which("at-spi-bus-launcher")


def check_tools(tools=("Xvfb", "openbox", "xdotool", "dbus-run-session")):
    missing = [t for t in tools if not shutil.which(t)]
    if not bus_launcher():
        missing.append("at-spi-bus-launcher (at-spi2-core)")
    if missing:
        skip("the desktop test needs " + ", ".join(missing) + " (scripts/install-deps installs "
             + ("them)" if len(missing) > 1 else "it)"))
    probe = subprocess.run([sys.executable, "-c", "import pyatspi"], capture_output=True)
    if probe.returncode != 0:
        skip("the desktop test needs python3-pyatspi (scripts/install-deps installs it)")
    for path, what in ((PROGRAM, "the desktop program"), (CLI, "corvane-cli")):
        if not os.access(path, os.X_OK):
            sys.exit(f"desktop: {what} is not built: {path}")


def with_failure_picture(main, picture, show_log=False):
    """`main` for run_in_private_session that, when it fails, saves the screen as `picture`
    (and prints the program's log) before the error goes on."""
    def run(d):
        try:
            return main(d)
        except Exception:
            shot = d.screenshot(picture)
            if shot:
                print("the screen at the failure:", shot)
            if show_log:
                print(d.program_log())
            raise
    return run


def run_in_private_session(main):
    """Runs `main(desktop)` in a private D-Bus session of its own: the script starts itself
    again under dbus-run-session, which ends the session's bus when the script ends."""
    if os.environ.get("CORVANE_DESKTOP_INNER") != "1":
        check_tools()
        env = dict(os.environ, CORVANE_DESKTOP_INNER="1")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        command = ["dbus-run-session", "--", sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
        child = subprocess.Popen(command, env=env, start_new_session=True)
        try:
            code = child.wait(timeout=TIME_LIMIT)
        except subprocess.TimeoutExpired:
            log(f"the test did not end within {TIME_LIMIT} s; stopping it")
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            code = 1
        sys.exit(code)
    with Desktop() as desktop:
        code = main(desktop)
    sys.exit(code or 0)


class Desktop:
    """Xvfb, openbox and the accessibility bus in a temporary home."""

    def __init__(self, size="1280x1024", accessibility=True):
        self.size = size
        self.accessibility = accessibility
        self.processes = []  # (name, Popen), ended last first
        self.home = tempfile.mkdtemp(prefix="corvane-desktop-")
        self.env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XAUTHORITY"):
            self.env.pop(key, None)
        # Nothing of the machine's own preferences: a fresh home and fresh XDG folders.
        for key, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime"),
                         ("XDG_STATE_HOME", "state")):
            path = os.path.join(self.home, sub)
            os.makedirs(path, mode=0o700)
            self.env[key] = path
        self.env["XDG_CONFIG_DIRS"] = os.path.join(self.home, "config-dirs")
        self.env["NO_AT_BRIDGE"] = "0"
        self.env["GTK_A11Y"] = "atspi"

    def __enter__(self):
        try:
            self._start_display()
            self._start_window_manager()
            if self.accessibility:
                self._start_accessibility_bus()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        os.environ.update(self.env)  # for pyatspi in this process
        return self

    def __exit__(self, *exc):
        for name, process in reversed(self.processes):
            self.stop(process)
        self.processes.clear()
        shutil.rmtree(self.home, ignore_errors=True)
        return False

    def start(self, name, command, **kwargs):
        kwargs.setdefault("env", self.env)
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(command, start_new_session=True, **kwargs)
        self.processes.append((name, process))
        return process

    @staticmethod
    def stop(process, wait=5):
        """Ends a process this desktop started (and its own group), by its id: gently first."""
        if process.poll() is not None:
            return
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                return
            try:
                process.wait(timeout=wait)
                return
            except subprocess.TimeoutExpired:
                pass

    def _start_display(self):
        read, write = os.pipe()
        self.start("Xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0", self.size + "x24",
                            "-nolisten", "tcp", "-noreset"], pass_fds=(write,))
        os.close(write)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display
        log("display", self.display)

    def _start_window_manager(self):
        wm = self.start("openbox", ["openbox", "--sm-disable"])
        # The window manager is there once it names itself on the root window.
        if not shutil.which("xprop"):
            time.sleep(1.5)
            return
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if wm.poll() is not None:
                break
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                   capture_output=True, text=True)
            if "window id" in probe.stdout:
                return
            time.sleep(0.2)
        raise RuntimeError("openbox did not start")

    def _start_accessibility_bus(self):
        self.start("at-spi-bus-launcher", [bus_launcher(), "--launch-immediately"])
        # The registry answers once the bus is up.
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            probe = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                 "org.a11y.Bus.GetAddress"], env=self.env, capture_output=True, text=True)
            if probe.returncode == 0 and "unix:" in probe.stdout:
                return
            time.sleep(0.2)
        raise RuntimeError("the accessibility bus did not start")

    def site_copy(self):
        """A copy of the demo site; its document's path."""
        site = os.path.join(self.home, "site")
        shutil.copytree(os.path.join(SOURCE, "examples", "demo"), site)
        return os.path.join(site, "news.wsu")

    def start_program(self, document, cwd=None, log_name="corvane.log", env=None):
        """Starts the desktop program on `document`; `env` adds or replaces variables of its
        environment (a PATH with programs of the test's own first, say)."""
        env = dict(self.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
                   QT_QPA_PLATFORM="xcb", **(env or {}))
        out = open(os.path.join(self.home, log_name), "wb")
        process = self.start("corvane", [PROGRAM, document], env=env, cwd=cwd or self.home,
                             stdout=out, stderr=subprocess.STDOUT)
        self.program = process
        return process

    def program_log(self, log_name="corvane.log"):
        try:
            with open(os.path.join(self.home, log_name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=30)

    def key(self, *keys, delay_ms=60):
        for k in keys:
            self.xdotool("key", "--clearmodifiers", "--delay", str(delay_ms), k)
            time.sleep(0.15)

    def type(self, text):
        self.xdotool("type", "--delay", "40", text)
        time.sleep(0.3)

    def screenshot(self, name):
        """A picture of the whole screen beside the test's output, for a person to look at."""
        if not shutil.which("import"):
            return None
        folder = os.environ.get("CORVANE_DESKTOP_SHOTS", tempfile.gettempdir())
        path = os.path.join(folder, name)
        subprocess.run(["import", "-window", "root", path], env=self.env, capture_output=True,
                       timeout=30)
        return path


def wait_for(predicate, timeout=20, step=0.2, what="a condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise TimeoutError("timed out waiting for " + what)
