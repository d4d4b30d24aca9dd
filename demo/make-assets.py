#!/usr/bin/env python3
"""Draws the demo's pictures: the PNGs beside this script.

    demo/make-assets.py        writes tiles.png, hero-0.png ... into demo/

Only the standard library (zlib and struct write the PNGs), and no randomness
that changes from run to run: the same script always writes the same bytes, so
the committed PNGs are what it makes. Sprites are drawn as character pictures
with a palette; the tiles are drawn from a few rules each.

The tileset (tiles.png, 16 x 16 tiles in four columns, tile 0 is the empty one):
  1 grass   2 grass with flowers   3 sand path   4 hedge (a garden wall)
  5 flagstones   6 brick wall   7 water
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(name, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples, top row first."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


CLEAR = (0, 0, 0, 0)


def picture(rows, palette):
    """A character picture: one character a pixel, '.' transparent."""
    return [[CLEAR if c == "." else palette[c] for c in row] for row in rows]


def noise(x, y, seed):
    """A fixed pseudo-random number 0..255 for a pixel, the same on every run."""
    h = (x * 374761393 + y * 668265263 + seed * 2246822519) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return (h ^ (h >> 16)) & 0xFF


# ---- sprites ---------------------------------------------------------------------

OUTLINE = (40, 28, 24, 255)

HERO = {
    "k": OUTLINE,
    "h": (120, 64, 24, 255),  # hair
    "s": (240, 200, 160, 255),  # skin
    "b": (50, 100, 210, 255),  # shirt
    "p": (70, 56, 44, 255),  # trousers
}
HERO_TOP = [
    "................",
    "......kkkk......",
    ".....khhhhk.....",
    "....khhhhhhk....",
    "....khsssshk....",
    "....kskssksk....",
    "....kssssssk....",
    ".....kssssk.....",
    "....kbbbbbbk....",
    "...kbbbbbbbbk...",
    "...ksbbbbbbsk...",
    "...kkbbbbbbkk...",
    "....kppppppk....",
]
HERO_LEGS = [
    # standing, then mid-stride
    ["....kppkkppk....", "....kppkkppk....", "....kkkk.kkkk..."],
    ["...kppk..kppk...", "...kppk..kppk...", "...kkkk..kkkk..."],
]

BEETLE = {
    "k": OUTLINE,
    "r": (200, 40, 40, 255),  # wing cases
    "w": (255, 230, 230, 255),  # spots
}
# Facing right (direction 0): the game turns it by its direction. The second
# frame moves the legs (rows 2, 3, 13 and 14).
BEETLE_BODY = [
    "................",
    "................",
    "...k...k...k....",
    "....k..k..k.....",
    "...kkkkkkkkk....",
    "..krrrrwrrrrkk..",
    ".krrrrrrrrrrkkk.",
    ".krrrrrrrrrrkkkk",
    ".kkkkkkkkkkkkkkk",
    ".krrrrrrrrrrkkkk",
    ".krrrrrrrrrrkkk.",
    "..krrrrwrrrrkk..",
    "...kkkkkkkkk....",
    "....k..k..k.....",
    "...k...k...k....",
    "................",
]
BEETLE_STRIDE = {2: "....k...k...k...", 3: "....k...k...k...", 13: "....k...k...k...", 14: "....k...k...k..."}
BEETLE_FRAMES = [BEETLE_BODY, [BEETLE_STRIDE.get(y, row) for y, row in enumerate(BEETLE_BODY)]]

DOOR = {
    "k": OUTLINE,
    "d": (150, 96, 50, 255),  # planks
    "e": (110, 68, 34, 255),  # the gaps between them
    "y": (250, 210, 60, 255),  # the handle
}
DOOR_ROWS = [
    "....kkkkkkkk....",
    "..kkddeddeddkk..",
    ".kddeddeddeddk..",
    ".kddeddeddedddk.",
    "kdddeddeddedddk.",
    "kdddeddeddedddk.",
    "kdddeddeddedddk.",
    "kdddeddeddedddk.",
    "kdddeddeddeyydk.",
    "kdddeddeddeyydk.",
    "kdddeddeddedddk.",
    "kdddeddeddedddk.",
    "kdddeddeddedddk.",
    "kdddeddeddedddk.",
    "kdddeddeddedddk.",
    "kkkkkkkkkkkkkkk.",
]

GEM = {"B": (240, 170, 30, 255), "L": (255, 250, 220, 255)}


def gem_frame(lit):
    """The diamond with one quarter lit: lit is 'tr', 'tl', 'bl' or 'br'."""
    rows = []
    for y in range(16):
        row = ""
        for x in range(16):
            top = y <= 7
            half = (y - 1) if top else (14 - y)  # columns each side of the middle
            inside = 1 <= y <= 14 and 7 - half <= x <= 8 + half
            if not inside:
                row += "."
                continue
            right = x >= 8
            quarter = ("t" if top else "b") + ("r" if right else "l")
            row += "L" if quarter == lit else "B"
        rows.append(row)
    return picture(rows, GEM)


# The walls' collision shape: the Wall object is never drawn, so only its mask counts.
WALL = [[(128, 128, 128, 255)] * 16 for _ in range(16)]


# ---- tiles -----------------------------------------------------------------------


def grass(x, y, seed=1):
    n = noise(x, y, seed)
    if n < 28:
        return (48, 118, 40, 255)
    if n > 236:
        return (104, 178, 72, 255)
    return (70, 148, 52, 255)


def flowers(x, y):
    # three small flowers on the grass, each a cross around its centre
    for cx, cy, colour in ((4, 4, (250, 250, 250, 255)), (11, 7, (250, 120, 170, 255)), (6, 12, (250, 250, 250, 255))):
        if (x, y) == (cx, cy):
            return (250, 210, 60, 255)
        if abs(x - cx) + abs(y - cy) == 1:
            return colour
    return grass(x, y, 2)


def sand(x, y):
    n = noise(x, y, 3)
    if n < 20:
        return (168, 140, 92, 255)
    if n > 240:
        return (226, 204, 150, 255)
    return (206, 180, 122, 255)


def hedge(x, y):
    # round leaves in a 4-pixel pattern, darker towards the bottom edge
    lx, ly = x % 4, (y + (x // 4) % 2 * 2) % 4
    leaf = (lx - 1.5) ** 2 + (ly - 1.5) ** 2
    if y >= 14:
        return (22, 62, 28, 255)
    if leaf < 1.0:
        return (62, 132, 56, 255)
    if leaf < 3.0:
        return (38, 100, 42, 255)
    return (26, 74, 32, 255)


def flagstone(x, y):
    # two by two stones with mortar between them
    if x % 8 == 7 or y % 8 == 7:
        return (84, 80, 88, 255)
    if x % 8 == 0 or y % 8 == 0:
        return (150, 148, 158, 255)
    n = noise(x, y, 5)
    return (120, 118, 128, 255) if n > 24 else (108, 106, 116, 255)


def brick(x, y):
    # bricks of 8 x 4, every other row shifted by half a brick
    shift = 4 if (y // 4) % 2 else 0
    if y % 4 == 3 or (x + shift) % 8 == 7:
        return (92, 80, 72, 255)
    n = noise(x, y, 6)
    return (156, 72, 52, 255) if n > 30 else (136, 60, 44, 255)


def water(x, y):
    # short wave crests on blue
    if (x + 2 * (y // 4)) % 8 in (1, 2, 3) and y % 4 == 1:
        return (130, 180, 240, 255)
    return (46, 96, 196, 255)


TILES = [None, grass, flowers, sand, hedge, flagstone, brick, water]
TILE, COLUMNS = 16, 4


# ---- the yard, the garden's pests and the menu ------------------------------------


def crate():
    # planks with a darker frame and a cross brace
    px = []
    for y in range(16):
        row = []
        for x in range(16):
            if x in (0, 15) or y in (0, 15):
                row.append(OUTLINE)
            elif x in (1, 14) or y in (1, 14) or abs(x - y) <= 1 or abs(x + y - 15) <= 1:
                row.append((150, 96, 44, 255))
            elif y % 4 == 0:
                row.append((176, 120, 60, 255))
            else:
                row.append((204, 150, 84, 255) if noise(x, y, 9) > 40 else (190, 136, 72, 255))
        px.append(row)
    return px


def plank():
    # the gate: a 40 x 6 board, its hinge end on the left
    return [[OUTLINE if y in (0, 5) or x in (0, 39) else ((120, 84, 50, 255) if x < 4 else (168, 116, 64, 255))
             for x in range(40)] for y in range(6)]


def post():
    return [[OUTLINE if max(abs(x - 3.5), abs(y - 3.5)) > 3 else (110, 110, 120, 255) for x in range(8)]
            for y in range(8)]


WASP = {"k": OUTLINE, "y": (250, 210, 40, 255), "w": (220, 235, 255, 200)}
WASP_FRAMES = [
    ["................", "................", "......ww.ww.....", ".....wwwwwww....", "......ww.ww.....",
     "....kkyykkyyk...", "...kyykkyykkyk..", "...kyykkyykkykk.", "....kkyykkyyk...", "................",
     "................", "................", "................", "................", "................",
     "................"],
    ["................", "................", "................", "......w...w.....", ".....ww..ww.....",
     "....kkyykkyyk...", "...kyykkyykkyk..", "...kyykkyykkykk.", "....kkyykkyyk...", "................",
     "................", "................", "................", "................", "................",
     "................"],
]

MOLE = {"k": OUTLINE, "m": (96, 70, 60, 255), "n": (240, 150, 160, 255), "e": (10, 10, 10, 255)}
MOLE_BODY = [
    "................", "................", "................", ".....kkkkkk.....", "....kmmmmmmk....",
    "...kmmemmemmk...", "...kmmmmmmmmk...", "..kmmmmnnmmmmk..", "..kmmmmmmmmmmk..", "..kmmmmmmmmmmk..",
    "..kmmmmmmmmmmk..", "...kmmmmmmmmk...", "....kkkkkkkk....", "...kk......kk...", "................",
    "................"]
MOLE_FRAMES = [MOLE_BODY, MOLE_BODY[:13] + ["....kk....kk....", "................", "................"]]


def button():
    # the menu's panel, 160 x 28: rounded corners, a light top edge
    px = []
    for y in range(28):
        row = []
        for x in range(160):
            cx = min(x, 159 - x)
            cy = min(y, 27 - y)
            if cx + cy < 3:
                row.append(CLEAR)
            elif cx == 0 or cy == 0 or cx + cy == 3:
                row.append((20, 24, 40, 255))
            elif y <= 2:
                row.append((120, 140, 210, 255))
            else:
                row.append((50, 64, 120, 230))
        px.append(row)
    return px


# ---- the demo's font ---------------------------------------------------------------
# Capitals, digits and a few signs, 5 x 7 pixels each ('#' set), drawn at four
# times that size into a signed distance field, so that the runner can draw the
# font smooth at any scale with its outline and shadow effects.

GLYPHS = {
    "A": ".###.#...##...#######...##...##...#", "B": "####.#...#####.#...##...##...#####.",
    "C": ".###.#...##....#....#....#...#.###.", "D": "####.#...##...##...##...##...#####.",
    "E": "######....####.#....#....#....#####", "F": "######....####.#....#....#....#....",
    "G": ".###.#...##....#.####...##...#.####", "H": "#...##...#######...##...##...##...#",
    "I": ".###...#....#....#....#....#...###.", "J": "..###...#....#....#....#.#..#..##..",
    "K": "#...##..#.###..#.#..#..#.#...##...#", "L": "#....#....#....#....#....#....#####",
    "M": "#...###.###.#.##...##...##...##...#", "N": "#...###..##.#.##..###...##...##...#",
    "O": ".###.#...##...##...##...##...#.###.", "P": "####.#...##...#####.#....#....#....",
    "Q": ".###.#...##...##...##.#.##..#..##.#", "R": "####.#...##...#####.#.#..#..#.#...#",
    "S": ".####.....#.....###.....#....#####.", "T": "#####..#....#....#....#....#....#..",
    "U": "#...##...##...##...##...##...#.###.", "V": "#...##...##...##...##...#.#.#...#..",
    "W": "#...##...##...##.#.##.#.###.###...#", "X": "#...##...#.#.#...#...#.#.#...##...#",
    "Y": "#...##...#.#.#...#....#....#....#..", "Z": "#####....#...#...#...#...#....#####",
    "0": ".###.#...##..###.#.###..##...#.###.", "1": "..#...##....#....#....#....#...###.",
    "2": ".###.#...#....#...#...#...#...#####", "3": "#####...#...#......#....##...#.###.",
    "4": "...#...##..#.#.#..#.#####...#....#.", "5": "######....####.....#....##...#.###.",
    "6": "..##..#...#....####.#...##...#.###.", "7": "#####....#...#...#...#....#....#...",
    "8": ".###.#...##...#.###.#...##...#.###.", "9": ".###.#...##...#.####....#...#..##..",
    " ": "." * 35, "%": "##...##..#...#...#...#...#..##...##", ".": "." * 30 + "..#..",
    ",": "." * 25 + "..#....#..", ":": ".......#.........#.........#.......", "!": "..#....#....#....#....#.........#..",
    ";": ".......#.........#....#...#........",
}
FONT_ORDER = sorted(GLYPHS)
FONT_SCALE, FONT_SPREAD = 4, 4
CELL_W, CELL_H = 5 * FONT_SCALE + 2 * FONT_SPREAD, 7 * FONT_SCALE + 2 * FONT_SPREAD


def font_sheet():
    """The glyphs in a row of cells; each pixel's alpha is 128 on the glyph's
    edge, rising inside and falling outside by 128 / spread a pixel."""
    import math
    per_row = 8
    rows = (len(FONT_ORDER) + per_row - 1) // per_row
    sheet = [[(255, 255, 255, 0)] * (per_row * CELL_W) for _ in range(rows * CELL_H)]
    for n, ch in enumerate(FONT_ORDER):
        bits = GLYPHS[ch]
        def inside(px, py):
            gx, gy = (px - FONT_SPREAD) // FONT_SCALE, (py - FONT_SPREAD) // FONT_SCALE
            return 0 <= gx < 5 and 0 <= gy < 7 and px >= FONT_SPREAD and py >= FONT_SPREAD and bits[gy * 5 + gx] == "#"
        ox, oy = (n % per_row) * CELL_W, (n // per_row) * CELL_H
        for y in range(CELL_H):
            for x in range(CELL_W):
                me = inside(x, y)
                best = FONT_SPREAD + 1.0
                for dy in range(-FONT_SPREAD - 1, FONT_SPREAD + 2):
                    for dx in range(-FONT_SPREAD - 1, FONT_SPREAD + 2):
                        if inside(x + dx, y + dy) != me:
                            best = min(best, math.sqrt(dx * dx + dy * dy) - 0.5)
                d = best if me else -best
                a = int(max(0, min(255, 128 + d * 128 / FONT_SPREAD)))
                sheet[oy + y][ox + x] = (255, 255, 255, a)
    return sheet


def font_glyphs():
    """font.asm: the font on page entry 1 (assets.asm puts font.png there) and
    its glyphs: code, place on the sheet, size, advance and bearings."""
    lines = ["; Made by demo/make-assets.py: the demo's font, its glyphs on font.png.", "",
             '.fontasset "fnt_demo" 1 face="Demo" size=%d spread=%d lineheight=%d' % (7 * FONT_SCALE, FONT_SPREAD,
                                                                                 8 * FONT_SCALE)]
    for n, ch in enumerate(FONT_ORDER):
        x, y = (n % 8) * CELL_W, (n // 8) * CELL_H
        lines.append(".glyph %d %d %d %d %d %d %d %d" % (ord(ch), x, y, CELL_W, CELL_H, 6 * FONT_SCALE, -FONT_SPREAD,
                                                     -FONT_SPREAD))
    return "\n".join(lines) + "\n"


# ---- the scarecrow: a skeleton in the public JSON format ---------------------------
# A page of four parts (scarecrow.png), their places on it (scarecrow.atlas) and
# the skeleton (scarecrow.json): a post, a body on it, a head and two arms, with
# one animation, "wave", that swings the arms and nods the head.

def scarecrow_page():
    w, h = 48, 24
    px = [[CLEAR] * w for _ in range(h)]
    def fill(x0, y0, x1, y1, colour, edge=OUTLINE):
        for y in range(y0, y1):
            for x in range(x0, x1):
                px[y][x] = edge if x in (x0, x1 - 1) or y in (y0, y1 - 1) else colour
    fill(0, 0, 12, 20, (200, 60, 50, 255))       # body: a red coat
    for y in range(2, 18, 4):
        for x in range(1, 11):
            px[y][x] = (150, 40, 36, 255)
    fill(12, 0, 24, 12, (230, 200, 120, 255))    # head: a sack with a face
    px[4][15] = px[4][20] = OUTLINE
    for x in range(15, 21):
        px[8][x] = OUTLINE
    fill(24, 0, 40, 4, (200, 60, 50, 255))       # arm
    fill(40, 0, 44, 24, (140, 100, 60, 255))     # post
    return px


SCARECROW_ATLAS = """scarecrow.png
size: 48,24
format: RGBA8888
filter: Nearest,Nearest
repeat: none
body
  rotate: false
  xy: 0, 0
  size: 12, 20
  orig: 12, 20
  offset: 0, 0
  index: -1
