#!/usr/bin/env python3
"""An independent model of sequence playback, for the runner's tests.

Usage: playback_model.py COMMAND 'JSON'

head: JSON is a list of cases {mode, length, speed, speedtype, fps, scale, dir,
  head, steps}; prints per case one line of "head dir finished wrapped" after each
  step, the steps joined by " | ". The head step is speedScale x direction first,
  then one fused multiply-add; everything is kept in single precision.

crossed: JSON is a list of queries {keys: [[key, length, stretch]], mode, incl,
  wrapped, step, length, prev, pos, dir}; prints per query "s0 e0 s1 e1": the legs
  of the crossed-keyframe rule found by testing every keyframe (no search).

crossings: JSON is a list of runs {keys: [key], mode, length, rate, dir, head,
  fired: [[step, keyIndex], ...]} of zero-length keys played step by step; the
  positions are unfolded (loop: every key repeats each length; ping-pong: a key k
  stands at 2nL + k and 2nL + 2L - k) and each key point the unfolded head passes
  in a step, [before, after) moving forwards, must be reported exactly once, in
  order; a ping-pong key at 0 or at the length is a turning point, passed in the
  step that reaches it, (before, after]. Prints "ok" or the first difference per
  run.

compose: JSON is a list of frames {element: [x, y, xscale, yscale, angle, xorigin,
  yorigin], node: [posx, posy, scalex, scaley, rotation]}; prints per frame "x y
  angle" of node matrix x element matrix (numpy, row vectors, translation in the
  last row; the element's origin is the sequence's), decomposed as the runner's
  instance tracks do.
"""
import json
import math
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


# The smallest positive single-precision number: a leg from just above 0.
TINY = struct.unpack("<f", struct.pack("<I", 1))[0]


def wrap(v, l):
    if l <= 0 or 0 <= v < l:
        return v
    return f32(math.fmod(f32(math.fmod(v, l)) + l, l))


def wrap_head(mode, l, head, d):
    fin = wr = 0
    if mode == 0:
        if head <= 0:
            head = 0.0
            if d < 0:
                fin = wr = 1
        elif head >= l:
            head = l
            if d > 0:
                fin = wr = 1
    elif mode == 1:
        if head < 0 or head >= l:
            wr = 1
            head = wrap(head, l)
    elif mode == 2:
        if head < 0 or head >= l:
            h = -head if head < 0 else head
            c = wrap(h, l)
            n = math.trunc(h / l) if l > 0 else 0
            if n % 2 == 0:
                head, d = c, 1.0
            else:
                head, d = f32(l - c), -1.0
            wr = 1
    return head, d, fin, wr


def head_cases(cases):
    for c in cases:
        mode, l = c["mode"], f32(c["length"])
        step = f32(c["speed"]) if c["speedtype"] else f32(f32(c["speed"]) / f32(c["fps"]))
        head, d, scale = f32(c["head"]), f32(c["dir"]), f32(c["scale"])
        finished = 0
        out = []
        for _ in range(c["steps"]):
            if not finished:
                head = f32(f32(scale * d) * step + head)
            head, d, fin, wr = wrap_head(mode, l, head, d)
            finished = fin
            out.append("%.9g %g %d %d" % (head, d, finished, wr))
        print(" | ".join(out))


def span_end(keys, i):
    k, length, stretch = keys[i]
    if stretch and i == len(keys) - 1:
        return math.inf
    return k + length


def leg(keys, forward, lower, upper, incl, length):
    hits = []
    for i, (k, _, _) in enumerate(keys):
        e = span_end(keys, i)
        if forward:
            ok = (k < upper or (incl and upper == length and k <= upper)) and e >= lower
        else:
            ok = k <= upper and (e > lower or (incl and lower == 0 and e >= lower))
        if ok:
            hits.append(i)
    if not hits:
        return (-1, -1)
    assert hits == list(range(hits[0], hits[-1] + 1)), "the test's keyframes overlap"
    return (hits[0], hits[-1]) if forward else (hits[-1], hits[0])


