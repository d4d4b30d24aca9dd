#!/usr/bin/env python3
"""A sequence element scene for the runner's draw test, and the frame it must give.

Usage: sequence_scene.py source          prints the gameasm source of the game
       sequence_scene.py expect OUT.rgba  writes the expected frame

The sprites' pixels, the tracks and the room are described once, below. The
expected frame is rasterised here with numpy, apart from the runner: each sprite
is a quad under the product of its track matrices (row vectors: translate by
-origin, scale, rotate, translate by position, then the parent's), sampled
nearest at pixel centres and blended over black by its alpha. The clip mask's
subject shows only on the pixels where its mask sprite has alpha above 0.
(.rgba: "W H\\n" then the pixels, 4 bytes each, top row first.)
"""
import sys

import numpy as np

W, H = 48, 32


def solid(w, h, rgba):
    img = np.zeros((h, w, 4), np.uint8)
    img[:, :] = rgba
    return img


def circle(n):
    img = np.zeros((n, n, 4), np.uint8)
    c = (n - 1) / 2.0
    for y in range(n):
        for x in range(n):
            if (x - c) ** 2 + (y - c) ** 2 <= (n / 2.0 - 0.5) ** 2:
                img[y, x] = (255, 255, 255, 255)
    return img


def pattern(n):
    img = np.zeros((n, n, 4), np.uint8)
    for y in range(n):
        for x in range(n):
            img[y, x] = (40 + x * 16, 40 + y * 16, 200, 255)
    return img


TEN = [solid(2, 2, (i * 25, 255 - i * 25, 60, 255)) for i in range(10)]

# name: (frames, origin, extra keys)
SPRITES = {
    "s_red": ([solid(4, 4, (255, 0, 0, 255))], (1, 1), ""),
    "s_green": ([solid(3, 3, (0, 255, 0, 255))], (0, 0), ""),
    "s_blue": ([solid(2, 2, (0, 0, 255, 255))], (0, 0), ""),
    "s_yellow": ([solid(4, 2, (255, 255, 0, 255))], (0, 0), ""),
    "s_circle": ([circle(10)], (0, 0), ""),
    "s_pattern": ([pattern(12)], (0, 0), ""),
    "s_bar": ([solid(12, 2, (255, 255, 255, 255))], (0, 0), ""),
    "s_ten": (TEN, (0, 0), " speed=1 speedtype=1"),
    "s_ten0": (TEN, (0, 0), " speed=30 speedtype=0"),
}
ORDER = list(SPRITES)

ELEMENT = (2, 1)  # the room's element, placed in the layer data


def graphic(name, sprite, pos, scale=None, mods=""):
    return {"type": "GMGraphicTrack", "name": name, "sprite": sprite, "pos": pos, "scale": scale, "mods": mods}


def group(kind, name, pos, children):
    return {"type": kind, "name": name, "pos": pos, "children": children}


MAIN = [
    graphic("red", "s_red", (2, 2)),
    # Neither draws nor takes an evaluation node from the group after it.
    graphic("off", "s_red", (30, 20), mods=".modifier 2\n"),
    # Takes its node and draws nothing.
    graphic("hidden", "s_green", (30, 24), mods=".modifier 1\n"),
    group("GMGroupTrack", "grp", (8, 1), [graphic("g1", "s_green", (0, 0)),
                                          graphic("g2", "s_blue", (4, 0), scale=(2, 2))]),
    {"type": "GMSequenceTrack", "name": "nest", "pos": (1, 10), "sequence": "Inner"},
    group("GMClipMaskTrack", "clip", (20, 4), [
        group("GMClipMask_Mask", "mask", (0, 0), [graphic("circle", "s_circle", (1, 1))]),
        # Listed last, drawn first: the runner keeps a track list in reverse.
        group("GMClipMask_Subject", "subject", (0, 0), [
            # A clip inside the subject: a bar of blue, inside the circle only.
            group("GMClipMaskTrack", "inner", (0, 0), [
                group("GMClipMask_Mask", "imask", (0, 0), [graphic("bar", "s_bar", (0, 5))]),
                group("GMClipMask_Subject", "isubject", (0, 0),
                      [graphic("fill", "s_blue", (0, 0), scale=(6, 6))]),
            ]),
            graphic("pat", "s_pattern", (0, 0)),
        ]),
    ]),
    # A clip mask without a subject draws nothing and leaves the stencil alone.
    group("GMClipMaskTrack", "lonely", (0, 20), [
        group("GMClipMask_Mask", "lmask", (0, 0), [graphic("lcircle", "s_circle", (0, 0))]),
    ]),
]
INNER = [graphic("yellow", "s_yellow", (2, 1))]
SEQUENCE_INDEX = {"Main": 0, "Inner": 1, "Ten": 2, "Still": 3}


def real_track(name, subtype, values):
    out = ".track GMRealTrack %s subtype=%d\n.keyframe 0 length=10\n" % (name, subtype)
    for ch, v in enumerate(values):
        out += ".data %d %g 0 -1\n" % (ch, v)
    return out + ".endtrack\n"


def track_source(t):
    out = ".track %s %s\n%s" % (t["type"], t["name"], t.get("mods", ""))
    out += real_track("position", 14, t["pos"])
    if t.get("scale"):
        out += real_track("scale", 15, t["scale"])
    for c in t.get("children", []):
        out += track_source(c)
    if t["type"] == "GMGraphicTrack":
        out += ".keyframe 0 length=10\n.data 0 %d\n" % ORDER.index(t["sprite"])
    elif t["type"] == "GMSequenceTrack":
        out += ".keyframe 0 length=10\n.data 0 %d\n" % SEQUENCE_INDEX[t["sequence"]]
    return out + ".endtrack\n"


