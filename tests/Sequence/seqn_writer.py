#!/usr/bin/env python3
"""An independent SEQN writer, for the runner's tests.

Usage: seqn_writer.py ARCHIVE

Writes the SEQN chunk of the fixture below with struct, straight from the record
tables (sequence record, keyframe header, special channels, the 32-byte track
record, modifiers, curve entries, children, keyframe blocks aligned to 4 from the
archive's start), resolving texts through the archive's string table, and compares
it with the archive's SEQN payload. Prints "same" or the first differing offset.

The fixture is the one Sequence_test.cpp assembles with gameasm (every track type).
"""
import struct
import sys

F = "<f"
I = "<i"
U = "<I"


def curve(channels):
    out = [(U, 0), (I, len(channels))]
    for name, typ, iters, points in channels:
        out += [("T", name), (U, typ), (U, iters), (I, len(points))]
        for p in points:
            out += [(F, v) for v in (list(p) + [0.0] * 6)[:6]]
    return out


def head(key, length=0.0, stretch=0, disabled=0, channels=0):
    return [(F, key), (F, length), (U, stretch), (U, disabled), (I, channels)]


# channel record words after the channel, by data kind
INTS = ["GraphicTrack", "InstanceTrack", "ParticleTrack", "SequenceTrack", "SpriteFramesTrack", "BoolTrack"]
KEYED = INTS + ["StringTrack", "AudioTrack", "TextTrack", "ColourTrack", "RealTrack", "AudioEffectTrack"]


def track(t):
    typ = t["type"]
    out = [("T", typ), ("T", t["name"]), (I, t.get("subtype", 0)), (I, t.get("traits", 0)),
           (U, t.get("creation", 0)), (I, len(t.get("mods", []))), (I, len(t.get("curves", []))),
           (I, len(t.get("children", [])))]
    for m in t.get("mods", []):
        out.append((U, m[0]))
        if m[0] == 0:
            out.append((U, m[1]))
    for name, chans in t.get("curves", []):
        out.append(("T", name))
        if name == "LFAnimCurve":
            out += curve(chans)
    for c in t.get("children", []):
        out += track(c)
    kind = typ[2:]
    if kind not in KEYED:
        return out
    out.append(("ALIGN", 4))
    keys = t.get("keys", [])
    out.append((I, len(keys)))
    for k in keys:
        out += head(k["key"], k.get("length", 0.0), k.get("stretch", 0), k.get("disabled", 0), len(k["data"]))
        for d in k["data"]:
            out.append((I, d[0]))
            if kind in INTS:
                out.append((I, d[1]))
            elif kind == "StringTrack":
                out.append(("T", d[1]))
            elif kind == "AudioTrack":
                out += [(I, d[1]), (I, d[2]), (I, d[3])]
            elif kind == "TextTrack":
                out += [("T", d[1])] + [(I, v) for v in d[2:7]]
            else:
                out += [(U if kind == "ColourTrack" else F, d[1]), (U, d[2]), (I, d[3])]
                if d[2]:
                    out += curve(d[4])
    return out


