#!/usr/bin/env python3
"""A PNG decoder written apart from the runner's, for checking it: the standard
library's zlib inflates, the rest (chunks, unfiltering, Adam7, bit unpacking) is
done here. Output rule as the runner's: RGBA8, grey widened to RGB, palettes
with tRNS give alpha, 16-bit samples keep their high byte, grey and RGB are
opaque.

Usage: png_reference.py IN.png OUT.rgba   (OUT: "W H\\n" then the pixels)
"""
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(data, pos, width, height, bits_per_pixel):
    stride = (width * bits_per_pixel + 7) // 8
    bpp = max(1, bits_per_pixel // 8)
    rows, prev = [], bytearray(stride)
    for _ in range(height):
        kind = data[pos]
        row = bytearray(data[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                row[i] = (row[i] + paeth(a, b, c)) & 255
            elif kind != 0:
                raise ValueError("bad filter")
        rows.append(row)
        prev = row
    return rows, pos


def samples(row, width, channels, depth):
    """The row's samples, each scaled to 8 bits (16-bit: the high byte)."""
    out = []
    if depth == 8:
        return list(row[:width * channels])
    if depth == 16:
        return [row[i] for i in range(0, width * channels * 2, 2)]
    per_byte, mask = 8 // depth, (1 << depth) - 1
    for i in range(width * channels):
        byte = row[i // per_byte]
        shift = 8 - depth * (i % per_byte + 1)
        out.append((byte >> shift) & mask)
    return out


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = open(src, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, palette, trns = 8, b"", None, None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    channels = CHANNELS[colour]
    image = [[None] * width for _ in range(height)]
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    at = 0
    for x0, y0, dx, dy in passes:
        pw = (width - x0 + dx - 1) // dx if width > x0 else 0
        ph = (height - y0 + dy - 1) // dy if height > y0 else 0
        if pw == 0 or ph == 0:
            continue
        rows, at = unfilter(raw, at, pw, ph, channels * depth)
        for j, row in enumerate(rows):
            s = samples(row, pw, channels, depth)
            for i in range(pw):
                image[y0 + j * dy][x0 + i * dx] = s[i * channels:(i + 1) * channels]
    scale = {1: 255, 2: 85, 4: 17, 8: 1, 16: 1}[depth]
    out = bytearray()
    for y in range(height):
        for x in range(width):
            s = image[y][x]
            if colour == 3:
                r, g, b = palette[s[0]] if s[0] < len(palette) else (0, 0, 0)
                a = trns[s[0]] if trns and s[0] < len(trns) else 255
                out += bytes((r, g, b, a))
            elif colour == 0:
                v = s[0] * scale
                out += bytes((v, v, v, 255))
            elif colour == 4:
                out += bytes((s[0], s[0], s[0], s[1]))
            elif colour == 2:
                out += bytes((s[0], s[1], s[2], 255))
            else:
                out += bytes(s)
    with open(dst, "wb") as f:
        f.write(b"%d %d\n" % (width, height))
        f.write(out)


if __name__ == "__main__":
    main()
