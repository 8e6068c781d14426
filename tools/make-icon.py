#!/usr/bin/env python3
"""Draws the program icon, a mosaic of coloured dots on a dark tile, and writes
resources/dotmosaic.ico (32 x 32 in 16 colours and 48 x 48 in 256 colours),
resources/dotmosaic.png (48 x 48, for the desktop entry) and
resources/dotmosaic.svg (the same drawing as shapes, for menus at any size).
Deterministic: run it again after changing the drawing and commit the results."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources")

# The 16 colours of the small icon; the large one uses a 256-entry table whose
# first 16 entries are these.
PALETTE16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


DOTS = [9, 11, 10, 14, 12, 13, 11, 9, 10]  # a warm-to-cool mosaic, row by row
CELLS = 3
TILE = 4  # navy
CORNER = 0.18  # the tile's corner radius, in parts of the icon's size
DOT = 0.34  # a dot's radius, in parts of its cell


def picture(size):
    """Rows of palette indices (0..15) and a mask of opaque pixels."""
    dots, cells = DOTS, CELLS
    cell = size / cells
    rows, mask = [], []
    for y in range(size):
        row, mrow = [], []
        for x in range(size):
            # Rounded dark tile.
            r = size * CORNER
            cx = min(max(x + 0.5, r), size - r)
            cy = min(max(y + 0.5, r), size - r)
            inside = math.hypot(x + 0.5 - cx, y + 0.5 - cy) <= r
            index = 0
            if inside:
                index = TILE
                gx, gy = int(x // cell), int(y // cell)
                dx = x + 0.5 - (gx + 0.5) * cell
                dy = y + 0.5 - (gy + 0.5) * cell
                if math.hypot(dx, dy) <= cell * DOT:
                    index = dots[gy * cells + gx]
            row.append(index)
            mrow.append(inside)
        rows.append(row)
        mask.append(mrow)
    return rows, mask


def dib(size, bits):
    rows, mask = picture(size)
    colours = 1 << bits
    palette = PALETTE16 + [(0, 0, 0)] * (colours - 16)
    stride = (size * bits + 31) // 32 * 4
    mask_stride = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, colours, 0)
    table = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in palette)
    pixels = b""
    for row in reversed(rows):
        if bits == 4:
            data = bytes((row[i] << 4) | row[i + 1] for i in range(0, size, 2))
        else:
            data = bytes(row)
        pixels += data + b"\0" * (stride - len(data))
    and_mask = b""
    for mrow in reversed(mask):
        bitsrow = 0
        data = bytearray(mask_stride)
        for x, opaque in enumerate(mrow):
            if not opaque:
                data[x // 8] |= 0x80 >> (x % 8)
        and_mask += bytes(data)
    return header + table + pixels + and_mask


def png(size):
    rows, mask = picture(size)
    raw = b""
    for row, mrow in zip(rows, mask):
        raw += b"\0" + b"".join(bytes(PALETTE16[i]) + (b"\xff" if m else b"\0") for i, m in zip(row, mrow))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def svg(size=48):
    """The drawing as shapes on a size x size canvas."""
    def colour(index):
        return "#%02x%02x%02x" % PALETTE16[index]

    cell = size / CELLS
    shapes = ['<rect width="%g" height="%g" rx="%g" fill="%s"/>' % (size, size, size * CORNER, colour(TILE))]
    for i, index in enumerate(DOTS):
        cx = (i % CELLS + 0.5) * cell
        cy = (i // CELLS + 0.5) * cell
        shapes.append('<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (cx, cy, cell * DOT, colour(index)))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
            '  <title>Dotmosaic</title>\n' % (size, size, size, size)
            + "".join("  %s\n" % shape for shape in shapes) + "</svg>\n")


def main():
    images = [(32, 4, dib(32, 4)), (48, 8, dib(48, 8))]
    ico = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        ico += struct.pack("<BBBBHHII", size, size, 16 if bits == 4 else 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    ico += b"".join(data for _, _, data in images)
    with open(os.path.join(OUT, "dotmosaic.ico"), "wb") as f:
        f.write(ico)
    with open(os.path.join(OUT, "dotmosaic.png"), "wb") as f:
        f.write(png(48))
    with open(os.path.join(OUT, "dotmosaic.svg"), "w") as f:
        f.write(svg())


if __name__ == "__main__":
    main()
