#!/usr/bin/env python3
"""An independent evaluation of animation-curve channels, for the runner's tests.

Usage: animcurve_model.py 'JSON'

JSON: {"channels": [{"type": T, "iterations": N, "points": [[x, value, inx, iny,
outx, outy], ...]}, ...], "xs": [x, ...]}. Prints, per channel, a line
"samples COUNT" and a line of the channel's value at each x.

Single precision is kept with struct rounding where the runner computes in float;
the Catmull-Rom steps are computed in double and rounded after each, as the runner
writes them; Bezier samples come from de Casteljau's construction in double (the
runner's Bernstein form in float agrees within rounding); the segment is found by a
plain scan rather than a binary search.
"""
import json
import math
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def linear(points):
    return [(f32(p[0]), f32(p[1])) for p in points]


def catmull_rom(points, iterations):
    n = len(points)
    if n < 2:
        return []
    vals = [f32(p[1]) for p in points]
    lo, hi = min(vals), max(vals)
    rng = max(f32(hi - lo), 1.0)
    w = [(f32(p[0]), f32(f32(f32(p[1]) - lo) / rng)) for p in points]
    w = [w[0]] + w + [w[-1]]
    out = []

    def sq(a, b):
        dx, dy = f32(b[0] - a[0]), f32(b[1] - a[1])
        d = f32(f32(dx * dx) + f32(dy * dy))
        return 0.0001 if d == 0 else d

    for s in range(n - 1):
        p0, p1, p2, p3 = w[s], w[s + 1], w[s + 2], w[s + 3]
        t1 = math.sqrt(math.sqrt(f32(sq(p0, p1))))
        t2 = t1 + math.sqrt(math.sqrt(f32(sq(p1, p2))))
        t3 = t2 + math.sqrt(math.sqrt(f32(sq(p2, p3))))
        prev = p1[0]
        for j in range(iterations):
            t = t1 + j * ((t2 - t1) / iterations)

            def mix(wa, a, wb, b):
                return tuple(f32(wa * a[k] + wb * b[k]) for k in range(2))

            a1 = mix((t1 - t) / t1, p0, t / t1, p1)
            a2 = mix((t2 - t) / (t2 - t1), p1, (t - t1) / (t2 - t1), p2)
            a3 = mix((t3 - t) / (t3 - t2), p2, (t - t2) / (t3 - t2), p3)
            b1 = mix((t2 - t) / t2, a1, t / t2, a2)
            b2 = mix((t3 - t) / (t3 - t1), a2, (t - t1) / (t3 - t1), a3)
            c = mix((t2 - t) / (t2 - t1), b1, (t - t1) / (t2 - t1), b2)
            x = min(max(c[0], prev), p2[0])
            prev = x
            out.append((x, f32(lo + f32(rng * c[1]))))
    out.append((f32(points[-1][0]), f32(points[-1][1])))
    return out


def bezier(points, iterations):
    n = len(points)
    if n < 2:
        return []
    steps = 2 * iterations
    out = []
    for k in range(n - 1):
        p, q = points[k], points[k + 1]
        ctrl = [(p[0], p[1]), (p[0] + p[4], p[1] + p[5]), (q[0] + q[2], q[1] + q[3]), (q[0], q[1])]
        for i in range(steps):
            t = i / steps
            pts = list(ctrl)
            while len(pts) > 1:
                pts = [((1 - t) * a[0] + t * b[0], (1 - t) * a[1] + t * b[1]) for a, b in zip(pts, pts[1:])]
            out.append(pts[0])
    out.append((points[-1][0], points[-1][1]))
    return out


def evaluate(samples, x):
    n = len(samples)
    if n == 0:
        return 0.0
    if n == 1:
        return samples[0][1]
    x = f32(min(max(x, 0.0), 1.0))
    index = 0
    for i in range(n - 1):
        if samples[i][0] <= x:
            index = i
    a, b = samples[index], samples[index + 1]
    if b[0] == a[0]:
        return a[1]
    t = f32(f32(x - a[0]) / f32(b[0] - a[0]))
    return f32(a[1] + f32(f32(b[1] - a[1]) * t))


def main():
    spec = json.loads(sys.argv[1])
    for ch in spec["channels"]:
        kind, its, pts = ch["type"], ch["iterations"], ch["points"]
        samples = catmull_rom(pts, its) if kind == 1 else bezier(pts, its) if kind == 2 else linear(pts)
        print("samples", len(samples))
        print(" ".join(repr(evaluate(samples, x)) for x in spec["xs"]))


if __name__ == "__main__":
    main()
