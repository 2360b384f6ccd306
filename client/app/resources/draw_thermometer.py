#!/usr/bin/env python3
"""Draws the program's icon, a thermometer, as thermometer.png (128 x 128, RGBA).

Shapes are signed-distance functions sampled 4 x 4 per pixel, so edges are smooth without
any imaging library. Run it again after changing a shape and commit the PNG.
"""
import math
import struct
import sys
import zlib

SIZE = 128
SAMPLES = 4


def capsule(px, py, ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy) - r


def circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def box(px, py, x0, y0, x1, y1):
    return 0.0 if x0 <= px <= x1 and y0 <= py <= y1 else 1.0


OUTLINE = (55, 71, 79, 255)
GLASS = (236, 242, 246, 255)
MERCURY = (214, 40, 40, 255)
SHINE = (255, 190, 190, 255)
TICK = (55, 71, 79, 255)
TICKS = [(22, 94), (34, 88), (46, 94), (58, 88), (70, 94)]


def colour_at(x, y):
    body = min(capsule(x, y, 56, 20, 56, 96, 14), circle(x, y, 56, 100, 23))
    mercury = min(capsule(x, y, 56, 46, 56, 100, 6), circle(x, y, 56, 100, 16))
    for top, right in TICKS:
        if box(x, y, 78, top - 1.5, right, top + 1.5) == 0.0:
            return TICK
    if mercury <= 0:
        return SHINE if circle(x, y, 49, 94, 4.5) <= 0 else MERCURY
    if body <= -4:
        return GLASS
    if body <= 0:
        return OUTLINE
    return None


def render():
    rows = []
    step = 1.0 / SAMPLES
    for py in range(SIZE):
        row = bytearray([0])  # filter type: none
        for px in range(SIZE):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if c:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            n = SAMPLES * SAMPLES
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "thermometer.png"
    with open(out, "wb") as f:
        f.write(png(render()))
