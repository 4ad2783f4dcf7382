"""'Copier image' (menu Edition) puts the graph on the clipboard as an image."""

import struct
import subprocess
import zlib

import harness

EDITION = 3  # Fichiers, Réglages, Réglages de l'expérience, Edition, ...


def decode_png(data):
    """Width, height and rows of (r, g, b) pixels of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, width, height, bpp = 8, b"", 0, 0, 3
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or ctype not in (2, 6) or interlace:
                raise ValueError("unsupported PNG: depth %d, colour type %d, interlace %d"
                                 % (depth, ctype, interlace))
            bpp = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


WHITE, BLACK = (255, 255, 255), (0, 0, 0)


class CopyImage(harness.E2ETestCase):
    def clipboard_png(self):
        try:
            r = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                               env=self._display.env, capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        return r.stdout if r.returncode == 0 and r.stdout.startswith(b"\x89PNG") else None

    def test_copy_after_start_gives_white_image_with_axes(self):
        app = self.start()
        self.assertIsNone(self.clipboard_png(), "clipboard holds an image before the copy")
        # "Copier image" is the last item of the Edition menu. A menu reached
        # with Right opens with no item selected: Down selects one first.
        app.menu(EDITION, "Down", "End", "Return")
        data = self.wait_for(self.clipboard_png, "an image on the clipboard")
        self.output.mkdir(parents=True, exist_ok=True)
        (self.output / "clipboard.png").write_bytes(data)  # to look at
        width, height, rows = decode_png(data)

        # The content area: as wide as the window, as high as the window
        # less the menu bar.
        window = app.geometry()
        self.assertEqual(width, window["width"])
        self.assertTrue(window["height"] - 60 <= height < window["height"],
                        "image of %d x %d in a window of %d x %d"
                        % (width, height, window["width"], window["height"]))
        for x, y in ((0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1),
                     (width // 4, height // 4)):
            self.assertEqual(rows[y][x], WHITE, "background at (%d, %d)" % (x, y))
        # Antialiasing is off and there are no curves: black and white only.
        colours = {p for row in rows for p in row}
        self.assertEqual(colours, {WHITE, BLACK})
        # The Y axis: a full black column in the middle; the X axis: a row in
        # the middle that is black across most of the width (the label
        # "0.000" of the Y axis covers a piece of it). The start-up scale is
        # symmetric about 0: x = 0 lands on column round(w / 2), halves
        # rounded up, which is (w + 1) // 2 (the window may be odd-wide, as
        # wide as its menu bar); y = 0 lands on row h - round(h / 2), which
        # is h // 2.
        full_columns = [x for x in range(width) if all(rows[y][x] == BLACK for y in range(height))]
        self.assertEqual(full_columns, [(width + 1) // 2])
        axis_rows = [y for y in range(height)
                     if sum(p == BLACK for p in rows[y]) > 0.8 * width]
        self.assertEqual(axis_rows, [height // 2])

        app.close()
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
