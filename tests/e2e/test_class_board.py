"""Programs of a class under Xvfb, with Mosquitto started by the test on a
free port of 127.0.0.1 with the files of `dravilo-classe --init`.

Two real programs, a station (joined by its settings keys, the
demonstration driver) and a teacher: the station's run, clicked on the
teacher's board, is a kept run of the teacher's graph holding the very
points of the station's run (both lessons saved and compared byte for
byte).

A station that measures two runs, and the real dravilo as the teacher with "Classe →
Tableau de la classe" open. A right click on the station's tile lists its
runs, newest first, and keeps the earlier one; a left click keeps the last;
both show on the teacher's graph as kept runs under the station's name (the
second with its start's time) and
are saved, every point, in a lesson file ("Enregistrer la séance…"), read
back here from its SQLite tables.

The station is `dravilo-classe --simulate`, built from the publishing code
of the stations. Thirty such stations of 20 points a second for 60 s reach
the teacher program's board whole, every point bit for bit."""

import math
import os
import pathlib
import re
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import time
import urllib.request
import json

import harness

CLASSE, MESURES = 6, 4
# The items of the Classe menu, from its top: the live view, the station's
# "Relier à la classe…" and "Quitter la classe", then the teacher's.
LIVE_VIEW, BOARD, SERVER = ["Down"], ["Down"] * 4, ["Down"] * 5
UP_SAVE_LESSON = ["Up", "Up", "Up"]
RATE = 20
TILE_W, TILE_H, GAP = 240, 160, 6


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def checksum(station, count, rate):
    """class/board.h's run_checksum of a simulated station's first `count`
    points: FNV-1a over each point's t then y, as little-endian doubles."""
    h = 1469598103934665603
    for i in range(count):
        for b in struct.pack("<dd", i / rate, simulated_value(station, i, rate)):
            h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def simulated_value(station, i, rate):
    """class/station_sim.cpp's curve of a simulated station."""
    t = i / rate
    return 5.0 * math.exp(-t / (20.0 + station)) * math.sin(2 * math.pi * t / (1.0 + 0.1 * station))


