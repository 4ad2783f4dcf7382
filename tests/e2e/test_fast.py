"""Fast acquisition from the menus: the demonstration driver's 50 Hz sine
captured on the driver's clock at 0.1 ms with a rising trigger, drawn and
saved with its microsecond times; then its clock channel sampled by the
program every 10 ms for 5 s; and its RC circuit charged by "SB1 circuit
RC", chosen as the output at the trigger, from t = 0 of the capture."""

import math
import subprocess
import time

import harness
from steps import MESURES, FastSteps, keys

RED = (255, 0, 0)



class Fast(FastSteps, harness.E2ETestCase):

    def load_driver(self, app, downs):
        app.menu(1, "Down", "Return")
        chooser = app.wait_window("^Choix du pilote$")
        app.type_path(chooser, self.stage / "drv_systempc.so")
        lst = app.wait_window("^Voie de P — titre dll$")
        app.key(*(["Down"] * downs), wid=lst)
        app.key("Tab", "Return", wid=lst)
        app.wait_gone(lst)

    def choose_channel(self, app, ups):
        """From the channel chosen now, `ups` rows up."""
        app.menu(1, "Down", "Down", "Return")
        lst = app.wait_window("^Voie de P — titre dll$")
        app.key(*(["Up"] * ups), wid=lst)
        app.key("Tab", "Return", wid=lst)
        app.wait_gone(lst)

    def test_board_sine_then_program_timed_clock(self):
        app = self.start()
        self.load_driver(app, 5)  # "sinus 50 Hz", channel 4
        self.set_scale(app, ["-0.02", "0.18", "-1.2", "1.2"])

        self.fast_dialog(app, "0,1", "2000", ["Down"], "0", "10")
        app.wait_title(lambda t: t.startswith("titre dll:sinus 50 Hz:"), timeout=10)

        # Ten periods: the red points cross the middle row twenty times.
        width, height, rgb = app.grab()
        red = [[tuple(rgb[3 * (y * width + x):3 * (y * width + x) + 3]) == RED
                for x in range(width)] for y in range(height)]
        columns = [x for x in range(width) if any(red[y][x] for y in range(height))]
        self.assertGreater(len(columns), width // 2, "the sine spans the plot")
        tops = [min(y for y in range(height) if red[y][x]) for x in columns]
        mid = (min(tops) + max(tops)) / 2
        crossings = sum(1 for a, b in zip(tops, tops[1:]) if (a < mid) != (b < mid))
        self.assertGreaterEqual(crossings, 19, "ten periods")
        self.assertLessEqual(crossings, 22, "ten periods")
        shot = self.output / "fast_sine_window.png"
        self.output.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", str(app.main), str(shot)], env=self.display_env(),
                       timeout=20, check=True)
        self.screenshot("fast_sine")

        rows = self.save_tab(app, "sine.txt")
        self.assertEqual(len(rows), 2000)
        times = [float(r[0]) for r in rows]
        for r in rows:
            self.assertRegex(r[0], r"^-?\d+\.\d{6}$")
        for a, b in zip(times, times[1:]):
            self.assertAlmostEqual(b - a, 0.0001, delta=1.5e-6)
        # The trigger sample, after the 200 kept before it: at the level
        # within one step of the sine.
        step = 2 * math.pi * 50 * 0.0001
        self.assertEqual(rows[200][0], "0.000000")
        self.assertLessEqual(abs(float(rows[200][1])), step + 0.001)
        self.assertLess(float(rows[199][1]), 0.0)
        for t, r in zip(times, rows):
            self.assertAlmostEqual(float(r[1]), math.sin(2 * math.pi * 50 * t), delta=0.0015)

        # Program-timed: the clock channel "millisecondes" every 10 ms, 5 s.
        self.choose_channel(app, 3)  # from "sinus 50 Hz" to "millisecondes"
        self.set_scale(app, ["0", "5", "-10", "10"])
        self.fast_dialog(app, "10", "500", ["Up"], "0", "0")
        app.wait_title(r"^Acquisition rapide : \d+ %$", timeout=5)
        started = time.monotonic()
        box = app.wait_window("^Acquisition rapide$", timeout=15)
        took = time.monotonic() - started
        self.assertGreater(took, 3.5)
        app.key("Return", wid=box)
        app.wait_gone(box)
        rows = self.save_tab(app, "clock.txt")
        self.assertGreaterEqual(len(rows), 490)
        self.assertLessEqual(len(rows), 500)
        times = [float(r[0]) for r in rows]
        values = [float(r[1]) for r in rows]
        self.assertEqual(times[0], 0.0)
        steps = [b - a for a, b in zip(times, times[1:])]
        # Evenly spaced: the steps are the interval. A loaded machine may
        # wake the sampler late (a sample stamped a few ms after its
        # deadline, so its step to the next is shorter) or make it skip a
        # deadline, but never bunch two: a catch-up read would come a read's
        # time (microseconds here) after the one before.
        steps_sorted = sorted(steps)
        self.assertAlmostEqual(steps_sorted[len(steps) // 2], 0.010, delta=0.001)
        self.assertGreaterEqual(min(steps), 0.002, "no two samples bunched")
        # The values are the driver's milliseconds, read at those times. The
        # driver counts on the wall clock and the program times on the
        # monotonic one, and a wall clock being corrected (seen here: 0.5 %
        # fast) drifts against it: so the values must lie on a line of
        # slope 1 (within 1 %) through the times, within 3 ms.
        secs = [v / 1000.0 for v in values]
        n = len(times)
        mt, ms = sum(times) / n, sum(secs) / n
        slope = (sum((t - mt) * (v - ms) for t, v in zip(times, secs)) /
                 sum((t - mt) ** 2 for t in times))
        self.assertAlmostEqual(slope, 1.0, delta=0.01)
        close = sum(1 for t, v in zip(times, secs) if abs(v - ms - slope * (t - mt)) <= 0.003)
        self.assertGreater(close, 0.9 * n)
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def test_rc_step_started_by_the_output_at_the_trigger(self):
        # "RC commandé par SB1" (channel 8) charges through τ = 10 ms while
        # binary output 1 is at 1; with no trigger the output rises at the
        # first sample, so row 0 is 0 V at t = 0.
        tau = 0.010
        app = self.start()
        self.load_driver(app, 9)
        self.set_scale(app, ["0", "0.05", "0", "5"])
        app.menu(MESURES, "Down", "Down", "Down", "Return")
        dlg = app.wait_window("^Acquisition rapide$")
        time.sleep(0.2)
        app.key("ctrl+a", wid=dlg)
        app.key(*keys("0,1"), focus=False)
        app.key("Tab", "ctrl+a", focus=False)
        app.key(*keys("500"), focus=False)
        # "aucun", the level and the share before it stay; then the output:
        # "aucune", "éjection CD", "SB1 circuit RC"; its level opens at 1.
        app.key("Tab", "Tab", "Tab", "Tab", "Down", "Down", focus=False)
        time.sleep(0.3)
        self.screenshot("fast-dialog-demo-output")
        app.key("shift+Tab", "shift+Tab", "Return", focus=False)
        app.wait_gone(dlg)
        app.wait_title(lambda t: t.startswith("titre dll:RC commandé par SB1:"), timeout=10)
        rows = self.save_tab(app, "rc.txt")
        self.assertEqual(len(rows), 500)
        self.assertEqual(rows[0], ["0.000000", "0.000"])
        for i, r in enumerate(rows):
            t = float(r[0])
            self.assertAlmostEqual(t, i * 1e-4, delta=1e-7, msg="row %d" % i)
            self.assertAlmostEqual(float(r[1]), 5 * (1 - math.exp(-t / tau)), delta=0.0005,
                                   msg="row %d" % i)
        time.sleep(0.3)  # the redraw after the title
        self.screenshot("fast-demo-rc-output")
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def display_env(self):
        return self._display.env


if __name__ == "__main__":
    harness.main()
