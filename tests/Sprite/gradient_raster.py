#!/usr/bin/env python3
# The pixels a linear-gradient-filled box should show, from the gradient's own
# rules: a pixel centre is taken back to shape space through the draw's position
# and scale, through the fill's transform into the gradient square (-16384 to
# 16384 across), onto the 256 texels of the gradient's picture, whose colour is
# blended between the stops around its position; the draw colour then multiplies
# each channel by (channel + 1) / 255, at most 1.
#
# Usage: gradient_raster.py WIDTH HEIGHT BOXW BOXH X Y XSCALE YSCALE BLEND F0 F1 F2 POS COLOUR [POS COLOUR...]
# BLEND is 0xBBGGRR, colours 0xAABBGGRR. Prints "x y red green blue" for every pixel
# whose centre lies inside the box (centres within 1/1000 of its edges are left out).
import math
import sys


def lookup(stops, p):
    p = max(0, min(255, p))
    if not stops:
        return 0
    if len(stops) == 1 or p < stops[0][0]:
        return stops[0][1]
    for k, (position, colour) in enumerate(stops):
        if position >= p:
            break
    else:
        return stops[-1][1]
    if k == 0:
        return stops[0][1]
    (lo, a), (hi, b) = stops[k - 1], stops[k]
    t = 0 if hi == lo else ((p - lo) * 256) // (hi - lo)
    out = 0
    for shift in (0, 8, 16, 24):
        ca, cb = (a >> shift) & 0xFF, (b >> shift) & 0xFF
        out |= max(0, min(255, ca * (256 - t) // 256 + cb * t // 256)) << shift
    return out


def main():
    a = sys.argv[1:]
    width, height, boxw, boxh = (int(v) for v in a[:4])
    x0, y0, xs, ys = (float(v) for v in a[4:8])
    blend = int(a[8], 0)
    f0, f1, f2 = (float(v) for v in a[9:12])
    rest = a[12:]
    stops = [(int(rest[i], 0), int(rest[i + 1], 0)) for i in range(0, len(rest), 2)]
    for py in range(height):
        for px in range(width):
            sx = (px + 0.5 - x0) / xs
            sy = (py + 0.5 - y0) / ys
            if min(abs(sx), abs(sx - boxw), abs(sy), abs(sy - boxh)) < 1e-3:
                continue
            if not (0 < sx < boxw and 0 < sy < boxh):
                continue
            u = (f0 * sx + f1 * sy + f2) / 32768 + 0.5
            texel = lookup(stops, max(0, min(255, math.floor(u * 256))))
            channels = []
            for i in range(3):
                m = min(255, ((blend >> (8 * i)) & 0xFF) + 1)
                channels.append(((texel >> (8 * i)) & 0xFF) * m // 255)
            print(px, py, *channels)


main()
