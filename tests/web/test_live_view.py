"""The live view in a real browser: the staged dravilo with the
demonstration driver under Xvfb serves ("Classe → Vue en direct…"), Debian's
chromium driven by puppeteer-core (tests/web/browser.js) joins late and sees
the points already measured, follows the run to its end (every row of the
table saved by "Sauve (. ,)" arrives, in order, with the same three
decimals), shows the current value in the projector mode and a sharp graph
on a phone; without the code every request gets 403; a hundred viewers, then
the refusal; a viewer that stops reading is dropped; "Arrêter la vue en
direct" closes every connection.

Set DRAVILO_BROWSER=firefox to run the page's part in firefox-esr."""

import fcntl
import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
import harness  # noqa: E402

FICHIERS, MESURES, CLASSE, HELP = 0, 4, 6, 7
ROWS = 40


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def node_modules():
    """tests/web's pinned packages, installed once into the build tree. The
    chromium and firefox runs of this test may start together: the install
    is done under a lock, so that one waits for the other's `npm ci`."""
    work = pathlib.Path(os.environ.get("DRAVILO_BINARY_DIR", HERE)) / "tests" / "web-node"
    work.mkdir(parents=True, exist_ok=True)
    with open(work / ".install.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        lockfile = work / "package-lock.json"
        if (work / "node_modules" / "puppeteer-core").is_dir() and lockfile.exists() and \
                lockfile.read_bytes() == (HERE / "package-lock.json").read_bytes():
            return work
        for f in ("package.json", "package-lock.json"):
            shutil.copy(HERE / f, work / f)
        r = subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--ignore-scripts"], cwd=work,
                           capture_output=True, text=True, timeout=240)
        if r.returncode != 0:
            return None
        return work


