"""End-to-end harness: the real staged dravilo in a private X server.

Each tests/e2e/test_*.py file is one CTest test (registered by glob in
tests/e2e/CMakeLists.txt). A file imports this module, writes unittest
cases on E2ETestCase and ends with ``harness.main()``:

    import harness

    class Files(harness.E2ETestCase):
        def test_save(self):
            app = self.start()                      # fresh folder and HOME
            app.menu(0, "Down", "Return")           # F10, keys, in menu 0
            dlg = app.wait_window("^Sauve")         # a dialog by title regex
            app.type_path(dlg, self.folder / "m.txt")
            self.wait_for(lambda: (self.folder / "m.txt").exists(), "saved")
            app.close()                             # WM_DELETE_WINDOW
            self.assertEqual(app.wait_exit(), 0)

    if __name__ == "__main__":
        harness.main()

What the harness gives
----------------------
E2ETestCase (a unittest.TestCase):
  self.start(files=None, locale="C.UTF-8", wait=True) -> App
      Starts build/stage/dravilo in a new empty folder ``self.folder`` (its
      current directory) with its own HOME ``self.home`` (outside that
      folder). ``files`` maps names to text or bytes written into the folder
      first (e.g. {"dravilo-auto.cfg": "..."}). Waits for the main window
      unless wait=False.
  self.folder, self.home      pathlib.Path of the two folders.
  self.stage                  pathlib.Path of build/stage.
  self.display                the X display (":N").
  self.wait_for(pred, what, timeout=10) -> value
      Polls ``pred()`` every 20 ms until it returns something true; fails the
      test (with a screenshot) at the deadline.
  self.screenshot(name) -> path of a PNG of the whole screen in the test's
      output folder (DRAVILO_E2E_OUTPUT). When a test fails or errors, a
      screenshot named after it is kept there automatically.
  self.folder_listing() -> sorted list of every path under self.folder.
  self.clipboard_text() -> the CLIPBOARD selection's text, None when it is
      empty or xclip is missing (use it with wait_for).

App (one running program):
  app.pid, app.main          process id and main window id (int).
  app.title(wid=None)        the window's title (main window by default).
  app.geometry(wid=None)     dict x, y, width, height (inner size, no WM).
  app.min_size(wid=None)     (width, height): the smallest inner size the
                             window accepts (its WM_NORMAL_HINTS minimum),
                             what its widgets need, e.g. the menu bar's
                             natural width; None without a minimum.
  app.resize(w, h, wid=None), app.move(x, y, wid=None)
  app.windows()              ids of the program's visible windows.
  app.dialogs()              visible windows other than the main window
                             that are not menus (override-redirect).
  app.popups()               visible override-redirect windows (open menus).
  app.wait_window(regex, timeout=10) -> id of a visible window of the
      program whose title matches ``regex`` (case-insensitive, as xdotool
      matches; open menus are left out).
  app.wait_gone(wid, timeout=10)
  app.wait_title(pred_or_regex, timeout=10) -> the main window's title.
  app.key(*keys, wid=None)   focus the window (main by default) and send
                             xdotool key names ("F10", "Down", "alt+f").
  app.type(text, wid=None)   focus and type text (accented letters are
                             mapped with xmodmap when the display starts).
  app.type_path(wid, path)   in a file chooser: Ctrl+L, Ctrl+A, type the
                             path, Return.
  app.menu(index, *keys)     F10 and Right index times, then keys; returns
                             when the menu ``index`` is open before ``keys``.
  app.grab(wid=None)        (width, height, rgb bytes) of a window's
                             pixels, 3 bytes a pixel, rows top down.
  app.menu_rows(wid)         the layout of an open menu popup read from its
                             pixels: "I" per item, "S" per separator, e.g.
                             "ISIIISIISI" for the Fichiers menu.
  app.menu_drawn(rows, timeout=5) -> (popup, seconds): F10, then grabs the
                             open menu until its pixels show ``rows``; the
                             seconds run from the key press to the end of
                             that grab.
  app.close(wid=None)        WM_DELETE_WINDOW, as the close button sends it.
  app.wait_exit(timeout=10) -> exit status; app.running() -> bool.
  app.wait_main(timeout=20, title=MAIN_TITLE) -> the main window's id, for
                             a program started with wait=False.

Skips: without Xvfb or xdotool every case is skipped and the file exits 77,
which CTest reports as skipped. The program is killed at the end of each
case if it still runs. Waits are event-driven (xdotool --sync, polling
with a deadline), never long sleeps.

Environment (set by CTest): DRAVILO_STAGE_DIR, DRAVILO_BINARY_DIR,
DRAVILO_WM_DELETE (the Xlib close helper), DRAVILO_E2E_OUTPUT.
"""

