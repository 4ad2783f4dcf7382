"""The Arduino driver in the real program, with the simulated board on a
pty standing in for a board on its USB cable: drv_arduino.so is chosen for
slot P through the menu and the file dialog, the driver's port dialog is
answered with the board's device, channel EA0 is picked from the list, and
a short acquisition stores what the board sent (700 counts: 3.418 V)."""

import re
import subprocess
import threading
import time

import harness

READING = 700
VOLTS = "%.3f" % (READING * 5.0 / 1024.0)  # 3.418


class Board:
    """boardsim in the background; its printed lines are collected."""

    def __init__(self, stage, *args):
        self.proc = subprocess.Popen([str(stage / "boardsim")] + list(args),
                                     stdout=subprocess.PIPE, text=True)
        self.path = self.proc.stdout.readline().strip()
        self.lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)
        self._reader.join(5)
        self.proc.stdout.close()


class Arduino(harness.E2ETestCase):

    def wait_dialog(self, app, regex):
        return self.wait_for(
            lambda: next((w for w in app.dialogs() if re.search(regex, app.title(w))), None),
            "a dialog titled /%s/" % regex)

    def test_measure_the_simulated_board_from_the_menus(self):
        board = Board(self.stage, "--analog", "0=%d" % READING)
        self.addCleanup(board.stop)
        self.assertTrue(board.path.startswith("/dev/"), board.path)
        app = self.start()

        # Réglages matériel → Pilote de mesure P → the file dialog.
        app.menu(1, "Down", "Return")
        chooser = app.wait_window("^Choix du pilote$")
        app.type_path(chooser, self.stage / "drv_arduino.so")

        # Loading the driver asks for the serial port: the board's device.
        port = app.wait_window("^Choix du connecteur")
        app.key("ctrl+a", wid=port)
        app.type(board.path, wid=port)
        app.key("Return", wid=port)

        # After the board's two seconds, the channel list titled "Voie de P — Arduino"
        # (the c title): (rien), EA0 (V), ... EA5 (V).
        lst = app.wait_window("^Voie de P — Arduino$", timeout=15)
        app.key("Down", wid=lst)
        app.key("Tab", "Return", wid=lst)
        app.wait_gone(lst)

        # The title shows the board's reading in volts.
        app.wait_title(lambda t: t.startswith("Arduino:EA0 (V):" + VOLTS + " "), timeout=5)

        # Mesures → Acquisition, three points, Mesures → stop.
        app.menu(4, "Down", "Return")
        time.sleep(3.6)
        app.menu(4, "Down", "Down", "Return")
        time.sleep(0.3)

        # Fichiers → Sauve (. TAB): every stored P value is the board's.
        target = self.folder / "arduino.tab"
        app.menu(0, "Down", "Down", "Down", "Down", "Return")
        dlg = self.wait_dialog(app, r"^Sauve \(\. ,\)$")
        app.type_path(dlg, target)
        app.wait_gone(dlg)
        data = self.wait_for(lambda: target.exists() and target.read_bytes(), "the saved table")
        rows = [r.split(b"\t") for r in data.split(b"\r\n")[1:] if r.strip()]
        self.assertGreaterEqual(len(rows), 2, data)
        for t, p in rows:
            self.assertEqual(p, VOLTS.encode(), data)
        # One point a second (the default interval).
        times = [float(t) for t, _ in rows]
        self.assertEqual([b - a for a, b in zip(times, times[1:])], [1.0] * (len(times) - 1), data)

        # The board saw the driver's analog reads of input 0.
        reads = [l for l in board.lines if l.startswith("EA ")]
        self.assertTrue(reads, board.lines)
        self.assertEqual(set(reads), {"EA 0 -> %d" % READING}, board.lines)

        app.close()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
