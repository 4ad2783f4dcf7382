"""The sigrok driver in the program, on sigrok's demo device (named by
DRAVILO_SIGROK_DEVICE, so no device dialog): slot P on the demo's sine
A1 from the start-up settings, a run of a few points, then a triggered
fast capture at 1 ms whose saved table is the demo's sine sample by
sample (10 V, 20 samples a period)."""

import math
import time

import harness
from steps import MESURES, FastSteps

SETTINGS = """#QL_UTF8
nomfichpilotep$={driver}
nomfichpilotea$=
nomfichpilotes$=
nomfichpilotesa$=
numvoiep=1
numvoiea=-1
numvoies=-1
numvoiesa=-1
fonc_transfo_p$=xp
fonc_transfo_a$=xa
fonc_transfo_s$=xs
fonc_transfo_sa$=0
minx=0.00000
maxx=10.00000
miny=-12.00000
maxy=12.00000
nbmaxpoints=100
intervalle=1.000
"""


class Sigrok(FastSteps, harness.E2ETestCase):

    def test_run_and_triggered_capture_of_the_demo_sine(self):
        driver = self.stage / "drv_sigrok.so"
        if not driver.exists():
            self.skipTest("drv_sigrok.so not built (no libsigrok)")
        app = self.start(files={"dravilo-auto.cfg": SETTINGS.format(driver=driver)},
                         env={"DRAVILO_SIGROK_DEVICE": "demo"})
        app.wait_title(lambda t: t.startswith("sigrok : Demo device:Demo device A1 (V DC):"),
                       timeout=15)

        # A run: one point a second, each a mean of the live values.
        app.menu(MESURES, "Down", "Return")
        time.sleep(3.5)
        app.menu(MESURES, "Down", "Down", "Return")
        rows = self.save_tab(app, "run.txt")
        self.assertGreaterEqual(len(rows), 2)
        for r in rows:
            self.assertTrue(math.isfinite(float(r[1])) and abs(float(r[1])) <= 10.0, r)

        # A capture at 1 ms, rising through 0 V, 10 % before the trigger.
        self.set_scale(app, ["-0.02", "0.18", "-12", "12"])
        self.fast_dialog(app, "1", "200", ["Down"], "0", "10")
        rows = self.wait_for(lambda: self._capture_rows(app), "the capture", timeout=20)
        self.screenshot("sigrok_demo_capture")
        self.assertEqual(len(rows), 200)
        self.assertEqual(rows[20][0], "0.000")
        for r in rows:
            t, v = float(r[0]), float(r[1])
            self.assertAlmostEqual(v, 10 * math.sin(2 * math.pi * t / 0.02), delta=2e-3)

    def _capture_rows(self, app):
        name = "capture-%d.txt" % time.monotonic_ns()
        rows = self.save_tab(app, name)
        return rows if len(rows) == 200 else None


if __name__ == "__main__":
    harness.main()