def crossed(q):
    keys, mode, incl, wrapped = q["keys"], q["mode"], q["incl"], q["wrapped"]
    length, prev, pos, d = q["length"], q["prev"], q["pos"], q["dir"]
    fwd = d > 0
    legs = []
    if not keys:
        return legs
    behind = pos < prev if fwd else pos > prev
    one = lambda: legs.append(leg(keys, True, prev, pos, incl, length) if fwd
                              else leg(keys, False, pos, prev, incl, length))
    if mode == 0:
        one()
    elif mode == 1:
        if not behind and not wrapped:
            one()
        elif fwd:
            if not (incl and prev >= length):
                legs.append(leg(keys, True, prev, length, incl, length))
            legs.append(leg(keys, True, 0, pos, incl, length))
        else:
            if not (incl and prev <= 0):
                legs.append(leg(keys, False, 0, prev, incl, length))
            legs.append(leg(keys, False, pos, length, incl, length))
    elif mode == 2:
        m = 0.99 / q["step"] if q["step"] > 0 else 0
        moved = abs(pos - prev)
        bounced = behind or wrapped or (0 < moved < m)
        below_end = f32(math.nextafter(length, -math.inf)) if length > 0 else length
        if incl:
            # Each end's key is passed in the step that reaches that end: a leg that
            # starts at an end leaves its key out.
            up_to = lambda p: below_end if p >= length else p
            if not bounced:
                legs.append(leg(keys, True, prev, pos, True, length) if fwd
                            else leg(keys, False, pos, up_to(prev), True, length))
            elif not fwd:
                legs.append(leg(keys, True, prev, length, True, length))
                legs.append(leg(keys, False, pos, below_end, True, length))
            else:
                if prev > 0:
                    legs.append(leg(keys, False, 0, up_to(prev), True, length))
                legs.append(leg(keys, True, TINY, pos, True, length))
        elif not bounced:
            one()
        elif fwd:
            if not (incl and prev <= 0):
                legs.append(leg(keys, False, 0, prev, False, length))
            legs.append(leg(keys, True, 0, pos, incl, length))
        else:
            if not (incl and prev >= length):
                legs.append(leg(keys, True, prev, length, False, length))
            legs.append(leg(keys, False, pos, length, incl, length))
    return [r for r in legs if r[0] >= 0]


def crossed_cases(queries):
    for q in queries:
        legs = crossed(q) + [(-1, -1), (-1, -1)]
        print("%d %d %d %d" % (legs[0][0], legs[0][1], legs[1][0], legs[1][1]))


def points(run, lo, hi, first):
    """The key points the unfolded path passes from lo to hi, in order, as key
    indices: those in [lo, hi); in ping-pong a key at either end (a turning point)
    in (lo, hi] instead, or at lo itself in the first step."""
    l, mode, keys = run["length"], run["mode"], run["keys"]
    found = []
    period = l if mode == 1 else 2 * l
    n0 = math.floor(lo / period) - 1 if mode != 0 else 0
    n1 = math.floor(hi / period) + 1 if mode != 0 else 0
    for n in range(n0, n1 + 1):
        for i, k in enumerate(keys):
            cands = [k] if mode != 2 or k in (0, l) else [k, 2 * l - k]
            for c in cands:
                p = n * period + c
                if mode == 2 and k in (0, l):
                    hit = lo < p <= hi or (first and p == lo)
                else:
                    hit = lo <= p < hi
                if hit:
                    found.append((p, i))
    found.sort()
    return [i for _, i in found]


def crossings(runs):
    for run in runs:
        l, rate, d = run["length"], run["rate"], run["dir"]
        u = run["head"]
        expected = []
        steps = max([s for s, _ in run["fired"]], default=-1) + 1
        steps = max(steps, run["steps"])
        for s in range(steps):
            v = u + rate * d
            if run["mode"] == 0:
                v = min(max(v, 0), l)
            lo, hi = (u, v) if v >= u else (v, u)
            got = points(run, lo, hi, s == 0)
            if v < u:
                got.reverse()
            expected += [[s, i] for i in got]
            u = v
        fired = [list(f) for f in run["fired"]]
        if fired == expected:
            print("ok")
        else:
            n = next((j for j in range(min(len(fired), len(expected))) if fired[j] != expected[j]),
                     min(len(fired), len(expected)))
            print("differ at %d: runner %s model %s" % (n, fired[n:n + 3], expected[n:n + 3]))


def compose(frames):
    import numpy as np

    def t(x, y):
        m = np.identity(4)
        m[3, 0], m[3, 1] = x, y
        return m

    def sc(x, y):
        return np.diag([x, y, 1.0, 1.0])

    def r(deg):
        a = math.radians(deg)
        m = np.identity(4)
        m[0, 0], m[0, 1], m[1, 0], m[1, 1] = math.cos(a), -math.sin(a), math.sin(a), math.cos(a)
        return m

    for f in frames:
        ex, ey, esx, esy, ea, ox, oy = f["element"]
        px, py, nsx, nsy, rot = f["node"]
        e = t(-ox, -oy) @ sc(esx, esy) @ r(ea) @ t(ex, ey)
        n = sc(nsx, nsy) @ r(rot) @ t(px, py)
        w = n @ e
        print("%.3f %.3f %.3f" % (w[3, 0], w[3, 1], -math.degrees(math.atan2(w[0, 1], w[0, 0]))))


if __name__ == "__main__":
    command, data = sys.argv[1], json.loads(sys.argv[2])
    {"head": head_cases, "crossed": crossed_cases, "crossings": crossings, "compose": compose}[command](data)
