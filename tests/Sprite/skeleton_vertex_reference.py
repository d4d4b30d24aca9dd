#!/usr/bin/env python3
"""Where a posed JSON skeleton's region and mesh attachments land on screen.

usage: skeleton_vertex_reference.py SKELETON.json SKELETON.atlas < poses

Pose lines: X Y SX SY ANGLE (the instance position, skeleton scale, angle in
degrees). For each pose, each slot in setup order that shows a region or mesh of
the default skin prints "slot NAME" and then one "v X Y" line per corner (regions:
the four corners of the placed rectangle) or per mesh vertex.

Model: bone world transforms at the first animation's time 0 come from
tests/Spine/spine_reference.py (y down). A region of width w and height h, scale
(sx, sy), rotation r and offset (x, y), over an atlas region of original size
(ow, oh), packed size (pw, ph) and offset (ox, oy), spans from
(-w/2 sx + ox w/ow sx, -h/2 sy + oy h/oh sy) by (pw w/ow sx, ph h/oh sy), turned by r
and moved by (x, y), in its bone's frame. A weighted mesh vertex is the weighted sum
of its bones' placements of it; an unweighted one is placed by the slot's bone. The
skeleton is then turned by -ANGLE about its origin and moved to (X, Y).
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from skeleton_collision_reference import bones_at  # noqa: E402


def atlas_regions(path):
    regions, current = {}, None
    for raw in open(path):
        line = raw.rstrip("\n")
        if not line.strip():
            current = None
            continue
        if not line[0].isspace() and ":" not in line:
            if line.lower().endswith((".png", ".jpg")):
                current = None
            else:
                current = regions.setdefault(line.strip(), {})
            continue
        if current is not None and ":" in line:
            key, value = line.split(":", 1)
            current[key.strip()] = [v.strip() for v in value.split(",")]
    return regions


def region_corners(a, r):
    w, h = a.get("width", 32), a.get("height", 32)
    sx, sy = a.get("scaleX", 1), a.get("scaleY", 1)
    pw, ph = (float(v) for v in r.get("size", [w, h]))
    ow, oh = (float(v) for v in r.get("orig", r.get("size", [w, h])))
    ox, oy = (float(v) for v in r.get("offset", [0, 0]))
    kx, ky = w / ow * sx, h / oh * sy
    lx, ly = -w / 2 * sx + ox * kx, -h / 2 * sy + oy * ky
    lx2, ly2 = lx + pw * kx, ly + ph * ky
    t = math.radians(a.get("rotation", 0))
    c, s = math.cos(t), math.sin(t)
    x, y = a.get("x", 0), a.get("y", 0)
    return [(x + px * c - py * s, y + px * s + py * c) for px, py in ((lx, ly), (lx, ly2), (lx2, ly2), (lx2, ly))]


def place(bone, px, py):
    wx, wy, a, b, c, d = bone
    return wx + a * px + b * py, wy + c * px + d * py


def mesh_vertices(a, bone, order, bones):
    v = a["vertices"]
    count = len(a["uvs"]) // 2
    if len(v) == count * 2:
        return [place(bone, v[k], v[k + 1]) for k in range(0, len(v), 2)]
    out, k = [], 0
    for _ in range(count):
        n = int(v[k])
        k += 1
        x = y = 0.0
        for _ in range(n):
            px, py = place(bones[order[int(v[k])]], v[k + 1], v[k + 2])
            x += px * v[k + 3]
            y += py * v[k + 3]
            k += 4
        out.append((x, y))
    return out


def main():
    path, atlas = sys.argv[1], sys.argv[2]
    regions = atlas_regions(atlas)
    for text in sys.stdin:
        w = text.split()
        if not w:
            continue
        X, Y, sx, sy, angle = (float(v) for v in w)
        data, bones = bones_at(path, sx, sy)
        order = [b["name"] for b in data["bones"]]
        skin = next(s for s in data["skins"] if s["name"] == "default")["attachments"]
        r = math.radians(-angle)
        c, s = math.cos(r), math.sin(r)
        for slot in data["slots"]:
            name = slot.get("attachment")
            a = skin.get(slot["name"], {}).get(name) if name else None
            if not a:
                continue
            kind = a.get("type", "region")
            bone = bones[slot["bone"]]
            if kind == "region":
                local = region_corners(a, regions.get(a.get("path", name), {}))
                pts = [place(bone, px, py) for px, py in local]
            elif kind == "mesh":
                pts = mesh_vertices(a, bone, order, bones)
            else:
                continue
            print("slot %s" % slot["name"])
            for px, py in pts:
                print("v %.9g %.9g" % (X + px * c - py * s, Y + px * s + py * c))


if __name__ == "__main__":
    main()