FIXTURE = [
    {"name": "All", "mode": 2, "speed": 15.0, "speedtype": 1, "length": 30.0, "x": -2, "y": 5, "volume": 0.75,
     "a": 3, "b": 1.5,
     "messages": [(4.0, [(0, ["go", "stop"])])],
     "tracks": [
         {"type": "GMGraphicTrack", "name": "g", "keys": [{"key": 0.0, "data": [(0, 2)]}]},
         {"type": "GMAudioTrack", "name": "a", "keys": [{"key": 1.0, "length": 3.0, "data": [(0, 1, -1, 1)]}]},
         {"type": "GMRealTrack", "name": "position", "subtype": 1, "traits": 1, "creation": 1,
          "mods": [(1,), (0, 7)], "curves": [("LFAnimCurve", [("x", 0, 16, [(0, 1), (1, 2)])]), ("Other", None)],
          "keys": [{"key": 0.0, "stretch": 1, "data": [(0, 1.25, 0, 4), (1, 2.5, 1, -1, [("c", 1, 8, [(0, 0, 1, 2, 3, 4)])])]}],
          "children": [
              {"type": "GMColourTrack", "name": "colour", "keys": [{"key": 2.0, "data": [(0, 0xff00ff00, 0, -1)]}]},
              {"type": "GMBoolTrack", "name": "b", "keys": [{"key": 0.0, "data": [(0, 257)]}]},
          ]},
         {"type": "GMStringTrack", "name": "s", "keys": [{"key": 0.0, "data": [(0, "hey")]}]},
         {"type": "GMSequenceTrack", "name": "q", "keys": [{"key": 0.0, "data": [(0, 0)]}]},
         {"type": "GMClipMaskTrack", "name": "clip", "children": [
             {"type": "GMClipMask_Mask", "name": "mask"}, {"type": "GMClipMask_Subject", "name": "subject"}]},
         {"type": "GMGroupTrack", "name": "group", "mods": [(2,)]},
         {"type": "GMSpriteFramesTrack", "name": "frames", "keys": [{"key": 0.0, "data": [(0, 3)]}]},
         {"type": "GMInstanceTrack", "name": "i", "keys": [{"key": 0.0, "data": [(0, 1)]}]},
         {"type": "GMTextTrack", "name": "t", "keys": [{"key": 0.0, "data": [(0, "words", 1, 258, 3, 1, 4)]}]},
         {"type": "GMParticleTrack", "name": "p", "keys": [{"key": 0.0, "data": [(0, 0)]}]},
         {"type": "GMAudioEffectTrack", "name": "fx", "keys": [{"key": 0.0, "disabled": 1, "data": [(0, 0.5, 0, -1)]}]},
     ],
     "events": [(0, "main"), (6, "main")],
     "moments": [(5.0, [(0, 3, "main"), (1, 0, None)])]},
    None,
]


def chunk(tag, data):
    at = 8
    while at + 8 <= len(data):
        t, size = data[at:at + 4], struct.unpack_from(U, data, at + 4)[0]
        if t == tag:
            return at + 8, size
        at += 8 + size
    raise SystemExit("no chunk " + tag.decode())


def main():
    data = open(sys.argv[1], "rb").read()
    strg_at, _ = chunk(b"STRG", data)
    texts = {}
    for i in range(struct.unpack_from(U, data, strg_at)[0]):
        o = struct.unpack_from(U, data, strg_at + 4 + 4 * i)[0]
        n = struct.unpack_from(U, data, o)[0]
        texts[data[o + 4:o + 4 + n].decode()] = o + 4
    seqn_at, seqn_size = chunk(b"SEQN", data)

    words = []
    for s in FIXTURE:
        if s is None:
            words.append(None)
            continue
        w = [("T", s["name"]), (I, s["mode"]), (F, s["speed"]), (I, s["speedtype"]), (F, s["length"]),
             (I, s["x"]), (I, s["y"]), (F, s["volume"]), (I, s["a"]), (F, s["b"]), (I, len(s["messages"]))]
        for key, chans in s["messages"]:
            w += head(key, channels=len(chans))
            for ch, msgs in chans:
                w += [(I, ch), (I, len(msgs))] + [("T", m) for m in msgs]
        w.append((I, len(s["tracks"])))
        for t in s["tracks"]:
            w += track(t)
        w.append((I, len(s["events"])))
        for index, name in s["events"]:
            w += [(I, index), ("T", name)]
        w.append((I, len(s["moments"])))
        for key, chans in s["moments"]:
            w += head(key, channels=len(chans))
            for ch, k, name in chans:
                w += [(I, ch), (I, k)]
                if k >= 1:
                    w.append(("T", name))
        words.append(w)

    out = bytearray(struct.pack(U, 0) + struct.pack(U, len(FIXTURE)) + b"\0" * 4 * len(FIXTURE))
    for i, w in enumerate(words):
        if w is None:
            continue
        struct.pack_into(U, out, 8 + 4 * i, seqn_at + len(out))
        for kind, v in w:
            if kind == "ALIGN":
                while (seqn_at + len(out)) % v:
                    out.append(0)
            elif kind == "T":
                out += struct.pack(U, texts[v] if v is not None else 0)
            else:
                out += struct.pack(kind, v)
    got = data[seqn_at:seqn_at + len(out)]
    if got == bytes(out) and all(b == 0 for b in data[seqn_at + len(out):seqn_at + seqn_size]):
        print("same")
        return
    for i in range(min(len(got), len(out))):
        if got[i] != out[i]:
            print("differs at %d (of %d, chunk %d)" % (i, len(out), seqn_size))
            return
    print("lengths differ: %d written, %d expected" % (seqn_size, len(out)))


main()