def source():
    # One texture: every frame in a row.
    frames = [(name, f) for name in ORDER for f in SPRITES[name][0]]
    tw = sum(f.shape[1] for _, f in frames)
    th = max(f.shape[0] for _, f in frames)
    atlas = np.zeros((th, tw, 4), np.uint8)
    out, x, entries = "", 0, {}
    pages = ""
    for i, (name, f) in enumerate(frames):
        h, w = f.shape[:2]
        atlas[:h, x:x + w] = f
        pages += ".tpage 0 x=%d y=0 w=%d h=%d\n" % (x, w, h)
        entries.setdefault(name, []).append(i)
        x += w
    words = " ".join("0x%08x" % (int(p[0]) | int(p[1]) << 8 | int(p[2]) << 16 | int(p[3]) << 24)
                     for p in atlas.reshape(-1, 4))
    out += ".texture raw %d %d %s\n%s" % (tw, th, words, pages)
    for name in ORDER:
        fr, (ox, oy), extra = SPRITES[name]
        out += '.spriteasset "%s" %s xorigin=%d yorigin=%d bbox=full%s\n' % (
            name, " ".join(map(str, entries[name])), ox, oy, extra)
    out += ".sequence Main length=10 speed=1 speedtype=1\n" + "".join(track_source(t) for t in MAIN) + ".endsequence\n"
    out += ".sequence Inner length=10 speed=1 speedtype=1\n" + "".join(track_source(t) for t in INNER) + ".endsequence\n"
    # Ten: 1 per game frame, its keyframe at 2. Still: a playback speed of 0.
    out += (".sequence Ten length=20 speed=1 speedtype=1\n.track GMGraphicTrack ten\n"
            ".keyframe 2 length=10\n.data 0 %d\n.endtrack\n.endsequence\n" % ORDER.index("s_ten"))
    out += (".sequence Still length=20 speed=0\n.track GMGraphicTrack still\n"
            ".keyframe 0 length=10\n.data 0 %d\n.endtrack\n.endsequence\n" % ORDER.index("s_ten0"))
    return out


def translate(x, y):
    m = np.identity(3)
    m[2, 0], m[2, 1] = x, y
    return m


def scale(x, y):
    return np.diag([x, y, 1.0])


def local(t, origin=(0, 0)):
    m = translate(-origin[0], -origin[1])
    sx, sy = t.get("scale") or (1, 1)
    return m @ scale(sx, sy) @ translate(*t["pos"])


def render(tracks, parent, frame, region, mask):
    """Draws the tracks in the runner's order (the reverse of their listing) into
    frame where region allows; inside a clip's mask pass (mask given) the pixels
    drawn are added to the mask instead."""
    for t in reversed(tracks):
        if "modifier" in t.get("mods", ""):
            continue
        if t["type"] == "GMGraphicTrack":
            fr, origin, _ = SPRITES[t["sprite"]]
            draw(fr[0], local(t, origin) @ parent, frame, region, mask)
        elif t["type"] == "GMSequenceTrack":
            render(INNER, local(t) @ parent, frame, region, mask)
        elif t["type"] == "GMClipMaskTrack":
            m = local(t) @ parent
            halves = {c["type"]: c for c in t["children"]}
            if len(halves) < 2:
                continue
            masked = np.zeros((H, W), bool)
            half = halves["GMClipMask_Mask"]
            render(half["children"], local(half) @ m, frame, region, masked)
            half = halves["GMClipMask_Subject"]
            render(half["children"], local(half) @ m, frame, masked, None)
        else:
            render(t["children"], local(t) @ parent, frame, region, mask)


def draw(img, m, frame, region, mask):
    texels, covered = cover(img, m)
    covered &= region
    if mask is not None:
        mask |= covered
        return
    a = texels[..., 3:4] / 255.0
    frame[:] = np.where(covered[..., None], texels * a + frame * (1 - a), frame)


def cover(img, m):
    """(texel colours, covered) at every pixel centre for a sprite under m."""
    h, w = img.shape[:2]
    ys, xs = np.mgrid[0:H, 0:W]
    pts = np.stack([xs + 0.5, ys + 0.5, np.ones_like(xs, dtype=float)], axis=-1)
    uv = pts @ np.linalg.inv(m)
    u, v = np.floor(uv[..., 0]).astype(int), np.floor(uv[..., 1]).astype(int)
    inside = (u >= 0) & (u < w) & (v >= 0) & (v < h)
    texels = np.zeros((H, W, 4), np.uint8)
    texels[inside] = img[v[inside], u[inside]]
    return texels, inside & (texels[..., 3] > 0)


def expect(path):
    frame = np.zeros((H, W, 4), np.float64)
    everywhere = np.ones((H, W), bool)
    render(MAIN, translate(*ELEMENT), frame, everywhere, None)
    # The elements the game makes: Ten at (40, 2) showing frame 3, Still at (40, 8) frame 0.
    draw(TEN[3], translate(40, 2), frame, everywhere, None)
    draw(TEN[0], translate(40, 8), frame, everywhere, None)
    frame[..., 3] = 255
    with open(path, "wb") as f:
        f.write(b"%d %d\n" % (W, H))
        f.write(np.rint(frame).astype(np.uint8).tobytes())


if __name__ == "__main__":
    if sys.argv[1] == "source":
        sys.stdout.write(source())
    else:
        expect(sys.argv[2])
