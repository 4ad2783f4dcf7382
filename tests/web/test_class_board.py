"""The teacher's side of the class mode with the real programs: the staged
dravilo under Xvfb as the teacher, set up by the class keys of its
dravilo-auto.cfg and the room's files written by `dravilo-classe --init`,
starts the class's server itself ("Classe → Démarrer le serveur de la
classe": Mosquitto with the room's configuration), opens "Classe → Tableau
de la classe" and follows three stations played by `dravilo-classe
--simulate`; Debian's chromium (puppeteer-core, tests/web/browser.js) shows
the same board on the live view's /classe page, which, like every page,
needs the access code; a click on a station's tile keeps its run beside the
main window's curves under the station's name, every point of it (read back
from the live view's own page); the end of the program stops the server."""

import json
import math
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
import harness  # noqa: E402
from test_live_view import Browser, free_port, node_modules  # noqa: E402

CLASSE = 6
# The items of the Classe menu, from its top: the live view, the station's
# "Relier à la classe…" and "Quitter la classe", then the teacher's.
LIVE_VIEW, BOARD, SERVER = ["Down"], ["Down"] * 4, ["Down"] * 5
STATIONS, RATE, SECONDS = 3, 20, 3
TILE_W, TILE_H, GAP = 240, 160, 6


def listening(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def simulated_value(station, i, rate):
    """class/station_sim.cpp's curve of a simulated station."""
    t = i / rate
    return 5.0 * math.exp(-t / (20.0 + station)) * math.sin(2 * math.pi * t / (1.0 + 0.1 * station))


def make_room(stage, folder, port, stations=STATIONS):
    """`dravilo-classe --init` in the teacher's folder, as a teacher does;
    returns (teacher password, station password)."""
    room = folder / "classe-physique-2"
    subprocess.run([str(stage / "dravilo-classe"), "--init", "physique-2", str(stations),
                    "--dir", str(room), "--port", str(port)], check=True, capture_output=True)
    if os.geteuid() == 0:
        # Mosquitto started as root drops to its own account, which cannot
        # read the room's private files: it stays root here.
        conf = room / "mosquitto.conf"
        conf.write_text("user root\n" + conf.read_text())
    lines = (room / "mots-de-passe.txt").read_text().splitlines()
    teacher = [line for line in lines if line.startswith("professeur")][0]
    stations = [line for line in lines if line.startswith("postes")][0]
    return teacher.split("mot de passe ")[1].strip(), stations.split()[-1]


class ClassBoard(harness.E2ETestCase):

    def setUp(self):
        super().setUp()
        if not shutil.which("mosquitto") and not os.path.exists("/usr/sbin/mosquitto"):
            self.skipTest("mosquitto is not installed")
        if not shutil.which("npm") or not shutil.which("node"):
            self.skipTest("node and npm are needed (scripts/setup.sh)")
        if not os.path.exists("/usr/bin/chromium"):
            self.skipTest("/usr/bin/chromium is not installed")
        modules = node_modules()
        if modules is None:
            self.skipTest("npm ci of tests/web failed (no registry?)")
        self.browser = Browser(modules)
        self.addCleanup(self.browser.close)
        self.browser("launch", browser="chromium")
        # The pointer away from where the menus open.
        self._display.run("xdotool", "mousemove", "1270", "1010")

    def js(self, page, expr, timeout=30000):
        return self.browser("wait", name=page, expr=expr, timeout=timeout)["value"]

    def click_tile(self, app, wid, index, columns, button=1):
        # The tiles sit under the window's border (6) and the hint's line,
        # in a grid of TILE_W x TILE_H with GAP between them.
        x = 8 + (index % columns) * (TILE_W + GAP) + TILE_W // 2
        y = 40 + (index // columns) * (TILE_H + GAP) + TILE_H // 2
        app._xdo("mousemove", "--window", str(wid), str(x), str(y), "click", str(button))

    def test_the_teacher_follows_the_class(self):
        b = self.browser
        broker_port, live_port = free_port(), free_port()
        teacher_pw, station_pw = make_room(self.stage, self.folder, broker_port)
        room = self.folder / "classe-physique-2"
        # The teacher's password in a file of its own, as the settings name it.
        (self.folder / "prof.txt").write_text(teacher_pw + "\n")
        cfg = "\n".join(["#QL_UTF8", "vue_en_direct_port=%d" % live_port,
                         "classe_serveur=127.0.0.1", "classe_port=%d" % broker_port,
                         "classe_nom=physique-2", "classe_compte=professeur",
                         "classe_mot_de_passe_fichier=" + str(self.folder / "prof.txt"), ""])
        app = self.start(files={"dravilo-auto.cfg": cfg})

        # Classe → Démarrer le serveur de la classe: Mosquitto with the
        # room's configuration; the box says where it listens.
        self.assertFalse(listening(broker_port))
        app.menu(CLASSE, *SERVER, "Return")
        told = app.wait_window("serveur de la classe$")
        self.assertTrue(listening(broker_port))
        app.key("Return", wid=told)
        app.wait_gone(told)


        # The live view and its /classe page, which needs the code like the others.
        app.menu(CLASSE, *LIVE_VIEW, "Return")
        box = app.wait_window("^Vue en direct$")
        app.key("Return", wid=box)
        address = self.wait_for(lambda: (self.clipboard_text() or "").startswith("http://") and
                                self.clipboard_text(), "the address on the clipboard")
        code = address.split("?c=")[1]
        base = "http://127.0.0.1:%d" % live_port
        for path in ("/classe", "/classe.js", "/classe.json", "/classe?c=wrong234"):
            r = b("http", url=base + path)
            self.assertEqual(r["status"], 403, path)
            self.assertNotIn(code, r["body"], path)
        self.assertIn('action="/classe"', b("http", url=base + "/classe")["body"])
        # Before the board is open, the page says so.
        b("open", name="classe", url=base + "/classe?c=" + code, width=1280, height=800,
          ready="document.getElementById('status').textContent !== ''")
        self.assertEqual(b("eval", name="classe", expr="document.getElementById('status').textContent")["value"],
                         "Le tableau de la classe n'est pas ouvert dans Dravilo.")

        # Classe → Tableau de la classe: linked to the class, still empty.
        app.menu(CLASSE, *BOARD, "Return")
        board = app.wait_window("^Tableau de la classe physique-2 : reli", timeout=20)
        self.js("classe", "window.classeState() !== null")
        self.assertEqual(b("eval", name="classe", expr="window.classeState().stations.length")["value"], 0)
        self.js("classe", "document.getElementById('status').textContent === "
                          "\"Aucun poste de la classe n'a encore publié.\"")

        # Three stations, each a run of 60 points.
        sim = subprocess.run([str(self.stage / "dravilo-classe"), "--simulate", "127.0.0.1",
                              str(broker_port), "physique-2", station_pw, str(STATIONS), str(RATE),
                              str(SECONDS)], capture_output=True, text=True, timeout=120)
        self.assertEqual(sim.returncode, 0, sim.stdout + sim.stderr)
        points = RATE * SECONDS
        done = ("(() => { const s = window.classeState().stations; return s.length === %d && "
                "s.every(x => x.state === 'hors ligne' && x.run && x.run.points === %d && x.run.ended); })()"
                % (STATIONS, points))
        self.js("classe", done)
        shown = self.js("classe", "Array.from(document.querySelectorAll('.station')).map(s =>"
                                  " [s.querySelector('.name').textContent, s.querySelector('.state').textContent,"
                                  " s.querySelector('.under').textContent])")
        # Their runs ended, the stations left: the broker says "hors ligne".
        self.assertEqual(shown, [["Binôme %d" % k, "hors ligne", "P : simulation (V)  %d points" % points]
                                 for k in range(1, STATIONS + 1)])
        b("screenshot", name="classe", path=str(self.output_file("classe-page.png")))
        # The window shows the same: its picture for the record, the live
        # view's box closed (serving goes on).
        app.close(box)
        app.wait_gone(box)
        time.sleep(0.3)  # the tiles are redrawn at most every 100 ms
        self.screenshot("class-board")

        # A click on Binôme 2 keeps its run beside the main window's curves:
        # the live view's page of the main window gets it with the kept runs.
        self.click_tile(app, board, 1, STATIONS)
        app._xdo("mousemove", "1270", "1010")
        b("open", name="main", url=base + "/?c=" + code)
        self.js("main", "window.liveState().info.kept.length === 1")
        kept = self.js("main", "window.liveState().info.kept[0]")
        self.assertEqual(kept["name"], "Binôme 2")
        flat = kept["lists"][0]
        self.assertEqual(len(flat), 2 * points)
        # The page has y with the program's 3 decimals.
        for i in range(points):
            self.assertAlmostEqual(flat[2 * i], i / RATE, places=6)
            self.assertAlmostEqual(flat[2 * i + 1], simulated_value(2, i, RATE), delta=0.0005 + 1e-9)
        self.assertEqual(kept["lists"][1], [])

        # Quitting stops the server the program started.
        app.close(board)
        app.close()
        self.assertEqual(app.wait_exit(), 0)
        self.wait_for(lambda: not listening(broker_port), "the class server stopped", timeout=10)
        self.assertTrue((room / "mosquitto.log").exists())

    def output_file(self, name):
        self.output.mkdir(parents=True, exist_ok=True)
        return self.output / name


if __name__ == "__main__":
    harness.main()
