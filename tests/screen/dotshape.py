"""The drawn shape of a dot page, measured from a screenshot.

The picture (made by write_picture) is W x H dots: a one-dot red frame around
a checkerboard of 10 x 10-dot cells, green in the top left corner, blue
beside it. On the screenshot, the centre of the frame's left column and of
its right column lie (W - 1) dot pitches apart, and its top and bottom rows
(H - 1) pitches: each pitch is measured from the red ink's centroids, where
every dot's glyph draws the same. The first green cell's centre must lie 5.5
pitches right of and below the frame's corner dot.

The blocks picture (write_blocks) is four flat blocks, pure red, green, blue
and white: on its screenshot every dot's brightest pixel must be the dot's
colour (dot_colours), which only a dot drawn as a square of its colour on the
pixel grid gives.
"""

import struct
import zlib

CELL = 10


def picture_colour(x, y, width, height):
    if x in (0, width - 1) or y in (0, height - 1):
        return (255, 0, 0)
    if ((x - 1) // CELL + (y - 1) // CELL) % 2 == 0:
        return (0, 255, 0)
    return (0, 0, 255)


def write_picture(path, width, height, colour=None):
    """A 24-bit BMP of the test picture, or of colour(x, y, width, height)."""
    colour = colour or picture_colour
    stride = (width * 3 + 3) // 4 * 4
    data = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = colour(x, y, width, height)
            row += bytes((b, g, r))
        data += row + b"\0" * (stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + data)


def blocks_colour(x, y, width, height):
    """Red, green above blue, white: the four quarters of the blocks picture."""
    return ((255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255))[(2 if y >= height // 2 else 0) + (x >= width // 2)]


def write_blocks(path, width, height):
    write_picture(path, width, height, blocks_colour)


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    at = 8
    idat = bytearray()
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError(f"{path}: PNG of depth {depth}, colour type {colour}, interlace {interlace}")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(bytes(idat))
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def ink(rows, channel):
    """(x, y, weight) of every pixel whose colour is mostly `channel`."""
    found = []
    for y, row in enumerate(rows):
        for x, rgb in enumerate(row):
            main = rgb[channel]
            others = max(v for i, v in enumerate(rgb) if i != channel)
            if main >= 40 and main >= 2 * others:
                found.append((x, y, main))
    return found


def centroid(points):
    total = sum(w for _, _, w in points)
    if total == 0:
        return None
    return (sum(x * w for x, _, w in points) / total, sum(y * w for _, y, w in points) / total)


def measure(png, width, height):
    """The dot pitch across and down, and the first green cell's centre in
    pitches from the frame's corner dot: (pitch_x, pitch_y, cell_x, cell_y),
    or a reason the shape cannot be measured."""
    _, _, rows = read_png(png)
    red = ink(rows, 0)
    if not red:
        return "no red ink on the screenshot"
    x0 = min(x for x, _, _ in red)
    x1 = max(x for x, _, _ in red)
    y0 = min(y for _, y, _ in red)
    y1 = max(y for _, y, _ in red)
    if x1 - x0 < 8 or y1 - y0 < 8:
        return f"the red ink spans only {x1 - x0 + 1} x {y1 - y0 + 1} px"
    # The frame's sides, away from its corners: a quarter of the span in.
    qx, qy = (x1 - x0) / 4, (y1 - y0) / 4
    left = centroid([p for p in red if p[0] < x0 + qx and y0 + qy < p[1] < y1 - qy])
    right = centroid([p for p in red if p[0] > x1 - qx and y0 + qy < p[1] < y1 - qy])
    top = centroid([p for p in red if p[1] < y0 + qy and x0 + qx < p[0] < x1 - qx])
    bottom = centroid([p for p in red if p[1] > y1 - qy and x0 + qx < p[0] < x1 - qx])
    if None in (left, right, top, bottom):
        return "the red frame is not whole on the screenshot"
    pitch_x = (right[0] - left[0]) / (width - 1)
    pitch_y = (bottom[1] - top[1]) / (height - 1)
    # The first green cell: dots 1 to CELL in both directions.
    corner_x, corner_y = left[0], top[1]
    green = [p for p in ink(rows, 1)
             if corner_x < p[0] < corner_x + (CELL + 1) * pitch_x and corner_y < p[1] < corner_y + (CELL + 1) * pitch_y]
    cell = centroid(green)
    if cell is None:
        return "no green cell on the screenshot"
    return (pitch_x, pitch_y, (cell[0] - corner_x) / pitch_x, (cell[1] - corner_y) / pitch_y)


def dot_colours(png, width, height, pitch, slack=8):
    """The dots of the blocks picture whose brightest pixel on the screenshot
    is not their colour within `slack` levels, each as a line of text; the
    dots are `pitch` device pixels apart from the top left of the ink."""
    _, _, rows = read_png(png)
    lit = [(x, y) for y, row in enumerate(rows) for x, rgb in enumerate(row) if max(rgb) > slack]
    if not lit:
        return ["no ink on the screenshot"]
    x0 = min(x for x, _ in lit)
    y0 = min(y for _, y in lit)
    wrong = []
    for j in range(height):
        for i in range(width):
            cell = [rows[y][x] for y in range(y0 + j * pitch, y0 + (j + 1) * pitch)
                    for x in range(x0 + i * pitch, x0 + (i + 1) * pitch)
                    if y < len(rows) and x < len(rows[y])]
            brightest = max(cell, key=sum) if cell else None
            want = blocks_colour(i, j, width, height)
            if brightest is None or any(abs(a - b) > slack for a, b in zip(brightest, want)):
                wrong.append(f"dot ({i}, {j}): brightest pixel {brightest}, not {want}")
    return wrong
