#!/usr/bin/env python3
"""Reference poses of a JSON skeleton, written from the format's description alone.

usage: spine_reference.py SKELETON.json [--all] < scenario

Scenario lines:
  place X Y SX SY YDOWN      skeleton position, scale, y-down flag (0/1)
  skin NAME                  the skeleton's skin (slots keep what they show)
  mix FROM TO SECONDS        mix duration of a pair
  set TRACK NAME LOOP        set an animation on a track (mixing from what it plays)
  settle                     pose, once, what zero-length mixes leave, and drop it
  empty TRACK SECONDS        the empty animation with that mix
  update SECONDS             advance every track
  time SECONDS               advance the physics clock
  move X Y                   the skeleton moved by (X, Y) without its bones showing it
  turn X Y DEGREES           the skeleton turned about (X, Y) likewise
  mirror FX FY               the skeleton was mirrored across its origin (x, y: 0/1)
  pull WX WY GX GY           the wind's and gravity's directions
  reset                      every physics constraint starts again from the pose
  apply                      apply and update the world transform (print nothing)
  print                      print the pose as it stands
  sample                     apply, update the world transform and print:
                               bone NAME worldX worldY a b c d
                             and with --all also
                               slot NAME r g b a dr dg db
                               vertices SLOT x y x y ... (vertex attachments shown)

Both JSON forms are read: 3.x (normalised curves, "angle", "color"/"twoColor", mixes
"rotateMix"..., "paths", "deform") and 4.x (absolute curves, "value", "rgba"/"rgb"/
"alpha"/"rgba2"/"rgb2", "mixRotate"..., "path", "attachments"/"deform"), by the
"spine" version of the header.

Model, as the format describes it:
  - bones: world matrices by inherit mode (normal, onlyTranslation,
    noRotationOrReflection, noScale, noScaleOrReflection); applied values recovered
    from a world matrix by the inverse of the same rule;
  - the update order: constraints by their order, each after its target and bones,
    their bones' children sorted again after it;
  - IK (one bone; two bones by the law of cosines with softness, stretch, compress,
    and the ellipse case for unequal scales), transform constraints (world or local,
    absolute or relative), path constraints (Bezier knots, constant speed or the
    given lengths, length/fixed/percent/proportional spacing, tangent/chain/
    chainScale rotation);
  - animation: each apply poses only what the timelines key, from the current pose:
    track 0's current entry replaces keyed values (going back toward setup before a
    timeline's first key); a mix poses the from-entries oldest first: a property the
    newer entry keys too is held, one only the older keys mixes toward its setup
    value; attachments and draw order of a mixed-out entry are not applied (a slot
    keyed by it alone goes back to its setup attachment);
  - Bezier curves are solved exactly for time, not sampled;
  - physics constraints (4.2): a damped spring per property stepped at a fixed rate
    by the skeleton's clock; between steps the bone feels its own move and the
    skeleton's (up to the limit a second; a skeleton move past it is a teleport that
    starts the constraint again, as a gap of over a second does), times the
    inertia, as a lag of its position and of its tip (turning across the bone,
    stretching along it); each step, with
    k = strength / mass (at most 3.6 / step^2), keep = damping^(60 step), and the pull
    100 gravity along the gravity direction plus 100 wind / mass along the wind's:
        v += (pull - k offset) step; offset += v step; v *= keep
    applied as world offset x mix x (x, y), a turn of both axes (rotate) and of the x
    axis (shearX), a stretch of the x axis (scaleX); reset keys fire as events do;
    a mirrored skeleton mirrors what the springs hold.
"""
import json
import math
import struct
import sys

EPS = 0.00001
STEPPED = "stepped"
MODES = {"normal": 0, "onlyTranslation": 1, "noRotationOrReflection": 2, "noScale": 3, "noScaleOrReflection": 4}


def wrap_deg(d):
    d = math.fmod(d, 360.0)
    if d > 180:
        d -= 360
    elif d < -180:
        d += 360
    return d


def wrap_rad(r):
    if r > math.pi:
        r -= 2 * math.pi
    elif r < -math.pi:
        r += 2 * math.pi
    return r


def f32(v):
    """The nearest single-precision value, as the runtime's floats hold it."""
    return struct.unpack("f", struct.pack("f", v))[0]


def clamp(v, lo, hi):
    return lo if v < lo else (hi if v > hi else v)


def bezier_at(x0, y0, cx1, cy1, cx2, cy2, x1, y1, t):
    def at(a, b, c, d, s):
        u = 1 - s
        return u * u * u * a + 3 * u * u * s * b + 3 * u * s * s * c + s * s * s * d
    lo, hi = 0.0, 1.0
    for _ in range(60):
        mid = (lo + hi) / 2
        if at(x0, cx1, cx2, x1, mid) < t:
            lo = mid
        else:
            hi = mid
    return at(y0, cy1, cy2, y1, (lo + hi) / 2)


def colour(text, alpha=True):
    parts = [int(text[i:i + 2], 16) / 255.0 for i in range(0, len(text), 2)]
    if alpha and len(parts) == 3:
        parts.append(1.0)
    return parts


# ---------------------------------------------------------------- timelines

class Timeline:
    """Keys with curved values (and stepped extras); curves per key and value."""

    def __init__(self, kind, index, values):
        self.kind, self.index, self.nvalues = kind, index, values
        self.times, self.values, self.extras, self.curves = [], [], [], []
        self.names, self.orders, self.events, self.deforms = [], [], [], []
        self.attachment = None

    def frame_at(self, t):
        f = 0
        while f + 1 < len(self.times) and self.times[f + 1] <= t:
            f += 1
        return f

    def ends(self, f, v):
        if self.kind == "deform":
            return 0.0, 1.0
        return self.values[f][v], self.values[f + 1][v]

    def value_at(self, f, v, t):
        a, b = self.ends(f, v)
        t0, t1 = self.times[f], self.times[f + 1]
        c = self.curves[f][v]
        if c == STEPPED:
            return a
        if c is not None:
            if t <= t0:
                return a
            if t >= t1:
                return b
            return bezier_at(t0, a, c[0], c[1], c[2], c[3], t1, b, t)
        span = t1 - t0
        p = (t - t0) / span if span > 0 else 1
        return a + (b - a) * clamp(p, 0, 1)

    def sample(self, t, v):
        f = self.frame_at(t)
        if f >= len(self.times) - 1:
            return self.values[f][v]
        return self.value_at(f, v, t)


class Reader:
    def __init__(self, data):
        self.d = data
        self.v4 = data.get("skeleton", {}).get("spine", "").startswith("4")

    def ordered_time(self, key, tl):
        t = max(0.0, key.get("time", 0))
        if tl.times and t < tl.times[-1]:
            t = tl.times[-1]
        return t

    def read_curve(self, key, tl, f):
        c = key.get("curve")
        n = tl.nvalues
        if c is None:
            return [None] * n
        if c == "stepped":
            return [STEPPED] * n
        t0, t1 = tl.times[f], tl.times[f + 1]
        out = []
        if self.v4:
            for v in range(n):
                if v * 4 + 3 < len(c):
                    out.append((clamp(c[v * 4], t0, t1), c[v * 4 + 1], clamp(c[v * 4 + 2], t0, t1), c[v * 4 + 3]))
                else:
                    out.append(None)
            return out
        if isinstance(c, list):
            if len(c) < 4:
                return [None] * n
            q = c[:4]
        elif isinstance(c, (int, float)):
            q = [c, key.get("c2", 0), key.get("c3", 1), key.get("c4", 1)]
        else:
            return [None] * n
        q = [clamp(q[0], 0, 1), q[1], clamp(q[2], 0, 1), q[3]]
        for v in range(n):
            a, b = tl.ends(f, v)
            out.append((t0 + q[0] * (t1 - t0), a + q[1] * (b - a), t0 + q[2] * (t1 - t0), a + q[3] * (b - a)))
        return out

    def keys(self, keys, kind, index, nvalues, read, rotate=False):
        tl = Timeline(kind, index, nvalues)
        for k in keys:
            tl.times.append(self.ordered_time(k, tl))
            vals, extras = read(k)
            if rotate and not self.v4 and tl.values:
                prev = tl.values[-1][0]
                vals = [prev + wrap_deg(vals[0] - prev)]
            tl.values.append(vals)
            tl.extras.append(extras)
        for f in range(len(keys) - 1):
            tl.curves.append(self.read_curve(keys[f], tl, f))
        tl.curves.append([None] * nvalues)
        return tl


# ---------------------------------------------------------------- data

class Data:
    pass


def read_vertices(m, count):
    v = m.get("vertices", [])
    if len(v) == count * 2:
        return [(v[i], v[i + 1]) for i in range(0, len(v), 2)], None
    weighted, i = [], 0
    for _ in range(count):
        n = int(v[i])
        i += 1
        infl = []
        for _ in range(n):
            infl.append((int(v[i]), v[i + 1], v[i + 2], v[i + 3]))
            i += 4
        weighted.append(infl)
    return None, weighted


class Attachment:
    def deform_length(self):
        if self.weighted is not None:
            return sum(len(w) for w in self.weighted) * 2
        return len(self.vertices) * 2


