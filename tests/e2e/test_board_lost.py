"""A board lost during a run, in the real program: drv_arduino.so measures
in slots P, A and S from the simulated board served on a fixed path (as
/dev/ttyACM0 is), and the board is killed or unplugged while a run goes
on. The title says "(pas de réponse)" within 2 s, a menu opened with F10
is drawn within 300 ms, the close button ends the program within 1 s with
status 0; a board back on the same path is read again within 3 s without
loading the driver again, and the saved table holds the first board's
readings, empty fields while it was gone, then the new board's."""

import os
import re
import signal
import subprocess
import sys
import threading
import time

import harness

NO_ANSWER = "(pas de réponse)"
FILE_MENU = "ISIIISIISIIIISI"  # Fichiers: its items and separators

# Counts on A0, A1, A2 of the first board and of the board that replaces it.
FIRST = (700, 300, 1000)
SECOND = (512, 256, 768)


def volts(counts):
    return tuple("%.3f" % (c * 5.0 / 1024.0) for c in counts)


class Board:
    """boardsim serving its pty behind the symbolic link `path`; the lines
    it prints (one per command it answers) are collected with the time they
    came."""

    def __init__(self, stage, path, counts, *extra):
        args = [str(stage / "boardsim"), "--link", str(path)] + list(extra)
        for i, c in enumerate(counts):
            args += ["--analog", "%d=%d" % (i, c)]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.path = str(path)
        self.lines = []
        self.times = []
        first = self.proc.stdout.readline().strip()
        if first != str(path):
            raise harness.HarnessFailure("boardsim printed %r, not %s" % (first, path))
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.times.append(time.monotonic())
            self.lines.append(line.rstrip("\n"))

    def first_read(self, since):
        """The time of the first analog read the board answered after
        `since`, or None."""
        return next((t for t, l in zip(list(self.times), list(self.lines))
                     if t >= since and l.startswith("EA ")), None)

    def signal(self, number):
        self.proc.send_signal(number)

    def kill(self):
        """Killed outright: the pty's master closes. The link it leaves
        behind is removed, as the system removes a pulled board's device:
        left there it would soon name another program's pty, since pty
        numbers are handed out again."""
        self.proc.kill()
        self.proc.wait(5)
        self._reader.join(5)
        os.unlink(self.path)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self._reader.join(5)
        self.proc.stdout.close()


def title_values(title):
    """The values the title shows for P, A and S (numbers or the no-answer
    text), or None when it does not show the three slots yet."""
    m = re.match(r"^Arduino:EA0 \(V\):(.*?)\\A:EA1 \(V\):(.*?)\\S:EA2 \(V\):(.*?)   \|\|",
                 title)
    return m.groups() if m else None


def note(what, seconds):
    sys.stderr.write("  %s: %.3f s\n" % (what, seconds))


