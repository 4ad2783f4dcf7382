"""Takes the pictures of the derived quantities, the spectrum and the typed
models (docs/analysis.md, README): the staged program in a private X
server, driven by its menus over tables read with "lit fichier de
mesures". Run from the worktree after a build:

    DRAVILO_STAGE_DIR=$PWD/build/stage DRAVILO_WM_DELETE=$PWD/build/tests/e2e/wm_delete \
        python3 docs/images/make_analysis_shots.py

It writes docs/images/analysis-*.png (the main window only).
"""

import math
import pathlib
import subprocess
import sys
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e"))
import harness  # noqa: E402

FICHIERS, ANALYSE = 0, 5
ROW = {"reticule": 1, "auto": 5, "modeliser": 10, "nouvelle_grandeur": 15, "supprimer_grandeur": 16, "spectre": 17,
       "panneau": 19, "lisible": 20}


def table(rows, header="t;P"):
    return header + "\r\n" + "".join(";".join("%.5f" % v for v in r) + "\r\n" for r in rows)


def cart():
    # A cart let go on a slope: x = 0.35 t² + 0.05 t (m), every 0.1 s, with
    # the sensor's millimetre steps.
    return [(i / 10, round(0.35 * (i / 10) ** 2 + 0.05 * i / 10, 3)) for i in range(0, 31)]


def sound():
    # A sung note: 440 Hz, its harmonics at 880 and 1320 Hz, sampled at
    # 10 kHz for 0.1 s.
    return [(i / 10000, 0.8 * math.sin(2 * math.pi * 440 * i / 10000)
             + 0.3 * math.sin(2 * math.pi * 880 * i / 10000 + 0.5)
             + 0.15 * math.sin(2 * math.pi * 1320 * i / 10000 + 1.1)
             + 0.01 * math.sin(i * 12.9898)) for i in range(0, 1000)]


def rc_charge():
    return [(i / 1000, 4.8 * (1 - math.exp(-i / 1000 / 0.012)) + 0.02 * math.sin(i * 1.7))
            for i in range(0, 81)]


class Shots(harness.E2ETestCase):

    def wait_dialog(self, app, regex):
        import re
        return self.wait_for(
            lambda: next((w for w in app.dialogs() if re.search(regex, app.title(w))), None),
            "a dialog titled /%s/" % regex)

    def analyse(self, app, name):
        app.menu(ANALYSE, *(["Down"] * ROW[name] + ["Return"]))
        time.sleep(0.3)

    def read(self, app, name):
        app.menu(FICHIERS, "Down", "Return")
        dlg = self.wait_dialog(app, "^lit fichier de mesures$")
        app.type_path(dlg, self.folder / name)
        app.wait_gone(dlg)
        time.sleep(0.3)

    def answer(self, app, title, text):
        box = self.wait_dialog(app, title)
        app.key("ctrl+a", wid=box)
        if text:
            app.type(text, wid=box)
        app.key("Return", wid=box)
        app.wait_gone(box)

    def choose(self, app, title, downs):
        lst = self.wait_dialog(app, title)
        if downs:
            app.key(*(["Down"] * downs), wid=lst)
        app.key("Tab", "Return", wid=lst)
        app.wait_gone(lst)

    def shot(self, app, name):
        time.sleep(0.5)
        subprocess.run(["import", "-window", str(app.main), str(HERE / ("analysis-%s.png" % name))],
                       env=self._display.env, check=True, timeout=20)

    def test_shots(self):
        app = self.start(files={"chariot.csv": table(cart()),
                                "note.csv": table(sound()),
                                "charge.csv": table(rc_charge())})
        app.resize(800, 600)
        time.sleep(0.5)
        self.analyse(app, "lisible")

        # A speed from positions: the derivative of P.
        self.read(app, "chariot.csv")
        self.analyse(app, "nouvelle_grandeur")
        self.answer(app, "^Nouvelle grandeur", "vitesse")
        self.answer(app, "^Nouvelle grandeur", "v")
        self.answer(app, "^Nouvelle grandeur", "m/s")
        self.choose(app, "^Calcul de la grandeur$", 1)    # dérivée
        self.choose(app, "^Grandeur de départ$", 0)       # P
        self.answer(app, "^Nouvelle grandeur", "")         # no smoothing
        self.analyse(app, "auto")
        self.shot(app, "derived-speed")

        # The spectrum of a sung note, Hann window (v removed first).
        self.analyse(app, "supprimer_grandeur")
        self.choose(app, "^Grandeur à supprimer", 0)
        self.read(app, "note.csv")
        self.analyse(app, "spectre")
        self.choose(app, "^Fenêtre de pondération$", 0)   # Hann, preselected
        self.shot(app, "spectrum")
        self.analyse(app, "spectre")

        # A typed model of an RC charge, its results beside the graph.
        self.read(app, "charge.csv")
        self.analyse(app, "auto")
        self.analyse(app, "panneau")
        self.analyse(app, "modeliser")
        self.choose(app, "^Choisissez le modèle$", 8)     # the typed model
        self.answer(app, "^Modéliser", "U = E*(1-exp(-t/tau))")
        self.answer(app, "^Modéliser", "")                # guessed starting values
        self.shot(app, "typed-model-panel")
        app.close()
        app.wait_exit()


if __name__ == "__main__":
    unittest.main()
