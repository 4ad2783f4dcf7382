#!/usr/bin/env python3
"""Reads a workbook with openpyxl, an independent reader, and prints every
non-empty cell as one line: sheet, row, column (from 1), then "n" and the
IEEE 754 bits of a number (little-endian hex, so that nothing is lost on
the way), or "s" and the text of a string (tabs and line feeds escaped).
Exits with 77 when openpyxl is missing, so the test is reported skipped."""
import struct
import sys

try:
    import openpyxl
except ImportError:
    print("openpyxl missing", file=sys.stderr)
    sys.exit(77)

book = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
out = sys.stdout
for sheet in book.worksheets:
    for r, row in enumerate(sheet.iter_rows(values_only=True), start=1):
        for c, value in enumerate(row, start=1):
            if value is None:
                continue
            if isinstance(value, bool):
                kind, text = "b", str(value)
            elif isinstance(value, (int, float)):
                kind, text = "n", struct.pack("<d", float(value)).hex()
            else:
                kind = "s"
                text = str(value).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            out.write("%s\t%d\t%d\t%s\t%s\n" % (sheet.title, r, c, kind, text))