head
  rotate: false
  xy: 12, 0
  size: 12, 12
  orig: 12, 12
  offset: 0, 0
  index: -1
arm
  rotate: false
  xy: 24, 0
  size: 16, 4
  orig: 16, 4
  offset: 0, 0
  index: -1
post
  rotate: false
  xy: 40, 0
  size: 4, 24
  orig: 4, 24
  offset: 0, 0
  index: -1
"""


def scarecrow_json():
    import json
    skel = {
        "skeleton": {"hash": "scarecrow", "spine": "3.8.99", "width": 40, "height": 48},
        "bones": [
            {"name": "root"},
            {"name": "body", "parent": "root", "y": 24},
            {"name": "head", "parent": "body", "y": 16},
            {"name": "armL", "parent": "body", "x": -4, "y": 7, "rotation": 180},
            {"name": "armR", "parent": "body", "x": 4, "y": 7},
        ],
        "slots": [
            {"name": "post", "bone": "root", "attachment": "post"},
            {"name": "armL", "bone": "armL", "attachment": "arm"},
            {"name": "armR", "bone": "armR", "attachment": "arm"},
            {"name": "body", "bone": "body", "attachment": "body"},
            {"name": "head", "bone": "head", "attachment": "head"},
        ],
        "skins": [{"name": "default", "attachments": {
            "post": {"post": {"y": 12, "width": 4, "height": 24}},
            "armL": {"arm": {"x": 8, "width": 16, "height": 4}},
            "armR": {"arm": {"x": 8, "width": 16, "height": 4}},
            "body": {"body": {"y": 4, "width": 12, "height": 20}},
            "head": {"head": {"y": 5, "width": 12, "height": 12}},
        }}],
        "animations": {"wave": {"bones": {
            "armL": {"rotate": [{"time": 0, "angle": -20}, {"time": 0.5, "angle": 25}, {"time": 1, "angle": -20}]},
            "armR": {"rotate": [{"time": 0, "angle": 20}, {"time": 0.5, "angle": -25}, {"time": 1, "angle": 20}]},
            "head": {"rotate": [{"time": 0, "angle": -8}, {"time": 0.5, "angle": 8}, {"time": 1, "angle": -8}]},
        }}},
    }
    return json.dumps(skel, indent=1, sort_keys=True) + "\n"


def tileset():
    rows = (len(TILES) + COLUMNS - 1) // COLUMNS
    px = [[CLEAR] * (COLUMNS * TILE) for _ in range(rows * TILE)]
    for t, draw in enumerate(TILES):
        if draw is None:
            continue
        ox, oy = (t % COLUMNS) * TILE, (t // COLUMNS) * TILE
        for y in range(TILE):
            for x in range(TILE):
                px[oy + y][ox + x] = draw(x, y)
    return px


def main():
    sheet = tileset()
    write_png("tiles.png", len(sheet[0]), len(sheet), sheet)
    for i, legs in enumerate(HERO_LEGS):
        write_png(f"hero-{i}.png", 16, 16, picture(HERO_TOP + legs, HERO))
    for i, rows in enumerate(BEETLE_FRAMES):
        write_png(f"beetle-{i}.png", 16, 16, picture(rows, BEETLE))
    write_png("door.png", 16, 16, picture(DOOR_ROWS, DOOR))
    for i, lit in enumerate(("tr", "tl", "bl", "br")):
        write_png(f"gem-{i}.png", 16, 16, gem_frame(lit))
    write_png("wall.png", 16, 16, WALL)
    write_png("crate.png", 16, 16, crate())
    write_png("plank.png", 40, 6, plank())
    write_png("post.png", 8, 8, post())
    for i, rows in enumerate(WASP_FRAMES):
        write_png(f"wasp-{i}.png", 16, 16, picture(rows, WASP))
    for i, rows in enumerate(MOLE_FRAMES):
        write_png(f"mole-{i}.png", 16, 16, picture(rows, MOLE))
    write_png("button.png", 160, 28, button())
    page = scarecrow_page()
    write_png("scarecrow.png", len(page[0]), len(page), page)
    with open(os.path.join(HERE, "scarecrow.atlas"), "w") as f:
        f.write(SCARECROW_ATLAS)
    with open(os.path.join(HERE, "scarecrow.json"), "w") as f:
        f.write(scarecrow_json())
    sheet = font_sheet()
    write_png("font.png", len(sheet[0]), len(sheet), sheet)
    with open(os.path.join(HERE, "font.asm"), "w") as f:
        f.write(font_glyphs())


if __name__ == "__main__":
    main()
