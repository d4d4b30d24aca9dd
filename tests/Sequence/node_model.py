#!/usr/bin/env python3
"""An independent model of an evaluation node's local matrix, for the runner's tests.

Usage: node_model.py JSON

JSON is a list of [posx, posy, rotation, scalex, scaley, xorigin, yorigin]. For each
it prints one line: the 16 entries of T(-origin) . S . R . T(position) (4 x 4, row
vectors, translation in the last row, R the screen rotation by degrees with
m[1] = -sin and m[4] = sin), each times 1000 and rounded.
"""
import json
import math
import sys


def mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def ident():
    return [[1.0 if i == j else 0.0 for j in range(4)] for i in range(4)]


def translate(x, y):
    m = ident()
    m[3][0], m[3][1] = x, y
    return m


def scale(x, y):
    m = ident()
    m[0][0], m[1][1] = x, y
    return m


def rotate(degrees):
    a = math.radians(degrees)
    m = ident()
    m[0][0], m[0][1] = math.cos(a), -math.sin(a)
    m[1][0], m[1][1] = math.sin(a), math.cos(a)
    return m


for px, py, rot, sx, sy, ox, oy in json.loads(sys.argv[1]):
    m = mul(mul(mul(translate(-ox, -oy), scale(sx, sy)), rotate(rot)), translate(px, py))
    print(" ".join(str(round(v * 1000)) for row in m for v in row))