import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77

# How much longer than usual the program may take: a build with
# ThreadSanitizer runs several times slower, and scripts/test.sh sets this
# for it. Every wait of the harness is stretched by it.
TIME_SCALE = float(os.environ.get("DRAVILO_E2E_TIME_SCALE", "1") or 1)

# Accented letters a test may type; mapped onto free keycodes at start so
# that xdotool does not have to remap keys while GTK is reading them.
ACCENTS = [
    ("eacute", "Eacute"), ("egrave", "Egrave"), ("ecircumflex", "Ecircumflex"),
    ("ediaeresis", "Ediaeresis"), ("agrave", "Agrave"), ("acircumflex", "Acircumflex"),
    ("ccedilla", "Ccedilla"), ("ugrave", "Ugrave"), ("ucircumflex", "Ucircumflex"),
    ("udiaeresis", "Udiaeresis"), ("icircumflex", "Icircumflex"),
    ("idiaeresis", "Idiaeresis"), ("ocircumflex", "Ocircumflex"),
    ("degree", "degree"), ("mu", "mu"),
]


def _env_path(name, default=None):
    value = os.environ.get(name)
    return pathlib.Path(value) if value else default


def tools_missing():
    """Names of the outside programs the harness needs that are missing."""
    return [t for t in ("Xvfb", "xdotool", "xwininfo", "xprop", "xmodmap", "import")
            if shutil.which(t) is None]



# The main window's title: "Dravilo", or its readings (two colons at least).
MAIN_TITLE = r"^Dravilo$|^[^:]*:[^:]*:"

class Display:
    """A private Xvfb on a free display number, no window manager."""

    def __init__(self, width=1280, height=1024):
        read_fd, write_fd = os.pipe()
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             "%dx%dx24" % (width, height), "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=self.log, stderr=self.log)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_fd], [], [], 0.5)
            if ready:
                chunk = os.read(read_fd, 64)
                if not chunk:
                    break
                number += chunk
        os.close(read_fd)
        if not number.strip():
            self.stop()
            raise unittest.SkipTest("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        self._map_accents()

    def _map_accents(self):
        table = subprocess.run(["xmodmap", "-pke"], env=self.env, capture_output=True,
                               text=True, timeout=10).stdout
        free = [int(m.group(1)) for m in re.finditer(r"^keycode\s+(\d+)\s*=\s*$", table, re.M)]
        free = [k for k in free if k > 8]
        exprs = []
        for keycode, (lower, upper) in zip(reversed(free), ACCENTS):
            exprs += ["-e", "keycode %d = %s %s" % (keycode, lower, upper)]
        if exprs:
            subprocess.run(["xmodmap"] + exprs, env=self.env, timeout=10,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, *args, timeout=10, check=False):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                              timeout=timeout, check=check)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class HarnessFailure(AssertionError):
    pass


