#!/usr/bin/env python3
"""Decodes a GIF file on its own (no image library) for the GIF capture tests.

Prints one line for the file: "gif WIDTH HEIGHT BACKGROUND LOOPS" (LOOPS is the
NETSCAPE2.0 loop count, -1 without one), then for each frame
"frame LEFT TOP WIDTH HEIGHT DELAY LOCALMAP", a line of its colour table and a
line of its pixels (through that table), both as RRGGBB hex words, the pixels
rows top to bottom.
"""
import sys


def lzw_decode(data, min_size, count):
    clear = 1 << min_size
    end = clear + 1
    table = [[i] for i in range(clear)] + [[], []]
    size = min_size + 1
    out = []
    prev = None
    bits = 0
    nbits = 0
    for byte in data:
        bits |= byte << nbits
        nbits += 8
        while nbits >= size:
            code = bits & ((1 << size) - 1)
            bits >>= size
            nbits -= size
            if code == clear:
                table = table[: clear + 2]
                size = min_size + 1
                prev = None
                continue
            if code == end:
                return out
            if prev is None:
                entry = table[code]
            elif code < len(table):
                entry = table[code]
                if len(table) < 4096:
                    table.append(table[prev] + [entry[0]])
            else:
                entry = table[prev] + [table[prev][0]]
                if len(table) < 4096:
                    table.append(entry)
            out.extend(entry)
            prev = code
            if len(table) == (1 << size) and size < 12:
                size += 1
            if len(out) >= count:
                return out
    return out


def sub_blocks(buf, pos):
    data = bytearray()
    while True:
        n = buf[pos]
        pos += 1
        if n == 0:
            return bytes(data), pos
        data += buf[pos : pos + n]
        pos += n


def colour_table(buf, pos, flags):
    n = 2 << (flags & 7)
    table = [tuple(buf[pos + 3 * i : pos + 3 * i + 3]) for i in range(n)]
    return table, pos + 3 * n


def main(path):
    buf = open(path, "rb").read()
    if buf[:6] not in (b"GIF87a", b"GIF89a"):
        print("not a gif")
        return
    width = buf[6] | buf[7] << 8
    height = buf[8] | buf[9] << 8
    flags = buf[10]
    background = buf[11]
    pos = 13
    global_table = []
    if flags & 0x80:
        global_table, pos = colour_table(buf, pos, flags)
    loops = -1
    delay = -1
    frames = []
    while pos < len(buf):
        kind = buf[pos]
        pos += 1
        if kind == 0x3B:
            break
        if kind == 0x21:
            label = buf[pos]
            pos += 1
            if label == 0xFF:
                app, pos = sub_blocks(buf, pos)
                if app[:11] == b"NETSCAPE2.0" and len(app) >= 14:
                    loops = app[12] | app[13] << 8
            elif label == 0xF9:
                block, pos = sub_blocks(buf, pos)
                delay = block[1] | block[2] << 8
            else:
                _, pos = sub_blocks(buf, pos)
            continue
        if kind != 0x2C:
            print("bad block", kind)
            return
        left, top, w, h = (buf[pos + i] | buf[pos + i + 1] << 8 for i in (0, 2, 4, 6))
        iflags = buf[pos + 8]
        pos += 9
        table = global_table
        local = 0
        if iflags & 0x80:
            table, pos = colour_table(buf, pos, iflags)
            local = 1
        min_size = buf[pos]
        pos += 1
        data, pos = sub_blocks(buf, pos)
        indices = lzw_decode(data, min_size, w * h)
        pixels = ["%02x%02x%02x" % table[i] for i in indices[: w * h]]
        frames.append((left, top, w, h, delay, local, ["%02x%02x%02x" % c for c in table], pixels))
        delay = -1
    print("gif", width, height, background, loops)
    for left, top, w, h, d, local, table, pixels in frames:
        print("frame", left, top, w, h, d, local, len(table))
        print(" ".join(table))
        print(" ".join(pixels))


if __name__ == "__main__":
    main(sys.argv[1])
