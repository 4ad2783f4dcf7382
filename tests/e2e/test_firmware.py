"""A measurement with the Arduino driver on the emulated board: the board
firmware runs in boardemu, dravilo loads drv_arduino.so from its automatic
settings file, the port dialog gets the emulator's pseudo-terminal typed in,
and a run records a voltage ramp on A0 that the test plays through the
emulator's control channel. The saved table must climb with the ramp and
end on the full-scale reading.

Skipped when boardemu or the firmware was not built."""

import re
import time

import harness
from steps import Emulator

FULL_SCALE = 1023 * 5.0 / 1024  # 5 V in the emulator's ADC, through ead


def read_row(line):
    """t and P of a table line in any of the three styles (tab, ". ,",
    ", ;")."""
    if "\t" in line:
        fields = line.split("\t")
    elif ";" in line:
        fields = [f.replace(",", ".") for f in line.split(";")]
    else:
        fields = line.split(",")
    return float(fields[0]), float(fields[1])




class Firmware(harness.E2ETestCase):

    def setUp(self):
        super().setUp()
        for name in ("boardemu", "dravilo_board.elf", "drv_arduino.so"):
            if not (self.stage / name).exists():
                self.skipTest("%s was not built" % name)
        self.emu = Emulator(self.stage)
        self.addCleanup(self.emu.stop)
        self.assertTrue(self.emu.pty.startswith("/dev/"), self.emu.pty)

    def set_millivolts(self, mv):
        self.assertEqual(self.emu.command("adc 0 %d" % mv), "ok")

    def test_a_run_records_the_voltage_ramp_on_a0(self):
        self.set_millivolts(1000)
        settings = ("nomfichpilotep$=%s\nnumvoiep=0\nfonc_transfo_p$=xp\n"
                    "nbmaxpoints=100\nintervalle=1.000\n" % (self.stage / "drv_arduino.so"))
        app = self.start(files={"dravilo-auto.cfg": settings}, wait=False)
        # Loading the driver from the automatic settings shows its port
        # dialog; the user types the board's port.
        dlg = app.wait_window("^Choix du connecteur", timeout=20)
        app.key("ctrl+a", wid=dlg)
        app.type(self.emu.pty, wid=dlg)
        app.key("Return", wid=dlg)
        app.wait_main()
        # 1 V on A0 reads 204, which ead gives as 0.996 V.
        app.wait_title(r"0\.996", timeout=10)

        # Mesures → Acquisition, then 0 to 5 V in five seconds and 5 V held.
        app.menu(4, "Down", "Return")
        start = time.monotonic()
        while time.monotonic() - start < 7.5:
            elapsed = time.monotonic() - start
            self.set_millivolts(min(5000, int(1000 * elapsed)))
            time.sleep(0.05)
        # Mesures → stop.
        app.menu(4, "Down", "Down", "Return")
        time.sleep(0.3)  # a tick in flight may still store its point

        # Fichiers → Sauve (. TAB).
        target = self.folder / "rampe.tab"
        app.menu(0, "Down", "Down", "Down", "Down", "Return")
        save = app.wait_window(r"^Sauve \(\. ,\)$")
        app.type_path(save, target)
        app.wait_gone(save)
        text = self.wait_for(lambda: target.exists() and target.read_text(), "the saved table")

        rows = [read_row(line) for line in text.splitlines()[1:] if line.strip()]
        times = [r[0] for r in rows]
        volts = [r[1] for r in rows]
        self.assertGreaterEqual(len(volts), 6, text)
        self.assertEqual(times, sorted(times), text)
        # A ramp averaged over whole intervals only ever climbs...
        for i in range(1, len(volts)):
            self.assertGreaterEqual(volts[i], volts[i - 1], "point %d of\n%s" % (i, text))
        # ... by about 1 V per one-second interval while it rises, from
        # below 1.5 V, to the full-scale reading once 5 V is held.
        self.assertLess(volts[0], 1.5, text)
        rising = [b - a for a, b in zip(volts, volts[1:]) if b < FULL_SCALE - 0.01]
        self.assertTrue(rising, text)
        for step in rising[1:]:
            self.assertTrue(0.3 <= step <= 1.7, "step %.3f V in\n%s" % (step, text))
        self.assertAlmostEqual(volts[-1], FULL_SCALE, places=3, msg=text)
        self.assertEqual(self.emu.command("time").split()[0], "time")

        app.close()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