def read_attachment(m, key_name, linked):
    a = Attachment()
    a.name = m.get("name", key_name)
    a.type = m.get("type", "region")
    a.timeline_attachment = a
    if a.type in ("mesh", "linkedmesh"):
        if a.type == "linkedmesh":
            linked.append((a, m))
            a.type = "mesh"
            return a
        a.vertices, a.weighted = read_vertices(m, len(m["uvs"]) // 2)
        return a
    if a.type in ("boundingbox", "clipping", "path"):
        a.vertices, a.weighted = read_vertices(m, m.get("vertexCount", 0))
        if a.type == "path":
            a.closed = m.get("closed", False)
            a.constant_speed = m.get("constantSpeed", True)
            a.lengths = m.get("lengths", [])
        return a
    if a.type == "region":
        return a
    return None


def load(path):
    raw = json.load(open(path))
    r = Reader(raw)
    d = Data()
    d.v4 = r.v4
    d.bones, bone_index = [], {}
    for b in raw["bones"]:
        bone = dict(name=b["name"], parent=bone_index.get(b.get("parent")), length=b.get("length", 0),
                    x=b.get("x", 0), y=b.get("y", 0), rotation=b.get("rotation", 0), scaleX=b.get("scaleX", 1),
                    scaleY=b.get("scaleY", 1), shearX=b.get("shearX", 0), shearY=b.get("shearY", 0),
                    inherit=MODES.get(b.get("inherit", b.get("transform", "normal")), 0), skin=b.get("skin", False))
        bone_index[bone["name"]] = len(d.bones)
        d.bones.append(bone)
    d.slots, slot_index = [], {}
    for s in raw.get("slots", []):
        slot = dict(name=s["name"], bone=bone_index[s["bone"]], color=colour(s.get("color", "ffffffff")),
                    dark=colour(s["dark"], False) if "dark" in s else None, attachment=s.get("attachment"))
        slot_index[slot["name"]] = len(d.slots)
        d.slots.append(slot)
    d.ik = []
    for c in raw.get("ik", []):
        d.ik.append(dict(name=c["name"], order=c.get("order", 0), bones=[bone_index[n] for n in c["bones"]],
                         target=bone_index[c["target"]], mix=c.get("mix", 1), softness=c.get("softness", 0),
                         bend=1 if c.get("bendPositive", True) else -1, compress=c.get("compress", False),
                         stretch=c.get("stretch", False), uniform=c.get("uniform", False), skin=c.get("skin", False)))
    d.transform = []
    for c in raw.get("transform", []):
        t = dict(name=c["name"], order=c.get("order", 0), bones=[bone_index[n] for n in c["bones"]],
                 target=bone_index[c["target"]], local=c.get("local", False), relative=c.get("relative", False),
                 offsetRotation=c.get("rotation", 0), offsetX=c.get("x", 0), offsetY=c.get("y", 0),
                 offsetScaleX=c.get("scaleX", 0), offsetScaleY=c.get("scaleY", 0), offsetShearY=c.get("shearY", 0),
                 skin=c.get("skin", False))
        if r.v4:
            t["mix"] = [c.get("mixRotate", 1), c.get("mixX", 1), c.get("mixY", c.get("mixX", 1)),
                        c.get("mixScaleX", 1), c.get("mixScaleY", c.get("mixScaleX", 1)), c.get("mixShearY", 1)]
        else:
            tm, sm = c.get("translateMix", 1), c.get("scaleMix", 1)
            t["mix"] = [c.get("rotateMix", 1), tm, tm, sm, sm, c.get("shearMix", 1)]
        d.transform.append(t)
    d.path = []
    for c in raw.get("path", []):
        p = dict(name=c["name"], order=c.get("order", 0), bones=[bone_index[n] for n in c["bones"]],
                 target=slot_index[c["target"]], position_mode=c.get("positionMode", "percent"),
                 spacing_mode=c.get("spacingMode", "length"), rotate_mode=c.get("rotateMode", "tangent"),
                 offsetRotation=c.get("rotation", 0), position=c.get("position", 0), spacing=c.get("spacing", 0),
                 skin=c.get("skin", False))
        if r.v4:
            p["mix"] = [c.get("mixRotate", 1), c.get("mixX", 1), c.get("mixY", c.get("mixX", 1))]
        else:
            tm = c.get("translateMix", 1)
            p["mix"] = [c.get("rotateMix", 1), tm, tm]
        d.path.append(p)
    d.physics = []
    for c in raw.get("physics", []):
        fps = c.get("fps", 60)
        fps = 1000.0 if fps > 1000 else (fps if fps >= 1 else (1.0 if fps > 0 else 60.0))
        p = dict(name=c["name"], order=c.get("order", 0), bone=bone_index[c["bone"]], skin=c.get("skin", False),
                 x=c.get("x", 0), y=c.get("y", 0), rotate=c.get("rotate", 0), scaleX=c.get("scaleX", 0),
                 shearX=c.get("shearX", 0), limit=max(0, c.get("limit", 5000)), step=f32(1.0 / f32(fps)))
        for k, v in (("inertia", 1), ("strength", 100), ("damping", 1), ("mass", 1), ("wind", 0), ("gravity", 0),
                     ("mix", 1)):
            p[k] = c.get(k, v)
            p[k + "Global"] = c.get(k + "Global", False)
        d.physics.append(p)
    d.skins, linked = {}, []
    skins = raw.get("skins", [])
    if isinstance(skins, dict):
        skins = [dict(name=k, attachments=v) for k, v in skins.items()]
    for s in skins:
        entries = {}
        for slot_name, atts in s.get("attachments", {}).items():
            for att_name, m in atts.items():
                a = read_attachment(m, att_name, linked)
                if a is not None:
                    a.slot = slot_index[slot_name]
                    entries[(slot_index[slot_name], att_name)] = a
        d.skins[s["name"]] = dict(entries=entries, bones=[bone_index[n] for n in s.get("bones", [])],
                                  constraints=set(s.get("ik", []) + s.get("transform", []) + s.get("path", []) +
                                                  s.get("physics", [])))
    for a, m in linked:
        skin = d.skins[m.get("skin", "default")]
        parent = skin["entries"][(a.slot, m["parent"])]
        a.vertices, a.weighted = parent.vertices, parent.weighted
        inherit = m.get("timelines", True) if r.v4 else m.get("deform", True)
        a.timeline_attachment = parent.timeline_attachment if inherit else a
    d.events = raw.get("events", {})
    d.animations = {name: read_animation(r, d, a, bone_index, slot_index) for name, a in
                    raw.get("animations", {}).items()}
    return d


def read_animation(r, d, a, bone_index, slot_index):
    tls = []
    for bone, groups in a.get("bones", {}).items():
        bi = bone_index[bone]
        for kind, keys in groups.items():
            if not keys:
                continue
            if kind == "inherit":
                tls.append(r.keys(keys, "inherit", bi, 0, lambda k: ([], [MODES.get(k.get("inherit", "normal"), 0)])))
                continue
            default = 1 if kind.startswith("scale") else 0
            if kind in ("translate", "scale", "shear"):
                tls.append(r.keys(keys, kind, bi, 2, lambda k, dv=default: ([k.get("x", dv), k.get("y", dv)], [])))
            elif kind == "rotate":
                tls.append(r.keys(keys, kind, bi, 1,
                                  lambda k: ([k.get("value", 0) if r.v4 else k.get("angle", k.get("value", 0))], []),
                                  rotate=True))
            elif kind in ("translatex", "translatey", "scalex", "scaley", "shearx", "sheary"):
                tls.append(r.keys(keys, kind, bi, 1, lambda k, dv=default: ([k.get("value", dv)], [])))
    for slot, groups in a.get("slots", {}).items():
        si = slot_index[slot]
        for kind, keys in groups.items():
            if not keys:
                continue
            if kind == "attachment":
                tl = Timeline("attachment", si, 0)
                for k in keys:
                    tl.times.append(r.ordered_time(k, tl))
                    tl.names.append(k.get("name"))
                tls.append(tl)
            elif kind in ("color", "rgba"):
                tls.append(r.keys(keys, "rgba", si, 4, lambda k: (colour(k.get("color", "ffffffff")), [])))
            elif kind == "rgb":
                tls.append(r.keys(keys, "rgb", si, 3, lambda k: (colour(k.get("color", "ffffff"), False), [])))
            elif kind == "alpha":
                tls.append(r.keys(keys, "alpha", si, 1, lambda k: ([k.get("value", 0)], [])))
            elif kind in ("twoColor", "rgba2", "rgb2"):
                alpha = kind != "rgb2"

                def two(k, alpha=alpha):
                    light = colour(k.get("light", "ffffffff"), alpha)
                    if not alpha:
                        light = light[:3]
                    return light + colour(k.get("dark", "000000"), False), []
                tls.append(r.keys(keys, "rgba2" if alpha else "rgb2", si, 7 if alpha else 6, two))
    names = lambda items: {c["name"]: i for i, c in enumerate(items)}
    ik, tc, pc = names(d.ik), names(d.transform), names(d.path)
    for name, keys in a.get("ik", {}).items():
        tls.append(r.keys(keys, "ik", ik[name], 2, lambda k: (
            [k.get("mix", 1), k.get("softness", 0)],
            [1 if k.get("bendPositive", True) else -1, k.get("compress", False), k.get("stretch", False)])))
    for name, keys in a.get("transform", {}).items():
        if r.v4:
            read = lambda k: ([k.get("mixRotate", 1), k.get("mixX", 1), k.get("mixY", k.get("mixX", 1)),
                               k.get("mixScaleX", 1), k.get("mixScaleY", k.get("mixScaleX", 1)),
                               k.get("mixShearY", 1)], [])
        else:
            read = lambda k: ([k.get("rotateMix", 1), k.get("translateMix", 1), k.get("translateMix", 1),
                               k.get("scaleMix", 1), k.get("scaleMix", 1), k.get("shearMix", 1)], [])
        tls.append(r.keys(keys, "transform", tc[name], 6, read))
    for name, groups in a.get("path" if r.v4 else "paths", {}).items():
        for kind, keys in groups.items():
            if kind in ("position", "spacing"):
                field = "value" if r.v4 else kind
                tls.append(r.keys(keys, "path_" + kind, pc[name], 1, lambda k, f=field: ([k.get(f, 0)], [])))
            elif kind == "mix":
                if r.v4:
                    read = lambda k: ([k.get("mixRotate", 1), k.get("mixX", 1), k.get("mixY", k.get("mixX", 1))], [])
                else:
                    read = lambda k: ([k.get("rotateMix", 1), k.get("translateMix", 1), k.get("translateMix", 1)], [])
                tls.append(r.keys(keys, "path_mix", pc[name], 3, read))
    ph = names(d.physics)
    for name, groups in a.get("physics", {}).items():
        index = ph[name] if name else -1
        for kind, keys in groups.items():
            if not keys:
                continue
            if kind == "reset":
                tl = Timeline("physics_reset", index, 0)
                for k in keys:
                    tl.times.append(r.ordered_time(k, tl))
                tls.append(tl)
            elif kind in ("inertia", "strength", "damping", "mass", "wind", "gravity", "mix"):
                default = 1 if kind == "mix" else 0
                tls.append(r.keys(keys, "physics_" + kind, index, 1, lambda k, dv=default: ([k.get("value", dv)], [])))
    deforms = a.get("deform") if not r.v4 else a.get("attachments")
    for skin_name, slots in (deforms or {}).items():
        for slot, atts in slots.items():
            si = slot_index[slot]
            for att_name, value in atts.items():
                keys = value if isinstance(value, list) else value.get("deform", [])
                if not keys:
                    continue
                att = d.skins[skin_name]["entries"][(si, att_name)]
                tl = Timeline("deform", si, 1)
                tl.attachment = att
                n = att.deform_length()
                for k in keys:
                    tl.times.append(r.ordered_time(k, tl))
                    v = [0.0] * n
                    off = k.get("offset", 0)
                    for i, x in enumerate(k.get("vertices", [])):
                        v[off + i] = x
                    if att.weighted is None:
                        flat = [c for p in att.vertices for c in p]
                        v = [v[i] + flat[i] for i in range(n)]
                    tl.deforms.append(v)
                for f in range(len(keys) - 1):
                    tl.curves.append(r.read_curve(keys[f], tl, f))
                tl.curves.append([None])
                tls.append(tl)
    order_keys = a.get("drawOrder", a.get("draworder", []))
    if order_keys:
        tl = Timeline("draworder", 0, 0)
        for k in order_keys:
            tl.times.append(r.ordered_time(k, tl))
            tl.orders.append(draw_order(k.get("offsets"), len(d.slots), slot_index))
        tls.append(tl)
    if a.get("events"):
        tl = Timeline("event", 0, 0)
        for k in a["events"]:
            tl.times.append(r.ordered_time(k, tl))
        tls.append(tl)
    anim = Data()
    anim.timelines = tls
    anim.duration = max([max(t.times) for t in tls if t.times] or [0.0])
    return anim


def draw_order(offsets, n, slot_index):
    if not offsets:
        return None
    order = [-1] * n
    unchanged, original = [], 0
    for o in offsets:
        s = slot_index[o["slot"]]
        while original != s:
            unchanged.append(original)
            original += 1
        order[original + o.get("offset", 0)] = original
        original += 1
    while original < n:
        unchanged.append(original)
        original += 1
    for i in range(n - 1, -1, -1):
        if order[i] == -1:
            order[i] = unchanged.pop()
    return order


# ---------------------------------------------------------------- skeleton

class Bone:
    pass


class Skeleton:
    def __init__(self, data):
        self.d = data
        self.x = self.y = 0.0
        self.sx = self.sy = 1.0
        self.ydown = False
        self.skin = None
        self.bones = []
        for bd in data.bones:
            b = Bone()
            b.data = bd
            b.wx = b.wy = b.a = b.b = b.c = b.d = 0.0  # a bone a skin leaves out is never posed
            b.parent = self.bones[bd["parent"]] if bd["parent"] is not None else None
            b.children = []
            if b.parent:
                b.parent.children.append(b)
            self.bones.append(b)
        self.slots = []
        for sd in data.slots:
            s = Data()
            s.data = sd
            s.bone = self.bones[sd["bone"]]
            self.slots.append(s)
        self.ik = [dict(c) for c in data.ik]
        self.transform = [dict(c) for c in data.transform]
        self.path = [dict(c) for c in data.path]
        self.physics = [dict(c) for c in data.physics]
        self.time = 0.0
        self.wind, self.gravity = (1.0, 0.0), (0.0, -1.0)
        for c in self.physics:
            c["setup"] = dict(c)
            physics_restart(self, c)
            c["reset"] = True
        for c in self.ik:
            c["setup"] = dict(c)
        for c in self.transform:
            c["setup"] = list(c["mix"])
        for c in self.path:
            c["setup"] = dict(position=c["position"], spacing=c["spacing"], mix=list(c["mix"]))
        self.set_to_setup()
        self.update_cache()

    def syy(self):
        return -self.sy if self.ydown else self.sy

    def attachment(self, slot, name):
        if name is None:
            return None
        if self.skin and (slot, name) in self.d.skins[self.skin]["entries"]:
            return self.d.skins[self.skin]["entries"][(slot, name)]
        return self.d.skins.get("default", {"entries": {}})["entries"].get((slot, name))

    def set_attachment(self, s, a):
        if s.attachment is a:
            return
        keep = (a is not None and s.attachment is not None and hasattr(a, "vertices") and
                hasattr(s.attachment, "vertices") and a.timeline_attachment is s.attachment.timeline_attachment)
        if not keep:
            s.deform = []
        s.attachment = a

    def set_to_setup(self):
        for b in self.bones:
            for k in ("x", "y", "rotation", "scaleX", "scaleY", "shearX", "shearY"):
                setattr(b, k, b.data[k])
            b.inherit = b.data["inherit"]
        for c in self.ik:
            for k in ("mix", "softness", "bend", "compress", "stretch"):
                c[k] = c["setup"][k]
        for c in self.transform:
            c["mix"] = list(c["setup"])
        for c in self.path:
            c["position"], c["spacing"], c["mix"] = c["setup"]["position"], c["setup"]["spacing"], list(c["setup"]["mix"])
        for c in self.physics:
            for k in ("inertia", "strength", "damping", "mass", "wind", "gravity", "mix"):
                c[k] = c["setup"][k]
        self.draw_order = list(range(len(self.slots)))
        for i, s in enumerate(self.slots):
            s.color = list(s.data["color"])
            s.dark = list(s.data["dark"]) if s.data["dark"] else [0.0, 0.0, 0.0]
            s.deform = []
            s.attachment = self.attachment(i, s.data["attachment"])

    def set_skin(self, name):
        new = self.d.skins[name]["entries"]
        if self.skin:
            old = self.d.skins[self.skin]["entries"]
            for (si, n), a in old.items():
                if self.slots[si].attachment is a and (si, n) in new:
                    self.set_attachment(self.slots[si], new[(si, n)])
        else:
            for i, s in enumerate(self.slots):
                n = s.data["attachment"]
                if n is not None and (i, n) in new:
                    self.set_attachment(s, new[(i, n)])
        self.skin = name
        self.update_cache()

    # ---- the update order

    def update_cache(self):
        cache = self.cache = []
        for b in self.bones:
            b.sorted = b.data["skin"]
            b.active = not b.sorted
        if self.skin:
            for i in self.d.skins[self.skin]["bones"]:
                b = self.bones[i]
                while b:
                    b.sorted, b.active = False, True
                    b = b.parent

        def needs(c):
            return not c["skin"] or (self.skin and c["name"] in self.d.skins[self.skin]["constraints"])

        def sort_bone(b):
            if b.sorted:
                return
            if b.parent:
                sort_bone(b.parent)
            b.sorted = True
            cache.append(("bone", b))

        def sort_reset(bones):
            for b in bones:
                if not b.active:
                    continue
                if b.sorted:
                    sort_reset(b.children)
                b.sorted = False

        items = [(c["order"], 0, i, c) for i, c in enumerate(self.ik)]
        items += [(c["order"], 1, i, c) for i, c in enumerate(self.transform)]
        items += [(c["order"], 2, i, c) for i, c in enumerate(self.path)]
        items += [(c["order"], 3, i, c) for i, c in enumerate(self.physics)]
        items.sort(key=lambda t: (t[0], t[1], t[2]))
        for _, kind, _, c in items:
            if kind == 3:
                b = self.bones[c["bone"]]
                was = c.get("active", False)
                c["active"] = b.active and needs(c)
                if c["active"] and not was:
                    c["reset"] = True
                if c["active"]:
                    sort_bone(b)
                    cache.append(("physics", c))
                    sort_reset(b.children)
                    b.sorted = True
                continue
            bones = [self.bones[i] for i in c["bones"]]
            if kind == 2:
                target_active = self.slots[c["target"]].bone.active
            else:
                target_active = self.bones[c["target"]].active
            c["active"] = target_active and needs(c) and all(b.active for b in bones)
            if not c["active"]:
                continue
            if kind == 0:
                sort_bone(self.bones[c["target"]])
                parent = bones[0]
                sort_bone(parent)
                if len(bones) == 1:
                    cache.append(("ik", c))
                    sort_reset(parent.children)
                else:
                    child = bones[-1]
                    sort_bone(child)
                    cache.append(("ik", c))
                    sort_reset(parent.children)
                    child.sorted = True
                continue
            if kind == 1:
                sort_bone(self.bones[c["target"]])
            else:
                slot = self.slots[c["target"]]
                atts = []
                if self.skin:
                    atts += [a for (si, _), a in self.d.skins[self.skin]["entries"].items() if si == c["target"]]
                if "default" in self.d.skins and self.skin != "default":
                    atts += [a for (si, _), a in self.d.skins["default"]["entries"].items() if si == c["target"]]
                atts.append(slot.attachment)
                for a in atts:
                    if a is None or a.type != "path":
                        continue
                    if a.weighted is None:
                        sort_bone(slot.bone)
                    else:
                        for infl in a.weighted:
                            for (bi, _, _, _) in infl:
                                sort_bone(self.bones[bi])
            for b in bones:
                sort_bone(b)
            cache.append(("transform" if kind == 1 else "path", c))
            for b in bones:
                sort_reset(b.children)
            for b in bones:
                b.sorted = True
        for b in self.bones:
            sort_bone(b)

    def update_world(self):
        for b in self.bones:
            b.ax, b.ay, b.arotation = b.x, b.y, b.rotation
            b.ascaleX, b.ascaleY, b.ashearX, b.ashearY = b.scaleX, b.scaleY, b.shearX, b.shearY
        for kind, item in self.cache:
            if kind == "bone":
                self.bone_world(item, item.ax, item.ay, item.arotation, item.ascaleX, item.ascaleY, item.ashearX,
                                item.ashearY)
            elif kind == "ik":
                ik_update(self, item)
            elif kind == "transform":
                transform_update(self, item)
            elif kind == "path":
                path_update(self, item)
            else:
                physics_update(self, item)

    # ---- bones

    def bone_world(self, b, x, y, rot, scx, scy, shx, shy):
        b.ax, b.ay, b.arotation, b.ascaleX, b.ascaleY, b.ashearX, b.ashearY = x, y, rot, scx, scy, shx, shy
        sx, sy = self.sx, self.syy()
        p = b.parent
        rad = math.radians
        if p is None:
            b.a = math.cos(rad(rot + shx)) * scx * sx
            b.b = math.cos(rad(rot + 90 + shy)) * scy * sx
            b.c = math.sin(rad(rot + shx)) * scx * sy
            b.d = math.sin(rad(rot + 90 + shy)) * scy * sy
            b.wx, b.wy = x * sx + self.x, y * sy + self.y
            return
        pa, pb, pc, pd = p.a, p.b, p.c, p.d
        b.wx = pa * x + pb * y + p.wx
        b.wy = pc * x + pd * y + p.wy
        mode = b.inherit
        if mode == 0:
            la, lb = math.cos(rad(rot + shx)) * scx, math.cos(rad(rot + 90 + shy)) * scy
            lc, ld = math.sin(rad(rot + shx)) * scx, math.sin(rad(rot + 90 + shy)) * scy
            b.a, b.b = pa * la + pb * lc, pa * lb + pb * ld
            b.c, b.d = pc * la + pd * lc, pc * lb + pd * ld
            return
        if mode == 1:
            b.a, b.b = math.cos(rad(rot + shx)) * scx, math.cos(rad(rot + 90 + shy)) * scy
            b.c, b.d = math.sin(rad(rot + shx)) * scx, math.sin(rad(rot + 90 + shy)) * scy
        elif mode == 2:
            k = pa * pa + pc * pc
            if k > 0.0001:
                k = abs(pa * pd - pb * pc) / k
                pa /= sx
                pc /= sy
                pb, pd = pc * k, pa * k
                prx = math.degrees(math.atan2(pc, pa))
            else:
                pa = pc = 0.0
                prx = 90 - math.degrees(math.atan2(pd, pb))
            rx, ry = rad(rot + shx - prx), rad(rot + shy - prx + 90)
            la, lb, lc, ld = math.cos(rx) * scx, math.cos(ry) * scy, math.sin(rx) * scx, math.sin(ry) * scy
            b.a, b.b = pa * la - pb * lc, pa * lb - pb * ld
            b.c, b.d = pc * la + pd * lc, pc * lb + pd * ld
        else:
            za, zb, zc, zd = self.no_scale_axes(b, rot)
            la, lb = math.cos(rad(shx)) * scx, math.cos(rad(90 + shy)) * scy
            lc, ld = math.sin(rad(shx)) * scx, math.sin(rad(90 + shy)) * scy
            b.a, b.b = za * la + zb * lc, za * lb + zb * ld
            b.c, b.d = zc * la + zd * lc, zc * lb + zd * ld
        b.a *= sx
        b.b *= sx
        b.c *= sy
        b.d *= sy

    def no_scale_axes(self, b, rot):
        sx, sy = self.sx, self.syy()
        p = b.parent
        pa, pb, pc, pd = p.a, p.b, p.c, p.d
        cr, sr = math.cos(math.radians(rot)), math.sin(math.radians(rot))
        x, y = (pa * cr + pb * sr) / sx, (pc * cr + pd * sr) / sy
        k = math.hypot(x, y)
        if k > 0.00001:
            k = 1 / k
        x, y = x * k, y * k
        k = math.hypot(x, y)
        if b.inherit == 3 and (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0)):
            k = -k
        t = math.pi / 2 + math.atan2(y, x)
        return x, math.cos(t) * k, y, math.sin(t) * k

    def decompose(self, b, la, lb, lc, ld, offset):
        b.ashearX = 0.0
        b.ascaleX = math.hypot(la, lc)
        if b.ascaleX > 0.0001:
            det, dot = la * ld - lb * lc, la * lb + lc * ld
            sign = -1.0 if det < 0 else 1.0
            b.ascaleY = math.hypot(lb, ld) * sign
            b.ashearY = math.degrees(math.atan2(-dot * sign, det * sign))
            b.arotation = math.degrees(math.atan2(lc, la)) + offset
        else:
            b.ascaleX = 0.0
            b.ascaleY = math.hypot(lb, ld)
            b.ashearY = 0.0
            b.arotation = 90 - math.degrees(math.atan2(ld, lb)) + offset

    def update_applied(self, b):
        sx, sy = self.sx, self.syy()
        p = b.parent
        if p is None:
            b.ax, b.ay = (b.wx - self.x) / sx, (b.wy - self.y) / sy
            self.decompose(b, b.a / sx, b.b / sx, b.c / sy, b.d / sy, 0)
            return
        b.ax, b.ay = solve(p.a, p.b, p.c, p.d, b.wx - p.wx, b.wy - p.wy)
        ma, mb, mc, md = b.a / sx, b.b / sx, b.c / sy, b.d / sy
        mode = b.inherit
        if mode == 1:
            self.decompose(b, ma, mb, mc, md, 0)
        elif mode == 2:
            pa, pb, pc, pd = p.a, p.b, p.c, p.d
            k = abs(pa * pd - pb * pc) / (pa * pa + pc * pc)
            qa, qc = pa / sx, pc / sy
            qb, qd = qc * k, qa * k
            la, lc = solve(qa, -qb, qc, qd, ma, mc)
            lb, ld = solve(qa, -qb, qc, qd, mb, md)
            self.decompose(b, la, lb, lc, ld, math.degrees(math.atan2(qc, qa)))
        elif mode >= 3:
            ux, uy = solve(p.a, p.b, p.c, p.d, b.a, b.c)
            rot = math.degrees(math.atan2(uy, ux))
            za, zb, zc, zd = self.no_scale_axes(b, rot)
            la, lc = solve(za, zb, zc, zd, ma, mc)
            lb, ld = solve(za, zb, zc, zd, mb, md)
            self.decompose(b, la, lb, lc, ld, rot)
        else:
            la, lc = solve(p.a, p.b, p.c, p.d, b.a, b.c)
            lb, ld = solve(p.a, p.b, p.c, p.d, b.b, b.d)
            self.decompose(b, la, lb, lc, ld, 0)

    def parent_frame(self, b):
        p = b.parent
        if p:
            return p.a, p.b, p.c, p.d, p.wx, p.wy
        return self.sx, 0.0, 0.0, self.syy(), self.x, self.y

    # ---- vertices

    def world_vertices(self, slot, a):
        n = a.deform_length()
        deform = slot.deform if len(slot.deform) == n and n > 0 else None
        out = []
        if a.weighted is None:
            b = slot.bone
            flat = deform if deform else [c for p in a.vertices for c in p]
            for i in range(0, len(flat), 2):
                vx, vy = flat[i], flat[i + 1]
                out.append((vx * b.a + vy * b.b + b.wx, vx * b.c + vy * b.d + b.wy))
            return out
        f = 0
        for infl in a.weighted:
            wx = wy = 0.0
            for (bi, vx, vy, w) in infl:
                b = self.bones[bi]
                if deform:
                    vx += deform[f]
                    vy += deform[f + 1]
                f += 2
                wx += (vx * b.a + vy * b.b + b.wx) * w
                wy += (vx * b.c + vy * b.d + b.wy) * w
            out.append((wx, wy))
        return out


