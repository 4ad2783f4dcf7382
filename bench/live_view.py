#!/usr/bin/env python3
"""The live view's figures at 100 points a second with 1, 10 and 100 viewers:
a point's delay from the data feed to its drawing in a chromium page (p50,
p95), the server's share of one core (the whole process, and the main
loop's thread alone), the main loop's longest turn (the longest time a
window event would wait) and the bytes per point on the wire. One viewer is
a chromium page (through tests/web/browser.js); the others are WebSocket
clients that parse every message and acknowledge it, as the page does.

    python3 bench/live_view.py [build folder] [seconds per run] [--timer-probe]

--timer-probe adds the longest lateness of a 1 ms timer on the main loop;
that timer wakes the loop a thousand times a second, which adds its own
CPU time to the share.
"""

import json
import os
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "web"))
from test_live_view import Browser, node_modules  # noqa: E402


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    probe = "--timer-probe" in sys.argv[1:]
    build = pathlib.Path(args[0] if args else ROOT / "build").resolve()
    seconds = float(args[1]) if len(args) > 1 else 20
    os.environ.setdefault("DRAVILO_BINARY_DIR", str(build))
    modules = node_modules()
    if modules is None:
        sys.exit("npm ci of tests/web failed")
    print("viewers  delay p50  delay p95  CPU share (main loop)  longest turn%s  bytes/point/viewer" %
          ("  1 ms timer late" if probe else ""))
    for n in (1, 10, 100):
        server = subprocess.Popen([str(build / "bench" / "live_view_server")] +
                                  (["--timer-probe"] if probe else []), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True, bufsize=1)
        url = server.stdout.readline().split()[1]
        base, code = url.split("/?c=")
        browser = Browser(modules)
        try:
            browser("launch", browser="chromium")
            browser("open", name="page", url=url, width=1280, height=800)
            if n > 1:
                browser("viewers", url=base + "/ws?c=" + code, n=n - 1)
            browser("eval", name="page", expr="window.liveDelays.length = 0")
            server.stdin.write("start %g\n" % seconds)
            server.stdin.flush()
            figures = json.loads(server.stdout.readline())
            delays = browser("eval", name="page", expr="window.liveDelays.slice()")["value"]
        finally:
            browser.close()
            server.stdin.write("quit\n")
            server.stdin.flush()
            server.wait(10)
        delays.sort()
        p50 = statistics.median(delays) if delays else float("nan")
        p95 = delays[int(0.95 * (len(delays) - 1))] if delays else float("nan")
        per_point = figures["bytes"] / max(1, figures["points"]) / max(1, figures["viewers"])
        late = "  %13.2f ms" % figures["timer_late_ms"] if probe else ""
        print("%7d  %6.1f ms  %6.1f ms  %7.2f %% (%5.2f %%)  %9.2f ms%s  %12.1f   (%d points, %d dropped)" % (
            n, p50, p95, 100 * figures["cpu_share"], 100 * figures["main_cpu_share"],
            figures["worst_stall_ms"], late, per_point, figures["points"], figures["dropped"]))


if __name__ == "__main__":
    main()
