"""A first measurement as a newcomer makes it, from the menus alone: the
demonstration driver for slot P through the real file dialog, a channel
from the real list dialog, "Acquisition", live values in the title, red
points on the graph, then "stop"."""

import re
import time

import harness

RED = (255, 0, 0)


class Measure(harness.E2ETestCase):

    def red_pixels(self, app):
        width, height, rgb = app.grab()
        return sum(1 for i in range(0, len(rgb), 3) if tuple(rgb[i:i + 3]) == RED)

    def test_measure_the_demonstration_driver_from_the_menus(self):
        app = self.start()
        # Réglages matériel → Pilote de mesure P.
        app.menu(1, "Down", "Return")
        chooser = app.wait_window("^Choix du pilote$")
        app.type_path(chooser, self.stage / "drv_systempc.so")
        # The channel list follows at once, titled with the driver's title.
        lst = app.wait_window("^Voie de P — titre dll$")
        # Rows: (rien), date.heure, millisecondes, secondes dans min, ...
        app.key("Down", "Down", "Down", wid=lst)
        app.key("Tab", "Return", wid=lst)
        app.wait_gone(lst)
        self.assertEqual(self.red_pixels(app), 0, "no point before the run")

        # Mesures → Acquisition.
        app.menu(4, "Down", "Return")
        started = time.monotonic()
        title = app.wait_title(
            lambda t: re.match(r"^titre dll:secondes dans min:\d+\.\d{3}   \|\|Souris:", t),
            timeout=2.5)
        self.assertLess(time.monotonic() - started, 2.5, title)
        seconds = float(title.split(":")[2].split(" ")[0])
        self.assertTrue(0 <= seconds <= 59, title)

        # After three seconds at least two points (4x4 red squares) show.
        self.wait_for(lambda: self.red_pixels(app) >= 2 * 16, "red points", timeout=5)
        self.screenshot("measuring")

        # Mesures → stop: no point is added any more, the title still lives.
        app.menu(4, "Down", "Down", "Return")
        time.sleep(0.3)  # a tick in flight may still store its point
        after_stop = self.red_pixels(app)
        last_title = app.title()
        app.wait_title(lambda t: t != last_title, timeout=3)
        self.assertEqual(self.red_pixels(app), after_stop, "stop keeps the points")
        app.close()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