def solve(a, b, c, d, x, y):
    det = a * d - b * c
    return (x * d - y * b) / det, (y * a - x * c) / det


def rotate_world(b, r):
    cr, sr = math.cos(r), math.sin(r)
    a, bb, c, d = b.a, b.b, b.c, b.d
    b.a, b.b, b.c, b.d = cr * a - sr * c, cr * bb - sr * d, sr * a + cr * c, sr * bb + cr * d


# ---------------------------------------------------------------- physics

MAX_STEPS = 240


def physics_restart(sk, c):
    b = sk.bones[c["bone"]]
    c["reset"] = False
    for k in ("xo", "xv", "yo", "yv", "ro", "rv", "so", "sv", "tx", "ty", "turn", "remaining"):
        c[k] = 0.0
    c["ux"], c["uy"] = getattr(b, "wx", 0.0), getattr(b, "wy", 0.0)
    c["last"] = sk.time


def physics_update(sk, c):
    b = sk.bones[c["bone"]]
    if c["reset"]:
        return physics_restart(sk, c)
    base = math.atan2(b.c, b.a)
    length = b.data["length"] * math.hypot(b.a, b.c)
    delta = sk.time - c["last"]
    if delta > 0:
        c["last"] = sk.time
        reach = c["limit"] * delta
        if delta > 1.0 or not (c["tx"] ** 2 + c["ty"] ** 2 <= reach * reach):
            return physics_restart(sk, c)
        mx, my = c["tx"] + b.wx - c["ux"], c["ty"] + b.wy - c["uy"]
        moved = math.hypot(mx, my)
        if moved > reach:
            mx, my = mx * reach / moved, my * reach / moved
        c["ux"], c["uy"] = b.wx, b.wy
        # The bone stays behind by the inertia; its tip turns and stretches.
        i = c["inertia"]
        lx, ly = -mx * i, -my * i
        c["xo"] += lx
        c["yo"] += ly
        if length >= 0.001:
            angle = base + c["ro"]
            ca, sa = math.cos(angle), math.sin(angle)
            c["ro"] += (ca * ly - sa * lx) / length
            c["so"] += (ca * lx + sa * ly) / length
        c["ro"] -= c["turn"] * i
        c["tx"] = c["ty"] = c["turn"] = 0.0
        step = c["step"]
        c["remaining"] += delta
        c["remaining"] = min(c["remaining"], step * MAX_STEPS)
        mass = max(c["mass"], 0.0001)
        k = c["strength"] / mass if c["strength"] > 0 else 0.0
        k = min(k, 3.6 / (step * step))
        keep = clamp(c["damping"], 0, 1) ** (60 * step)
        flip = -1.0 if sk.ydown else 1.0
        g, w = c["gravity"] * 100, c["wind"] * 100 / mass
        ax = sk.gravity[0] * g + sk.wind[0] * w
        ay = (sk.gravity[1] * g + sk.wind[1] * w) * flip
        moves = c["x"] > 0 or c["y"] > 0
        turns = c["rotate"] > 0 or c["shearX"] > 0 or c["scaleX"] > 0
        n = 0
        while c["remaining"] >= step and n < MAX_STEPS:
            if moves:
                c["xv"] += (ax - k * c["xo"]) * step
                c["xo"] += c["xv"] * step
                c["xv"] *= keep
                c["yv"] += (ay - k * c["yo"]) * step
                c["yo"] += c["yv"] * step
                c["yv"] *= keep
            if turns:
                across = along = 0.0
                if length >= 0.001:
                    angle = base + c["ro"]
                    ca, sa = math.cos(angle), math.sin(angle)
                    across, along = (ca * ay - sa * ax) / length, (ca * ax + sa * ay) / length
                c["rv"] += (across - k * c["ro"]) * step
                c["ro"] += c["rv"] * step
                c["rv"] *= keep
                c["sv"] += (along - k * c["so"]) * step
                c["so"] += c["sv"] * step
                c["sv"] *= keep
            c["remaining"] -= step
            n += 1
    mix = c["mix"]
    if mix == 0:
        return
    if c["x"] > 0:
        b.wx += c["xo"] * mix * c["x"]
    if c["y"] > 0:
        b.wy += c["yo"] * mix * c["y"]
    if c["rotate"] > 0:
        rotate_world(b, c["ro"] * mix * c["rotate"])
    if c["shearX"] > 0:
        r = c["ro"] * mix * c["shearX"]
        cr, sr = math.cos(r), math.sin(r)
        b.a, b.c = cr * b.a - sr * b.c, sr * b.a + cr * b.c
    if c["scaleX"] > 0:
        f = 1 + c["so"] * mix * c["scaleX"]
        b.a *= f
        b.c *= f
    sk.update_applied(b)


