"""Measurement files through the real menus and file dialogs.

A table written by a French-locale spreadsheet (semicolons, decimal commas,
CR LF, four columns) is read with "lit fichier de mesures" and saved again
with "Sauve (. TAB)". No driver is loaded, so the saved table holds t and P
only, with an empty channel name in the header: the bytes show that the
file's rows reached the lists and that the writer keeps "." whatever the
program's locale.
"""

import re

import harness

SPREADSHEET = (b"Temps;Tension;Courant;Temp\xc3\xa9rature\r\n"
               b"0;1,5;0,01;20\r\n"
               b"1;2,25;-0,02;21\r\n"
               b"2,5;-3,125;0,5;22,5\r\n")

SAVED = (b"t(s)\t|xp\r\n"
         b"0.000\t1.500\r\n"
         b"1.000\t2.250\r\n"
         b"2.500\t-3.125\r\n"
         b"\n")


class Files(harness.E2ETestCase):

    def wait_dialog(self, app, regex):
        """A dialog of the program whose title matches ``regex``."""
        return self.wait_for(
            lambda: next((w for w in app.dialogs() if re.search(regex, app.title(w))), None),
            "a dialog titled /%s/" % regex)

    def read_then_save(self, locale):
        app = self.start(files={"tableur.csv": SPREADSHEET}, locale=locale)
        source = self.folder / "tableur.csv"
        target = self.folder / "copie.tab"

        # Fichiers, first item: "lit fichier de mesures" (the menu opens
        # with no item selected; Down selects the first).
        app.menu(0, "Down", "Return")
        dlg = self.wait_dialog(app, "^lit fichier de mesures$")
        app.type_path(dlg, source)
        app.wait_gone(dlg)

        # Fichiers, fourth item: "Sauve (. TAB)"; its dialog is titled
        # "Sauve (. ,)" for every style.
        app.menu(0, "Down", "Down", "Down", "Down", "Return")
        dlg = self.wait_dialog(app, r"^Sauve \(\. ,\)$")
        app.type_path(dlg, target)
        app.wait_gone(dlg)

        data = self.wait_for(lambda: target.exists() and target.read_bytes(), "the saved table")
        self.assertEqual(data, SAVED)
        # The save went through a temporary file renamed over the target:
        # nothing else is left in the folder, and the source is untouched.
        self.assertEqual(self.folder_listing(), ["copie.tab", "tableur.csv"])
        self.assertEqual(source.read_bytes(), SPREADSHEET)
        self.assertEqual(app.dialogs(), [], "no message box after a good save")

        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def test_read_and_save_tab_style(self):
        self.read_then_save("C.UTF-8")

    def test_read_and_save_under_a_decimal_comma_locale(self):
        self.read_then_save("fr_FR.UTF-8")

    def test_failed_save_shows_a_message_and_keeps_running(self):
        # /proc takes no new files: the chooser accepts the name, the save
        # fails, and a message box with the same title says so.
        app = self.start()
        app.menu(0, "Down", "Down", "Down", "Down", "Return")
        chooser = self.wait_dialog(app, r"^Sauve \(\. ,\)$")
        app.type_path(chooser, "/proc/dravilo-table.tab")
        app.wait_gone(chooser)
        box = self.wait_dialog(app, r"^Sauve \(\. ,\)$")
        self.assertNotEqual(box, chooser)
        app.key("Return", wid=box)
        app.wait_gone(box)
        self.assertTrue(app.running())
        self.assertEqual(self.folder_listing(), [])
        app.close()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
