"""A driver whose reads never return, in the real program: the window
stays alive. The title says the slot does not answer, a menu opened with
F10 is drawn at once, the stuck driver's channel list says it does not
answer instead of waiting for it, a run's table is saved, and the close
button ends the program with 0."""

import os
import pathlib
import time

import harness
import steps


class BlockedDriver(harness.E2ETestCase, steps.FastSteps):

    def blocked_settings(self):
        binary = pathlib.Path(os.environ["DRAVILO_BINARY_DIR"])
        driver = binary / "host" / "testdrivers" / "out" / "drv_slow.so"
        self.assertTrue(driver.exists(), driver)
        # The test drivers' folder is the user's own driver folder here: a
        # settings file loads drivers from trusted folders only.
        (self.home / "Dravilo").mkdir(exist_ok=True)
        pilotes = self.home / "Dravilo" / "pilotes"
        if not pilotes.exists():
            pilotes.symlink_to(driver.parent)
        return {"dravilo-auto.cfg": "nomfichpilotep$=%s\nnumvoiep=0\n" % driver}

    def test_menus_draw_and_the_close_button_ends_the_program(self):
        app = self.start(files=self.blocked_settings(), env={"DRV_SLOW_BLOCK": "1"})
        title = app.wait_title(lambda t: "(pas de réponse)" in t, timeout=5)
        self.assertTrue(title.startswith("lent:V0:(pas de réponse)"), title)

        started = time.monotonic()
        app.key("F10")
        popup = app.wait_popup(timeout=5)
        opened = time.monotonic() - started
        self.assertEqual(app.menu_rows(popup), "ISIIISIISIIIISI", "the menu is drawn")
        self.assertLess(opened, 0.3 * harness.TIME_SCALE, "F10 to a mapped menu took %.3f s" % opened)
        self.screenshot("menu-over-blocked-driver")
        app.key("Escape", focus=False)
        self.wait_for(lambda: not app.popups(), "the menu to close", 5)

        started = time.monotonic()
        app.close()
        self.assertEqual(app.wait_exit(timeout=1), 0)
        self.assertLess(time.monotonic() - started, 1.0 * harness.TIME_SCALE)

    def test_a_stuck_driver_is_not_asked_and_the_run_is_saved(self):
        app = self.start(files=self.blocked_settings(), env={"DRV_SLOW_BLOCK": "1"})
        app.wait_title(lambda t: "(pas de réponse)" in t, timeout=5)
        app.menu(4, "Down", "Return")  # Mesures → Acquisition
        time.sleep(1)

        # The channel list would ask the stuck driver for its names: a
        # message says it does not answer instead, and the window goes on.
        started = time.monotonic()
        app.menu(1, "Down", "Down", "Return")  # Réglages matériel → Voie de mesure P
        box = self.wait_for(lambda: (app.dialogs() or [None])[0], "the message box", 10)
        shown = time.monotonic() - started
        self.assertLess(shown, 3.0 * harness.TIME_SCALE, "the message took %.3f s" % shown)
        self.screenshot("stuck-driver-message")
        app.key("Return", wid=box)
        app.wait_gone(box)

        time.sleep(2)
        app.menu(4, "Down", "Down", "Return")  # stop
        data = self.save_tab_text(app, "stuck.tab")
        rows = data.splitlines()
        self.assertEqual(rows[0], "t(s)\tV0|xp", data)
        self.assertGreaterEqual(len([r for r in rows[1:] if r.strip()]), 3, data)
        for row in rows[1:]:
            if row.strip():
                self.assertRegex(row, r"^[0-9.]+\t$", "a point of no answer is empty")

        started = time.monotonic()
        app.close()
        self.assertEqual(app.wait_exit(timeout=1), 0)


class HeldDialog(harness.E2ETestCase, steps.FastSteps):

    def test_a_dialog_held_seven_seconds_leaves_the_times_evenly_spaced(self):
        stage_cfg = (self.stage / "dravilo-auto.cfg").read_text(encoding="utf-8")
        lines = []
        for line in stage_cfg.splitlines():
            if line.startswith("nomfichpilotep$="):
                line = "nomfichpilotep$=" + str(self.stage / "drv_systempc.so")
            elif line.startswith("numvoiep="):
                line = "numvoiep=1"
            lines.append(line)
        app = self.start(files={"dravilo-auto.cfg": "\n".join(lines) + "\n"})
        app.wait_title(lambda t: t != "Dravilo", timeout=10)

        app.menu(4, "Down", "Return")  # Mesures → Acquisition
        time.sleep(2)
        app.menu(7, "Down", "Return")  # ? → A propos: a modal box
        box = self.wait_for(lambda: (app.dialogs() or [None])[0], "the about box")
        time.sleep(7)
        app.close(box)
        app.wait_gone(box)
        time.sleep(2)
        app.menu(4, "Down", "Down", "Return")  # stop

        data = self.save_tab_text(app, "run.tab")
        times = [float(row.split("\t")[0]) for row in data.splitlines()[1:] if row.strip()]
        self.assertGreaterEqual(len(times), 10, data)
        self.assertEqual(times, [float(k) for k in range(1, len(times) + 1)], data)
        app.close()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
