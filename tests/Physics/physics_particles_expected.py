#!/usr/bin/env python3
"""Expected figures of Physics_Particles_test.cpp.

A lone particle falls by semi-implicit Euler (velocity first, then position) in
single precision: gravity 10 m/s^2 down, one step of 1/60 s a frame, 0.1 m per
pixel, from y = 20 px at rest. Printed: y in pixels after frames 1..30.

The buffer layout of a data query with flags 2 | 8 (position, then colour): per
particle two little-endian float32 then one uint32, 12 bytes, decoded with
struct as the test does.
"""
import struct

def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]

dt = f32(1.0 / 60.0)
y, v = f32(20 * f32(0.1)), 0.0
out = []
for frame in range(1, 31):
    v = f32(v + f32(f32(10.0) * dt))
    y = f32(y + f32(v * dt))
    out.append(f32(y / f32(0.1)))
print(", ".join("%.6f" % p for p in out))

# One particle at (12.5, -3) px, red 255, green 1, blue 2, alpha 1.
record = struct.pack('<ffI', 12.5, -3.0, 0xFF << 24 | 255 << 16 | 1 << 8 | 2)
print(len(record), struct.unpack('<ffI', record))
