"""Derived quantities and typed models through the real menus and dialogs.

A table of positions is read, a speed is defined as the derivative of P
("Nouvelle grandeur…": the name, symbol and unit boxes, the two lists, the
smoothing box), and the table saved with "Sauve (. TAB)" holds its column.
Then a typed model ("Modéliser…", its last row) is fitted with the result
panel on, and a refused definition shows its message box and changes
nothing.
"""

import re

import harness

# x = 0.5 t² every 0.5 s: the speed is t, exactly (centred differences).
POSITIONS = b"t;P\r\n" + b"".join(
    ("%s;%s\r\n" % (("%.1f" % (i / 2)).replace(".", ","),
                    ("%.3f" % (0.5 * (i / 2) ** 2)).replace(".", ","))).encode()
    for i in range(0, 7))

SAVED = (b"t(s)\t|xp\tvitesse v (m/s)|dP/dt\r\n"
         b"0.000\t0.000\t0.000\r\n"
         b"0.500\t0.125\t0.500\r\n"
         b"1.000\t0.500\t1.000\r\n"
         b"1.500\t1.125\t1.500\r\n"
         b"2.000\t2.000\t2.000\r\n"
         b"2.500\t3.125\t2.500\r\n"
         b"3.000\t4.500\t3.000\r\n"
         b"\n")

ANALYSE = 5
ROW = {"modeliser": 10, "nouvelle_grandeur": 15, "panneau": 19}


class Derived(harness.E2ETestCase):

    def wait_dialog(self, app, regex):
        return self.wait_for(
            lambda: next((w for w in app.dialogs() if re.search(regex, app.title(w))), None),
            "a dialog titled /%s/" % regex)

    def analyse(self, app, name):
        app.menu(ANALYSE, *(["Down"] * ROW[name] + ["Return"]))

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

    def test_a_speed_saved_as_a_column_and_a_typed_model(self):
        app = self.start(files={"chariot.csv": POSITIONS})
        app.menu(0, "Down", "Return")
        dlg = self.wait_dialog(app, "^lit fichier de mesures$")
        app.type_path(dlg, self.folder / "chariot.csv")
        app.wait_gone(dlg)

        self.analyse(app, "nouvelle_grandeur")
        self.answer(app, "^Nouvelle grandeur", "vitesse")
        self.answer(app, "^Nouvelle grandeur", "v")
        self.answer(app, "^Nouvelle grandeur", "m/s")
        self.choose(app, "^Calcul de la grandeur$", 1)
        self.choose(app, "^Grandeur de départ$", 0)
        self.answer(app, "^Nouvelle grandeur", "")
        self.assertEqual(app.dialogs(), [], "no message: the quantity is defined")

        target = self.folder / "avec.tab"
        app.menu(0, "Down", "Down", "Down", "Down", "Return")
        dlg = self.wait_dialog(app, r"^Sauve \(\. ,\)$")
        app.type_path(dlg, target)
        app.wait_gone(dlg)
        data = self.wait_for(lambda: target.exists() and target.read_bytes(), "the saved table")
        self.assertEqual(data, SAVED)

        # A symbol already taken: its message box, then nothing more is
        # asked and the table saved again is the same.
        self.analyse(app, "nouvelle_grandeur")
        self.answer(app, "^Nouvelle grandeur", "autre")
        self.answer(app, "^Nouvelle grandeur", "v")
        box = self.wait_dialog(app, "^Nouvelle grandeur")
        app.key("Return", wid=box)
        app.wait_gone(box)
        self.assertEqual(app.dialogs(), [])
        again = self.folder / "encore.tab"
        app.menu(0, "Down", "Down", "Down", "Down", "Return")
        dlg = self.wait_dialog(app, r"^Sauve \(\. ,\)$")
        app.type_path(dlg, again)
        app.wait_gone(dlg)
        self.assertEqual(self.wait_for(lambda: again.exists() and again.read_bytes(), "the table"),
                         SAVED)

        # A typed model with the panel beside the graph: the model's curve
        # is drawn (its colour appears) and no box is left open.
        self.analyse(app, "panneau")
        self.analyse(app, "modeliser")
        self.choose(app, "^Choisissez la courbe$", 0)    # P, before v
        self.choose(app, "^Choisissez le modèle$", 8)
        self.answer(app, "^Modéliser", "y = a*t^2")
        self.answer(app, "^Modéliser", "")
        model = bytes([0xA0, 0x00, 0xA0])

        def drawn():
            _, _, rgb = app.grab()
            return any(rgb[i:i + 3] == model for i in range(0, len(rgb), 3))
        self.wait_for(drawn, "the model curve drawn")
        self.assertEqual(app.dialogs(), [])
        app.close()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