def physics_move(sk, x, y):
    for c in sk.physics:
        c["tx"] += x
        c["ty"] += y


def physics_mirror(sk, fx, fy):
    for c in sk.physics:
        if fx:
            c["ux"], c["xo"], c["xv"] = 2 * sk.x - c["ux"], -c["xo"], -c["xv"]
        if fy:
            c["uy"], c["yo"], c["yv"] = 2 * sk.y - c["uy"], -c["yo"], -c["yv"]
        if fx != fy:
            c["ro"], c["rv"] = -c["ro"], -c["rv"]


def physics_turn(sk, x, y, degrees):
    r = degrees * math.pi / 180
    cr, sr = math.cos(r), math.sin(r)
    for c in sk.physics:
        dx, dy = c["ux"] - x, c["uy"] - y
        c["tx"] += dx * cr - dy * sr - dx
        c["ty"] += dx * sr + dy * cr - dy
        c["turn"] += r


# ---------------------------------------------------------------- IK

def ik_apply1(sk, bone, tx0, ty0, compress, stretch, uniform, alpha):
    sx, sy = sk.sx, sk.syy()
    pa, pb, pc, pd, _, _ = sk.parent_frame(bone)
    dx, dy = tx0 - bone.wx, ty0 - bone.wy
    rot = -bone.ashearX - bone.arotation
    mode = bone.inherit
    if mode == 1:
        tx, ty = dx / sx, dy / sy
    elif mode == 2:
        k = abs(pa * pd - pb * pc) / (pa * pa + pc * pc)
        qa, qc = pa / sx, pc / sy
        rot += math.degrees(math.atan2(qc, qa))
        tx, ty = solve(pa, -qc * k * sx, pc, qa * k * sy, dx, dy)
    else:
        tx, ty = solve(pa, pb, pc, pd, dx, dy)
    rot += math.degrees(math.atan2(ty, tx))
    if bone.ascaleX < 0:
        rot += 180
    if rot > 180:
        rot -= 360
    elif rot < -180:
        rot += 360
    scx, scy = bone.ascaleX, bone.ascaleY
    if compress or stretch:
        if mode in (3, 4):
            tx, ty = dx / sx, dy / sy
        b = bone.data["length"] * scx
        dd = math.hypot(tx, ty)
        if ((compress and dd < b) or (stretch and dd > b)) and b > 0.0001:
            k = (dd / b - 1) * alpha + 1
            scx *= k
            if uniform:
                scy *= k
    sk.bone_world(bone, bone.ax, bone.ay, bone.arotation + rot * alpha, scx, scy, bone.ashearX, bone.ashearY)


