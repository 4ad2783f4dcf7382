"""The journal of runs, lesson files and workbooks through the real menus.

- A run on the demonstration driver is journaled as it is measured: the
  program is killed with SIGKILL in the middle of it, started again (it
  says the last run was recovered), and "Mesures récentes…" brings back
  every point the journal had at the kill, and no fewer than the run had
  stored one second before it. A run going on when the window is closed
  is found closed in the journal afterwards.
- Two tables read from files are kept beside the lists through "Mesures
  récentes…", the lesson is saved, the program started again with nothing,
  the lesson opened: the window shows the same picture, and the workbook
  saved before and after holds the same numbers, read back by openpyxl
  under the C and the French locales.

The journal lives in the test's own XDG_DATA_HOME (the harness gives each
test its HOME).
"""

import re
import signal
import sqlite3
import subprocess
import time

import harness

# The demonstration driver's "secondes dans min" in slot P. The path does
# not exist in the test's folder: the driver is found beside the program.
AUTO = ("#QL_UTF8\n"
        "nomfichpilotep$=./drv_systempc.so\n"
        "numvoiep=2\n"
        "minx=0.00000\nmaxx=60.00000\nminy=0.00000\nmaxy=60.00000\n"
        "nbmaxpoints=100\nintervalle=1.000\n")

TABLE_A = b"t;P\r\n0;1,5\r\n1;2,25\r\n2;-3,125\r\n3;4\r\n"
TABLE_B = b"t;P\r\n0;10\r\n0,5;20,5\r\n1;-30,25\r\n"

# Fichiers, counted from its last item ("Up" goes round to "Quitte").
UP_OPEN_LESSON = ["Up", "Up"]
UP_SAVE_LESSON = ["Up", "Up", "Up"]
UP_RECENT = ["Up"] * 4
UP_WORKBOOK = ["Up"] * 5


