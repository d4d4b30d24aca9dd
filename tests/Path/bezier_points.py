#!/usr/bin/env python3
# The polyline a smooth path should compute, from the closed form of its curves:
# each piece is the quadratic Bezier from the midpoint of one control-polygon edge
# to the midpoint of the next, pulled towards the control point between them,
# sampled at t = k / 2^precision (every dyadic parameter, as the halving gives
# when every control leg is longer than 4 units). Open paths start at P0 and end
# at P(n-1); closed ones repeat their first point at the end.
#
# Usage: bezier_points.py CLOSED PRECISION X Y SPEED [X Y SPEED ...]
# Prints one "x y speed" line per point.
import sys


def mid(a, b):
    return tuple((p + q) / 2 for p, q in zip(a, b))


def main():
    closed = sys.argv[1] != "0"
    precision = int(sys.argv[2])
    v = [float(a) for a in sys.argv[3:]]
    pts = [tuple(v[i:i + 3]) for i in range(0, len(v), 3)]
    n = len(pts)
    out = []
    if not closed:
        out.append(pts[0])
    last = n - 1 if closed else n - 3
    steps = 1 << precision
    for i in range(last + 1):
        p0, p1, p2 = pts[i % n], pts[(i + 1) % n], pts[(i + 2) % n]
        a, c, b = mid(p0, p1), p1, mid(p1, p2)
        for k in range(1, steps):
            t = k / steps
            out.append(tuple((1 - t) ** 2 * x + 2 * t * (1 - t) * y + t * t * z for x, y, z in zip(a, c, b)))
    if closed:
        if out:
            out.append(out[0])
    else:
        out.append(pts[n - 1])
    for p in out:
        print("%.9g %.9g %.9g" % p)


main()