def ik_apply2(sk, parent, child, targetX, targetY, bend, stretch, uniform, softness, alpha):
    px, py = parent.ax, parent.ay
    psx, psy = parent.ascaleX, parent.ascaleY
    sx, sy, csx = psx, psy, child.ascaleX
    if psx < 0:
        psx, os1, s2 = -psx, 180, -1
    else:
        os1, s2 = 0, 1
    if psy < 0:
        psy, s2 = -psy, -s2
    if csx < 0:
        csx, os2 = -csx, 180
    else:
        os2 = 0
    cx = child.ax
    u = abs(psx - psy) <= 0.0001
    if not u or stretch:
        cy = 0.0
        cwx, cwy = parent.a * cx + parent.wx, parent.c * cx + parent.wy
    else:
        cy = child.ay
        cwx = parent.a * cx + parent.b * cy + parent.wx
        cwy = parent.c * cx + parent.d * cy + parent.wy
    a, b, c, d, ppx, ppy = sk.parent_frame(parent)
    dx, dy = solve(a, b, c, d, cwx - ppx, cwy - ppy)
    dx -= px
    dy -= py
    l1 = math.hypot(dx, dy)
    l2 = child.data["length"] * csx
    if l1 < 0.0001:
        ik_apply1(sk, parent, targetX, targetY, False, stretch, False, alpha)
        sk.bone_world(child, cx, cy, 0, child.ascaleX, child.ascaleY, child.ashearX, child.ashearY)
        return
    tx, ty = solve(a, b, c, d, targetX - ppx, targetY - ppy)
    tx -= px
    ty -= py
    dd = tx * tx + ty * ty
    if softness != 0:
        softness *= psx * (csx + 1) * 0.5
        td = math.sqrt(dd)
        sd = td - l1 - l2 * psy + softness
        if sd > 0:
            p = min(1, sd / (softness * 2)) - 1
            p = (sd - softness * (1 - p * p)) / td
            tx -= p * tx
            ty -= p * ty
            dd = tx * tx + ty * ty
    if u:
        l2 *= psx
        cos = (dd - l1 * l1 - l2 * l2) / (2 * l1 * l2)
        if cos < -1:
            cos, a2 = -1.0, math.pi * bend
        elif cos > 1:
            cos, a2 = 1.0, 0.0
            if stretch:
                k = (math.sqrt(dd) / (l1 + l2) - 1) * alpha + 1
                sx *= k
                if uniform:
                    sy *= k
        else:
            a2 = math.acos(cos) * bend
        aa_, bb_ = l1 + l2 * cos, l2 * math.sin(a2)
        a1 = math.atan2(ty * aa_ - tx * bb_, tx * aa_ + ty * bb_)
    else:
        ea, eb = psx * l2, psy * l2
        aa, bb, ta = ea * ea, eb * eb, math.atan2(ty, tx)
        cc = bb * l1 * l1 + aa * dd - aa * bb
        c1, c2 = -2 * bb * l1, bb - aa
        disc = c1 * c1 - 4 * c2 * cc
        solved = False
        if disc >= 0:
            q = math.sqrt(disc)
            if c1 < 0:
                q = -q
            q = -(c1 + q) * 0.5
            r0, r1 = q / c2, cc / q
            r = r0 if abs(r0) < abs(r1) else r1
            if r * r <= dd:
                y = math.sqrt(dd - r * r) * bend
                a1 = ta - math.atan2(y, r)
                a2 = math.atan2(y / psy, (r - l1) / psx)
                solved = True
        if not solved:
            min_a, min_x, min_y = math.pi, l1 - ea, 0.0
            min_d = min_x * min_x
            max_a, max_x, max_y = 0.0, l1 + ea, 0.0
            max_d = max_x * max_x
            cc = -ea * l1 / (aa - bb)
            if -1 <= cc <= 1:
                cc = math.acos(cc)
                x, y = ea * math.cos(cc) + l1, eb * math.sin(cc)
                dist = x * x + y * y
                if dist < min_d:
                    min_a, min_d, min_x, min_y = cc, dist, x, y
                if dist > max_d:
                    max_a, max_d, max_x, max_y = cc, dist, x, y
            if dd <= (min_d + max_d) * 0.5:
                a1, a2 = ta - math.atan2(min_y * bend, min_x), min_a * bend
            else:
                a1, a2 = ta - math.atan2(max_y * bend, max_x), max_a * bend
    os = math.atan2(cy, cx) * s2
    rot = parent.arotation
    a1 = (a1 - os) * 180 / math.pi + os1 - rot
    if a1 > 180:
        a1 -= 360
    elif a1 < -180:
        a1 += 360
    sk.bone_world(parent, px, py, rot + a1 * alpha, sx, sy, 0, 0)
    rot = child.arotation
    a2 = ((a2 + os) * 180 / math.pi - child.ashearX) * s2 + os2 - rot
    if a2 > 180:
        a2 -= 360
    elif a2 < -180:
        a2 += 360
    sk.bone_world(child, cx, cy, rot + a2 * alpha, child.ascaleX, child.ascaleY, child.ashearX, child.ashearY)


def ik_update(sk, c):
    if c["mix"] == 0:
        return
    bones = [sk.bones[i] for i in c["bones"]]
    t = sk.bones[c["target"]]
    if len(bones) == 1:
        ik_apply1(sk, bones[0], t.wx, t.wy, c["compress"], c["stretch"], c["uniform"], c["mix"])
    else:
        ik_apply2(sk, bones[0], bones[1], t.wx, t.wy, c["bend"], c["stretch"], c["uniform"], c["softness"], c["mix"])


# ---------------------------------------------------------------- transform

