#!/usr/bin/env python3
"""Reference poses of a JSON skeleton, written from the format's description alone.

usage: spine_reference.py SKELETON.json < scenario

Scenario lines:
  place X Y SX SY YDOWN      skeleton position, scale, y-down flag (0/1)
  mix FROM TO SECONDS        mix duration of a pair
  set TRACK NAME LOOP        set an animation on a track (mixing from what it plays)
  empty TRACK SECONDS        the empty animation with that mix
  update SECONDS             advance every track
  sample                     print "bone NAME worldX worldY a b c d" for every bone

Model: each apply starts from the setup pose; an entry mixing from another (mix m =
mixTime / mixDuration, 1 for a duration of 0) poses its from-chain with alpha (1 - m),
holding the properties it keys itself at full alpha, then its own keys with alpha m.
Posing moves a value toward the key's value by alpha (rotations the short way round).
Bezier curves are solved exactly for x, not sampled.
"""
import json
import math
import sys


def wrap(d):
    d = math.fmod(d, 360.0)
    if d > 180:
        d -= 360
    elif d < -180:
        d += 360
    return d


def bezier_y(c, p):
    def at(a, b, s):
        u = 1 - s
        return 3 * u * u * s * a + 3 * u * s * s * b + s ** 3
    lo, hi = 0.0, 1.0
    for _ in range(60):
        mid = (lo + hi) / 2
        if at(c[0], c[2], mid) < p:
            lo = mid
        else:
            hi = mid
    return at(c[1], c[3], (lo + hi) / 2)


def read_curve(key):
    c = key.get("curve")
    if c is None:
        return ("linear",)
    if c == "stepped":
        return ("stepped",)
    if isinstance(c, list):
        pts = c[:4]
    else:
        pts = [c, key.get("c2", 0), key.get("c3", 1), key.get("c4", 1)]
    pts[0] = min(1, max(0, pts[0]))
    pts[2] = min(1, max(0, pts[2]))
    return ("bezier", pts)


class Timeline:
    def __init__(self, kind, bone, keys, fields, default):
        self.kind, self.bone = kind, bone
        self.times = [k.get("time", 0) for k in keys]
        self.values = [[k.get(f, d) for f, d in zip(fields, default)] for k in keys]
        self.curves = [read_curve(k) for k in keys]

    def sample(self, t, i):
        n = len(self.times)
        f = 0
        while f + 1 < n and self.times[f + 1] <= t:
            f += 1
        a = self.values[f][i]
        if f == n - 1:
            return a
        span = self.times[f + 1] - self.times[f]
        p = (t - self.times[f]) / span if span > 0 else 1
        p = min(1, max(0, p))
        c = self.curves[f]
        if c[0] == "stepped":
            p = 0
        elif c[0] == "bezier":
            p = bezier_y(c[1], p)
        d = self.values[f + 1][i] - a
        if self.kind == "rotate":
            d = wrap(d)
        return a + d * p


class Animation:
    def __init__(self, name, data, bone_index):
        self.name = name
        self.timelines = []
        self.duration = 0.0
        for bone, tls in data.get("bones", {}).items():
            for kind, keys in tls.items():
                if kind == "rotate":
                    tl = Timeline(kind, bone_index[bone], keys, ["angle"], [0])
                elif kind in ("translate", "shear"):
                    tl = Timeline(kind, bone_index[bone], keys, ["x", "y"], [0, 0])
                elif kind == "scale":
                    tl = Timeline(kind, bone_index[bone], keys, ["x", "y"], [1, 1])
                else:
                    continue
                self.timelines.append(tl)
        for section in ("bones", "slots"):
            for tls in data.get(section, {}).values():
                for keys in tls.values():
                    for k in keys:
                        self.duration = max(self.duration, k.get("time", 0))
        for key in data.get("drawOrder", []) + data.get("events", []):
            self.duration = max(self.duration, key.get("time", 0))

    def keys(self):
        return {(t.kind, t.bone) for t in self.timelines}


class Bone:
    pass


class Entry:
    def __init__(self, anim, loop):
        self.anim, self.loop = anim, loop
        self.track_time = 0.0
        self.mix_time = 0.0
        self.mix_duration = 0.0
        self.mixing_from = None

    def animation_time(self):
        d = self.anim.duration
        if self.loop and d > 0:
            return math.fmod(self.track_time, d)
        return min(self.track_time, d)