class Journal(harness.E2ETestCase):

    def journal(self):
        return self.home / ".local/share/dravilo/journal.sqlite"

    def last_run(self):
        """(id, start_ms, points, recovered) of the newest run, or None."""
        path = self.journal()
        if not path.exists():
            return None
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)
        try:
            return db.execute("SELECT id, start_ms, points, recovered FROM runs"
                              " ORDER BY id DESC LIMIT 1").fetchone()
        except sqlite3.OperationalError:
            return None
        finally:
            db.close()

    def wait_dialog(self, app, regex, old=()):
        return self.wait_for(
            lambda: next((w for w in app.dialogs()
                          if w not in old and re.search(regex, app.title(w))), None),
            "a dialog titled /%s/" % regex)

    def save_tab(self, app, path):
        app.menu(0, "Down", "Down", "Down", "Down", "Return")  # Sauve (. TAB)
        dlg = self.wait_dialog(app, r"^Sauve \(\. ,\)$")
        app.type_path(dlg, path)
        app.wait_gone(dlg)
        return self.wait_for(lambda: path.exists() and path.read_bytes(), "the saved table")

    def test_a_killed_run_comes_back_whole(self):
        app = self.start(files={"dravilo-auto.cfg": AUTO})
        app.wait_title(lambda t: "secondes dans min" in t)
        app.menu(4, "Down", "Return")  # Mesures, Acquisition
        self.wait_for(lambda: (self.last_run() or (0, 0, 0))[2] >= 3, "three points journaled",
                      timeout=15)
        time.sleep(1.4)  # in the middle of a second's points
        start_ms = self.last_run()[1]
        killed_ms = time.time() * 1000
        app.proc.send_signal(signal.SIGKILL)
        app.proc.wait(timeout=10)
        run_id, _, on_disk, recovered = self.last_run()
        # Point k is stored within k + 1 s of the start; those older than a
        # second at the kill are all on disk.
        stored_a_second_before = int((killed_ms - 1000 - start_ms) // 1000) - 1
        self.assertGreaterEqual(on_disk, stored_a_second_before)
        self.assertGreaterEqual(on_disk, 3)

        app = self.start(files={"dravilo-auto.cfg": AUTO})
        box = self.wait_dialog(app, "^Dravilo$")
        self.screenshot("journal-recovered")
        app.key("Return", wid=box)
        app.wait_gone(box)
        self.assertEqual(self.last_run()[3], 1, "marked recovered")

        app.menu(0, *UP_RECENT, "Return")
        dlg = self.wait_dialog(app, "^Mesures récentes")
        self.screenshot("journal-recent-runs")
        app.key("Return", wid=dlg)  # the newest run, first button
        app.wait_gone(dlg)
        saved = self.save_tab(app, self.folder / "ramenee.tab").decode()
        rows = [l for l in saved.split("\r\n")[1:] if l.strip()]
        self.assertEqual(len(rows), on_disk, saved)
        self.assertEqual([r.split("\t")[0] for r in rows],
                         ["%d.000" % (i + 1) for i in range(on_disk)])

        # A run going on when the window is closed is ended and committed
        # whole by the exit hook.
        app.menu(4, "Down", "Return")
        self.wait_for(lambda: (self.last_run() or (0,))[0] > run_id and self.last_run()[2] >= 1,
                      "a new run journaled", timeout=15)
        app.close()
        self.assertEqual(app.wait_exit(), 0)
        db = sqlite3.connect("file:%s?mode=ro" % self.journal(), uri=True)
        closed, points = db.execute("SELECT closed, points FROM runs ORDER BY id DESC"
                                    " LIMIT 1").fetchone()
        db.close()
        self.assertEqual(closed, 1, "ended by the exit hook")
        self.assertGreaterEqual(points, 1)

    def read_workbook(self, path, locale):
        out = subprocess.run(["/usr/bin/python3", str(self.source / "store/tests/read_workbook.py"),
                              str(path)], env={"LC_ALL": locale, "PATH": "/usr/bin:/bin"},
                             capture_output=True, text=True, timeout=60)
        if out.returncode == 77:
            self.skipTest("openpyxl missing")
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

    def keep_recent(self, app, downs):
        app.menu(0, *UP_RECENT, "Return")
        dlg = self.wait_dialog(app, "^Mesures récentes")
        if downs:
            app.key(*(["Down"] * downs), wid=dlg)
        app.key("alt+g", wid=dlg)  # "Garder à côté"
        app.wait_gone(dlg)

    def save_workbook(self, app, path):
        app.menu(0, *UP_WORKBOOK, "Return")
        dlg = self.wait_dialog(app, r"^Sauve \(classeur")
        app.type_path(dlg, path)
        app.wait_gone(dlg)
        self.wait_for(lambda: path.exists(), "the workbook")
        app.wait_title(lambda t: "classeur" not in t)

    def test_a_lesson_with_two_kept_runs_opens_as_it_was_saved(self):
        self.source = harness._env_path("DRAVILO_SOURCE_DIR")
        app = self.start(files={"a.csv": TABLE_A, "b.csv": TABLE_B}, locale="fr_FR.UTF-8")
        for name in ("a.csv", "b.csv"):
            app.menu(0, "Down", "Return")
            dlg = self.wait_dialog(app, "^lit fichier de mesures$")
            app.type_path(dlg, self.folder / name)
            app.wait_gone(dlg)
        self.keep_recent(app, 1)  # table A
        self.keep_recent(app, 0)  # table B
        app.menu(0, *UP_SAVE_LESSON, "Return")
        dlg = self.wait_dialog(app, "^Enregistrer la séance")
        app.type_path(dlg, self.folder / "séance")
        app.wait_gone(dlg)
        lesson = self.folder / "séance.dravilo"
        self.wait_for(lambda: lesson.exists(), "the lesson file")
        self.save_workbook(app, self.folder / "avant.xlsx")
        before = app.grab()
        self.screenshot("lesson-saved")
        self.assertEqual(app.dialogs(), [])
        app.close()
        self.assertEqual(app.wait_exit(), 0)

        app = self.start(locale="fr_FR.UTF-8")
        app.menu(0, *UP_OPEN_LESSON, "Return")
        dlg = self.wait_dialog(app, "^Ouvrir une séance")
        app.type_path(dlg, lesson)
        app.wait_gone(dlg)
        self.save_workbook(app, self.folder / "apres.xlsx")
        self.assertEqual(app.dialogs(), [])
        after = app.grab()
        self.screenshot("lesson-opened")
        self.assertEqual(before, after, "the same picture")

        for locale in ("C", "fr_FR.UTF-8"):
            cells = self.read_workbook(self.folder / "avant.xlsx", locale)
            self.assertEqual(self.read_workbook(self.folder / "apres.xlsx", locale), cells)
            sheets = {}
            for line in cells.splitlines():
                sheet, row, col, kind, text = line.split("\t")
                sheets.setdefault(sheet, {})[(int(row), int(col))] = (kind, text)
            self.assertEqual(sorted(sheets), ["Mesures", "Réglages", "mesure 1", "mesure 2"])
            import struct
            def number(sheet, row, col):
                kind, text = sheets[sheet][(row, col)]
                self.assertEqual(kind, "n", (sheet, row, col, locale))
                return struct.unpack("<d", bytes.fromhex(text))[0]
            self.assertEqual([number("mesure 1", r, 2) for r in range(2, 6)],
                             [1.5, 2.25, -3.125, 4.0])
            self.assertEqual([number("Mesures", r, 1) for r in range(2, 5)], [0.0, 0.5, 1.0])
            self.assertEqual([number("mesure 2", r, 2) for r in range(2, 5)], [10.0, 20.5, -30.25])
        app.close()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
