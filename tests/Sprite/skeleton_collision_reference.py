#!/usr/bin/env python3
"""Brute-force collision answers for a posed JSON skeleton's bounding boxes.

usage: skeleton_collision_reference.py SKELETON.json < queries

Query lines (room coordinates):
  pose X Y SX SY ANGLE        the instance at (X, Y), skeleton scale, angle in degrees
  point PX PY
  line X1 Y1 X2 Y2
  rect X1 Y1 X2 Y2
  ellipse X1 Y1 X2 Y2         the ellipse inscribed in the rectangle
Each query prints 1 (hit), 0 (miss) or ? (a coordinate within a hair of an edge,
where float rounding decides).

Model: bone world transforms at the first animation's time 0 come from
tests/Spine/spine_reference.py (y down); each slot's setup bounding box of the
default skin is placed by its bone and turned about the instance by -ANGLE. A point
is inside when an even-odd count takes it in and it lies on no edge. A segment
meets the bounds when it touches some edge. A rectangle is its diagonal and its four
sides as segments. An ellipse hits when some integer point of the bounds' box
inside the ellipse lies inside the bounds (turned back by ANGLE into the unturned
bounds' box as well, unless the angle is below 1e-4).
"""
import json
import math
import os
import subprocess
import sys

HAIR = 1e-3


def bones_at(path, sx, sy):
    data = json.load(open(path))
    first = next(iter(data.get("animations", {})), None)
    scenario = "place 0 0 %r %r 1\n" % (sx, sy)
    if first:
        scenario += "set 0 %s 1\n" % first
    scenario += "sample\n"
    ref = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Spine", "spine_reference.py")
    out = subprocess.run([sys.executable, ref, path], input=scenario, capture_output=True, text=True,
                         check=True).stdout
    bones = {}
    for line in out.splitlines():
        w = line.split()
        bones[w[1]] = [float(v) for v in w[2:8]]
    return data, bones


def polygons(data, bones, angle):
    skin = next((s for s in data["skins"] if s["name"] == "default"), None)
    slots = skin["attachments"] if skin else {}
    r = math.radians(-angle)
    c, s = math.cos(r), math.sin(r)
    plain, turned = [], []
    for slot in data["slots"]:
        name = slot.get("attachment")
        a = slots.get(slot["name"], {}).get(name) if name else None
        if not a or a.get("type") != "boundingbox":
            continue
        wx, wy, ba, bb, bc, bd = bones[slot["bone"]]
        v = a["vertices"]
        pts = [(wx + ba * v[k] + bb * v[k + 1], wy + bc * v[k] + bd * v[k + 1]) for k in range(0, len(v), 2)]
        plain.append(pts)
        turned.append([(x * c - y * s, x * s + y * c) for x, y in pts])
    return plain, turned


def seg_point_distance(p, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    L = dx * dx + dy * dy
    t = 0.0 if L == 0 else max(0.0, min(1.0, ((p[0] - ax) * dx + (p[1] - ay) * dy) / L))
    return math.hypot(p[0] - (ax + t * dx), p[1] - (ay + t * dy))


def edges(poly):
    return [(poly[i], poly[(i + 1) % len(poly)]) for i in range(len(poly))]


def inside(polys, p):
    """1, 0 or None (within a hair of an edge)."""
    hit = 0
    for poly in polys:
        if any(seg_point_distance(p, a, b) < HAIR for a, b in edges(poly)):
            return None
        odd = False
        for (x0, y0), (x1, y1) in edges(poly):
            if (y0 > p[1]) != (y1 > p[1]) and p[0] < x0 + (p[1] - y0) * (x1 - x0) / (y1 - y0):
                odd = not odd
        hit |= odd
    return hit


def cross(o, a, b):
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])


