"""A driver whose reads never return, in the real program: the window
stays alive. The title says the slot does not answer, a menu opened with
F10 is drawn at once, and the close button ends the program with 0."""

import os
import pathlib
import time

import harness


class BlockedDriver(harness.E2ETestCase):

    def blocked_settings(self):
        binary = pathlib.Path(os.environ["DRAVILO_BINARY_DIR"])
        driver = binary / "host" / "testdrivers" / "out" / "drv_slow.so"
        self.assertTrue(driver.exists(), driver)
        return {"dravilo-auto.cfg": "nomfichpilotep$=%s\nnumvoiep=0\n" % driver}

    def test_menus_draw_and_the_close_button_ends_the_program(self):
        app = self.start(files=self.blocked_settings(), env={"DRV_SLOW_BLOCK": "1"})
        title = app.wait_title(lambda t: "(pas de réponse)" in t, timeout=5)
        self.assertTrue(title.startswith("lent:V0:(pas de réponse)"), title)

        started = time.monotonic()
        app.key("F10")
        popup = app.wait_popup(timeout=5)
        opened = time.monotonic() - started
        self.assertEqual(app.menu_rows(popup), "ISIIISIISI", "the menu is drawn")
        self.assertLess(opened, 0.3, "F10 to a mapped menu took %.3f s" % opened)
        self.screenshot("menu-over-blocked-driver")
        app.key("Escape", focus=False)
        self.wait_for(lambda: not app.popups(), "the menu to close", 5)

        started = time.monotonic()
        app.close()
        self.assertEqual(app.wait_exit(timeout=1), 0)
        self.assertLess(time.monotonic() - started, 1.0)


if __name__ == "__main__":
    harness.main()
