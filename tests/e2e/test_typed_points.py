"""A pH titration typed at the keyboard in the real program, with no sensor:
"Saisie au clavier…" names the volume and its unit, then each point is two
boxes (the volume poured, then the pH read on a pH-meter); after ten points
the typing ends and Entrée over the graph takes it up again. The table of
the points opens beside the graph with Control+T, and the rows selected
around the equivalence are marked on the graph. The lesson is saved,
opened again in a new program, the saved table starts with the volume
column, and "Modéliser…" fits the points against the typed volumes."""

import math
import re
import sqlite3
import time

import harness
from steps import TableSteps, keys

FICHIERS, MESURES, ANALYSE = 0, 4, 5
SAISIE = 4          # rows of the Mesures menu, counted by Down
ENREGISTRER, OUVRIR = 9, 10   # rows of the Fichiers menu
MODELISER, COPIER_MODELE = 10, 11


def ph_at(v):
    """20 mL of 0.1 mol/L acid titrated by 0.1 mol/L base, v in mL."""
    excess = (0.1 * 20 - 0.1 * v) / (20 + v)
    if abs(excess) < 1e-9:
        return 7.0
    return -math.log10(excess) if excess > 0 else 14 + math.log10(-excess)


VOLUMES = [i * 2.0 for i in range(9)] + [18, 19, 19.5, 20, 20.5, 21, 22, 24, 26, 28, 30]
POINTS = [(v, round(ph_at(v), 2)) for v in VOLUMES]




class TypedPoints(harness.E2ETestCase, TableSteps):

    def box(self, app, text, letters=False):
        """Answers the next "Saisie au clavier…" box with `text` ("" clears
        it); `letters`: typed as text rather than as number keys."""
        dlg = app.wait_window("^Saisie au clavier")
        time.sleep(0.1)
        app.key("ctrl+a", wid=dlg)
        if letters:
            app.type(text, wid=dlg)
        elif text:
            app.key(*keys(text), focus=False)
        else:
            app.key("BackSpace", focus=False)
        app.key("Return", focus=False)
        app.wait_gone(dlg)

    def file_dialog(self, app, row, regex, path):
        self.menu_item(app, FICHIERS, row)
        dlg = app.wait_window(regex)
        app.type_path(dlg, path)
        app.wait_gone(dlg)

    def test_a_titration_typed_saved_reopened_and_fitted(self):
        app = self.start()
        self.menu_item(app, MESURES, SAISIE)
        self.box(app, "V", letters=True)
        self.box(app, "mL", letters=True)
        for i, (v, ph) in enumerate(POINTS):
            if i == 10:
                # The typing ends; Entrée over the graph takes it up again.
                self.box(app, "")
                app.key("Return", wid=app.main)
            self.box(app, "%g" % v)
            self.box(app, "%.2f" % ph)
        self.box(app, "")

        # The table beside the graph.
        app.key("ctrl+t", wid=app.main)
        table = app.wait_window("^Tableau des mesures$")
        top = self.wait_for(lambda: self.header_top(app, table), "the table drawn")
        # The rows around the equivalence (19.5, 20 and 20.5 mL) selected:
        # the graph marks them.
        self.click_row(app, table, top, 11)
        self.click_row(app, table, top, 13, shift=True)
        self.wait_for(lambda: self.count(app, self.ORANGE) > 10, "the rows marked on the graph")
        self.screenshot("titration-table")
        self.assertGreater(app.geometry(table)["x"], app.geometry()["x"] + 300,
                           "the table stands beside the graph")

        lesson = self.folder / "titration.dravilo"
        self.file_dialog(app, ENREGISTRER, "^Enregistrer la séance", lesson)
        self.wait_for(lesson.exists, "the lesson file")
        app.close()
        self.assertEqual(app.wait_exit(), 0)
        db = sqlite3.connect(str(lesson))
        self.assertEqual(db.execute("PRAGMA user_version").fetchone()[0], 2)
        self.assertEqual(db.execute("SELECT name, unit, by_hand FROM typed").fetchall(),
                         [("V", "mL", 1)])
        db.close()

        # A new program opens it: the saved table starts with the volumes.
        app = self.start()
        self.file_dialog(app, OUVRIR, "^Ouvrir une séance", lesson)
        saved = self.folder / "titration.txt"
        self.file_dialog(app, 2, r"^Sauve \(\. ,\)$", saved)
        text = self.wait_for(lambda: saved.exists() and saved.read_bytes().decode("utf-8"),
                             "the saved table")
        lines = text.split("\r\n")
        self.assertTrue(lines[0].startswith("V (mL),"), lines[0])
        rows = [tuple(float(f) for f in line.split(",")[:2]) for line in lines[1:] if line.strip()]
        self.assertEqual(rows, [(float(v), ph) for v, ph in POINTS], text)

        # "Modéliser…": an affine fit over every point against the volume.
        self.menu_item(app, ANALYSE, MODELISER)
        lst = app.wait_window("^Choisissez le modèle$")
        app.key("Down", wid=lst)  # affine
        app.key("Tab", "Return", wid=lst)
        app.wait_gone(lst)
        self.menu_item(app, ANALYSE, COPIER_MODELE)
        model = self.wait_for(self.clipboard_text, "the model on the clipboard")
        self.assertTrue(model.startswith("Modèle : affine (P)\n"), model)
        self.assertIn("n = %d points" % len(POINTS), model)
        n = len(POINTS)
        mx = sum(v for v, _ in POINTS) / n
        my = sum(p for _, p in POINTS) / n
        a = sum((v - mx) * (p - my) for v, p in POINTS) / sum((v - mx) ** 2 for v, _ in POINTS)
        b = my - a * mx
        for name, want in (("a", a), ("b", b)):
            m = re.search(r"^%s = (-?[0-9.]+) ± ([0-9.]+)$" % name, model, re.M)
            self.assertIsNotNone(m, model)
            self.assertLessEqual(abs(float(m.group(1)) - want), float(m.group(2)) / 10, model)
        self.screenshot("titration-fit")
        app.close()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
