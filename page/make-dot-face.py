"""Makes the dot face: a TrueType font of three characters whose "." is a
square that fills its whole cell, for the pages' 8 px font and 2 px rows.

    make-dot-face.py SOURCE_OUT TTF_OUT

At 8 px to the em, one pixel is 128 of the face's 1024 units. The "." is 2 x
2 px: 256 units wide (its advance, no side bearings) and 256 high, from 128
below the baseline to 128 above it. Ascent and descent are those 128 units
each (1 px), with no line gap, so a 2 px line holds the glyph exactly: the
engine puts no leading above or below it, the baseline lands on a whole pixel
and every edge of the square on the pixel grid, which every engine then fills
wholly (its colour) or not at all (black), unhinted and at any whole device
scale. Space and "0" are as wide and draw nothing: space makes the face a
font's first choice for a line, and "0" sets `ch` to the dot's width.

Writes the font and a C++ source holding it in base64 (dotFaceBase64()).
Its bytes depend on nothing but this file: no date, no machine.
"""

import base64
import io
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNITS_PER_EM = 1024
PIXEL = UNITS_PER_EM // 8


def square():
    pen = TTGlyphPen(None)
    # Clockwise, as TrueType draws a filled contour.
    pen.moveTo((0, -PIXEL))
    pen.lineTo((0, PIXEL))
    pen.lineTo((2 * PIXEL, PIXEL))
    pen.lineTo((2 * PIXEL, -PIXEL))
    pen.closePath()
    return pen.glyph()


def nothing():
    return TTGlyphPen(None).glyph()


def face():
    builder = FontBuilder(UNITS_PER_EM, isTTF=True)
    order = [".notdef", "space", "zero", "period"]
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap({0x20: "space", 0x30: "zero", 0x2E: "period"})
    builder.setupGlyf({".notdef": nothing(), "space": nothing(), "zero": nothing(), "period": square()})
    builder.setupHorizontalMetrics({name: (2 * PIXEL, 0) for name in order})
    builder.setupHorizontalHeader(ascent=PIXEL, descent=-PIXEL, lineGap=0)
    builder.setupNameTable({"familyName": "Dotmosaic Dots", "styleName": "Regular"})
    # fsSelection: regular (bit 6), and the typographic metrics are the ones
    # to use (bit 7), so that every engine takes the same ascent and descent.
    builder.setupOS2(version=4, achVendID="NONE", xAvgCharWidth=2 * PIXEL, fsSelection=0x40 | 0x80,
                     sTypoAscender=PIXEL, sTypoDescender=-PIXEL, sTypoLineGap=0,
                     usWinAscent=PIXEL, usWinDescent=PIXEL)
    builder.setupPost(keepGlyphNames=False)
    head = builder.font["head"]
    head.created = head.modified = 0
    head.lowestRecPPEM = 8
    out = io.BytesIO()
    builder.save(out)
    return out.getvalue()


def main():
    source_out, ttf_out = sys.argv[1], sys.argv[2]
    data = face()
    with open(ttf_out, "wb") as out:
        out.write(data)
    encoded = base64.b64encode(data).decode("ascii")
    with open(source_out, "w", encoding="ascii") as out:
        out.write("// Made by page/make-dot-face.py: the dot face, %d bytes, in base64.\n" % len(data))
        out.write('#include "DotFace.h"\n\nnamespace dotmosaic {\n\nstd::string_view dotFaceBase64()\n{\n')
        out.write("    return \"%s\";\n}\n\n} // namespace dotmosaic\n" % encoded)


if __name__ == "__main__":
    main()