def transform_update(sk, c):
    mr, mx, my, msx, msy, msh = c["mix"]
    if not any(c["mix"]):
        return
    t = sk.bones[c["target"]]
    bones = [sk.bones[i] for i in c["bones"]]
    if c["local"]:
        for b in bones:
            if c["relative"]:
                rot = b.arotation + (t.arotation + c["offsetRotation"]) * mr
                x = b.ax + (t.ax + c["offsetX"]) * mx
                y = b.ay + (t.ay + c["offsetY"]) * my
                scx = b.ascaleX * ((t.ascaleX - 1 + c["offsetScaleX"]) * msx + 1)
                scy = b.ascaleY * ((t.ascaleY - 1 + c["offsetScaleY"]) * msy + 1)
                shy = b.ashearY + (t.ashearY + c["offsetShearY"]) * msh
            else:
                rot = b.arotation
                if mr != 0:
                    rot += wrap_deg(t.arotation - rot + c["offsetRotation"]) * mr
                x = b.ax + (t.ax - b.ax + c["offsetX"]) * mx
                y = b.ay + (t.ay - b.ay + c["offsetY"]) * my
                scx, scy = b.ascaleX, b.ascaleY
                if msx != 0 and scx != 0:
                    scx += (t.ascaleX - scx + c["offsetScaleX"]) * msx
                if msy != 0 and scy != 0:
                    scy += (t.ascaleY - scy + c["offsetScaleY"]) * msy
                shy = b.ashearY
                if msh != 0:
                    shy += wrap_deg(t.ashearY - shy + c["offsetShearY"]) * msh
            sk.bone_world(b, x, y, rot, scx, scy, b.ashearX, shy)
        return
    ta, tb, tc, td = t.a, t.b, t.c, t.d
    mirrored = ta * td - tb * tc <= 0
    reflect = -math.pi / 180 if mirrored else math.pi / 180
    off_rot, off_shy = c["offsetRotation"] * reflect, c["offsetShearY"] * reflect
    translate = mx != 0 or my != 0
    for b in bones:
        if c["relative"]:
            if mr != 0:
                rotate_world(b, wrap_rad(math.atan2(tc, ta) + off_rot) * mr)
            if translate:
                x = c["offsetX"] * ta + c["offsetY"] * tb + t.wx
                y = c["offsetX"] * tc + c["offsetY"] * td + t.wy
                b.wx += x * mx
                b.wy += y * my
            if msx != 0:
                k = (math.hypot(ta, tc) - 1 + c["offsetScaleX"]) * msx + 1
                b.a *= k
                b.c *= k
            if msy != 0:
                k = (math.hypot(tb, td) - 1 + c["offsetScaleY"]) * msy + 1
                b.b *= k
                b.d *= k
            if msh > 0:
                r = wrap_rad(math.atan2(td, tb) - math.atan2(tc, ta))
                quarter = -math.pi / 2 if mirrored else math.pi / 2
                ang = math.atan2(b.d, b.b) + (r - quarter + off_shy) * msh
                k = math.hypot(b.b, b.d)
                b.b, b.d = math.cos(ang) * k, math.sin(ang) * k
        else:
            if mr != 0:
                rotate_world(b, wrap_rad(math.atan2(tc, ta) - math.atan2(b.c, b.a) + off_rot) * mr)
            if translate:
                x = c["offsetX"] * ta + c["offsetY"] * tb + t.wx
                y = c["offsetX"] * tc + c["offsetY"] * td + t.wy
                b.wx += (x - b.wx) * mx
                b.wy += (y - b.wy) * my
            if msx != 0:
                k = math.hypot(b.a, b.c)
                if k != 0:
                    k = (k + (math.hypot(ta, tc) - k + c["offsetScaleX"]) * msx) / k
                b.a *= k
                b.c *= k
            if msy != 0:
                k = math.hypot(b.b, b.d)
                if k != 0:
                    k = (k + (math.hypot(tb, td) - k + c["offsetScaleY"]) * msy) / k
                b.b *= k
                b.d *= k
            if msh > 0:
                by = math.atan2(b.d, b.b)
                r = wrap_rad(math.atan2(td, tb) - math.atan2(tc, ta) - (by - math.atan2(b.c, b.a)))
                r = by + (r + off_shy) * msh
                k = math.hypot(b.b, b.d)
                b.b, b.d = math.cos(r) * k, math.sin(r) * k
        sk.update_applied(b)


# ---------------------------------------------------------------- path

def add_before(p, temp, i, out):
    x1, y1 = temp[i], temp[i + 1]
    r = math.atan2(temp[i + 3] - y1, temp[i + 2] - x1)
    out.extend([x1 + p * math.cos(r), y1 + p * math.sin(r), r])


def add_after(p, temp, i, out):
    x1, y1 = temp[i + 2], temp[i + 3]
    r = math.atan2(y1 - temp[i + 1], x1 - temp[i])
    out.extend([x1 + p * math.cos(r), y1 + p * math.sin(r), r])


def add_curve(p, x1, y1, cx1, cy1, cx2, cy2, x2, y2, out, tangents):
    if p < EPS or math.isnan(p):
        out.extend([x1, y1, math.atan2(cy1 - y1, cx1 - x1)])
        return
    tt, u = p * p, 1 - p
    ttt, uu = tt * p, u * u
    uuu, ut = uu * u, u * p
    ut3 = ut * 3
    uut3, utt3 = u * ut3, ut3 * p
    x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt
    y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt
    r = 0.0
    if tangents:
        if p < 0.001:
            r = math.atan2(cy1 - y1, cx1 - x1)
        else:
            r = math.atan2(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt), x - (x1 * uu + cx1 * ut * 2 + cx2 * tt))
    out.extend([x, y, r])


def path_world(sk, slot, a, start, count):
    verts = sk.world_vertices(slot, a)
    flat = [c for v in verts for c in v]
    return flat[start:start + count]


def compute_positions(sk, c, a, spaces, tangents):
    slot = sk.slots[c["target"]]
    position = c["position"]
    n = len(spaces)
    out = []
    closed = a.closed
    vlen = len(a.vertices if a.weighted is None else a.weighted) * 2
    curve_count = vlen // 6
    spacing_mode = c["spacing_mode"]
    if not a.constant_speed:
        lengths = a.lengths
        curve_count -= 1 if closed else 2
        path_length = lengths[curve_count]
        if c["position_mode"] == "percent":
            position *= path_length
        mult = path_length if spacing_mode == "percent" else (path_length / n if spacing_mode == "proportional" else 1)
        world = path_world(sk, slot, a, 0, vlen)
        curve = 0
        for i in range(n):
            space = spaces[i] * mult
            position += space
            p = position
            if closed:
                p = math.fmod(p, path_length)
                if p < 0:
                    p += path_length
                curve = 0
            elif p < 0:
                add_before(p, world[2:6], 0, out)
                continue
            elif p > path_length:
                add_after(p - path_length, world[vlen - 6:vlen - 2], 0, out)
                continue
            while True:
                length = lengths[curve]
                if p > length and curve < curve_count:
                    curve += 1
                    continue
                p = p / length if curve == 0 else (p - lengths[curve - 1]) / (length - lengths[curve - 1])
                break
            if closed and curve == curve_count:
                w = world[vlen - 4:vlen] + world[0:4]
            else:
                w = world[curve * 6 + 2:curve * 6 + 10]
            add_curve(p, *w, out, tangents or (i > 0 and space < EPS))
        return out
    full = path_world(sk, slot, a, 0, vlen)
    if closed:
        world = full[2:vlen] + full[0:2] + full[2:4]
        vlen += 2
    else:
        curve_count -= 1
        vlen -= 4
        world = full[2:2 + vlen]
    curves, path_length = [], 0.0
    x1, y1 = world[0], world[1]
    for i in range(curve_count):
        w = 2 + i * 6
        cx1, cy1, cx2, cy2, x2, y2 = world[w:w + 6]
        # Four forward-difference steps, as the path's own measure.
        tmpx, tmpy = (x1 - cx1 * 2 + cx2) * 0.1875, (y1 - cy1 * 2 + cy2) * 0.1875
        dddfx, dddfy = ((cx1 - cx2) * 3 - x1 + x2) * 0.09375, ((cy1 - cy2) * 3 - y1 + y2) * 0.09375
        ddfx, ddfy = tmpx * 2 + dddfx, tmpy * 2 + dddfy
        dfx = (cx1 - x1) * 0.75 + tmpx + dddfx * 0.16666667
        dfy = (cy1 - y1) * 0.75 + tmpy + dddfy * 0.16666667
        path_length += math.hypot(dfx, dfy)
        dfx += ddfx
        dfy += ddfy
        ddfx += dddfx
        ddfy += dddfy
        path_length += math.hypot(dfx, dfy)
        dfx += ddfx
        dfy += ddfy
        path_length += math.hypot(dfx, dfy)
        dfx += ddfx + dddfx
        dfy += ddfy + dddfy
        path_length += math.hypot(dfx, dfy)
        curves.append(path_length)
        x1, y1 = x2, y2
    if c["position_mode"] == "percent":
        position *= path_length
    mult = path_length if spacing_mode == "percent" else (path_length / n if spacing_mode == "proportional" else 1)
    curve, segment, prev_curve = 0, 0, -1
    segments, pts, curve_length = [0.0] * 10, None, 0.0
    for i in range(n):
        space = spaces[i] * mult
        position += space
        p = position
        if closed:
            p = math.fmod(p, path_length)
            if p < 0:
                p += path_length
            curve = 0
        elif p < 0:
            add_before(p, world, 0, out)
            continue
        elif p > path_length:
            add_after(p - path_length, world, vlen - 4, out)
            continue
        while True:
            length = curves[curve]
            if p > length and curve < curve_count - 1:
                curve += 1
                continue
            p = p / length if curve == 0 else (p - curves[curve - 1]) / (length - curves[curve - 1])
            break
        if curve != prev_curve:
            prev_curve = curve
            ii = curve * 6
            pts = world[ii:ii + 8]
            x1, y1, cx1, cy1, cx2, cy2, x2, y2 = pts
            tmpx, tmpy = (x1 - cx1 * 2 + cx2) * 0.03, (y1 - cy1 * 2 + cy2) * 0.03
            dddfx, dddfy = ((cx1 - cx2) * 3 - x1 + x2) * 0.006, ((cy1 - cy2) * 3 - y1 + y2) * 0.006
            ddfx, ddfy = tmpx * 2 + dddfx, tmpy * 2 + dddfy
            dfx = (cx1 - x1) * 0.3 + tmpx + dddfx * 0.16666667
            dfy = (cy1 - y1) * 0.3 + tmpy + dddfy * 0.16666667
            curve_length = math.hypot(dfx, dfy)
            segments[0] = curve_length
            for k in range(1, 8):
                dfx += ddfx
                dfy += ddfy
                ddfx += dddfx
                ddfy += dddfy
                curve_length += math.hypot(dfx, dfy)
                segments[k] = curve_length
            dfx += ddfx
            dfy += ddfy
            curve_length += math.hypot(dfx, dfy)
            segments[8] = curve_length
            dfx += ddfx + dddfx
            dfy += ddfy + dddfy
            curve_length += math.hypot(dfx, dfy)
            segments[9] = curve_length
            segment = 0
        p *= curve_length
        while True:
            length = segments[segment]
            if p > length and segment < 9:
                segment += 1
                continue
            p = p / length if segment == 0 else segment + (p - segments[segment - 1]) / (length - segments[segment - 1])
            break
        add_curve(p * 0.1, *pts, out, tangents or (i > 0 and space < EPS))
    return out


