"""Switching the program to English and back from the "?" menu, as a
teacher would: the language dialog, then the dialogs opened afterwards
carry the new texts, and the English menu mnemonics work."""

import harness

# The menus as the table lays them out: "I" an item, "S" a separator
# (the hardware menu ends with the units of P, A and S).
MENUS_WITH_ITEMS = ["ISIIISIISIIIISI", "IIIISIIISIIISIIISIII", "IISIIII", "IIII", "IISII", "III"]


class Language(harness.E2ETestCase):

    def choose_language(self, app, title, path):
        app.menu(7, "Down", "Down", "Return")  # ? → Langage ?
        chooser = app.wait_window("^%s$" % title)
        app.type_path(chooser, path)
        app.wait_gone(chooser)

    def interval_box_title(self, app):
        app.menu(2, "Down", "Return")  # the interval box
        box = self.wait_for(lambda: (app.dialogs() or [None])[0], "the interval box")
        title = app.title(box)
        app.close(box)
        app.wait_gone(box)
        return title

    def test_english_then_french_again(self):
        app = self.start()
        self.assertEqual(self.interval_box_title(app), "Intervalle entre mesures")

        self.choose_language(app, "Choisissez la langue", self.stage / "dravilo-en.lng")
        self.assertEqual(self.interval_box_title(app), "Interval between measurements")
        # The menu titles are relabelled in place with their mnemonics:
        # "&Hardware settings" opens with alt+h, "&Measurements" alone
        # now answers alt+m.
        for key, rows in (("alt+h", MENUS_WITH_ITEMS[1]), ("alt+m", MENUS_WITH_ITEMS[4])):
            app.key(key)
            popup = app.wait_popup()
            self.assertEqual(app.menu_rows(popup), rows, key)
            app.key("Escape", "Escape", focus=False)
            self.wait_for(lambda: not app.popups(), "the menu to close", 5)

        self.choose_language(app, "Choose the language", self.stage / "dravilo-fr.lng")
        self.assertEqual(self.interval_box_title(app), "Intervalle entre mesures")
        app.close()
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(self.folder_listing(), [], "a language change writes no file")


if __name__ == "__main__":
    harness.main()