def main():
    data = json.load(open(sys.argv[1]))
    bones = []
    index = {}
    for b in data["bones"]:
        bone = Bone()
        bone.name = b["name"]
        bone.parent = index.get(b.get("parent"))
        bone.setup = dict(x=b.get("x", 0), y=b.get("y", 0), rotation=b.get("rotation", 0),
                          scaleX=b.get("scaleX", 1), scaleY=b.get("scaleY", 1),
                          shearX=b.get("shearX", 0), shearY=b.get("shearY", 0))
        index[bone.name] = len(bones)
        bones.append(bone)
    anims = {name: Animation(name, a, index) for name, a in data.get("animations", {}).items()}
    empty = Animation("<empty>", {}, index)
    mixes = {}
    tracks = []
    place = (0.0, 0.0, 1.0, 1.0, False)

    def apply_timeline(tl, t, alpha):
        if alpha <= 0 or t < tl.times[0]:
            return
        b = bones[tl.bone]
        s = b.setup
        if tl.kind == "rotate":
            target = s["rotation"] + tl.sample(t, 0)
            b.rotation += wrap(target - b.rotation) * alpha
            return
        x, y = tl.sample(t, 0), tl.sample(t, 1)
        if tl.kind == "translate":
            names, tx, ty = ("x", "y"), s["x"] + x, s["y"] + y
        elif tl.kind == "scale":
            names, tx, ty = ("scaleX", "scaleY"), s["scaleX"] * x, s["scaleY"] * y
        else:
            names, tx, ty = ("shearX", "shearY"), s["shearX"] + x, s["shearY"] + y
        setattr(b, names[0], getattr(b, names[0]) + (tx - getattr(b, names[0])) * alpha)
        setattr(b, names[1], getattr(b, names[1]) + (ty - getattr(b, names[1])) * alpha)

    def apply_entry(e, alpha, hold):
        mix = 1.0
        if e.mixing_from:
            mix = min(1.0, e.mix_time / e.mix_duration) if e.mix_duration > 0 else 1.0
            apply_entry(e.mixing_from, alpha * (1 - mix), e.anim.keys())
        t = e.animation_time()
        for tl in e.anim.timelines:
            a = 1.0 if (tl.kind, tl.bone) in hold else alpha
            apply_timeline(tl, t, a * mix)

    def update_from(to, delta):
        f = to.mixing_from
        if not f:
            return
        update_from(f, delta)
        if to.mix_time >= to.mix_duration:
            to.mixing_from = None
            return
        f.track_time += delta
        to.mix_time += delta

    def set_anim(track, anim, loop):
        while len(tracks) <= track:
            tracks.append(None)
        e = Entry(anim, loop)
        cur = tracks[track]
        if cur:
            e.mixing_from = cur
            e.mix_duration = mixes.get((cur.anim.name, anim.name), 0.0)
        tracks[track] = e
        return e

    def world():
        x0, y0, sx, sy, ydown = place
        if ydown:
            sy = -sy
        for b in bones:
            rx = math.radians(b.rotation + b.shearX)
            ry = math.radians(b.rotation + 90 + b.shearY)
            la, lb = math.cos(rx) * b.scaleX, math.cos(ry) * b.scaleY
            lc, ld = math.sin(rx) * b.scaleX, math.sin(ry) * b.scaleY
            p = bones[b.parent] if b.parent is not None else None
            if p is None:
                b.a, b.b, b.c, b.d = la * sx, lb * sx, lc * sy, ld * sy
                b.wx, b.wy = b.x * sx + x0, b.y * sy + y0
            else:
                b.wx = p.a * b.x + p.b * b.y + p.wx
                b.wy = p.c * b.x + p.d * b.y + p.wy
                b.a, b.b = p.a * la + p.b * lc, p.a * lb + p.b * ld
                b.c, b.d = p.c * la + p.d * lc, p.c * lb + p.d * ld

    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        if w[0] == "place":
            place = (float(w[1]), float(w[2]), float(w[3]), float(w[4]), w[5] == "1")
        elif w[0] == "mix":
            mixes[(w[1], w[2])] = float(w[3])
        elif w[0] == "set":
            set_anim(int(w[1]), anims[w[2]], w[3] == "1")
        elif w[0] == "empty":
            e = set_anim(int(w[1]), empty, False)
            e.mix_duration = float(w[2])
        elif w[0] == "update":
            for e in tracks:
                if e:
                    update_from(e, float(w[1]))
                    e.track_time += float(w[1])
        elif w[0] == "sample":
            for b in bones:
                for k, v in b.setup.items():
                    setattr(b, k, v)
            for e in tracks:
                if e:
                    apply_entry(e, 1.0, set())
            world()
            for b in bones:
                print("bone %s %.9g %.9g %.9g %.9g %.9g %.9g" % (b.name, b.wx, b.wy, b.a, b.b, b.c, b.d))


if __name__ == "__main__":
    main()