def path_update(sk, c):
    slot = sk.slots[c["target"]]
    a = slot.attachment
    if a is None or a.type != "path":
        return
    mr, mx, my = c["mix"]
    if mr == 0 and mx == 0 and my == 0:
        return
    tangents, scale = c["rotate_mode"] == "tangent", c["rotate_mode"] == "chainScale"
    bones = [sk.bones[i] for i in c["bones"]]
    n = len(bones)
    count = n if tangents else n + 1
    spaces, lengths = [0.0] * count, [0.0] * n
    spacing = c["spacing"]

    def world_length(b):
        s = b.data["length"]
        return math.hypot(s * b.a, s * b.c)
    mode = c["spacing_mode"]
    if mode == "percent":
        if scale:
            for i in range(count - 1):
                lengths[i] = 0.0 if bones[i].data["length"] < EPS else world_length(bones[i])
        for i in range(1, count):
            spaces[i] = spacing
    elif mode == "proportional":
        total = 0.0
        for i in range(count - 1):
            b = bones[i]
            if b.data["length"] < EPS:
                lengths[i] = 0.0
                spaces[i + 1] = spacing
            else:
                length = world_length(b)
                lengths[i] = length
                spaces[i + 1] = length
                total += length
        if total > 0:
            total = count / total * spacing
            for i in range(1, count):
                spaces[i] *= total
    else:
        for i in range(count - 1):
            b = bones[i]
            setup = b.data["length"]
            if setup < EPS:
                lengths[i] = 0.0
                spaces[i + 1] = spacing
            else:
                length = world_length(b)
                lengths[i] = length
                spaces[i + 1] = (setup + spacing if mode == "length" else spacing) * length / setup
    pos = compute_positions(sk, c, a, spaces, tangents)
    pos += [0.0, 0.0]
    bx, by = pos[0], pos[1]
    off = c["offsetRotation"]
    if off == 0:
        tip = c["rotate_mode"] == "chain"
    else:
        tip = False
        tb = slot.bone
        off *= math.pi / 180 if tb.a * tb.d - tb.b * tb.c > 0 else -math.pi / 180
    p = 3
    for i in range(n):
        b = bones[i]
        b.wx += (bx - b.wx) * mx
        b.wy += (by - b.wy) * my
        x, y = pos[p], pos[p + 1]
        dx, dy = x - bx, y - by
        if scale and lengths[i] >= EPS:
            k = (math.hypot(dx, dy) / lengths[i] - 1) * mr + 1
            b.a *= k
            b.c *= k
        bx, by = x, y
        if mr > 0:
            a_, c_ = b.a, b.c
            if tangents:
                r = pos[p - 1]
            elif spaces[i + 1] < EPS:
                r = pos[p + 2]
            else:
                r = math.atan2(dy, dx)
            r -= math.atan2(c_, a_)
            if tip:
                cr, sr = math.cos(r), math.sin(r)
                length = b.data["length"]
                bx += (length * (cr * a_ - sr * c_) - dx) * mr
                by += (length * (sr * a_ + cr * c_) - dy) * mr
            else:
                r += off
            rotate_world(b, wrap_rad(r) * mr)
        sk.update_applied(b)
        p += 3


# ---------------------------------------------------------------- animation state

SETUP, FIRST, REPLACE = 0, 1, 2
SUBSEQUENT, MFIRST, HOLD_SUBSEQUENT, HOLD_FIRST, HOLD_MIX = range(5)


def properties(tl):
    i = tl.index
    k = tl.kind
    table = {
        "rotate": [("rot", i)], "translate": [("x", i), ("y", i)], "translatex": [("x", i)],
        "translatey": [("y", i)], "scale": [("sx", i), ("sy", i)], "scalex": [("sx", i)], "scaley": [("sy", i)],
        "shear": [("shx", i), ("shy", i)], "shearx": [("shx", i)], "sheary": [("shy", i)],
        "attachment": [("att", i)], "rgba": [("rgb", i), ("a", i)], "rgb": [("rgb", i)], "alpha": [("a", i)],
        "rgba2": [("rgb", i), ("a", i), ("rgb2", i)], "rgb2": [("rgb", i), ("rgb2", i)],
        "draworder": [("order", 0)], "event": [("event", 0)], "ik": [("ik", i)], "transform": [("tc", i)],
        "path_position": [("pp", i)], "path_spacing": [("ps", i)], "path_mix": [("pm", i)],
        "inherit": [("inherit", i)], "physics_reset": [],
    }
    if k.startswith("physics_") and k != "physics_reset":
        return [(k, i)]
    if k == "deform":
        return [("deform", i, id(tl.attachment))]
    return table[k]


def has_property(anim, ids):
    for tl in anim.timelines:
        if any(p in ids for p in properties(tl)):
            return True
    return False


class Entry:
    def __init__(self, anim, loop):
        self.anim, self.loop = anim, loop
        self.track_time = self.mix_time = self.mix_duration = 0.0
        self.mixing_from = self.mixing_to = None
        self.modes, self.hold = [], []
        self.event_last = -1.0

    def time(self):
        d = self.anim.duration
        if self.loop and d > 0:
            return math.fmod(self.track_time, d)
        return min(self.track_time, d)


def pose(obj, key, setup, target, alpha, blend):
    if blend == SETUP:
        obj[key] = setup + (target - setup) * alpha
    else:
        obj[key] += (target - obj[key]) * alpha


def pose_before(obj, key, setup, alpha, blend):
    if blend == SETUP:
        obj[key] = setup
    elif blend == FIRST:
        obj[key] += (setup - obj[key]) * alpha


class Attr:
    """A dict view of an object's attributes, so values of bones and lists pose alike."""

    def __init__(self, o):
        self.o = o

    def __getitem__(self, k):
        return getattr(self.o, k)

    def __setitem__(self, k, v):
        setattr(self.o, k, v)


def apply_timeline(sk, tl, time, alpha, blend, out):
    before = time < tl.times[0]
    k = tl.kind
    if k == "physics_reset":
        return
    if k.startswith("physics_"):
        prop = k[len("physics_"):]
        v = 0.0 if before else tl.sample(time, 0)
        for i, c in enumerate(sk.physics):
            if tl.index >= 0 and i != tl.index:
                continue
            if not c["active"] or (tl.index < 0 and not c[prop + "Global"]):
                continue
            if before:
                pose_before(c, prop, c["setup"][prop], alpha, blend)
            else:
                pose(c, prop, c["setup"][prop], v, alpha, blend)
        return
    if k in ("rotate", "translate", "translatex", "translatey", "scale", "scalex", "scaley", "shear", "shearx",
             "sheary"):
        b = sk.bones[tl.index]
        if not b.active:
            return
        o, d = Attr(b), b.data
        if k == "rotate":
            if before:
                return pose_before(o, "rotation", d["rotation"], alpha, blend)
            r = tl.sample(time, 0)
            if blend == SETUP:
                b.rotation = d["rotation"] + r * alpha
            else:
                b.rotation += wrap_deg(d["rotation"] + r - b.rotation) * alpha
            return
        if k.startswith("trans"):
            fields = ("x", "y")
        elif k.startswith("scale"):
            fields = ("scaleX", "scaleY")
        else:
            fields = ("shearX", "shearY")
        scale = k.startswith("scale")
        which = [0, 1] if k in ("translate", "scale", "shear") else ([1] if k.endswith("y") else [0])
        for n, v in enumerate(which):
            f = fields[v]
            if before:
                pose_before(o, f, d[f], alpha, blend)
            else:
                key = tl.sample(time, n)
                pose(o, f, d[f], d[f] * key if scale else d[f] + key, alpha, blend)
        return
    if k in ("rgba", "rgb", "alpha", "rgba2", "rgb2"):
        s = sk.slots[tl.index]
        if not s.bone.active:
            return
        light = {"rgba": [0, 1, 2, 3], "rgb": [0, 1, 2], "alpha": [3], "rgba2": [0, 1, 2, 3], "rgb2": [0, 1, 2]}[k]
        dark = 3 if k in ("rgba2", "rgb2") else 0
        dark_setup = s.data["dark"] or [0.0, 0.0, 0.0]
        for n, ch in enumerate(light):
            if before:
                pose_before(s.color, ch, s.data["color"][ch], alpha, blend)
            else:
                pose(s.color, ch, s.data["color"][ch], tl.sample(time, n), alpha, blend)
                s.color[ch] = clamp(s.color[ch], 0.0, 1.0)
        for ch in range(dark):
            if before:
                pose_before(s.dark, ch, dark_setup[ch], alpha, blend)
            else:
                pose(s.dark, ch, dark_setup[ch], tl.sample(time, len(light) + ch), alpha, blend)
                s.dark[ch] = clamp(s.dark[ch], 0.0, 1.0)
        return
    if k == "inherit":
        b = sk.bones[tl.index]
        if not b.active:
            return
        if out or before:
            if blend == SETUP or (before and not out and blend == FIRST):
                b.inherit = b.data["inherit"]
            return
        b.inherit = int(tl.extras[tl.frame_at(time)][0])
        return
    if k == "attachment":
        s = sk.slots[tl.index]
        if not s.bone.active:
            return
        if out:
            if blend == SETUP:
                sk.set_attachment(s, sk.attachment(tl.index, s.data["attachment"]))
            return
        if before:
            if blend in (SETUP, FIRST):
                sk.set_attachment(s, sk.attachment(tl.index, s.data["attachment"]))
            return
        sk.set_attachment(s, sk.attachment(tl.index, tl.names[tl.frame_at(time)]))
        return
    if k == "draworder":
        if out or before:
            if blend == SETUP or (before and not out and blend == FIRST):
                sk.draw_order = list(range(len(sk.slots)))
            return
        order = tl.orders[tl.frame_at(time)]
        sk.draw_order = list(order) if order else list(range(len(sk.slots)))
        return
    if k == "ik":
        c = sk.ik[tl.index]
        if not c["active"]:
            return
        setup = c["setup"]
        if before:
            pose_before(c, "mix", setup["mix"], alpha, blend)
            pose_before(c, "softness", setup["softness"], alpha, blend)
            if blend in (SETUP, FIRST):
                c["bend"], c["compress"], c["stretch"] = setup["bend"], setup["compress"], setup["stretch"]
            return
        pose(c, "mix", setup["mix"], tl.sample(time, 0), alpha, blend)
        pose(c, "softness", setup["softness"], tl.sample(time, 1), alpha, blend)
        if out:
            if blend == SETUP:
                c["bend"], c["compress"], c["stretch"] = setup["bend"], setup["compress"], setup["stretch"]
            return
        e = tl.extras[tl.frame_at(time)]
        c["bend"], c["compress"], c["stretch"] = int(e[0]), bool(e[1]), bool(e[2])
        return
    if k == "transform":
        c = sk.transform[tl.index]
        if not c["active"]:
            return
        for n in range(6):
            if before:
                pose_before(c["mix"], n, c["setup"][n], alpha, blend)
            else:
                pose(c["mix"], n, c["setup"][n], tl.sample(time, n), alpha, blend)
        return
    if k.startswith("path_"):
        c = sk.path[tl.index]
        if not c["active"]:
            return
        if k == "path_mix":
            for n in range(3):
                if before:
                    pose_before(c["mix"], n, c["setup"]["mix"][n], alpha, blend)
                else:
                    pose(c["mix"], n, c["setup"]["mix"][n], tl.sample(time, n), alpha, blend)
        else:
            f = k[5:]
            if before:
                pose_before(c, f, c["setup"][f], alpha, blend)
            else:
                pose(c, f, c["setup"][f], tl.sample(time, 0), alpha, blend)
        return
    if k == "deform":
        s = sk.slots[tl.index]
        a = s.attachment
        if not s.bone.active or a is None or not hasattr(a, "vertices") or a.timeline_attachment is not tl.attachment:
            return
        n = a.deform_length()
        setup = [c for p in a.vertices for c in p] if a.weighted is None else [0.0] * n
        if not s.deform:
            blend = SETUP
        if before:
            if blend == SETUP:
                s.deform = []
            elif blend == FIRST:
                if alpha == 1:
                    s.deform = []
                    return
                s.deform = [s.deform[i] + (setup[i] - s.deform[i]) * alpha for i in range(len(s.deform))]
            return
        grew = len(s.deform) != n
        if grew:
            s.deform = [0.0] * n
        f = tl.frame_at(time)
        va = tl.deforms[f]
        vb = tl.deforms[f + 1] if f + 1 < len(tl.times) else None
        p = tl.value_at(f, 0, time) if vb else 0.0
        for i in range(n):
            target = va[i] + (vb[i] - va[i]) * p if vb else va[i]
            if blend == SETUP or grew:
                s.deform[i] = setup[i] + (target - setup[i]) * alpha
            else:
                s.deform[i] += (target - s.deform[i]) * alpha


