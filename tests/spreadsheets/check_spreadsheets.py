#!/usr/bin/python3
"""What LibreOffice Calc and Gnumeric make of Dravilo's measurement files.

Writes one small table with the program's own writers (make_files.cpp,
built against the libraries of an existing build/): the three text styles,
each named .csv and .txt, and the .xlsx workbook. Then, under a French and
an English locale, opens every file the ways a teacher would:

  LibreOffice Calc (soffice --headless, a fresh profile each locale)
    dialog   the text import dialog as it first comes up, answered with OK:
             separators comma, semicolon and tab, column language "Default"
    style    the dialog with only the style's own separator ticked
    style+US the same with every column set to "US English" (comma and tab
             styles only)
    guess    no import filter given: what LibreOffice picks from the name
  Gnumeric (ssconvert)
    guess    no importer given: what Gnumeric picks from the name and content
             (a .csv opens without a dialog; a .txt goes through the text
             import assistant, which guesses the separator)

Each result is saved as .xlsx and read back with openpyxl. "numbers" means
every cell of the three data rows is a number equal to the table's value;
otherwise the first wrong cell is shown. Not run in CI: it needs
libreoffice-calc, gnumeric, python3-openpyxl and the locales fr_FR.UTF-8 and
en_US.UTF-8 (or C.UTF-8).

    /usr/bin/python3 tests/spreadsheets/check_spreadsheets.py [build-folder]
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import warnings

import openpyxl

warnings.simplefilter("ignore")  # openpyxl on files without default styles

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent

LO_FILTER = "Text - txt - csv (StarCalc)"
SEP = {"semicolon": "59", "comma": "44", "tab": "9"}
US_COLUMNS = "1/10/2/10/3/10/4/10"


def build_tool(build, out):
    libs = [build / "store/libdravilo_store.a", build / "datafiles/libdravilo_datafiles.a",
            build / "base/libdravilo_base.a"]
    flags = subprocess.run(["pkg-config", "--libs", "xlsxwriter", "sqlite3"], check=True,
                           capture_output=True, text=True).stdout.split()
    tool = out / "make_files"
    subprocess.run(["g++", "-std=c++17", "-O1", "-I", str(ROOT), str(HERE / "make_files.cpp")]
                   + [str(l) for l in libs] + flags + ["-lz", "-pthread", "-o", str(tool)],
                   check=True)
    return tool


def expected_rows(tool):
    text = subprocess.run([str(tool), "--values"], check=True, capture_output=True,
                          text=True).stdout
    return [[float(v) for v in line.split("\t")] for line in text.splitlines()]


def verdict(xlsx, rows):
    if not xlsx.exists():
        return "not opened"
    sheet = openpyxl.load_workbook(xlsx, data_only=True).worksheets[0]
    for r, row in enumerate(rows):
        for c, want in enumerate(row):
            got = sheet.cell(row=r + 2, column=c + 1).value
            if isinstance(got, bool) or not isinstance(got, (int, float)):
                return "text %r for %g" % (got, want)
            if abs(got - want) > 1e-9 * max(1.0, abs(want)):
                return "%r for %g" % (got, want)
    return "numbers"


def locale_env(name, work):
    env = dict(os.environ, LC_ALL=name, LANG=name)
    env.pop("LANGUAGE", None)
    env["HOME"] = str(work / ("home-" + name))
    pathlib.Path(env["HOME"]).mkdir(exist_ok=True)
    return env


def soffice(env, profile, src, outdir, infilter=None):
    outdir.mkdir(parents=True, exist_ok=True)
    cmd = ["soffice", "-env:UserInstallation=" + profile.as_uri(), "--headless", "--norestore"]
    if infilter:
        cmd.append("--infilter=" + infilter)
    cmd += ["--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", str(outdir), str(src)]
    subprocess.run(cmd, env=env, capture_output=True, timeout=120)
    return outdir / (src.stem + ".xlsx")


def ssconvert(env, src, outdir):
    outdir.mkdir(parents=True, exist_ok=True)
    out = outdir / (src.stem + ".xlsx")
    subprocess.run(["ssconvert", "-T", "Gnumeric_Excel:xlsx2", str(src), str(out)], env=env,
                   capture_output=True, timeout=120)
    return out


def main():
    build = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
    for prog in ("soffice", "ssconvert", "g++", "pkg-config"):
        if shutil.which(prog) is None:
            sys.exit("missing: " + prog)
    available = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower()
    english = "en_US.UTF-8" if "en_us.utf8" in available else "C.UTF-8"
    locales = [("French", "fr_FR.UTF-8"), ("English", english)]
    lo_version = subprocess.run(["soffice", "--version"], capture_output=True,
                                text=True).stdout.split()[:2]
    gn_version = subprocess.run(["ssconvert", "--version"], capture_output=True,
                                text=True).stdout.split("'")[1]
    print("%s; Gnumeric ssconvert %s" % (" ".join(lo_version), gn_version))

    with tempfile.TemporaryDirectory(prefix="dravilo-sheets-") as tmp:
        work = pathlib.Path(tmp)
        files = work / "files"
        files.mkdir()
        tool = build_tool(build, work)
        subprocess.run([str(tool), str(files)], check=True)
        rows = expected_rows(tool)
        results = []  # (file, program, way, locale, verdict)
        for label, name in locales:
            env = locale_env(name, work)
            profile = work / ("lo-" + name)
            n = 0
            for style in ("semicolon", "comma", "tab"):
                for ext in (".csv", ".txt"):
                    src = files / (style + ext)
                    ways = [("dialog", "%s:44/59/9,34,76,1" % LO_FILTER),
                            ("style", "%s:%s,34,76,1" % (LO_FILTER, SEP[style]))]
                    if style != "semicolon":
                        ways.append(("style+US", "%s:%s,34,76,1,%s" % (LO_FILTER, SEP[style],
                                                                     US_COLUMNS)))
                    ways.append(("guess", None))
                    for way, infilter in ways:
                        n += 1
                        out = soffice(env, profile, src, work / name / ("lo%d" % n), infilter)
                        results.append((src.name, "LibreOffice", way, label, verdict(out, rows)))
                    n += 1
                    out = ssconvert(env, src, work / name / ("gn%d" % n))
                    results.append((src.name, "Gnumeric", "guess", label, verdict(out, rows)))
            book = files / "book.xlsx"
            out = soffice(env, profile, book, work / name / "lo-book")
            results.append((book.name, "LibreOffice", "guess", label, verdict(out, rows)))
            out = ssconvert(env, book, work / name / "gn-book")
            results.append((book.name, "Gnumeric", "guess", label, verdict(out, rows)))

    print("| File | Program | Opened with | %s |" % " | ".join(l for l, _ in locales))
    print("|---|---|---|" + "---|" * len(locales))
    table = {}
    for f, prog, way, loc, v in results:
        table.setdefault((f, prog, way), {})[loc] = v
    for (f, prog, way), by in table.items():
        print("| %s | %s | %s | %s |" % (f, prog, way, " | ".join(by.get(l, "") for l, _ in locales)))


if __name__ == "__main__":
    main()