class App:
    """One running dravilo."""

    def __init__(self, case, proc):
        self.case = case
        self.display = case._display
        self.proc = proc
        self.pid = proc.pid
        self.main = None

    # --- windows -----------------------------------------------------------

    def _xdo(self, *args, timeout=10):
        return self.display.run("xdotool", *args, timeout=timeout)

    def _search(self, *args, sync=False, timeout=10):
        # --all: a window must match every condition (the default, --any,
        # would take any window of the process as matching a --name).
        cmd = ["search"] + (["--sync"] if sync else []) + ["--all", "--onlyvisible", "--pid",
                                                         str(self.pid)] + list(args)
        try:
            out = self._xdo(*cmd, timeout=timeout).stdout
        except subprocess.TimeoutExpired:
            return []
        return [int(w) for w in out.split()]

    def windows(self):
        return self._search()

    def _override_redirect(self, wid):
        out = self.display.run("xwininfo", "-id", str(wid)).stdout
        return "Override Redirect State: yes" in out

    def popups(self):
        return [w for w in self.windows() if self._override_redirect(w)]

    def dialogs(self):
        return [w for w in self.windows()
                if w != self.main and not self._override_redirect(w)]

    def wait_window(self, regex, timeout=10):
        # xdotool matches titles without regard to case, and open menus are
        # titled "dravilo": they are left out.
        def found():
            return next((w for w in self._search("--name", regex)
                         if not self._override_redirect(w)), None)
        return self.case.wait_for(found, "a window titled /%s/" % regex, timeout)

    def wait_main(self, timeout=20, title=None):
        """The main window, by its title: "Dravilo" until the first title
        refresh (a third of a second after the start with a driver in slot
        P), then its readings, "<title>:<channel>:<value>", which no dialog
        title looks like (MAIN_TITLE takes both)."""
        title = title or MAIN_TITLE
        self.main = self.wait_window(title, timeout)
        return self.main

    def wait_gone(self, wid, timeout=10):
        self.case.wait_for(lambda: wid not in self.windows(), "window %d to close" % wid,
                           timeout)

    def title(self, wid=None):
        return self._xdo("getwindowname", str(wid or self.main)).stdout.rstrip("\n")

    def wait_title(self, want, timeout=10):
        pred = want if callable(want) else (lambda t: re.search(want, t))
        return self.case.wait_for(lambda: (lambda t: t if pred(t) else None)(self.title()),
                                  "main window title matching %r" % (want,), timeout)

    def geometry(self, wid=None):
        out = self._xdo("getwindowgeometry", "--shell", str(wid or self.main)).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return {k.lower(): int(values[k.upper()]) for k in ("x", "y", "width", "height")}

    def min_size(self, wid=None):
        out = self.display.run("xprop", "-id", str(wid or self.main), "WM_NORMAL_HINTS").stdout
        m = re.search(r"minimum size: (\d+) by (\d+)", out)
        return (int(m.group(1)), int(m.group(2))) if m else None

    def resize(self, width, height, wid=None):
        """Sets a window's size as a window manager would."""
        self._xdo("windowsize", str(wid or self.main), str(width), str(height))

    def move(self, x, y, wid=None):
        self._xdo("windowmove", str(wid or self.main), str(x), str(y))

    # --- input -------------------------------------------------------------

    def focus(self, wid=None):
        self._xdo("windowfocus", "--sync", str(wid or self.main))

    def key(self, *keys, wid=None, focus=True):
        if focus:
            self.focus(wid)
        self._xdo("key", "--delay", "40", *keys)

    def type(self, text, wid=None):
        self.focus(wid)
        self._xdo("type", "--delay", "30", text, timeout=60)

    def type_path(self, wid, path):
        """Types an absolute path into the name field of a file chooser."""
        self.key("ctrl+l", wid=wid)
        self.key("ctrl+a", focus=False)
        self._xdo("type", "--delay", "30", str(path), timeout=60)
        self.key("Return", focus=False)

    def wait_popup(self, timeout=5):
        return self.case.wait_for(lambda: (self.popups() or [None])[-1],
                                  "a menu to open", timeout)

    def menu(self, index, *keys):
        """Opens menu ``index`` (0-6) with F10 and Right, then sends keys."""
        self.key("F10")
        popup = self.wait_popup()
        for _ in range(index):
            self.key("Right", focus=False)
            popup = self.case.wait_for(
                lambda old=popup: next((p for p in self.popups() if p != old), None),
                "the next menu to open", 5)
        if keys:
            self.key(*keys, focus=False)
        return popup

    def menu_drawn(self, rows, timeout=5):
        """Presses F10 and grabs the menu that opens until its picture shows
        the layout ``rows`` (as menu_rows reads it). Returns (popup id,
        seconds from the key press to the end of the first grab that showed
        it drawn)."""
        self.focus()
        started = time.monotonic()
        self._xdo("key", "F10")
        deadline = started + timeout
        while True:
            for popup in self.popups():
                try:
                    picture = self.grab(popup)
                    grabbed = time.monotonic()  # the picture is at most this late
                    drawn = _menu_rows(*picture) == rows
                except (HarnessFailure, IndexError, ValueError):
                    continue  # unmapped while grabbed: try again
                if drawn:
                    return popup, grabbed - started
            if time.monotonic() > deadline:
                self.case.fail_now("no menu drawn as %s within %ss of F10" % (rows, timeout))
            time.sleep(0.005)

    def grab(self, wid=None):
        """(width, height, rgb) of a window's pixels: rgb holds 3 bytes a
        pixel, rows top to bottom."""
        proc = subprocess.run(["import", "-window", str(wid or self.main), "-depth", "8",
                               "ppm:-"], env=self.display.env, capture_output=True, timeout=20)
        return _parse_ppm(proc.stdout)

    def menu_rows(self, wid):
        """The rows of an open menu popup: "I" item, "S" separator."""
        return _menu_rows(*self.grab(wid))

    # --- ending ------------------------------------------------------------

    def close(self, wid=None):
        helper = _env_path("DRAVILO_WM_DELETE")
        if not helper or not helper.exists():
            self.case.fail_now("DRAVILO_WM_DELETE does not name the close helper")
        r = self.display.run(str(helper), str(wid or self.main))
        if r.returncode != 0:
            self.case.fail_now("wm_delete failed: " + r.stderr)

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout * TIME_SCALE)
        except subprocess.TimeoutExpired:
            self.case.fail_now("dravilo still runs after %ss" % timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def _parse_ppm(data):
    """Width, height and RGB bytes of a binary PPM (P6, maxval 255)."""
    fields = []
    pos = 0
    while len(fields) < 4:
        if pos >= len(data):  # no picture: the window went away
            raise HarnessFailure("not a complete PPM image")
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    maxval = int(fields[3])
    if fields[0] != b"P6" or maxval not in (255, 65535):
        raise HarnessFailure("not an 8- or 16-bit P6 image")
    width, height = int(fields[1]), int(fields[2])
    pos += 1  # the one blank after maxval
    if maxval == 255:
        return width, height, data[pos:pos + width * height * 3]
    # 16-bit samples, most significant byte first: keep that byte.
    return width, height, data[pos:pos + width * height * 6:2]


def _menu_rows(width, height, rgb, margin=4):
    """Reads the item and separator rows of a GTK menu popup picture.

    Rows that differ from the menu's background form bands: a thin band
    (at most 3 rows) spanning most of the width is a separator, any other
    band is the label of an item (or a highlighted item)."""
    def pixel(x, y):
        i = (y * width + x) * 3
        return rgb[i], rgb[i + 1], rgb[i + 2]

    counts = {}
    for y in range(margin, height - margin):
        for x in range(margin, width - margin, 3):
            p = pixel(x, y)
            counts[p] = counts.get(p, 0) + 1
    background = max(counts, key=counts.get)

    def differs(p):
        return sum(abs(a - b) for a, b in zip(p, background)) > 60

    xs = range(margin, width - margin)
    covered = []
    for y in range(margin, height - margin):
        covered.append(sum(1 for x in xs if differs(pixel(x, y))) / float(len(xs)))
    bands, y = [], 0  # (first row, last row + 1, separator?)
    while y < len(covered):
        if covered[y] == 0:
            y += 1
            continue
        start = y
        while y < len(covered) and covered[y] > 0:
            y += 1
        band = covered[start:y]
        separator = len(band) <= 3 and max(band) > 0.7
        # The dot of an "i" is a band of its own a row or two above its
        # stem: a label band that close to the previous one belongs to it.
        if bands and not separator and not bands[-1][2] and start - bands[-1][1] <= 2:
            bands[-1] = (bands[-1][0], y, False)
        else:
            bands.append((start, y, separator))
    return "".join("S" if b[2] else "I" for b in bands)


class E2ETestCase(unittest.TestCase):
    """A test case with a private display per file and a program per test."""

    _display = None

    @classmethod
    def setUpClass(cls):
        missing = tools_missing()
        if missing:
            raise unittest.SkipTest("missing " + ", ".join(missing))
        if E2ETestCase._display is None:
            E2ETestCase._display = Display()

    def setUp(self):
        self.stage = _env_path("DRAVILO_STAGE_DIR")
        if not self.stage or not (self.stage / "dravilo").exists():
            self.fail("DRAVILO_STAGE_DIR does not hold dravilo: %s" % self.stage)
        self.display = self._display.name
        self._tmp = tempfile.TemporaryDirectory(prefix="dravilo-e2e-")
        root = pathlib.Path(self._tmp.name)
        self.folder = root / "work"
        self.home = root / "home"
        self.folder.mkdir()
        (self.home / ".local" / "share").mkdir(parents=True)
        self._apps = []
        out = _env_path("DRAVILO_E2E_OUTPUT",
                        pathlib.Path(tempfile.gettempdir()) / "dravilo-e2e-output")
        self.output = out
        # A build with ThreadSanitizer (DRAVILO_TSAN_E2E set by
        # scripts/test.sh): every program started writes its reports into
        # a folder of the test's, and a report fails the test.
        self._tsan_dir = None
        if os.environ.get("DRAVILO_TSAN_E2E"):
            self._tsan_dir = root / "tsan"
            self._tsan_dir.mkdir()

    def tearDown(self):
        if self._failed():
            try:
                self.screenshot(self.id().split(".")[-1] + "-failed")
            except Exception as e:  # the screenshot must not hide the failure
                sys.stderr.write("screenshot failed: %s\n" % e)
        for app in self._apps:
            app.kill()
        reports = self._tsan_reports()
        self._tmp.cleanup()
        if reports:
            sys.stderr.write(reports)
            self.fail_now("ThreadSanitizer reported a race (above)")

    def _tsan_reports(self):
        if not self._tsan_dir:
            return ""
        text = ""
        for path in sorted(self._tsan_dir.glob("report*")):
            content = path.read_text(errors="replace")
            if "ThreadSanitizer" in content:
                text += "--- %s\n%s" % (path.name, content)
        return text

    def _failed(self):
        outcome = getattr(self, "_outcome", None)
        if outcome is None:
            return False
        if not getattr(outcome, "success", True):
            return True
        result = getattr(outcome, "result", None)
        if result is None:
            return False
        return any(t is self for t, _ in result.failures + result.errors)

    # --- helpers for tests ---------------------------------------------------

    def start(self, files=None, locale="C.UTF-8", wait=True, env=None):
        for name, content in (files or {}).items():
            path = self.folder / name
            if isinstance(content, bytes):
                path.write_bytes(content)
            else:
                path.write_text(content, encoding="utf-8")
        extra_env = env or {}
        env = dict(self._display.env, HOME=str(self.home), LC_ALL=locale,
                   XDG_CONFIG_HOME=str(self.home / ".config"),
                   XDG_DATA_HOME=str(self.home / ".local/share"),
                   XDG_CACHE_HOME=str(self.home / ".cache"),
                   NO_AT_BRIDGE="1")
        env.update(extra_env)
        if self._tsan_dir:
            env["TSAN_OPTIONS"] = "%s log_path=%s" % (os.environ.get("TSAN_OPTIONS", ""),
                                                     self._tsan_dir / "report")
        proc = subprocess.Popen([str(self.stage / "dravilo")], cwd=str(self.folder), env=env,
                                stdin=subprocess.DEVNULL)
        app = App(self, proc)
        self._apps.append(app)
        if wait:
            app.wait_main()
        return app

    def wait_for(self, pred, what, timeout=10):
        deadline = time.monotonic() + timeout * TIME_SCALE
        while True:
            value = pred()
            if value:
                return value
            if time.monotonic() > deadline:
                self.fail_now("timed out after %ss waiting for %s" % (timeout, what))
            time.sleep(0.02)

    def fail_now(self, message):
        raise self.failureException(message)

    def screenshot(self, name):
        self.output.mkdir(parents=True, exist_ok=True)
        path = self.output / (re.sub(r"[^A-Za-z0-9_.-]", "_", name) + ".png")
        subprocess.run(["import", "-window", "root", str(path)], env=self._display.env,
                       timeout=20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def clipboard_text(self):
        if shutil.which("xclip") is None:
            return None
        try:
            r = subprocess.run(["xclip", "-selection", "clipboard", "-o"],
                               env=self._display.env, capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        return r.stdout.decode("utf-8") if r.returncode == 0 and r.stdout else None

    def folder_listing(self):
        return sorted(str(p.relative_to(self.folder)) for p in self.folder.rglob("*"))


def main():
    """Runs the cases of the calling file; exit 0, 1, or 77 when all skipped."""
    # Screenshots of an earlier run's failures would mislead.
    out = _env_path("DRAVILO_E2E_OUTPUT")
    if out and out.is_dir():
        shutil.rmtree(out, ignore_errors=True)
    try:
        program = unittest.main(exit=False, verbosity=2)
        result = program.result
    finally:
        if E2ETestCase._display is not None:
            E2ETestCase._display.stop()
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun == 0 or len(result.skipped) == result.testsRun:
        sys.exit(SKIP)
    sys.exit(0)
