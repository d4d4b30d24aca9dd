#!/usr/bin/env python3
"""Makes docs/demo.png, a montage of frames of the demo played headless.

    demo/make-montage.py BUILD_DIR     plays the demo with BUILD_DIR/runner and
                                       writes docs/demo.png

The runner plays the walk (demo/walk.input) and the test's play
(tests/Demo/play.input) with --dump-frames; the chosen frames are halved and
laid out three to a row. Only the standard library:
PNGs are decoded and encoded here (8-bit RGBA or RGB, every filter type).
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# (input script, frame): the title, the yard's burst and crates, the hero hit
# by the mole beside the scarecrow, the garden with the wasp, the cellar at dusk
SHOTS = [
    ("tests/Demo/play.input", 60),
    ("tests/Demo/play.input", 104),
    ("tests/Demo/play.input", 150),
    ("tests/Demo/play.input", 212),
    ("demo/walk.input", 390),
    ("demo/walk.input", 700),
]


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat, w, h, ctype = 8, b"", 0, 0, 6
    while at < len(data):
        n, tag = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if tag == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype in (2, 6), "8-bit RGB or RGBA only"
        elif tag == b"IDAT":
            idat += body
        at += 12 + n
    bpp = 4 if ctype == 6 else 3
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    px = [[tuple(r[x * bpp:x * bpp + 3]) for x in range(w)] for r in rows]
    return w, h, px


def write_png(path, w, h, px):
    raw = bytearray()
    for row in px:
        raw.append(0)
        for p in row:
            raw += bytes(p)
    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


def half(px):
    """Each 2 x 2 block averaged."""
    out = []
    for y in range(0, len(px) - 1, 2):
        a, b = px[y], px[y + 1]
        out.append([tuple((a[x][k] + a[x + 1][k] + b[x][k] + b[x + 1][k]) // 4 for k in range(3))
                    for x in range(0, len(a) - 1, 2)])
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    runner = os.path.join(build, "runner")
    game = os.path.join(build, "demo", "games", "game.ios")
    frames = {}
    with tempfile.TemporaryDirectory() as work:
        for script in sorted({s for s, _ in SHOTS}):
            last = max(f for s, f in SHOTS if s == script)
            out = os.path.join(work, os.path.basename(script))
            subprocess.run([runner, "--clock", "fake:16666", "--frames", str(last + 1), "--input",
                            os.path.join(ROOT, script), "--save-dir", os.path.join(work, "save"),
                            "--dump-frames", out, "-game", game], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            for s, f in SHOTS:
                if s == script:
                    frames[(s, f)] = half(read_png(os.path.join(out, "frame-%06d.png" % f))[2])
    tiles = [frames[s] for s in SHOTS]
    tw, th, gap, per_row = len(tiles[0][0]), len(tiles[0]), 4, 3
    rows = (len(tiles) + per_row - 1) // per_row
    w, h = per_row * tw + (per_row + 1) * gap, rows * th + (rows + 1) * gap
    back = (24, 28, 40)
    px = [[back] * w for _ in range(h)]
    for n, t in enumerate(tiles):
        ox, oy = gap + (n % per_row) * (tw + gap), gap + (n // per_row) * (th + gap)
        for y in range(th):
            px[oy + y][ox:ox + tw] = t[y]
    write_png(os.path.join(ROOT, "docs", "demo.png"), w, h, px)


if __name__ == "__main__":
    main()