def segments_meet(p, q, a, b):
    """1, 0 or None (closest approach within a hair: touching is rounding's call)."""
    d = min(seg_point_distance(p, a, b), seg_point_distance(q, a, b), seg_point_distance(a, p, q),
            seg_point_distance(b, p, q))
    if d < HAIR:
        return None
    d1, d2, d3, d4 = cross(a, b, p), cross(a, b, q), cross(p, q, a), cross(p, q, b)
    return int((d1 > 0) != (d2 > 0) and (d3 > 0) != (d4 > 0))


def line(polys, p, q):
    unsure = False
    for poly in polys:
        for a, b in edges(poly):
            m = segments_meet(p, q, a, b)
            if m == 1:
                return 1
            unsure |= m is None
    return None if unsure else 0


def rect(polys, x1, y1, x2, y2):
    unsure = False
    for p, q in [((x1, y1), (x2, y2)), ((x1, y1), (x2, y1)), ((x2, y1), (x2, y2)), ((x2, y2), (x1, y2)),
                 ((x1, y2), (x1, y1))]:
        m = line(polys, p, q)
        if m == 1:
            return 1
        unsure |= m is None
    return None if unsure else 0


def box(polys):
    xs = [x for poly in polys for x, _ in poly]
    ys = [y for poly in polys for _, y in poly]
    return min(xs), min(ys), max(xs), max(ys)


def ellipse(plain, turned, angle, l, t, r, b):
    if not turned:
        return 0
    cx, cy, rx, ry = (l + r) / 2, (t + b) / 2, (r - l) / 2, (b - t) / 2
    minx, miny, maxx, maxy = box(turned)
    ux0, uy0, ux1, uy1 = box(plain)
    lo_x, hi_x, lo_y, hi_y = max(minx, l), min(maxx, r), max(miny, t), min(maxy, b)
    if lo_x > hi_x or lo_y > hi_y:
        return 0
    # The scan's ends are the integer parts of these: one within a hair of an
    # integer may take in a point or not.
    unsure = any(abs(v - round(v)) < HAIR for v in (lo_x, hi_x, lo_y, hi_y))
    a = math.radians(angle)
    c, s = math.cos(a), math.sin(a)
    for i in range(int(lo_x), int(hi_x) + 1):
        for j in range(int(lo_y), int(hi_y) + 1):
            e = ((i - cx) / rx) ** 2 + ((j - cy) / ry) ** 2
            if abs(e - 1) < 1e-5:
                unsure = True
                continue
            if e > 1:
                continue
            if abs(angle) >= 1e-4:
                X, Y = c * i - s * j, s * i + c * j
                near = min(abs(X - ux0), abs(X - ux1), abs(Y - uy0), abs(Y - uy1))
                if near < HAIR:
                    unsure = True
                    continue
                if X < ux0 or X > ux1 or Y < uy0 or Y > uy1:
                    continue
            h = inside(turned, (i, j))
            if h == 1:
                return 1
            unsure |= h is None
    return None if unsure else 0


def main():
    path = sys.argv[1]
    data = json.load(open(path))
    plain = turned = []
    angle, ox, oy = 0.0, 0.0, 0.0
    for text in sys.stdin:
        w = text.split()
        if not w:
            continue
        v = [float(x) for x in w[1:]]
        if w[0] == "pose":
            ox, oy, sx, sy, angle = v
            data, bones = bones_at(path, sx, sy)
            plain, turned = polygons(data, bones, angle)
            continue
        if w[0] == "point":
            m = inside(turned, (v[0] - ox, v[1] - oy))
        elif w[0] == "line":
            m = line(turned, (v[0] - ox, v[1] - oy), (v[2] - ox, v[3] - oy))
        elif w[0] == "rect":
            m = rect(turned, v[0] - ox, v[1] - oy, v[2] - ox, v[3] - oy)
        else:
            m = ellipse(plain, turned, angle, v[0] - ox, v[1] - oy, v[2] - ox, v[3] - oy)
        print("?" if m is None else m)


if __name__ == "__main__":
    main()
