#!/usr/bin/env python3
"""The frames an invert filter must give, computed apart from the runner from the
unfiltered frame.

full:   every pixel of the target inverted (255 - r, g, b), alpha kept.
single: the layer alone inverted and composited over what lay below it: the
        layer (one rectangle of one colour and alpha) is drawn into a transparent
        surface, so the surface holds premultiplied colour (c * a, a); inverting
        premultiplied colour gives (a - c * a, a); that is drawn with blending
        (one, inverse source alpha) over the frame below.

Usage: invert_reference.py full BELOW.rgba OUT.rgba
       invert_reference.py single BELOW.rgba OUT.rgba X0 Y0 X1 Y1 R G B A
(.rgba: "W H\\n" then the pixels, 4 bytes each, top row first)
"""
import sys


def read(path):
    data = open(path, "rb").read()
    head, _, pixels = data.partition(b"\n")
    w, h = (int(v) for v in head.split())
    return w, h, bytearray(pixels)


def main():
    mode, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
    w, h, px = read(src)
    if mode == "full":
        for i in range(0, len(px), 4):
            for k in range(3):
                px[i + k] = 255 - px[i + k]
    else:
        x0, y0, x1, y1, r, g, b, a = (int(v) for v in sys.argv[4:12])
        alpha = a / 255.0
        layer = [v / 255.0 * alpha for v in (r, g, b)]
        inverted = [alpha - c for c in layer]
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                i = (y * w + x) * 4
                for k in range(3):
                    below = px[i + k] / 255.0
                    px[i + k] = max(0, min(255, round((inverted[k] + below * (1 - alpha)) * 255)))
    with open(dst, "wb") as out:
        out.write(b"%d %d\n" % (w, h))
        out.write(bytes(px))


if __name__ == "__main__":
    main()
