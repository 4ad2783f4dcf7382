"""Steps the end-to-end tests share: typing numbers, the scale boxes, the
"Acquisition rapide" dialog, saving the table "(. TAB)", the window of
"Tableau des mesures", and the emulated board as a child process."""

import subprocess
import threading
import time

FICHIERS, MATERIEL, EXPERIENCE, MESURES, ANALYSE = 0, 1, 2, 4, 5
KEYSYMS = {"-": "minus", ".": "period", ",": "comma"}


def keys(text):
    """The key names that type `text` (digits, signs and decimal marks)."""
    return [KEYSYMS.get(c, c) for c in text]


class TableSteps:
    """The window of "Tableau des mesures", mixed into a harness.E2ETestCase."""

    ORANGE = b"\xff\x80\x00"        # the graph's marks of the selected rows
    HEADER_GREY = b"\xe8\xe8\xe8"   # the table's header band
    ROW = 20                           # the height of a row, in pixels

    def menu_item(self, app, menu, row):
        """Chooses row `row` (counted by Down) of menu `menu`, and waits
        until the menu has gone."""
        app.menu(menu, *(["Down"] * row + ["Return"]))
        self.wait_for(lambda: not app.popups(), "the menu to close")

    def count(self, app, colour, wid=None):
        """The pixels of `colour` in a window (the main one by default)."""
        width, height, rgb = app.grab(wid)
        return sum(1 for i in range(0, len(rgb), 3) if rgb[i:i + 3] == colour)

    def header_top(self, app, wid):
        """The first row of the table's header (its grey band at x = 3), or
        None before it is drawn."""
        width, height, rgb = app.grab(wid)
        for y in range(height):
            if rgb[3 * (y * width + 3):3 * (y * width + 3) + 3] == self.HEADER_GREY:
                return y
        return None

    def click_row(self, app, wid, top, row, shift=False):
        """A click on row `row` (from 0) of the table whose header starts at
        `top`, with Shift held when `shift`."""
        self.click(app, wid, 30, top + self.ROW * (row + 1) + self.ROW // 2, shift)

    def click(self, app, wid, x, y, shift=False):
        app._xdo("mousemove", "--window", str(wid), str(x), str(y))
        if shift:
            app._xdo("keydown", "shift")
        app._xdo("click", "1")
        if shift:
            app._xdo("keyup", "shift")
        time.sleep(0.2)


class FastSteps:
    """Mixed into a harness.E2ETestCase."""

    def set_scale(self, app, values):
        """min. x, max. x, min. y, max. y through their input boxes."""
        for row, value in enumerate(values):
            app.menu(EXPERIENCE, *(["Down"] * (3 + row)), "Return")
            box = app.wait_window("^Cadrages du graphique$")
            time.sleep(0.2)
            app.key("ctrl+a", wid=box)
            app.key(*keys(value), focus=False)
            app.key("Return", focus=False)
            app.wait_gone(box)

    def fast_dialog(self, app, interval, count, trigger_keys, level, before):
        """Fills "Acquisition rapide" field by field (the entries do not take
        xdotool type) and confirms it."""
        app.menu(MESURES, "Down", "Down", "Down", "Return")
        dlg = app.wait_window("^Acquisition rapide$")
        time.sleep(0.2)
        app.key("ctrl+a", wid=dlg)
        app.key(*keys(interval), focus=False)
        app.key("Tab", "ctrl+a", focus=False)
        app.key(*keys(count), focus=False)
        app.key("Tab", *trigger_keys, "Tab", "ctrl+a", focus=False)
        app.key(*keys(level), focus=False)
        app.key("Tab", "ctrl+a", focus=False)
        app.key(*keys(before), focus=False)
        app.key("Return", focus=False)
        app.wait_gone(dlg)

    def save_tab_text(self, app, name):
        """Saves "(. TAB)" as `name` in the test folder; the file's text."""
        target = self.folder / name
        app.menu(FICHIERS, "Down", "Down", "Down", "Down", "Return")
        dlg = app.wait_window("^Sauve")
        app.type_path(dlg, target)
        data = self.wait_for(lambda: target.exists() and target.read_bytes(), "the saved table")
        return data.decode("utf-8")

    def save_tab(self, app, name):
        """Saves "(. TAB)" as `name` in the test folder; the rows, split."""
        lines = self.save_tab_text(app, name).split("\r\n")
        return [line.split("\t") for line in lines[1:] if line.strip()]


class Emulator:
    """boardemu as a child running `firmware` (Dravilo's board by default):
    its pty, one answer line per control command (from any thread)."""

    def __init__(self, stage, firmware=None):
        firmware = firmware or stage / "dravilo_board.elf"
        self.proc = subprocess.Popen(
            [str(stage / "boardemu"), str(firmware)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True, bufsize=1)
        self.pty = self.proc.stdout.readline().strip()
        self._lock = threading.Lock()

    def command(self, line):
        with self._lock:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
            return self.proc.stdout.readline().strip()

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.command("quit")
                self.proc.wait(5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except BrokenPipeError:
                pass

