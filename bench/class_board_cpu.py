"""The teacher program's share of one core with the class board open:
the staged dravilo under a private Xvfb (tests/e2e/harness.py), linked to
Mosquitto (started here on a free port of 127.0.0.1 with the files of
`dravilo-classe --init`), "Classe → Tableau de la classe" open, while
`dravilo-classe --simulate` plays STATIONS stations at 20 points a second
for SECONDS. The share is the program's CPU time (user and system, every
thread) over the simulation's time, from /proc/<pid>/stat.

    python3 bench/class_board_cpu.py build [STATIONS] [SECONDS]
"""

import os
import pathlib
import subprocess
import sys
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE.parent / "tests" / "web"))
import harness  # noqa: E402
from test_class_board import make_room, free_port, CLASSE, BOARD  # noqa: E402

BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
STATIONS = int(sys.argv[2]) if len(sys.argv) > 2 else 30
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 60
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = pathlib.Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


class Bench(harness.E2ETestCase):
    def test_cpu(self):
        port = free_port()
        teacher_pw, station_pw = make_room(self.stage, self.folder, port, STATIONS)
        room = self.folder / "classe-physique-2"
        broker = subprocess.Popen(["mosquitto", "-c", str(room / "mosquitto.conf")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (broker.terminate(), broker.wait()))
        (self.folder / "prof.txt").write_text(teacher_pw + "\n")
        cfg = "\n".join(["#QL_UTF8", "classe_port=%d" % port, "classe_nom=physique-2",
                         "classe_mot_de_passe_fichier=" + str(self.folder / "prof.txt"), ""])
        app = self.start(files={"dravilo-auto.cfg": cfg})
        app.menu(CLASSE, *BOARD, "Return")
        app.wait_window("^Tableau de la classe physique-2 : reli", timeout=20)
        time.sleep(1)
        idle0, t0 = cpu_seconds(app.pid), time.monotonic()
        time.sleep(5)
        idle = (cpu_seconds(app.pid) - idle0) / (time.monotonic() - t0)
        c0, t0 = cpu_seconds(app.pid), time.monotonic()
        sim = subprocess.Popen([str(self.stage / "dravilo-classe"), "--simulate", "127.0.0.1",
                                str(port), "physique-2", station_pw, str(STATIONS), "20",
                                str(SECONDS)], stdout=subprocess.PIPE, text=True)
        # The board in the middle of the runs (the picture of the docs).
        time.sleep(min(SECONDS / 2, 20))
        self.screenshot("class-board-%d" % STATIONS)
        out = sim.communicate()[0]
        busy = (cpu_seconds(app.pid) - c0) / (time.monotonic() - t0)
        print("%d stations at 20 points/s for %.0f s: teacher program %.1f %% of one core "
              "(board open and idle: %.1f %%); stations: %s"
              % (STATIONS, SECONDS, 100 * busy, 100 * idle, out.strip()))
        app.kill()


if __name__ == "__main__":
    os.environ.setdefault("DRAVILO_STAGE_DIR", str(BUILD / "stage"))
    os.environ.setdefault("DRAVILO_E2E_OUTPUT", str(BUILD / "bench" / "class_board_cpu"))
    sys.argv = sys.argv[:1]
    unittest.main(verbosity=0)
