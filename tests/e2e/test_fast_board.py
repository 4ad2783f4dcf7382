"""Fast acquisition end to end, on the boards' own clocks.

The emulated board (boardemu running the real firmware) in slot P through
drv_arduino.so: "Acquisition rapide…" captures a 50 Hz sine and an RC step
on A0, 512 samples every 0,104 ms with a rising trigger (the step is a
switch closed by hand once the capture waits for its edge: A0 plays the
capacitor's voltage from that instant); the rows saved by
"Sauve (. TAB)" are checked against the exact signals at the board's own
sampling instants (read from the emulator's count of conversions). An RC
step started by the board itself: "Sortie au déclenchement" sets SB0
(pin 10, wired through R to C on A0) at the capture's first sample, and
the rows follow 1 − e^(−t/τ) from t = 0. Then the demonstration driver's
"charge et décharge RC" captured on its clock and fitted by
"Modéliser…": τ = 10 ms within 1 %.

The board cases are skipped when boardemu or the firmware was not built."""

import math
import re
import subprocess
import threading
import time

import harness
from steps import ANALYSE, MATERIEL, MESURES, Emulator, FastSteps, keys

MODELISER, COPIER_MODELE = 10, 11

CYCLES_PER_S = 16e6          # the emulated ATmega328P
PERIOD_CYCLES = 1664         # 104 µs
LSB = 5.0 / 1024.0           # a 10-bit unit through ead
WAITING = re.compile(r"^(En attente du déclenchement|Acquisition rapide)")


