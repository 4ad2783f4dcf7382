"""The Analyse menu in the real program, with the mouse.

A run of the demonstration driver, then: in "Réticule" mode a click on one
of its points, and "Copier les mesures du réticule" gives that point's t and
value exactly as the saved table holds them; in "Loupe" mode a drag on the
graph, and "Sauver réglages" writes the scale of the dragged rectangle. A
table of an RC discharge read from a file is fitted by "Modéliser…" and
"Copier le modèle" gives its time constant.
"""

import math
import re
import subprocess
import time

import harness

FICHIERS, MESURES, ANALYSE = 0, 4, 5
# Rows of the Analyse menu, counted by Down from a closed menu.
RETICULE, COPIER_RETICULE, LOUPE = 1, 2, 3
MODELISER, COPIER_MODELE = 10, 11


class Tools(harness.E2ETestCase):

    def wait_dialog(self, app, regex):
        return self.wait_for(
            lambda: next((w for w in app.dialogs() if re.search(regex, app.title(w))), None),
            "a dialog titled /%s/" % regex)

    def analyse(self, app, row):
        """Chooses an item of the Analyse menu and waits until the menu has
        gone, so that the pointer's next click reaches the graph and not the
        menu's grab."""
        app.menu(ANALYSE, *(["Down"] * row + ["Return"]))
        self.wait_for(lambda: not app.popups(), "the Analyse menu to close")

    def clipboard_text(self):
        try:
            r = subprocess.run(["xclip", "-selection", "clipboard", "-o"],
                               env=self._display.env, capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        return r.stdout.decode("utf-8") if r.returncode == 0 and r.stdout else None

    def content_top(self, app):
        """The first row of the graph in the main window: the first of six
        rows that are nearly all white (the menu bar is grey, with at most
        a light line at its edge)."""
        width, height, rgb = app.grab()

        def white(y):
            row = rgb[3 * y * width:3 * (y + 1) * width]
            n = sum(1 for i in range(0, len(row), 3) if row[i:i + 3] == b"\xff\xff\xff")
            return n > 0.8 * width
        rows = [white(y) for y in range(min(height, 200))]
        for y in range(len(rows) - 6):
            if all(rows[y:y + 6]):
                return y, width, height - y
        self.fail_now("no white rows in the window")

    def mouse(self, app, *steps):
        """xdotool pointer steps in main-window coordinates:
        ("move", x, y), ("down",), ("up",). The pointer is then parked in
        the screen's far corner, away from the window and its menus."""
        for step in steps:
            if step[0] == "move":
                app._xdo("mousemove", "--window", str(app.main), str(step[1]), str(step[2]))
            elif step[0] == "down":
                app._xdo("mousedown", "1")
            else:
                app._xdo("mouseup", "1")
            time.sleep(0.1)
        # The menus are driven with the keyboard, their rows counted by Down
        # from none selected. A pointer left where a menu pops up (over the
        # graph's upper half, wherever the clicked point was drawn) gets the
        # first item of every menu opened after it selected, and each Down
        # count then lands one row further.
        width, height = app._xdo("getdisplaygeometry").stdout.split()
        app._xdo("mousemove", str(int(width) - 1), str(int(height) - 1))

    def save_dialog(self, app, keys, regex, path):
        app.menu(FICHIERS, *(keys + ["Return"]))
        dlg = self.wait_dialog(app, regex)
        app.type_path(dlg, path)
        app.wait_gone(dlg)
        return self.wait_for(lambda: path.exists() and path.read_text(encoding="utf-8"),
                             "the file %s" % path.name)

    def test_cursor_click_and_zoom_drag_after_a_run(self):
        # The stage's settings with the demonstration driver on "secondes
        # dans min": whole values, at whole-millisecond times.
        stage_cfg = (self.stage / "dravilo-auto.cfg").read_text(encoding="utf-8")
        cfg = stage_cfg.replace("nomfichpilotep$=./drv_systempc.so",
                                "nomfichpilotep$=" + str(self.stage / "drv_systempc.so"))
        app = self.start(files={"dravilo-auto.cfg": cfg})
        app.wait_title(lambda t: t != "Dravilo", timeout=10)
        app.menu(MESURES, "Down", "Return")  # Acquisition
        time.sleep(4.5)
        app.menu(MESURES, "Down", "Down", "Return")  # stop
        time.sleep(0.5)

        table = self.save_dialog(app, ["Down"] * 4, r"^Sauve \(\. ,\)$", self.folder / "run.tab")
        rows = [line.split("\t") for line in table.splitlines()[1:] if line]
        self.assertGreaterEqual(len(rows), 3, table)
        t_text, y_text = rows[2][0], rows[2][1]  # the third point
        t, y = float(t_text), float(y_text)

        # Where that point is drawn: the scale 0..60 on both axes gives the
        # plot window -6..66.
        top, w, h = self.content_top(app)
        col = round((t + 6) * w / 72)
        row = h - round((y + 6) * h / 72)
        self.analyse(app, RETICULE)
        self.mouse(app, ("move", col + 1, top + row - 1), ("down",), ("up",))
        self.analyse(app, COPIER_RETICULE)
        text = self.wait_for(self.clipboard_text, "the cursor read-out on the clipboard", timeout=15)
        self.assertEqual(text.splitlines()[0],
                         "Curseur 1 (P) : t = %s s ; y = %s" % (t_text, y_text), text)
        self.screenshot("cursor-on-a-run")

        # Loupe: a drag from (100, 60) to (420, 300) of the graph.
        self.analyse(app, LOUPE)
        self.mouse(app, ("move", 100, top + 60), ("down",), ("move", 250, top + 200),
                   ("move", 420, top + 300), ("up",))
        time.sleep(0.3)
        saved = self.save_dialog(app, ["Down"] * 6, "^Sauver réglages$", self.folder / "z.cfg")
        values = dict(line.split("=", 1) for line in saved.splitlines() if "=" in line)
        # The rectangle becomes the plot window; the scale is its middle
        # five sixths.
        x1, x2 = -6 + 100 * 72 / w, -6 + 420 * 72 / w
        y2, y1 = 66 - 60 * 72 / h, 66 - 300 * 72 / h
        want = {"minx": x1 + (x2 - x1) / 12, "maxx": x2 - (x2 - x1) / 12,
                "miny": y1 + (y2 - y1) / 12, "maxy": y2 - (y2 - y1) / 12}
        for key, v in want.items():
            self.assertAlmostEqual(float(values[key]), v, delta=1e-5, msg="%s in\n%s" % (key, saved))
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def test_a_fit_of_an_rc_discharge_finds_its_time_constant(self):
        # 5 V through τ = 10 ms, a point a millisecond, with millivolts of
        # a noise that repeats.
        lines = ["t;U"]
        for i in range(101):
            t = i / 1000
            u = 5 * math.exp(-t / 0.010) + 0.004 * math.sin(i * 1.7)
            lines.append("%.3f;%.4f" % (t, u))
        app = self.start(files={"rc.csv": "\r\n".join(lines) + "\r\n"})
        app.menu(FICHIERS, "Down", "Return")
        dlg = self.wait_dialog(app, "^lit fichier de mesures$")
        app.type_path(dlg, self.folder / "rc.csv")
        app.wait_gone(dlg)

        self.analyse(app, MODELISER)
        lst = self.wait_dialog(app, "^Choisissez le modèle$")
        app.key("Down", "Down", "Down", wid=lst)  # exponentielle décroissante
        app.key("Tab", "Return", wid=lst)
        app.wait_gone(lst)
        self.analyse(app, COPIER_MODELE)
        text = self.wait_for(self.clipboard_text, "the model on the clipboard")
        self.assertTrue(text.startswith("Modèle : exponentielle décroissante (P)\n"), text)
        m = re.search(r"^τ = ([0-9.]+) ± ([0-9.]+)$", text, re.M)
        self.assertIsNotNone(m, text)
        self.assertLess(abs(float(m.group(1)) - 0.010) / 0.010, 0.01, text)
        self.screenshot("rc-fit")
        app.close()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
