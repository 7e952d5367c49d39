#!/usr/bin/env python3
"""Draws the program icon: a rounded square in the brand blue with a white "V".

Writes host/resources/tavrel.ico (16, 24, 32, 48, 64 and 256 pixels; 32-bit bitmaps for the
small sizes, PNG for 256, which is what Explorer and the task bar expect) and the PNG files the
window uses on every platform. Standard library only, and the output is byte-for-byte the same
on every run, so the committed files can be checked against it:

    python3 tools/make_icon.py            # writes into host/resources
    python3 tools/make_icon.py --out DIR  # writes elsewhere (used by the resource check)
"""
import argparse
import os
import struct
import zlib

BLUE = (0x16, 0x77, 0xFF)  # the theme's primary blue
WHITE = (0xFF, 0xFF, 0xFF)
ICO_SIZES = (16, 24, 32, 48, 64, 256)
PNG_SIZES = (16, 32, 64, 256)
SUPERSAMPLE = 4

# The letter as one polygon in unit coordinates (0..1, y down): two strokes meeting at the bottom.
V_SHAPE = [(0.24, 0.26), (0.375, 0.26), (0.5, 0.585), (0.625, 0.26), (0.76, 0.26),
           (0.565, 0.76), (0.435, 0.76)]


def inside_rounded_square(x, y, inset, radius):
    lo, hi = inset, 1.0 - inset
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_polygon(x, y, points):
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def render(size):
    """Rows of straight (not premultiplied) RGBA pixels, top row first."""
    # A little margin at larger sizes, as system icons have; the smallest use every pixel.
    inset = 0.0 if size <= 24 else 1.0 / 32
    radius = 0.22
    n = SUPERSAMPLE
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            cover = letter = 0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    if inside_rounded_square(x, y, inset, radius):
                        cover += 1
                        if inside_polygon(x, y, V_SHAPE):
                            letter += 1
            if cover == 0:
                row.append((0, 0, 0, 0))
                continue
            t = letter / cover
            rgb = tuple(round(b + (w - b) * t) for b, w in zip(BLUE, WHITE))
            row.append(rgb + (round(255 * cover / (n * n)),))
        rows.append(row)
    return rows


def png_bytes(rows):
    size = len(rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(rows):
    """A 32-bit BGRA icon bitmap: header of double height, bottom-up pixels, then the AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + pixels + bytes(mask)


def ico_bytes(images):
    """images: (size, encoded image) pairs, smallest first."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(here, "..", "host", "resources"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    rendered = {size: render(size) for size in sorted(set(ICO_SIZES) | set(PNG_SIZES))}
    images = [(s, png_bytes(rendered[s]) if s >= 256 else dib_bytes(rendered[s])) for s in ICO_SIZES]
    with open(os.path.join(args.out, "tavrel.ico"), "wb") as f:
        f.write(ico_bytes(images))
    for size in PNG_SIZES:
        with open(os.path.join(args.out, "tavrel_%d.png" % size), "wb") as f:
            f.write(png_bytes(rendered[size]))


if __name__ == "__main__":
    main()