class Browser:
    """tests/web/browser.js as a child: one JSON command, one JSON answer."""

    def __init__(self, modules):
        env = dict(os.environ, NODE_PATH=str(modules / "node_modules"))
        self.proc = subprocess.Popen(["node", str(HERE / "browser.js")], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1, env=env)

    def __call__(self, cmd, **args):
        args["cmd"] = cmd
        self.proc.stdin.write(json.dumps(args) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("the browser driver ended during " + cmd)
        out = json.loads(line)
        if not out.get("ok"):
            raise AssertionError(cmd + ": " + out.get("error", ""))
        return out

    def close(self):
        try:
            self("quit")
        except (AssertionError, BrokenPipeError, OSError):
            pass
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def settings(stage, port):
    return "\n".join([
        "#QL_UTF8", "nomfichpilotep$=" + str(stage / "drv_systempc.so"), "nomfichpilotea$=",
        "nomfichpilotes$=", "nomfichpilotesa$=",
        "numvoiep=7",  # "oscillation amortie"
        "numvoiea=-1", "numvoies=-1", "numvoiesa=-1", "fonc_transfo_p$=xp", "fonc_transfo_a$=xa",
        "fonc_transfo_s$=xs", "fonc_transfo_sa$=0", "minx=0.00000", "maxx=10.00000",
        "miny=-1.00000", "maxy=1.00000", "nbmaxpoints=%d" % ROWS,
        "intervalle=0.000", "vue_en_direct_port=%d" % port, ""])


class LiveView(harness.E2ETestCase):

    def setUp(self):
        super().setUp()
        if not shutil.which("npm") or not shutil.which("node"):
            self.skipTest("node and npm are needed (scripts/setup.sh)")
        browser = os.environ.get("DRAVILO_BROWSER", "chromium")
        exe = "/usr/bin/firefox-esr" if browser == "firefox" else "/usr/bin/chromium"
        if not os.path.exists(exe):
            self.skipTest(exe + " is not installed")
        modules = node_modules()
        if modules is None:
            self.skipTest("npm ci of tests/web failed (no registry?)")
        self.browser = Browser(modules)
        self.addCleanup(self.browser.close)
        version = self.browser("launch", browser=browser)["version"]
        print("browser:", version, file=sys.stderr)

    def js(self, page, expr, timeout=30000):
        return self.browser("wait", name=page, expr=expr, timeout=timeout)["value"]

    def test_a_class_follows_a_run_in_the_browser(self):
        b = self.browser
        port = free_port()
        app = self.start(files={"dravilo-auto.cfg": settings(self.stage, port)})

        # Classe → Vue en direct…: the box, its address copied by its first button.
        app.menu(CLASSE, "Down", "Return")
        box = app.wait_window("^Vue en direct$")
        app.key("Return", wid=box)
        address = self.wait_for(lambda: (self.clipboard_text() or "").startswith("http://") and
                                self.clipboard_text(), "the address on the clipboard")
        self.assertRegex(address, r"^http://[^/]+:%d/\?c=[a-z2-9]{8}$" % port)
        code = address.split("?c=")[1]
        base = "http://127.0.0.1:%d" % port  # the tests talk to 127.0.0.1 only
        url = base + "/?c=" + code

        # Without the code: 403 and nothing else; the page asks for it.
        for path in ("/", "/live.js", "/live.css", "/table.csv", "/ws", "/?c=wrong234"):
            r = b("http", url=base + path)
            self.assertEqual(r["status"], 403, path)
            self.assertNotIn(code, r["body"], path)
        self.assertIn('name="c"', b("http", url=base + "/")["body"])
        self.assertEqual(b("http", url=base + "/../CMakeLists.txt?c=" + code)["status"], 404)

        # Mesures → Acquisition; the page joins once points are there.
        app.menu(MESURES, "Down", "Return")
        self.wait_for(lambda: b("http", url=base + "/table.csv?c=" + code)["body"].count("\r\n") >= 6,
                      "five points measured", timeout=20)
        joined = b("open", name="main", url=url, width=1280, height=800)
        self.assertEqual(joined["status"], 200)
        self.assertGreaterEqual(joined["first"], 5, "a late joiner sees what was measured")
        self.assertLess(joined["first"], ROWS)
        # It follows the run live to its end.
        self.js("main", "window.liveState().lists[0].length === %d && !window.liveState().open" % (2 * ROWS))
        self.assertGreater(self.js("main", "window.livePointMessages || 0"), 0)

        # Fichiers → Sauve (. ,): every row of the file is a row of the page's table.
        target = self.folder / "run.txt"
        app.menu(FICHIERS, "Down", "Down", "Return")
        dlg = app.wait_window("^Sauve")
        app.type_path(dlg, target)
        saved = self.wait_for(lambda: target.exists() and target.read_bytes(), "the saved table")
        rows = [line.split(",") for line in saved.decode("utf-8").split("\r\n")[1:] if line.strip()]
        self.assertEqual(len(rows), ROWS)
        b("click", name="main", selector="#tab-table")
        shown = self.js("main", "(() => { const r = Array.from(document.querySelectorAll('#table tbody tr'))"
                                ".map(tr => Array.from(tr.cells).map(td => td.textContent));"
                                " return r.length ? r : false; })()")
        self.assertEqual(shown, rows)

        # The projector: the current value in huge type.
        b("click", name="main", selector="#tab-projector")
        big = self.js("main", "document.querySelector('#big .value').textContent")
        self.assertEqual(big, rows[-1][1])
        size = self.js("main", "parseFloat(getComputedStyle(document.querySelector('#big .value')).fontSize)")
        self.assertGreater(size, 100)
        values = self.js("main", "document.getElementById('values').getAttribute('aria-live')")
        self.assertEqual(values, "polite")

        # The same page at a projector's and a phone's size, and their pictures.
        b("open", name="projector", url=url + "#projecteur", width=1920, height=1080)
        self.js("projector", "document.querySelector('#big .value').textContent === %s" % json.dumps(rows[-1][1]))
        b("screenshot", name="projector", path=str(self.output_file("projector.png")))
        b("open", name="phone", url=url, width=360, height=740, dpr=3, mobile=True)
        sharp = self.js("phone", "(() => { const c = document.getElementById('canvas');"
                                 " const r = c.getBoundingClientRect();"
                                 " return [c.width, c.height, r.width, r.height, window.devicePixelRatio,"
                                 " document.documentElement.scrollWidth]; })()")
        width, height, css_w, css_h, dpr, scroll = sharp
        self.assertEqual(dpr, 3)
        self.assertEqual(width, round(css_w * 3), "one canvas pixel per device pixel")
        self.assertEqual(height, round(css_h * 3))
        self.assertLessEqual(css_w, 360)
        self.assertLessEqual(scroll, 360, "nothing wider than the phone")
        b("screenshot", name="phone", path=str(self.output_file("phone.png")))
        self.assertEqual(self.js("phone", "document.documentElement.lang"), "fr")

        # A hundred viewers (these three pages among them), then the refusal.
        crowd = b("crowd", url=base + "/ws?c=" + code, max=150)
        self.assertEqual(crowd["opened"], 97)
        self.assertEqual(crowd["refused"], 503)
        refused = b("open", name="late", url=url, expect_refusal=True)
        self.assertEqual(refused["status"], 503)
        self.assertIn("Trop de navigateurs regardent déjà (100 au plus)", refused["text"])
        b("close_page", name="late")
        b("crowd_leave")

        # A viewer that stops reading is dropped.
        b("slow", url=base + "/ws?c=" + code)
        self.assertTrue(b("slow_wait", timeout=40000)["ended"], "the slow viewer was dropped")

        # The page follows the program's language.
        app.menu(HELP, "Down", "Down", "Return")  # ? → Langage ?
        chooser = app.wait_window("^Choisissez la langue$")
        app.type_path(chooser, self.stage / "dravilo-en.lng")
        app.wait_gone(chooser)
        self.js("phone", "document.documentElement.lang === 'en'")
        self.assertEqual(self.js("phone", "document.getElementById('tab-projector').textContent"),
                         "Projector")

        # "Arrêter la vue en direct" closes every connection.
        b("viewers", url=base + "/ws?c=" + code, n=3)
        app.key("Tab", "Return", wid=box)
        app.wait_gone(box)
        self.wait_for(lambda: b("crowd_state")["closed"] == 3, "every viewer closed", timeout=10)
        self.assertEqual(b("crowd_state")["codes"], [1001, 1001, 1001])
        for page in ("main", "projector", "phone"):
            self.js(page, "!window.liveState().connected")
        self.assertEqual(self.js("main", "document.getElementById('status').textContent"),
                         "The live view has stopped.")
        self.assertEqual(b("http", url=url)["status"], 0, "nothing listens any more")
        app.close()
        self.assertEqual(app.wait_exit(), 0)

    def output_file(self, name):
        self.output.mkdir(parents=True, exist_ok=True)
        return self.output / name


if __name__ == "__main__":
    harness.main()
