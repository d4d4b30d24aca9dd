#!/usr/bin/env python3
"""The expected picture of the overlay backend test's draw list, computed
independently: pixel centres inside each axis-aligned rectangle, cut by the
command's scissor, blended source-alpha over the frame. Prints one line per
row of 0xAABBGGRR words."""
import sys

W, H = 16, 8
frame = [[(0, 0, 0, 255)] * W for _ in range(H)]

# (rectangle x0, y0, x1, y1, colour r, g, b, a, clip x0, y0, x1, y1)
commands = [
    (0, 0, 8, 8, (255, 0, 0, 255), (0, 0, 16, 8)),
    # the empty clip: never drawn
    (0, 0, 16, 8, (0, 0, 255, 255), (5, 0, 5, 8)),
    (4, 2, 12, 6, (0, 255, 0, 128), (6, 0, 16, 8)),
]
for x0, y0, x1, y1, (r, g, b, a), (cx0, cy0, cx1, cy1) in commands:
    if not (cx0 < cx1 and cy0 < cy1):
        continue
    for y in range(H):
        for x in range(W):
            px, py = x + 0.5, y + 0.5
            if not (x0 <= px < x1 and y0 <= py < y1):
                continue
            if not (cx0 <= x < cx1 and cy0 <= y < cy1):
                continue
            s = a / 255.0
            d = frame[y][x]
            frame[y][x] = (round(r * s + d[0] * (1 - s)), round(g * s + d[1] * (1 - s)),
                           round(b * s + d[2] * (1 - s)), round(a * s + d[3] * (1 - s)))
for row in frame:
    print(" ".join("%08x" % (p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24) for p in row))