class State:
    def __init__(self, sk):
        self.sk = sk
        self.tracks = []
        self.mixes = {}
        self.changed = False

    def compute_modes(self):
        self.changed = False
        claimed = set()
        for e in self.tracks:
            if e is None:
                continue
            while e.mixing_from:
                e = e.mixing_from
            while e:
                self.compute_hold(e, claimed)
                e = e.mixing_to

    def compute_hold(self, e, claimed):
        to = e.mixing_to
        e.modes, e.hold = [], []
        for tl in e.anim.timelines:
            ids = properties(tl)
            added = any(p not in claimed for p in ids)
            claimed.update(ids)
            e.hold.append(None)
            if not added:
                e.modes.append(SUBSEQUENT)
                continue
            if to is None or tl.kind in ("attachment", "draworder", "event") or not has_property(to.anim, ids):
                e.modes.append(MFIRST)
                continue
            mode = HOLD_FIRST
            nxt = to.mixing_to
            while nxt:
                if has_property(nxt.anim, ids):
                    nxt = nxt.mixing_to
                    continue
                if nxt.mix_duration > 0:
                    mode = HOLD_MIX
                    e.hold[-1] = nxt
                break
            e.modes.append(mode)

    def set(self, track, anim, loop, mix=None):
        while len(self.tracks) <= track:
            self.tracks.append(None)
        e = Entry(anim, loop)
        cur = self.tracks[track]
        if cur:
            e.mixing_from = cur
            cur.mixing_to = e
            e.mix_duration = self.mixes.get((cur.anim.name, anim.name), 0.0) if mix is None else mix
        self.tracks[track] = e
        self.changed = True
        return e

    def update(self, delta):
        def update_from(to):
            f = to.mixing_from
            if not f:
                return
            update_from(f)
            if to.mix_time > 0 and to.mix_time >= to.mix_duration:
                to.mixing_from = None
                self.changed = True
                return
            f.track_time += delta
            to.mix_time += delta
        for e in self.tracks:
            if e:
                update_from(e)
                e.track_time += delta

    def apply_mixing_from(self, to, blend):
        f = to.mixing_from
        if f.mixing_from:
            self.apply_mixing_from(f, blend)
        if to.mix_duration == 0:
            mix = 1.0
            if blend == FIRST:
                blend = SETUP
        else:
            mix = min(1.0, to.mix_time / to.mix_duration)
            if blend != FIRST:
                blend = REPLACE
        hold_alpha, mix_alpha = 1.0, 1.0 - mix
        t = f.time()
        for i, tl in enumerate(f.anim.timelines):
            m = f.modes[i]
            if m == SUBSEQUENT:
                tb, alpha = blend, mix_alpha
            elif m == MFIRST:
                tb, alpha = SETUP, mix_alpha
            elif m == HOLD_SUBSEQUENT:
                tb, alpha = blend, hold_alpha
            elif m == HOLD_FIRST:
                tb, alpha = SETUP, hold_alpha
            else:
                h = f.hold[i]
                tb, alpha = SETUP, hold_alpha * max(0.0, 1 - h.mix_time / h.mix_duration)
            if tl.kind == "event":
                continue
            apply_timeline(self.sk, tl, t, alpha, tb, True)
        return mix

    def apply(self):
        if self.changed:
            self.compute_modes()
        for i, e in enumerate(self.tracks):
            if e is None:
                continue
            blend = FIRST if i == 0 else REPLACE
            mix = 1.0
            if e.mixing_from:
                mix *= self.apply_mixing_from(e, blend)
            t = e.time()
            for n, tl in enumerate(e.anim.timelines):
                if tl.kind == "event":
                    continue
                tb = blend
                if not (i == 0 and mix == 1) and e.modes[n] != SUBSEQUENT:
                    tb = SETUP
                apply_timeline(self.sk, tl, t, mix, tb, False)
        for e in self.tracks:
            if e is not None:
                self.pass_resets(e)

    def pass_resets(self, e):
        """Reset keys in (last, now] of the track time, at most one loop's worth."""
        last, now = e.event_last, e.track_time
        e.event_last = now
        if not now > last:
            return
        d = e.anim.duration
        resets = [tl for tl in e.anim.timelines if tl.kind == "physics_reset"]

        def reset(tl):
            for i, c in enumerate(self.sk.physics):
                if tl.index < 0 or i == tl.index:
                    c["reset"] = True
        if e.loop and d > 0:
            if now - last > d:
                last = now - d
            first, end = math.floor(max(last, 0) / d), math.floor(now / d)
            first = max(first, end - 1)
            for n in range(int(first), int(end) + 1):
                for tl in resets:
                    if any(last < n * d + t <= now for t in tl.times):
                        reset(tl)
            return
        for tl in resets:
            if any(last < t <= now and t <= d for t in tl.times):
                reset(tl)

    def settle(self):
        if self.changed:
            self.compute_modes()
        for i, e in enumerate(self.tracks):
            if e and e.mixing_from and e.mix_duration == 0:
                self.apply_mixing_from(e, FIRST if i == 0 else REPLACE)
                e.mixing_from = None
                self.changed = True


def main():
    data = load(sys.argv[1])
    everything = "--all" in sys.argv[2:]
    sk = Skeleton(data)
    state = State(sk)
    empty = Data()
    empty.timelines, empty.duration, empty.name = [], 0.0, "<empty>"
    for name, a in data.animations.items():
        a.name = name
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        if w[0] == "place":
            sk.x, sk.y, sk.sx, sk.sy = float(w[1]), float(w[2]), float(w[3]), float(w[4])
            sk.ydown = w[5] == "1"
        elif w[0] == "skin":
            sk.set_skin(w[1])
        elif w[0] == "mix":
            state.mixes[(w[1], w[2])] = float(w[3])
        elif w[0] == "set":
            state.set(int(w[1]), data.animations[w[2]], w[3] == "1")
        elif w[0] == "settle":
            state.settle()
        elif w[0] == "empty":
            state.set(int(w[1]), empty, False, max(0.0, float(w[2])))
        elif w[0] == "update":
            state.update(float(w[1]))
        elif w[0] == "time":
            delta = f32(float(w[1]))
            if delta > 0:
                sk.time += delta
        elif w[0] == "move":
            physics_move(sk, f32(float(w[1])), f32(float(w[2])))
        elif w[0] == "turn":
            physics_turn(sk, f32(float(w[1])), f32(float(w[2])), f32(float(w[3])))
        elif w[0] == "mirror":
            physics_mirror(sk, w[1] == "1", w[2] == "1")
        elif w[0] == "pull":
            sk.wind, sk.gravity = (float(w[1]), float(w[2])), (float(w[3]), float(w[4]))
        elif w[0] == "reset":
            for c in sk.physics:
                c["reset"] = True
        elif w[0] in ("sample", "apply", "print"):
            if w[0] != "print":
                state.apply()
                sk.update_world()
            if w[0] == "apply":
                continue
            for b in sk.bones:
                print("bone %s %.9g %.9g %.9g %.9g %.9g %.9g" % (b.data["name"], b.wx, b.wy, b.a, b.b, b.c, b.d))
            if not everything:
                continue
            for s in sk.slots:
                print("slot %s %.9g %.9g %.9g %.9g %.9g %.9g %.9g" % ((s.data["name"],) + tuple(s.color) +
                                                                      tuple(s.dark)))
            for i in sk.draw_order:
                s = sk.slots[i]
                a = s.attachment
                if a is not None and a.type in ("mesh", "path", "boundingbox"):
                    v = sk.world_vertices(s, a)
                    print("vertices %s %s" % (s.data["name"], " ".join("%.9g %.9g" % p for p in v)))


if __name__ == "__main__":
    main()
