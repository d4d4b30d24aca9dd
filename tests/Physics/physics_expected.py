#!/usr/bin/env python3
"""Expected figures for Physics_World_test.cpp, computed independently of Box2D.

Falling body: semi-implicit Euler (v += g*dt, then y += v*dt) from rest gives
y_n = y_0 + g*dt^2*n(n+1)/2 after n steps. The game's ball starts at y = 20 px
with 0.1 m per pixel, g = 10 m/s^2, one step of 1/60 s per frame.

Ray casts: analytic intersections of segments with a circle and with an
axis-aligned box, as (fraction, normal x, normal y).
"""
import math


def falling(frames=30, y0_px=20.0, scale=0.1, g=10.0, dt=1.0 / 60.0):
    y0 = y0_px * scale
    return [(y0 + g * dt * dt * n * (n + 1) / 2) / scale for n in range(1, frames + 1)]


def ray_circle(p1, p2, c, r):
    dx, dy = p2[0] - p1[0], p2[1] - p1[1]
    fx, fy = p1[0] - c[0], p1[1] - c[1]
    a = dx * dx + dy * dy
    b = 2 * (fx * dx + fy * dy)
    cc = fx * fx + fy * fy - r * r
    disc = b * b - 4 * a * cc
    if disc < 0:
        return None
    t = (-b - math.sqrt(disc)) / (2 * a)
    if not 0 <= t <= 1:
        return None
    hx, hy = p1[0] + t * dx - c[0], p1[1] + t * dy - c[1]
    return (t, hx / r, hy / r)


def ray_box(p1, p2, lo, hi):
    tmin, tmax, normal = 0.0, 1.0, None
    for axis in range(2):
        d = p2[axis] - p1[axis]
        if d == 0:
            if not lo[axis] <= p1[axis] <= hi[axis]:
                return None
            continue
        t1, t2 = (lo[axis] - p1[axis]) / d, (hi[axis] - p1[axis]) / d
        n = -1.0 if d > 0 else 1.0
        if t1 > t2:
            t1, t2 = t2, t1
        if t1 > tmin:
            tmin, normal = t1, (n, 0.0) if axis == 0 else (0.0, n)
        tmax = min(tmax, t2)
        if tmin > tmax:
            return None
    return (tmin, normal[0], normal[1]) if normal else None


if __name__ == "__main__":
    print("falling:", ", ".join("%.6f" % y for y in falling()))
    circle = ((100, 100), 20)
    for p1, p2 in [((0, 100), (200, 100)), ((0, 0), (200, 200)), ((100, 300), (100, 0)), ((0, 85), (200, 85))]:
        print("circle", p1, p2, ray_circle(p1, p2, *circle))
    box = ((180, 90), (220, 110))  # centre (200, 100), half sizes 20 x 10
    for p1, p2 in [((0, 100), (400, 100)), ((200, 0), (200, 200)), ((0, 10), (400, 210)), ((0, 0), (400, 0))]:
        print("box", p1, p2, ray_box(p1, p2, *box))
