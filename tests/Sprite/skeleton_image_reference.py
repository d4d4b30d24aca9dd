#!/usr/bin/env python3
"""The picture a skeleton of regions, meshes and clips should draw, composed with Pillow.

usage: skeleton_image_reference.py SKELETON.json SKELETON.atlas PAGE.png OUT.png W H < draw

Draw line: X Y ANGLE ALPHA MODE PMA BG
  the skeleton at (X, Y) turned by ANGLE degrees, drawn with ALPHA over a W x H
  background of grey BG (0..255); MODE is the slot blend mode (0 normal, 1 additive,
  2 multiply, 3 screen) and PMA 1 when the page is premultiplied.

Model: the corners of each region come from skeleton_vertex_reference.py, a mesh's
from its (unweighted) vertices; each triangle takes the page by the affine map of
its corners (Pillow, nearest texels at pixel centres) over the pixel centres inside
it. A clipping attachment keeps only the pixel centres inside its polygon for the
slots from it to its end slot. The fragment is the texel times the vertex colour (white,
alpha ALPHA; on a premultiplied page red, green and blue are multiplied by ALPHA
too). Blend factors by mode, straight page / premultiplied page:
  normal  src alpha, 1 - src alpha      / one, 1 - src alpha
  additive src alpha, one                / one, one
  multiply dst colour, 1 - src alpha     / the same
  screen  one, 1 - src colour            / the same
"""
import math
import os
import sys

import numpy
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from skeleton_collision_reference import bones_at  # noqa: E402
from skeleton_vertex_reference import atlas_regions, place, region_corners  # noqa: E402

FACTORS = {  # mode: (straight source, destination), (premultiplied source, destination)
    0: (("sa", "1-sa"), ("1", "1-sa")),
    1: (("sa", "1"), ("1", "1")),
    2: (("dc", "1-sa"), ("dc", "1-sa")),
    3: (("1", "1-sc"), ("1", "1-sc")),
}


def factor(name, sc, sa, dc):
    return {"1": numpy.ones_like(sc), "sa": sa, "1-sa": 1 - sa, "dc": dc, "1-sc": 1 - sc}[name]


def main():
    path, atlas, page_path, out_path = sys.argv[1:5]
    width, height = int(sys.argv[5]), int(sys.argv[6])
    x0, y0, angle, alpha, mode, pma, bg = (float(v) for v in sys.stdin.read().split())
    mode, pma = int(mode), int(pma)
    page = Image.open(page_path).convert("RGBA")
    regions = atlas_regions(atlas)
    data, bones = bones_at(path, 1.0, 1.0)
    skin = next(s for s in data["skins"] if s["name"] == "default")["attachments"]
    r = math.radians(-angle)
    c, s = math.cos(r), math.sin(r)
    dst = numpy.full((height, width, 3), bg / 255.0)
    ys, xs = numpy.mgrid[0:height, 0:width]
    cx, cy = xs + 0.5, ys + 0.5  # pixel centres

    def screen(bone, px, py):
        wx, wy = place(bone, px, py)
        return x0 + wx * c - wy * s, y0 + wx * s + wy * c

    def inside_polygon(pts):
        odd = numpy.zeros((height, width), dtype=bool)
        for i in range(len(pts)):
            (xa, ya), (xb, yb) = pts[i], pts[(i + 1) % len(pts)]
            if ya == yb:
                continue
            crosses = (ya > cy) != (yb > cy)
            odd ^= crosses & (cx < xa + (cy - ya) * (xb - xa) / (yb - ya))
        return odd

    clip, clip_end = None, None
    for slot in data["slots"]:
        name = slot.get("attachment")
        a = skin.get(slot["name"], {}).get(name) if name else None
        kind = a.get("type", "region") if a else None
        bone = bones[slot["bone"]]
        if kind == "clipping":
            v = a["vertices"]
            clip = inside_polygon([screen(bone, v[k], v[k + 1]) for k in range(0, len(v), 2)])
            clip_end = a.get("end")
            continue
        if kind in ("region", "mesh"):
            region = regions[a.get("path", name)]
            rx, ry = (int(v) for v in region["xy"])
            rw, rh = (int(v) for v in region["size"])
            if kind == "region":
                pts = [screen(bone, px, py) for px, py in region_corners(a, region)]
                # Corners BL, UL, UR, BR: UL is the page rectangle's top-left.
                uvs = [(0, rh), (0, 0), (rw, 0), (rw, rh)]
                triangles = [(0, 1, 2), (2, 3, 0)]
            else:
                v, u = a["vertices"], a["uvs"]
                pts = [screen(bone, v[k], v[k + 1]) for k in range(0, len(v), 2)]
                uvs = [(u[k] * rw, u[k + 1] * rh) for k in range(0, len(u), 2)]
                t = a["triangles"]
                triangles = [tuple(t[k:k + 3]) for k in range(0, len(t), 3)]
            crop = page.crop((rx, ry, rx + rw, ry + rh))
            texel = numpy.zeros((height, width, 4))
            covered = numpy.zeros((height, width), dtype=bool)
            for tri in triangles:
                (xa, ya), (xb, yb), (xc, yc) = (pts[i] for i in tri)
                (ua, va), (ub, vb), (uc, vc) = (uvs[i] for i in tri)
                # Screen = A + M (page - page A): invert for Pillow's output-to-input map.
                m = numpy.array([[xb - xa, xc - xa], [yb - ya, yc - ya]]) @ numpy.linalg.inv(
                    numpy.array([[ub - ua, uc - ua], [vb - va, vc - va]]))
                inv = numpy.linalg.inv(m)
                off = numpy.array([ua, va]) - inv @ numpy.array([xa, ya])
                placed = crop.transform((width, height), Image.AFFINE,
                                        (inv[0][0], inv[0][1], off[0], inv[1][0], inv[1][1], off[1]),
                                        resample=Image.NEAREST, fillcolor=(0, 0, 0, 0))
                here = inside_polygon([pts[i] for i in tri]) & ~covered
                texel[here] = numpy.asarray(placed, dtype=numpy.float64)[here] / 255.0
                covered |= here
            if clip is not None:
                covered &= clip
            cover = covered[:, :, None]
            colour = numpy.full(3, alpha if pma else 1.0)
            sc = texel[:, :, :3] * colour
            sa = numpy.broadcast_to(texel[:, :, 3:4] * alpha, sc.shape)
            fs, fd = FACTORS.get(mode, FACTORS[0])[1 if pma else 0]
            out = sc * factor(fs, sc, sa, dst) + dst * factor(fd, sc, sa, dst)
            dst = numpy.where(cover, numpy.clip(out, 0, 1), dst)
        if clip is not None and slot["name"] == clip_end:
            clip = None
    Image.fromarray(numpy.round(dst * 255).astype(numpy.uint8), "RGB").save(out_path)


if __name__ == "__main__":
    main()
