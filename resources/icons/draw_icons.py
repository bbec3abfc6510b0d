#!/usr/bin/env python3
"""Draws the product mark as the six PNG icons of the program.

The mark is a speech bubble with three sound bars cut out of it. Tray icons
(32 x 32) come in black (light window theme) and white (dark window theme),
each with or without the red recording dot in the lower right corner, the
dot ringed in white on the black mark and in black on the white mark.
Window brand icons (256 x 256) are the black and the white mark alone.

Only the standard library is used, so the icons can be drawn again on any
machine:  python3 resources/icons/draw_icons.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 4  # per axis, for smooth edges

BLACK = (0x11, 0x11, 0x11)
WHITE = (0xFF, 0xFF, 0xFF)
RED = (0xE5, 0x39, 0x35)


def rounded_rect(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


BARS = ((0.32, 0.11), (0.50, 0.19), (0.68, 0.11))  # centre x, half height
BAR_HALF_WIDTH = 0.045
BARS_CENTRE_Y = 0.43


def in_mark(x, y):
    bubble = rounded_rect(x, y, 0.06, 0.08, 0.94, 0.78, 0.22) or in_triangle(
        x, y, (0.20, 0.70), (0.44, 0.74), (0.14, 0.95))
    if not bubble:
        return False
    for centre, half in BARS:
        if rounded_rect(x, y, centre - BAR_HALF_WIDTH, BARS_CENTRE_Y - half,
                        centre + BAR_HALF_WIDTH, BARS_CENTRE_Y + half, BAR_HALF_WIDTH):
            return False
    return True


DOT_CENTRE = (0.77, 0.77)
DOT_RADIUS = 0.18
RING_RADIUS = 0.23


def sample(x, y, mark, dot):
    """Colour and coverage (0 or 1) of one sample point."""
    if dot:
        d = math.hypot(x - DOT_CENTRE[0], y - DOT_CENTRE[1])
        if d <= DOT_RADIUS:
            return RED, 1
        if d <= RING_RADIUS:
            return (WHITE if mark == BLACK else BLACK), 1
    if in_mark(x, y):
        return mark, 1
    return (0, 0, 0), 0


def draw(size, mark, dot):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    colour, hit = sample(x, y, mark, dot)
                    if hit:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        covered += 1
            if covered:
                row += bytes((r // covered, g // covered, b // covered,
                              round(255 * covered / SAMPLES ** 2)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return png(size, size, b"".join(rows))


def png(width, height, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


ICONS = {
    "tray-black.png": (32, BLACK, False),
    "tray-black-dot.png": (32, BLACK, True),
    "tray-white.png": (32, WHITE, False),
    "tray-white-dot.png": (32, WHITE, True),
    "window-black.png": (256, BLACK, False),
    "window-white.png": (256, WHITE, False),
}

if __name__ == "__main__":
    for name, (size, mark, dot) in ICONS.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(draw(size, mark, dot))
        print(name)
