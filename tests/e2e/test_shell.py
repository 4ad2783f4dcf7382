"""The program shell as a person meets it: the window, the six menus from
the keyboard, a menu command's dialog, and both ways of quitting."""

import time

import harness

# The menus as the table lays them out: "I" an item, "S" a separator.
MENU_ROWS = [
    "ISIIISIISIIIISI",   # Fichiers
    "IIIISIIISIIISIIISIII",  # Réglages matériel (then the units of P, A, S)
    "IISIIIII",          # Réglages de l'expérience
    "IIII",              # Edition
    "IISIII",            # Mesures (then "Saisie au clavier…", "Sorties…")
    "IISIIISIISIISIIIIISIIIIISIII",  # Analyse (then "Grandes valeurs", "Tableau des mesures", the derived quantities, spectrum, model parameter and result panel)
    "IIISII",            # Classe (the live view, the station's join and leave, the board and the server)
    "III",               # ?
]


class Shell(harness.E2ETestCase):

    def close_menus(self, app):
        app.key("Escape", "Escape", focus=False)
        self.wait_for(lambda: not app.popups(), "the menus to close", 5)

    def start_size(self, app):
        """The inner size the window opens with: 960 x 680, or as wide as
        its menu bar (the width the window needs at least) when the bar
        is wider."""
        need = app.min_size()
        self.assertIsNotNone(need, "the window sets no minimum size")
        return max(960, need[0]), 680

    def test_window_opens_titled_dravilo_with_inner_size(self):
        app = self.start()
        self.assertEqual(app.title(), "Dravilo")
        width, height = self.start_size(app)
        self.assertEqual(app.geometry(), {"x": 1, "y": 2, "width": width, "height": height})
        self.screenshot("startup")
        self.assertEqual(app.dialogs(), [], "no dialog at start without settings")

    def test_resizing_redraws_the_graph_at_the_new_size(self):
        app = self.start()

        def corner():
            width, height, rgb = app.grab()
            i = ((height - 10) * width + (width - 10)) * 3
            return (width, height), tuple(rgb[i:i + 3])

        width, height = self.start_size(app)
        size, background = corner()
        self.assertEqual(size, (width, height))
        new = (width + 200, height + 220)
        app.resize(*new)
        # The graph's background reaches the new bottom-right corner once
        # the graph has been redrawn at the new size.
        self.wait_for(lambda: corner() == (new, background),
                      "the graph to fill %dx%d" % new, 10)
        self.assertEqual(app.geometry()["width"], new[0])

    def demo_settings(self, channel):
        """The shipped automatic settings with the demonstration driver in
        slot P on ``channel``."""
        lines = []
        for line in (self.stage / "dravilo-auto.cfg").read_text(encoding="utf-8").splitlines():
            if line.startswith("nomfichpilotep$="):
                line = "nomfichpilotep$=" + str(self.stage / "drv_systempc.so")
            elif line.startswith("numvoiep="):
                line = "numvoiep=%d" % channel
            lines.append(line)
        return {"dravilo-auto.cfg": "\n".join(lines) + "\n"}

    def test_channel_list_is_answered_from_the_keyboard(self):
        app = self.start(files=self.demo_settings(-1))
        app.menu(1, "Down", "Down", "Return")  # "Voie de mesure P"
        dialog = self.wait_for(lambda: (app.dialogs() or [None])[0], "the channel list")
        self.assertEqual(app.geometry(dialog)["width"], 270)
        # The list's layout, with the line saying what to do above it.
        self.assertEqual(app.geometry(dialog)["height"], 180 + 34)
        # "(rien)" is preselected; two rows down is input 1, then OK.
        app.key("Down", "Down", "Tab", "Return", wid=dialog)
        app.wait_gone(dialog)
        app.wait_title("millisecondes", timeout=5)
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def test_no_tick_runs_while_a_dialog_is_open(self):
        # The demonstration driver's input 1 counts milliseconds, so the
        # title changes at every refresh (once a second) while ticks run.
        app = self.start(files=self.demo_settings(1))
        first = app.wait_title(lambda t: t != "Dravilo", timeout=10)
        app.wait_title(lambda t: t != first, timeout=5)

        app.menu(2, "Down", "Return")  # "Intervalle entre mesures (s)"
        box = app.wait_window("^Intervalle entre mesures$")
        frozen = app.title()
        # Two and a half refresh periods with the box open: no tick, so the
        # title stays as it was.
        deadline = time.monotonic() + 2.5
        while time.monotonic() < deadline:
            self.assertEqual(app.title(), frozen, "a tick ran while the dialog was open")
            time.sleep(0.1)
        app.close(box)
        app.wait_gone(box)
        app.wait_title(lambda t: t != frozen, timeout=5)
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def test_without_a_display_it_ends_silently_with_0(self):
        import os
        import subprocess
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["HOME"] = str(self.home)
        run = subprocess.run([str(self.stage / "dravilo")], cwd=str(self.folder), env=env,
                             capture_output=True, timeout=20)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""))
        self.assertEqual(self.folder_listing(), [])

    def test_each_menu_opens_with_f10_and_arrows_in_table_order(self):
        app = self.start()
        for index, rows in enumerate(MENU_ROWS):
            popup = app.menu(index)
            self.assertEqual(app.menu_rows(popup), rows, "menu %d" % index)
            self.close_menus(app)
        # Left from the first menu goes round to "?".
        app.key("F10")
        first = app.wait_popup()
        app.key("Left", focus=False)
        last = self.wait_for(lambda: next((p for p in app.popups() if p != first), None),
                             "the last menu")
        self.assertEqual(app.menu_rows(last), MENU_ROWS[-1])
        self.close_menus(app)

    def test_menu_titles_open_by_their_mnemonics(self):
        app = self.start()
        cases = [("alt+f", {MENU_ROWS[0]}), ("alt+x", {MENU_ROWS[2]}),
                 ("alt+e", {MENU_ROWS[3]}), ("alt+a", {MENU_ROWS[5]}),
                 ("alt+c", {MENU_ROWS[6]}),
                 # "Réglages &matériel" and "&Mesures" share m: one of them.
                 ("alt+m", {MENU_ROWS[1], MENU_ROWS[4]})]
        for key, expected in cases:
            app.key(key)
            popup = app.wait_popup()
            self.assertIn(app.menu_rows(popup), expected, key)
            self.close_menus(app)

    def test_a_menu_command_shows_its_dialog(self):
        app = self.start()
        # "?" then "A propos": a dialog of the program appears, the "Info"
        # box or the command's own; closing it keeps the program running.
        app.menu(7, "Down", "Return")
        dialog = self.wait_for(lambda: (app.dialogs() or [None])[0], "a dialog")
        self.assertTrue(app.title(dialog), "the dialog has a title")
        app.close(dialog)
        app.wait_gone(dialog)
        self.assertTrue(app.running())
        self.assertEqual(app.title(), "Dravilo")
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def test_quit_from_the_menu_exits_0_and_writes_nothing(self):
        app = self.start()
        self.assertEqual(self.folder_listing(), [])
        app.menu(0, "Up", "Return")  # "Quitte": Up goes round to the last item
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(self.folder_listing(), [])

    def test_close_button_exits_0_and_rewrites_no_settings(self):
        app = self.start(files={"dravilo-auto.cfg": ""})
        auto = self.folder / "dravilo-auto.cfg"
        before = auto.stat()
        app.close()
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(self.folder_listing(), ["dravilo-auto.cfg"])
        after = auto.stat()
        self.assertEqual((after.st_size, after.st_mtime_ns), (before.st_size, before.st_mtime_ns))


if __name__ == "__main__":
    harness.main()
