"""Takes the pictures of the "Analysing a curve" section of the README: the
staged program in a private X server, driven by its menus and the mouse
over tables read with "lit fichier de mesures". Run from the worktree
after a build:

    DRAVILO_STAGE_DIR=build/stage python3 docs/images/make_tools_shots.py

It writes docs/images/tools-*.png (the main window only).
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
ROW = {"reticule": 1, "loupe": 3, "zoom_arriere": 4, "auto": 5, "xy": 6, "temps": 7,
       "garder": 8, "oublier": 9, "modeliser": 10, "tangente": 12, "statistiques": 13, "lisible": 20}


def table(rows, header="t;P;A"):
    return header + "\r\n" + "".join(";".join("%.4f" % v for v in r) + "\r\n" for r in rows)


def pendulum(period, amplitude, damping):
    return [(i / 10, amplitude * math.exp(-i / 10 / damping) * math.sin(2 * math.pi * i / 10 / period))
            for i in range(0, 101)]


def rc_discharge():
    return [(i / 1000, 5 * math.exp(-i / 1000 / 0.010) + 0.01 * math.sin(i * 1.7))
            for i in range(0, 61)]


def ohm():
    # I in mA on P, U in volts on A (a 220 ohm resistor), point i against i.
    return [(i, i * 2.0, 0.220 * i * 2.0 + 0.03 * math.sin(i * 2.3)) for i in range(0, 21)]


def auto_window(lists):
    """The plot window after "Échelle automatique" over the lists."""
    ts = [p[0] for l in lists for p in l]
    ys = [p[1] for l in lists for p in l]
    x0, x1, y0, y1 = min(ts), max(ts), min(ys), max(ys)
    mx, my = (x1 - x0) * 0.05, (y1 - y0) * 0.05
    x0, x1, y0, y1 = x0 - mx, x1 + mx, y0 - my, y1 + my
    wx, wy = (x1 - x0) / 10, (y1 - y0) / 10
    return x0 - wx, x1 + wx, y0 - wy, y1 + wy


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

    def content(self, app):
        width, height, rgb = app.grab()

        def white(y):
            row = rgb[3 * y * width:3 * (y + 1) * width]
            return sum(1 for i in range(0, len(row), 3) if row[i:i + 3] == b"\xff\xff\xff") > 0.6 * width
        for y in range(200):
            if all(white(y + k) for k in range(6)):
                return y, width, height - y
        raise RuntimeError("no graph found")

    def click_point(self, app, window, t, y):
        top, w, h = self.content(app)
        x0, x1, y0, y1 = window
        c = round((t - x0) * w / (x1 - x0))
        r = h - round((y - y0) * h / (y1 - y0))
        app._xdo("mousemove", "--window", str(app.main), str(c), str(top + r))
        app._xdo("click", "1")
        time.sleep(0.3)

    def drag(self, app, a, b):
        top, _, _ = self.content(app)
        app._xdo("mousemove", "--window", str(app.main), str(a[0]), str(top + a[1]))
        app._xdo("mousedown", "1")
        time.sleep(0.1)
        app._xdo("mousemove", "--window", str(app.main), str((a[0] + b[0]) // 2),
                 str(top + (a[1] + b[1]) // 2))
        time.sleep(0.1)
        app._xdo("mousemove", "--window", str(app.main), str(b[0]), str(top + b[1]))
        time.sleep(0.1)
        app._xdo("mouseup", "1")
        time.sleep(0.3)

    def shot(self, app, name):
        time.sleep(0.3)
        subprocess.run(["import", "-window", str(app.main), str(HERE / ("tools-%s.png" % name))],
                       env=self._display.env, check=True, timeout=20)

    def test_shots(self):
        run1, run2 = pendulum(2.5, 3.0, 8.0), pendulum(2.0, 4.0, 6.0)
        app = self.start(files={"pendule1.csv": table(run1, "t;P"),
                                "pendule2.csv": table(run2, "t;P"),
                                "rc.csv": table(rc_discharge(), "t;P"),
                                "ohm.csv": table(ohm(), "t;P;A")})
        app.resize(800, 600)
        time.sleep(0.5)

        # A run kept, a second run, both with a legend, in the readable
        # display.
        self.read(app, "pendule1.csv")
        self.analyse(app, "garder")
        box = self.wait_dialog(app, "^Garder la mesure$")
        app.key("ctrl+a", wid=box)
        app.type("pendule long", wid=box)
        app.key("Return", wid=box)
        app.wait_gone(box)
        self.read(app, "pendule2.csv")
        self.analyse(app, "auto")
        self.analyse(app, "lisible")
        self.shot(app, "kept-runs")

        # Two cursors on successive maxima of the second run: Δt is its
        # period.
        window = auto_window([run1, run2])
        self.analyse(app, "reticule")
        self.click_point(app, window, 0.5, run2[5][1])
        self.click_point(app, window, 2.5, run2[25][1])
        self.shot(app, "cursors-period")

        # A zoom on the first oscillations.
        self.analyse(app, "loupe")
        _, w, h = self.content(app)
        self.drag(app, (int(w * 0.12), int(h * 0.1)), (int(w * 0.45), int(h * 0.9)))
        self.shot(app, "zoom")
        self.analyse(app, "zoom_arriere")

        # A against P: a resistor's U against I.
        app.key("Escape")
        self.analyse(app, "oublier")
        self.read(app, "ohm.csv")
        self.analyse(app, "xy")
        lst = self.wait_dialog(app, "^Liste en abscisse$")
        app.key("Tab", "Return", wid=lst)  # P, preselected
        app.wait_gone(lst)
        lst = self.wait_dialog(app, "^Listes en ordonnée$")
        app.key("Tab", "Return", wid=lst)  # A and S
        app.wait_gone(lst)
        self.shot(app, "xy")
        self.analyse(app, "temps")

        # An RC discharge: the model with τ and its uncertainty, the tangent
        # at the start and the statistics.
        self.read(app, "rc.csv")
        self.analyse(app, "auto")
        self.analyse(app, "modeliser")
        lst = self.wait_dialog(app, "^Choisissez le modèle$")
        app.key("Down", "Down", "Down", wid=lst)
        app.key("Tab", "Return", wid=lst)
        app.wait_gone(lst)
        data = rc_discharge()
        window = auto_window([data])
        self.analyse(app, "tangente")
        self.click_point(app, window, data[0][0], data[0][1])
        self.analyse(app, "statistiques")
        self.shot(app, "rc-fit")
        app.close()
        app.wait_exit()


if __name__ == "__main__":
    unittest.main()