def reading(volts):
    """What the emulated board's ADC gives for `volts`, through ead: the
    millivolts (rounded) × 1023 / 5000, rounded down, × 5 / 1024."""
    mv = min(5000, max(0, round(volts * 1000)))
    return (mv * 1023 // 5000) * LSB






def on_grid(cycles):
    """A whole number of sampling periods, give or take the emulated trigger's
    jitter (a cycle seen; 16 at most, one microsecond)."""
    r = cycles % PERIOD_CYCLES
    return min(r, PERIOD_CYCLES - r) <= 16


class ConversionWatch:
    """Asks boardemu for its conversion count, the cycle of the latest
    conversion start and that conversion's hold every few milliseconds, in
    a thread. The board's captured samples are the conversions 1664 cycles
    apart that come in a burst; the program's single readings are at least
    a sweep apart, on another ADC clock (another hold), so a sample's hold
    is taken from the reply that gave its start."""

    def __init__(self, emu):
        self.emu = emu
        self.snaps = []  # (count, cycle of the latest start, its hold)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            words = self.emu.command("convs").split()
            if len(words) >= 7 and words[0] == "convs":
                self.snaps.append((int(words[1]), int(words[3]), int(words[6])))
            time.sleep(0.002)

    def stop(self):
        self._stop.set()
        self._thread.join(5)

    def last_sample_cycle(self):
        """The sampling instant (its start plus its hold) of the burst's
        last conversion once the burst has ended, else None."""
        s = list(self.snaps)
        for i in range(1, len(s)):
            if s[i][0] - s[i - 1][0] < 5:
                continue
            # A burst: follow it while the counts climb (or hold) on its grid
            # (the trigger and the pre-trigger samples are on the same one).
            j = i
            while (j + 1 < len(s) and s[j + 1][0] >= s[j][0]
                   and on_grid(s[j + 1][1] - s[j][1])
                   and s[j + 1][1] - s[j][1] < 600 * PERIOD_CYCLES):
                j += 1
            held = j - next(k for k in range(i, j + 1) if s[k][0] == s[j][0])
            # Ended: no new sample over five polls, or a reading off the grid.
            if s[j][0] - s[i - 1][0] >= 100 and (held >= 5 or j + 1 < len(s)):
                return s[j][1] + s[j][2]
            return None
        return None


class TitleWatch:
    """Every value of the main window's title, as X reports its changes."""

    def __init__(self, display_env, wid):
        self.titles = []
        self.proc = subprocess.Popen(["xprop", "-spy", "-id", str(wid), "_NET_WM_NAME"],
                                     env=display_env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace")
            m = re.search(r'= "(.*)"\s*$', line)
            if m:
                self.titles.append(m.group(1))

    def finished(self):
        """True once a capture's title came and a usual title followed."""
        seen = False
        for t in list(self.titles):
            if WAITING.match(t):
                seen = True
            elif seen:
                return True
        return False

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)
        self._thread.join(5)
        self.proc.stdout.close()


class FastBoard(FastSteps, harness.E2ETestCase):

    # --- the program's dialogs ----------------------------------------------

    # --- the emulated board ---------------------------------------------------

    def board_in_slot_p(self):
        for name in ("boardemu", "dravilo_board.elf", "drv_arduino.so"):
            if not (self.stage / name).exists():
                self.skipTest("%s was not built" % name)
        emu = Emulator(self.stage)
        self.addCleanup(emu.stop)
        self.assertTrue(emu.pty.startswith("/dev/"), emu.pty)
        app = self.start()
        app.menu(MATERIEL, "Down", "Return")  # Pilote de mesure P
        chooser = app.wait_window("^Choix du pilote$")
        app.type_path(chooser, self.stage / "drv_arduino.so")
        port = app.wait_window("^Choix du connecteur", timeout=20)
        app.key("ctrl+a", wid=port)
        app.type(emu.pty, wid=port)
        app.key("Return", wid=port)
        lst = app.wait_window("^Voie de P — Arduino$", timeout=20)
        app.key("Down", wid=lst)  # EA0 (V)
        app.key("Tab", "Return", wid=lst)
        app.wait_gone(lst)
        app.wait_title(lambda t: t.startswith("Arduino:EA0 (V):"), timeout=10)
        return emu, app

    def board_capture(self, emu, app, level, before_signal=None):
        """512 samples every 0,104 ms on a rising edge at `level` with 10 %
        before; `before_signal(app)` runs once the board is armed. Returns
        the saved rows and the board cycle of each row's sample."""
        watch = ConversionWatch(emu)
        self.addCleanup(watch.stop)
        self.fast_dialog(app, "0,104", "512", ["Down"], level, "10")
        if before_signal:
            before_signal(app, watch)
        started = time.monotonic()
        last = self.wait_for(watch.last_sample_cycle, "the board's burst of samples", 30)
        app.wait_title(lambda t: t.startswith("Arduino:EA0 (V):"), timeout=20)
        took = time.monotonic() - started
        watch.stop()
        rows = self.save_tab(app, "capture.txt")
        self.assertEqual(len(rows), 512)
        # Each row's sampling instant, on the grid of the last one.
        cycles = [last - (511 - i) * PERIOD_CYCLES for i in range(512)]
        return rows, cycles, took

    def check_rows(self, rows, cycles, signal, level):
        """Times from -51 steps of 104 µs, each value within 2 LSB of the
        reading of the signal (volts at a board second) at its sample's
        cycle, the rising crossing of `level` at the trigger row 51 ± 1."""
        for i, r in enumerate(rows):
            self.assertRegex(r[0], r"^-?\d+\.\d{6}$")
            self.assertAlmostEqual(float(r[0]), (i - 51) * 104e-6, delta=6e-7, msg="row %d" % i)
        self.assertEqual(rows[51][0], "0.000000")
        worst = 0.0
        for i, (r, c) in enumerate(zip(rows, cycles)):
            want = reading(signal(c / CYCLES_PER_S))
            err = abs(float(r[1]) - want)
            worst = max(worst, err)
            self.assertLessEqual(err, 2 * LSB, "row %d: %s V, signal %.4f V" % (i, r[1], want))
        values = [float(r[1]) for r in rows]
        crossing = next(i for i in range(1, 512) if values[i - 1] < level <= values[i])
        self.assertLessEqual(abs(crossing - 51), 1, "crossing at row %d" % crossing)
        return worst

    def test_board_sine_50_hz_at_104_us_with_a_rising_trigger(self):
        emu, app = self.board_in_slot_p()
        self.assertEqual(emu.command("sig 0 sine 50 2000 2500"), "ok")
        rows, cycles, took = self.board_capture(emu, app, "2,5")

        def sine(t):
            return (2500 + 2000 * math.sin(2 * math.pi * 50 * t)) / 1000.0
        worst = self.check_rows(rows, cycles, sine, 2.5)
        print("sine: worst %.2f LSB, capture to title %.2f s" % (worst / LSB, took))
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def test_board_rc_step_of_5_ms_with_a_rising_trigger(self):
        # A switch closes on R → C (τ = 5 ms, 5 V) once the capture is
        # armed: A0 plays the capacitor's voltage, a table of the exact
        # curve fine enough that its straight pieces stay within 0.4 mV.
        tau = 0.005
        emu, app = self.board_in_slot_p()
        self.assertEqual(emu.command("sig 0 const 0"), "ok")
        self.set_scale(app, ["-0.006", "0.048", "0", "5"])
        step = {}

        def close_switch(app, watch):
            app.wait_title("^En attente du déclenchement$", timeout=10)
            # Armed: the board is sampling its pre-trigger samples.
            base = watch.snaps[-1][0] if watch.snaps else 0
            self.wait_for(lambda: watch.snaps and watch.snaps[-1][0] >= base + 100,
                          "the armed board sampling", 10)
            now = int(emu.command("cycle").split()[1]) / CYCLES_PER_S
            t_s = now + 0.2
            points, t = [], 0.0
            while t <= 0.08:
                points.append((t_s + t, 5000 * (1 - math.exp(-t / tau))))
                t += min(0.005, 1.2e-4 * math.exp(t / (2 * tau)))
            self.assertLessEqual(len(points), 200)
            cmd = "sig 0 table " + " ".join("%.7f %.4f" % p for p in points)
            self.assertEqual(emu.command(cmd), "ok")
            step["t_s"] = t_s

        rows, cycles, took = self.board_capture(emu, app, "1", close_switch)

        def rc(t):
            dt = t - step["t_s"]
            return 0.0 if dt < 0 else 5 * (1 - math.exp(-dt / tau))
        worst = self.check_rows(rows, cycles, rc, 1.0)
        # The rows against 1 - e^(-t/τ) from the switch's closing, in the
        # file's own times.
        t0 = cycles[51] / CYCLES_PER_S - step["t_s"]
        for r in rows:
            want = reading(rc(step["t_s"] + t0 + float(r[0])))
            self.assertLessEqual(abs(float(r[1]) - want), 2 * LSB + 1e-6, r)
        print("rc: worst %.2f LSB, trigger %.3f ms after the switch, %.2f s" %
              (worst / LSB, t0 * 1000, took))
        time.sleep(0.3)  # the redraw after the title
        self.output.mkdir(parents=True, exist_ok=True)
        shot = self.output / "fast-capture-board-rc.png"
        subprocess.run(["import", "-window", str(app.main), str(shot)], env=self._display.env,
                       timeout=20, check=True)
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def test_board_rc_step_started_by_the_output_at_the_trigger(self):
        # Pin 10 (SB0) → R → C on A0, τ = 5 ms: A0 follows the pin. No
        # trigger: the trigger sample is the first, where the board sets
        # SB0 to 1, so the charge starts at t = 0 of the table.
        tau = 0.005
        emu, app = self.board_in_slot_p()
        self.assertIn(emu.command("dout 10"), ("dout 10 0", "dout 10 in"))
        self.assertEqual(emu.command("sig 0 rc 10 5"), "ok")
        self.set_scale(app, ["0", "0.054", "0", "5"])
        watch = ConversionWatch(emu)
        self.addCleanup(watch.stop)

        app.menu(MESURES, "Down", "Down", "Down", "Return")
        dlg = app.wait_window("^Acquisition rapide$")
        time.sleep(0.2)
        app.key("ctrl+a", wid=dlg)
        app.key(*keys("0,104"), focus=False)
        app.key("Tab", "ctrl+a", focus=False)
        app.key(*keys("512"), focus=False)
        # "aucun", the level and the share before it stay; then the output
        # (one down from "aucune": SB0) and its level ("1", as it opens).
        app.key("Tab", "Tab", "Tab", "Tab", "Down", focus=False)
        time.sleep(0.3)
        self.screenshot("fast-dialog-output-at-trigger")
        app.key("shift+Tab", "shift+Tab", "Return", focus=False)
        app.wait_gone(dlg)

        self.wait_for(watch.last_sample_cycle, "the board's burst of samples", 30)
        app.wait_title(lambda t: t.startswith("Arduino:EA0 (V):"), timeout=20)
        watch.stop()
        self.assertEqual(emu.command("dout 10"), "dout 10 1")
        rows = self.save_tab(app, "rc-output.txt")
        self.assertEqual(len(rows), 512)
        self.assertEqual(rows[0][0], "0.000000")
        worst = 0.0
        for i, r in enumerate(rows):
            t = float(r[0])
            self.assertAlmostEqual(t, i * 104e-6, delta=6e-7, msg="row %d" % i)
            want = reading(5 * (1 - math.exp(-t / tau)))
            err = abs(float(r[1]) - want)
            worst = max(worst, err)
            self.assertLessEqual(err, 2 * LSB + 1e-6, "row %d: %s V, want %.4f V" % (i, r[1], want))
        print("rc by the output: worst %.2f LSB" % (worst / LSB))
        time.sleep(0.3)  # the redraw after the title
        self.screenshot("fast-capture-board-rc-output")
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def test_board_streams_ten_seconds_of_a_440_hz_sound(self):
        # 96 000 points every 0,104 ms: more than the board holds, so the
        # board streams them while it samples; they arrive whole, none
        # missing, at their times, and are drawn and saved.
        emu, app = self.board_in_slot_p()
        self.assertEqual(emu.command("sig 0 sine 440 2000 2500"), "ok")
        self.fast_dialog(app, "0,104", "96000", [], "0", "0")
        app.wait_title(lambda t: not t.startswith("Arduino:EA0 (V):"), timeout=20)
        app.wait_title(lambda t: t.startswith("Arduino:EA0 (V):"), timeout=60)
        rows = self.save_tab(app, "sound.txt")
        self.assertEqual(len(rows), 96000)
        for i in (0, 1, 47999, 95999):
            self.assertAlmostEqual(float(rows[i][0]), i * 104e-6, delta=6e-7, msg="row %d" % i)
        missing = [i for i, r in enumerate(rows) if len(r) < 2 or r[1].strip() == ""]
        self.assertEqual(missing, [])
        values = [float(r[1]) for r in rows]
        self.assertLess(min(values), 0.6)
        self.assertGreater(max(values), 4.4)
        # The whole 10 s are drawn; the first 10 ms of them, closer.
        self.set_scale(app, ["0", "0.01", "0", "5"])
        time.sleep(0.3)  # the redraw
        self.output.mkdir(parents=True, exist_ok=True)
        shot = self.output / "fast-capture-board-stream.png"
        subprocess.run(["import", "-window", str(app.main), str(shot)], env=self._display.env,
                       timeout=20, check=True)
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def window_shot(self, app, name):
        """The main window alone, as `name`.png in the output folder."""
        self.output.mkdir(parents=True, exist_ok=True)
        shot = self.output / (name + ".png")
        subprocess.run(["import", "-window", str(app.main), str(shot)], env=self._display.env,
                       timeout=20, check=True)
        return shot

    def pixels_changed(self, a, b):
        """How many pixels differ between two pictures of the same size."""
        r = subprocess.run(["compare", "-metric", "AE", str(a), str(b), "null:"],
                           capture_output=True, text=True, timeout=20)
        return int(float(r.stderr.split()[0]))

    def test_board_stream_is_drawn_while_it_arrives(self):
        # 96 000 points every 0,104 ms (10 s) of a slow sine: the graph
        # shows more of the curve at each look while the title still tells
        # the capture's progress, and the whole of it at the end.
        emu, app = self.board_in_slot_p()
        self.assertEqual(emu.command("sig 0 sine 0.5 2000 2500"), "ok")
        self.set_scale(app, ["0", "10", "0", "5"])
        self.fast_dialog(app, "0,104", "96000", [], "0", "0")
        app.wait_title(WAITING, timeout=20)
        # Once points come (the speed is agreed first), three looks 2 s
        # apart, each while the capture runs.
        shots = []
        before = self.window_shot(app, "stream-before")
        self.wait_for(lambda: self.pixels_changed(before, self.window_shot(app, "stream-look"))
                      > 200, "the first points drawn", 20)
        for k in range(3):
            self.assertRegex(app.title(), WAITING)
            shots.append(self.window_shot(app, "fast-capture-board-stream-live-%d" % k))
            self.assertRegex(app.title(), WAITING, "the capture ended before look %d" % k)
            time.sleep(2)
        for a, b in zip(shots, shots[1:]):
            changed = self.pixels_changed(a, b)
            self.assertGreater(changed, 1000, "nothing more drawn from %s to %s" % (a.name, b.name))
        app.wait_title(lambda t: t.startswith("Arduino:EA0 (V):"), timeout=60)
        rows = self.save_tab(app, "live.txt")
        self.assertEqual(len(rows), 96000)
        self.assertEqual([i for i, r in enumerate(rows) if len(r) < 2 or not r[1].strip()], [])
        time.sleep(0.3)  # the redraw after the title
        self.window_shot(app, "fast-capture-board-stream-done")
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    # --- the demonstration driver ---------------------------------------------

    def test_demo_rc_discharge_captured_and_fitted(self):
        app = self.start()
        app.menu(MATERIEL, "Down", "Return")
        chooser = app.wait_window("^Choix du pilote$")
        app.type_path(chooser, self.stage / "drv_systempc.so")
        lst = app.wait_window("^Voie de P — titre dll$")
        app.key(*(["Down"] * 7), wid=lst)  # "charge et décharge RC", channel 6
        app.key("Tab", "Return", wid=lst)
        app.wait_gone(lst)
        app.wait_title(lambda t: t.startswith("titre dll:charge et décharge RC:"), timeout=10)

        titles = TitleWatch(self._display.env, app.main)
        self.addCleanup(titles.stop)
        # 0,1 ms, 1000 points, falling at 0,5 V: t = 0 in the discharge.
        self.fast_dialog(app, "0,1", "1000", ["Down", "Down"], "0,5", "0")
        self.wait_for(titles.finished, "the capture to end", 20)
        rows = self.save_tab(app, "rc.txt")
        self.assertEqual(len(rows), 1000)
        self.assertEqual(rows[0][0], "0.000000")
        self.assertLessEqual(float(rows[0][1]), 0.5)
        self.assertGreater(float(rows[0][1]), 0.49)

        # The graph on the discharge only (it lasts 43 ms from t = 0).
        self.set_scale(app, ["0", "0.035", "0", "0.6"])
        app.menu(ANALYSE, *(["Down"] * MODELISER + ["Return"]))
        lst = app.wait_window("^Choisissez le modèle$")
        app.key("Down", "Down", "Down", wid=lst)  # exponentielle décroissante
        app.key("Tab", "Return", wid=lst)
        app.wait_gone(lst)
        app.menu(ANALYSE, *(["Down"] * COPIER_MODELE + ["Return"]))
        text = self.wait_for(self.clipboard_text, "the model on the clipboard")
        self.assertTrue(text.startswith("Modèle : exponentielle décroissante (P)\n"), text)
        # "τ = 0.0100 ± 0.0001", or with a power of ten:
        # "τ = (9.999 ± 0.042) × 10^-3".
        m = re.search(r"^τ = \(?([0-9.]+) ± ([0-9.]+)\)?(?: × 10\^(-?\d+))?$", text, re.M)
        self.assertIsNotNone(m, text)
        tau = float(m.group(1)) * 10.0 ** int(m.group(3) or 0)
        self.assertLess(abs(tau - 0.010) / 0.010, 0.01, text)
        print("demo rc fit: τ = %.9f s (%s)" % (tau, m.group(0)))
        self.screenshot("demo-rc-fit")
        app.close()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