class TwoPrograms(harness.E2ETestCase):

    def setUp(self):
        super().setUp()
        self.mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        if not os.path.exists(self.mosquitto):
            self.skipTest("mosquitto is not installed")
        if not (self.stage / "dravilo-classe").exists():
            self.skipTest("built without the class mode (libmosquitto-dev, nlohmann-json3-dev)")
        # The pointer away from where the menus open (a popup under it
        # would take the item it hovers).
        self._display.run("xdotool", "mousemove", "1270", "1010")

    def broker(self, stations=2):
        """The room's files and its broker; returns (port, teacher's, stations' password)."""
        port = free_port()
        room = pathlib.Path(self._tmp.name) / "classe"
        subprocess.run([str(self.stage / "dravilo-classe"), "--init", "physique-2", str(stations),
                        "--dir", str(room), "--port", str(port)], check=True, capture_output=True)
        conf = room / "mosquitto.conf"
        if os.geteuid() == 0:  # root: Mosquitto would drop to an account that cannot read the room
            conf.write_text("user root\n" + conf.read_text())
        proc = subprocess.Popen([self.mosquitto, "-c", str(conf)], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (proc.kill(), proc.wait()))

        def up():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", port)) == 0
        self.wait_for(up, "the broker")
        lines = (room / "mots-de-passe.txt").read_text().splitlines()
        teacher = [line for line in lines if line.startswith("professeur")][0]
        stations = [line for line in lines if line.startswith("postes")][0]
        return port, teacher.split("mot de passe ")[1].strip(), stations.split()[-1]

    def wait_dialog(self, app, regex):
        return self.wait_for(
            lambda: next((w for w in app.dialogs() if re.search(regex, app.title(w))), None),
            "a dialog titled /%s/" % regex)

    def start_teacher(self, port, password):
        """The teacher's program, set up by the class keys of its
        dravilo-auto.cfg (its password in a file of its own), with the class
        board open and linked; returns (app, board's window, live view's port)."""
        (self.folder / "prof.txt").write_text(password + "\n")
        live = free_port()
        cfg = "\n".join(["#QL_UTF8", "classe_port=%d" % port, "classe_nom=physique-2",
                         "vue_en_direct_port=%d" % live,
                         "classe_mot_de_passe_fichier=" + str(self.folder / "prof.txt"), ""])
        app = self.start(files={"dravilo-auto.cfg": cfg}, locale="fr_FR.UTF-8")
        app.menu(CLASSE, *BOARD, "Return")
        board = self.wait_dialog(app, "^Tableau de la classe physique-2 : relié$")
        return app, board, live

    def live_url(self, app, port):
        """Classe → Vue en direct…: the address of /classe.json on
        127.0.0.1 with the access code; the box closed again (serving goes on)."""
        app.menu(CLASSE, *LIVE_VIEW, "Return")
        box = self.wait_dialog(app, "^Vue en direct$")
        app.key("Return", wid=box)
        address = self.wait_for(lambda: (self.clipboard_text() or "").startswith("http://") and
                                self.clipboard_text(), "the address on the clipboard")
        app.close(box)
        app.wait_gone(box)
        return "http://127.0.0.1:%d/classe.json?c=%s" % (port, address.split("?c=")[1])

    def station_run(self, port, password, seconds, stations=1):
        r = subprocess.run([str(self.stage / "dravilo-classe"), "--simulate", "127.0.0.1", str(port),
                            "physique-2", password, str(stations), str(RATE), str(seconds)],
                           capture_output=True, text=True, timeout=seconds + 120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_a_station_run_becomes_a_kept_run_of_the_teacher(self):
        port, teacher_pw, station_pw = self.broker()
        app, board, live = self.start_teacher(port, teacher_pw)

        # "Démarrer le serveur de la classe" asks for the room's file (the
        # settings do not lead to its folder), then finds its broker
        # running already: nothing is started (no log of its own).
        room = pathlib.Path(self._tmp.name) / "classe"
        app.menu(CLASSE, *SERVER, "Return")
        chooser = self.wait_dialog(app, "^Fichier mots-de-passe.txt de la classe$")
        app.type_path(chooser, room / "mots-de-passe.txt")
        told = self.wait_dialog(app, "serveur de la classe$")
        app.key("Return", wid=told)
        app.wait_gone(told)
        self.assertFalse((room / "mosquitto.log").exists())

        # The station measures twice: 40 points, then 20.
        self.station_run(port, station_pw, 2)
        self.station_run(port, station_pw, 1)
        # The board holds both runs, whole: the live view's /classe.json,
        # which reads the same board, says so.
        url = self.live_url(app, live)

        def both_runs():
            stations = json.loads(urllib.request.urlopen(url, timeout=5).read())["stations"]
            return len(stations) == 1 and stations[0]["runs"] == 2 and \
                stations[0]["run"]["points"] == RATE and stations[0]["run"]["ended"]
        self.wait_for(both_runs, "both runs on the board")
        tile = (8 + TILE_W // 2, 40 + TILE_H // 2)

        # Right click: its runs, newest first; the second row is the earlier.
        app._xdo("mousemove", "--window", str(board), str(tile[0]), str(tile[1]), "click", "3")
        runs = self.wait_dialog(app, "^Mesures de Binôme 1$")
        app.key("Down", "Tab", "Return", wid=runs)  # the earlier run, then OK
        app.wait_gone(runs)
        # Left click: the last run.
        app._xdo("mousemove", "--window", str(board), str(tile[0]), str(tile[1]), "click", "1")
        # From the keyboard: the context-menu key on the focused tile lists
        # the runs too; Escape leaves it.
        app.key("Tab", "Menu", wid=board)
        runs = self.wait_dialog(app, "^Mesures de Binôme 1$")
        app.close(runs)
        app.wait_gone(runs)
        app._xdo("mousemove", "1270", "1010")
        # Closing the board leaves the link and the board as they are; the
        # main window shows the two kept runs.
        time.sleep(0.5)
        app.close(board)
        app.wait_gone(board)
        self.screenshot("teacher-kept-runs")

        # Fichiers → Enregistrer la séance…: the two kept runs, every point.
        app.menu(0, *UP_SAVE_LESSON, "Return")
        dlg = self.wait_dialog(app, "^Enregistrer la séance")
        app.type_path(dlg, self.folder / "classe")
        app.wait_gone(dlg)
        lesson = self.folder / "classe.dravilo"
        self.wait_for(lambda: lesson.exists(), "the lesson file", timeout=20)
        db = sqlite3.connect(str(lesson))
        kept = db.execute("SELECT id, name FROM runs WHERE role = 1 ORDER BY id").fetchall()
        # The second run of the same station: its start tells it apart.
        self.assertEqual(len(kept), 2)
        self.assertEqual(kept[0][1], "Binôme 1")
        self.assertRegex(kept[1][1], r"^Binôme 1 \(\d\d:\d\d:\d\d\)$")
        for (run_id, _), count in zip(kept, (2 * RATE, RATE)):
            for lst in (0, 1, 2):
                data = b"".join(row[0] for row in db.execute(
                    "SELECT data FROM points WHERE run_id = ? AND list = ? ORDER BY first",
                    (run_id, lst)))
                values = struct.unpack("<%dd" % (len(data) // 8), data)
                if lst:
                    self.assertEqual(values, (), "one column: P alone")
                    continue
                self.assertEqual(len(values), 2 * count)
                for i in range(count):
                    self.assertEqual(values[2 * i], i / RATE)
                    self.assertEqual(values[2 * i + 1], simulated_value(1, i, RATE))
        db.close()
        # The board opens again as it was.
        app.menu(CLASSE, *BOARD, "Return")
        board = self.wait_dialog(app, "^Tableau de la classe physique-2 : relié$")
        app.close(board)
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def start_in(self, folder, home, files):
        """Another program in the same display, in a folder and HOME of its
        own (its own settings and journal)."""
        folder.mkdir(parents=True, exist_ok=True)
        (home / ".local" / "share").mkdir(parents=True, exist_ok=True)
        for name, content in files.items():
            (folder / name).write_text(content, encoding="utf-8")
        env = dict(self._display.env, HOME=str(home), LC_ALL="fr_FR.UTF-8",
                   XDG_CONFIG_HOME=str(home / ".config"), XDG_DATA_HOME=str(home / ".local/share"),
                   XDG_CACHE_HOME=str(home / ".cache"), NO_AT_BRIDGE="1")
        proc = subprocess.Popen([str(self.stage / "dravilo")], cwd=str(folder), env=env,
                                stdin=subprocess.DEVNULL)
        app = harness.App(self, proc)
        self._apps.append(app)
        return app

    def test_a_station_program_run_is_kept_by_the_teacher_program(self):
        port, teacher_pw, station_pw = self.broker()
        root = pathlib.Path(self._tmp.name)
        # The station: the demonstration driver's damped oscillation, 30
        # points, joined to the class as Binôme 1 (poste1).
        (root / "poste1.mdp").write_text(station_pw + "\n")
        os.chmod(root / "poste1.mdp", 0o600)
        station_cfg = "\n".join([
            "#QL_UTF8", "nomfichpilotep$=" + str(self.stage / "drv_systempc.so"), "nomfichpilotea$=",
            "nomfichpilotes$=", "nomfichpilotesa$=", "numvoiep=7", "numvoiea=-1", "numvoies=-1",
            "numvoiesa=-1", "fonc_transfo_p$=xp", "fonc_transfo_a$=xa", "fonc_transfo_s$=xs",
            "fonc_transfo_sa$=0", "minx=0.00000", "maxx=10.00000", "miny=-1.00000", "maxy=1.00000",
            "nbmaxpoints=30", "intervalle=0.000",
            "classe_serveur=127.0.0.1", "classe_port=%d" % port, "classe_nom=physique-2",
            "classe_poste=Binôme 1", "classe_compte=poste1",
            "classe_mot_de_passe_fichier=" + str(root / "poste1.mdp"), ""])
        station = self.start_in(root / "station", root / "station-home", {"dravilo-auto.cfg": station_cfg})
        station.wait_main()
        station.wait_title("physique-2 : relié", timeout=20)
        station.move(650, 0)

        teacher, board, live = self.start_teacher(port, teacher_pw)
        url = self.live_url(teacher, live)

        # Mesures → Acquisition at the station; the teacher's board follows.
        station.menu(MESURES, "Down", "Return")

        def ended():
            stations = json.loads(urllib.request.urlopen(url, timeout=5).read())["stations"]
            return len(stations) == 1 and stations[0]["name"] == "Binôme 1" and \
                stations[0]["run"] and stations[0]["run"]["ended"] and stations[0]["run"]["points"] == 30
        self.wait_for(ended, "the station's run on the teacher's board", timeout=60)

        # A click keeps it on the teacher's graph.
        teacher._xdo("mousemove", "--window", str(board), str(8 + TILE_W // 2), str(40 + TILE_H // 2),
                     "click", "1")
        teacher._xdo("mousemove", "1270", "1010")
        time.sleep(0.5)
        teacher.close(board)
        teacher.wait_gone(board)
        self.screenshot("station-and-teacher")

        # Both save their lesson: the station's run and the teacher's kept
        # run hold the same points, bit for bit.
        for app, folder in ((station, root / "station"), (teacher, self.folder)):
            app.menu(0, *UP_SAVE_LESSON, "Return")
            dlg = self.wait_dialog(app, "^Enregistrer la séance")
            app.type_path(dlg, folder / "classe")
            app.wait_gone(dlg)
            self.wait_for(lambda: (folder / "classe.dravilo").exists(), "the lesson file", timeout=20)

        def points(path, role):
            db = sqlite3.connect(str(path))
            run_id, name = db.execute("SELECT id, name FROM runs WHERE role = ? ORDER BY id",
                                      (role,)).fetchone()
            data = b"".join(row[0] for row in db.execute(
                "SELECT data FROM points WHERE run_id = ? AND list = 0 ORDER BY first", (run_id,)))
            db.close()
            return name, data
        _, measured = points(root / "station" / "classe.dravilo", 0)
        name, kept = points(self.folder / "classe.dravilo", 1)
        self.assertEqual(name, "Binôme 1")
        self.assertEqual(len(measured), 30 * 16)
        self.assertEqual(kept, measured)
        for app in (teacher, station):
            app.close()
            self.assertEqual(app.wait_exit(), 0)

    def test_thirty_stations_reach_the_teacher_program_whole(self):
        """Thirty stations of 20 points a second for 60 s: every point of
        every run on the real program's board, bit for bit (the board's
        check sum of each run, read from the live view's /classe.json)."""
        stations, seconds = 30, 60
        port, teacher_pw, station_pw = self.broker(stations)
        app, _, live = self.start_teacher(port, teacher_pw)
        url = self.live_url(app, live)
        self.station_run(port, station_pw, seconds, stations)
        count = RATE * seconds
        want = {"Binôme %d" % k: checksum(k, count, RATE) for k in range(1, stations + 1)}

        def whole():
            got = json.loads(urllib.request.urlopen(url, timeout=5).read())["stations"]
            return len(got) == stations and all(
                s["run"] and s["run"]["ended"] and s["run"]["points"] == count for s in got) and got
        got = self.wait_for(whole, "every run ended on the board", timeout=60)
        self.assertEqual({s["name"]: s["run"]["sum"] for s in got}, want)
        self.assertEqual([s["runs"] for s in got], [1] * stations)
        app.close()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