class BoardLost(harness.E2ETestCase):

    def setUp(self):
        super().setUp()
        self.driver = self.stage / "drv_arduino.so"
        if not (self.stage / "boardsim").exists() or not self.driver.exists():
            self.skipTest("boardsim or drv_arduino.so was not built")
        self.port = self.folder / "ttyACM0"

    def start_on_board(self):
        """Starts dravilo with drv_arduino.so in P, A and S on channels EA0,
        EA1, EA2 from its automatic settings, and answers the port dialog
        (shown once: the three slots share the library) with the board's
        path. Returns the App once its main window is found."""
        settings = "".join("nomfichpilote%s$=%s\nnumvoie%s=%d\n" % (s, self.driver, s, i)
                           for i, s in enumerate("pas"))
        settings += "nbmaxpoints=100\nintervalle=1.000\n"
        app = self.start(files={"dravilo-auto.cfg": settings}, wait=False)
        dlg = app.wait_window("^Choix du connecteur", timeout=20)
        app.key("ctrl+a", wid=dlg)
        app.type(str(self.port), wid=dlg)
        app.key("Return", wid=dlg)
        app.wait_main(timeout=20, title=r"^Dravilo$|^Arduino:")
        return app

    def wait_values(self, app, want, timeout, since):
        """Waits for the title to show `want` for all three slots; returns
        the seconds from `since`."""
        def shows():
            values = title_values(app.title())
            return values is not None and all(v == w for v, w in zip(values, want))
        self.wait_for(shows, "the title to show %s" % (want,), timeout)
        return time.monotonic() - since

    def wait_resumed(self, app, board, want, since):
        """Waits for `board`, back on the port's path since `since`, to be
        read again within 3 s, and for the title to show `want` again; the
        title's seconds from `since`. The title comes later than the reads:
        it is refreshed every fifth sweep, and the sweep that opened the port
        again may lack the readings of the slots read before the opening."""
        read = self.wait_for(lambda: board.first_read(since), "the board to be read again", 3.0)
        note("board back to its first read", read - since)
        self.assertLess(read - since, 3.0)
        shown = self.wait_values(app, want, 3.0 + 2 * 1.25, since)
        note("board back to readings in the title", shown)
        return shown

    def close_within_a_second(self, app):
        started = time.monotonic()
        app.close()
        self.assertEqual(app.wait_exit(timeout=1.0), 0)
        closed = time.monotonic() - started
        self.assertLess(closed, 1.0)
        return closed

    def save_table(self, app, name):
        """Fichiers → Sauve (. TAB); the rows of the saved table as lists of
        fields."""
        target = self.folder / name
        app.menu(0, "Down", "Down", "Down", "Down", "Return")
        dlg = app.wait_window(r"^Sauve \(\. ,\)$")
        app.type_path(dlg, target)
        app.wait_gone(dlg)
        data = self.wait_for(lambda: target.exists() and target.read_bytes().decode("utf-8"),
                             "the saved table")
        lines = data.split("\r\n")[1:]  # the header goes
        return [line.split("\t") for line in lines if line.strip()], data

    def test_a_killed_board_replaced_on_its_path_is_read_again(self):
        board = Board(self.stage, self.port, FIRST)
        self.addCleanup(board.stop)
        app = self.start_on_board()
        self.wait_values(app, volts(FIRST), 10, time.monotonic())

        app.menu(4, "Down", "Return")  # Mesures → Acquisition
        run_started = time.monotonic()
        # Two whole intervals of the first board's readings.
        time.sleep(max(0.0, run_started + 2.4 - time.monotonic()))

        board.kill()
        killed = time.monotonic()
        lost = self.wait_values(app, (NO_ANSWER,) * 3, 2.0, killed)
        note("killed to \"%s\" in the title" % NO_ANSWER, lost)
        self.assertLess(lost, 2.0)
        self.assertFalse(app.dialogs(), "no dialog during the run")

        popup, drawn = app.menu_drawn(FILE_MENU)
        note("F10 to the menu drawn in a grab", drawn)
        shot = self.screenshot("menu-over-lost-board")
        self.assertLess(drawn, 0.3, "F10 to a drawn menu took %.3f s" % drawn)
        app.key("Escape", focus=False)
        self.wait_for(lambda: not app.popups(), "the menu to close", 5)
        self.assertTrue(shot.exists())

        # Lost for two whole intervals, then a new board on the same path.
        time.sleep(max(0.0, killed + 2.2 - time.monotonic()))
        self.assertIn(NO_ANSWER, app.title())
        second = Board(self.stage, self.port, SECOND)
        self.addCleanup(second.stop)
        back = time.monotonic()
        resumed = self.wait_resumed(app, second, volts(SECOND), back)
        # The same driver reads the new board: nothing was loaded again.
        self.assertIn("EA 0 -> %d" % SECOND[0], second.lines)
        self.assertFalse(app.dialogs(), "no port dialog: the driver was not loaded again")

        # Two whole intervals of the new board's readings, then stop.
        time.sleep(max(0.0, back + resumed + 2.2 - time.monotonic()))
        app.menu(4, "Down", "Down", "Return")  # Mesures → stop
        time.sleep(0.3)  # a tick in flight may still store its point
        self.screenshot("run-with-the-board-lost-and-back")

        rows, data = self.save_table(app, "perdue.tab")
        times = [float(r[0]) for r in rows]
        self.assertEqual(times, [float(k) for k in range(1, len(rows) + 1)], data)
        # Each field is the first board's reading, then missing, then the
        # second board's: never a made-up 0.000. A slot may lose or regain
        # its board one point before the others (the board goes, or its
        # port opens again, between two reads of one sweep), so the order
        # is checked slot by slot, with points missing in every slot
        # between, and whole readings at both ends.
        first, second = volts(FIRST), volts(SECOND)
        for slot in range(3):
            kinds = []
            for r in rows:
                kind = {first[slot]: "1", second[slot]: "2", "": "-"}.get(r[1 + slot], r[1 + slot])
                if not kinds or kinds[-1] != kind:
                    kinds.append(kind)
            self.assertEqual(kinds, ["1", "-", "2"], "slot %d in\n%s" % (slot, data))
        self.assertEqual(tuple(rows[0][1:]), first, data)
        self.assertEqual(tuple(rows[-1][1:]), second, data)
        self.assertIn(["", "", ""], [r[1:] for r in rows], data)
        sys.stderr.write(data.replace("\r\n", "\n"))

        note("close request to exit", self.close_within_a_second(app))

    def test_unplugged_and_plugged_back_then_closed_while_lost(self):
        board = Board(self.stage, self.port, FIRST)
        self.addCleanup(board.stop)
        app = self.start_on_board()
        self.wait_values(app, volts(FIRST), 10, time.monotonic())
        app.menu(4, "Down", "Return")  # Mesures → Acquisition

        for attempt in range(2):
            board.signal(signal.SIGUSR1)  # the cable pulled: the path goes
            pulled = time.monotonic()
            lost = self.wait_values(app, (NO_ANSWER,) * 3, 2.0, pulled)
            note("unplugged to \"%s\" in the title" % NO_ANSWER, lost)
            self.assertFalse(os.path.lexists(self.port))
            if attempt == 1:
                break
            board.signal(signal.SIGUSR2)  # plugged back in, a new pty
            plugged = time.monotonic()
            self.wait_resumed(app, board, volts(FIRST), plugged)

        self.assertFalse(app.dialogs(), "no dialog during the run")
        note("close request to exit while lost", self.close_within_a_second(app))


    def test_a_board_that_does_not_answer_leaves_the_window_alive(self):
        # The port opens, but nothing ever comes back: every read waits for
        # its whole time-out, three of them a sweep.
        board = Board(self.stage, self.port, FIRST, "--silent")
        self.addCleanup(board.stop)
        app = self.start_on_board()
        app.menu(4, "Down", "Return")  # Mesures → Acquisition
        started = time.monotonic()
        silent = self.wait_values(app, (NO_ANSWER,) * 3, 10, started)
        note("run on a silent board to \"%s\" in the title" % NO_ANSWER, silent)
        self.assertTrue(any(l.startswith("EA ") for l in board.lines), board.lines)

        popup, drawn = app.menu_drawn(FILE_MENU)
        note("F10 to the menu drawn in a grab, silent board", drawn)
        self.assertLess(drawn, 0.3, "F10 to a drawn menu took %.3f s" % drawn)
        app.key("Escape", focus=False)
        self.wait_for(lambda: not app.popups(), "the menu to close", 5)

        self.assertFalse(app.dialogs(), "no dialog during the run")
        # Two whole intervals, then stop: every point is missing, at its time.
        time.sleep(max(0.0, started + 2.4 - time.monotonic()))
        app.menu(4, "Down", "Down", "Return")  # Mesures → stop
        time.sleep(0.3)  # a tick in flight may still store its point
        rows, data = self.save_table(app, "muette.tab")
        self.assertGreaterEqual(len(rows), 2, data)
        self.assertEqual([r[0] for r in rows], ["%d.000" % k for k in range(1, len(rows) + 1)],
                         data)
        self.assertEqual({tuple(r[1:]) for r in rows}, {("", "", "")}, data)

        # The worker is still inside a read that waits for its time-out.
        note("close request to exit, silent board", self.close_within_a_second(app))


if __name__ == "__main__":
    harness.main()
