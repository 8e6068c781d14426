#!/usr/bin/env python3
"""How far apart two dot pages of the same size are, dot by dot:
    bench/page-difference.py PAGE_A PAGE_B
    bench/page-difference.py --self-test

A page is the fixed header, then one "." per dot inside <font color=#rrggbb>
runs (a new colour closes the run before it with </font>; runs go on across
row ends) and "<br>" CR LF after every row, with nothing after the last row.
Prints the dots compared, the largest difference in each channel, the share
of dots that differ at all (in any channel), by more than 2 and by more than 8
(in any channel), and the mean absolute difference per channel value. Exit
status 0 when compared, 1 when a page cannot be read or the sizes differ,
2 for a usage error."""

import re
import sys

HEADER = (b"<html><BODY bgcolor=#000000 leftmargin=0 topmargin=0><font style='line-height:25%;"
          b"font-size:6pt;font-family:Small Fonts;font-weight:normal;font-style:normal'>")
ROW_END = b"<br>\r\n"
# One token: a colour opening a run (closing the one before, except the
# first), a stretch of dots, or a row end.
TOKEN = re.compile(rb"(?:(</font>)?<font color=#([0-9a-f]{6})>)|(\.+)|(<br>\r\n)")


class PageError(Exception):
    pass


def parse_page(data):
    """(width, height, colours): colours holds R, G, B bytes per dot, top row
    first. Raises PageError on anything that is not a dot page."""
    if not data.startswith(HEADER):
        raise PageError("does not start with the dot page's header")
    colours = bytearray()
    colour = None
    width = None
    height = 0
    row_dots = 0
    at = len(HEADER)
    while at < len(data):
        match = TOKEN.match(data, at)
        if match is None:
            raise PageError("unexpected bytes at offset %d: %r" % (at, data[at:at + 20]))
        closing, hex_colour, dots, row_end = match.groups()
        if hex_colour is not None:
            if (closing is None) != (colour is None):
                raise PageError("a run at offset %d %s" % (
                    at, "closes no run" if colour is None else "does not close the run before it"))
            colour = bytes.fromhex(hex_colour.decode())
        elif dots is not None:
            if colour is None:
                raise PageError("dots before any colour at offset %d" % at)
            colours += colour * len(dots)
            row_dots += len(dots)
        else:
            if width is None:
                width = row_dots
            elif row_dots != width:
                raise PageError("row %d has %d dots, the first row %d" % (height + 1, row_dots, width))
            height += 1
            row_dots = 0
        at = match.end()
    if row_dots != 0:
        raise PageError("the last row does not end with <br> CR LF")
    if height == 0 or width == 0:
        raise PageError("no dots")
    return width, height, colours


def read_page(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        return parse_page(data)
    except PageError as error:
        raise PageError("%s: %s" % (path, error)) from None


def difference(a, b):
    """The figures for two parsed pages of the same size, as a dict."""
    width_a, height_a, colours_a = a
    width_b, height_b, colours_b = b
    if (width_a, height_a) != (width_b, height_b):
        raise PageError("the pages differ in size: %d x %d against %d x %d"
                        % (width_a, height_a, width_b, height_b))
    dots = width_a * height_a
    largest = [0, 0, 0]
    total = 0
    differ = over2 = over8 = 0
    for i in range(0, dots * 3, 3):
        r = abs(colours_a[i] - colours_b[i])
        g = abs(colours_a[i + 1] - colours_b[i + 1])
        b_ = abs(colours_a[i + 2] - colours_b[i + 2])
        worst = max(r, g, b_)
        if worst == 0:
            continue
        differ += 1
        over2 += worst > 2
        over8 += worst > 8
        total += r + g + b_
        largest[0] = max(largest[0], r)
        largest[1] = max(largest[1], g)
        largest[2] = max(largest[2], b_)
    return {"width": width_a, "height": height_a, "dots": dots, "largest": largest,
            "differ": differ / dots, "over2": over2 / dots, "over8": over8 / dots,
            "mean": total / (dots * 3)}


def report(figures):
    return ("dots compared: %d (%d x %d)\n"
            "largest difference: R %d, G %d, B %d\n"
            "dots that differ: %.2f%%\n"
            "dots that differ by more than 2: %.2f%%\n"
            "dots that differ by more than 8: %.2f%%\n"
            "mean absolute difference: %.3f\n"
            % (figures["dots"], figures["width"], figures["height"], *figures["largest"],
               100 * figures["differ"], 100 * figures["over2"], 100 * figures["over8"], figures["mean"]))


def self_test():
    """Two hand-made 3 x 2 pages with a known difference, and pages the parser
    must refuse. Returns the failures' descriptions."""
    # Red, red, blue over blue, white, white: the second row starts inside the
    # first row's last run.
    a = HEADER + (b"<font color=#ff0000>..</font><font color=#0000ff>.<br>\r\n"
                  b".</font><font color=#ffffff>..<br>\r\n")
    # The same but three dots changed: the second by 2 in G (a difference, but
    # not over 2), the fourth by 8 in R and 3 in B (over 2, not over 8), the
    # last by 10 in B.
    b = HEADER + (b"<font color=#ff0000>.</font><font color=#ff0200>.</font><font color=#0000ff>.<br>\r\n"
                  b"</font><font color=#0800fc>.</font><font color=#ffffff>.</font><font color=#fffff5>.<br>\r\n")
    failures = []

    def check(what, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (what, got, want))

    check("A parsed", parse_page(a), (3, 2, bytearray(bytes.fromhex("ff0000ff00000000ff0000ffffffffffffff"))))
    check("B parsed", parse_page(b), (3, 2, bytearray(bytes.fromhex("ff0000ff02000000ff0800fcfffffffffff5"))))
    check("A against B", report(difference(parse_page(a), parse_page(b))),
          "dots compared: 6 (3 x 2)\n"
          "largest difference: R 8, G 2, B 10\n"
          "dots that differ: 50.00%\n"
          "dots that differ by more than 2: 33.33%\n"
          "dots that differ by more than 8: 16.67%\n"
          "mean absolute difference: 1.278\n")
    check("A against itself", report(difference(parse_page(a), parse_page(a))),
          "dots compared: 6 (3 x 2)\n"
          "largest difference: R 0, G 0, B 0\n"
          "dots that differ: 0.00%\n"
          "dots that differ by more than 2: 0.00%\n"
          "dots that differ by more than 8: 0.00%\n"
          "mean absolute difference: 0.000\n")
    one_row = HEADER + b"<font color=#ff0000>......<br>\r\n"
    try:
        difference(parse_page(a), parse_page(one_row))
        failures.append("6 x 1 against 3 x 2 was compared")
    except PageError as error:
        check("size mismatch", str(error), "the pages differ in size: 3 x 2 against 6 x 1")
    refused = [
        (b"<html>" + a[len(HEADER):], "does not start with the dot page's header"),
        (HEADER + b"..<br>\r\n", "dots before any colour at offset 158"),
        (HEADER + b"<font color=#ff0000>..<br>\r\n.<br>\r\n", "row 2 has 1 dots, the first row 2"),
        (HEADER + b"<font color=#ff0000>..<br>\r\n..", "the last row does not end with <br> CR LF"),
        (HEADER + b"<font color=#ff0000>.<font color=#00ff00>.<br>\r\n",
         "a run at offset 179 does not close the run before it"),
        (HEADER + b"</font><font color=#ff0000>.<br>\r\n", "a run at offset 158 closes no run"),
        (HEADER + b"<font color=#FF0000>.<br>\r\n", "unexpected bytes at offset 158: b'<font color=#FF0000>'"),
        (HEADER, "no dots"),
    ]
    for page, message in refused:
        try:
            parse_page(page)
            failures.append("accepted %r" % page[len(HEADER):])
        except PageError as error:
            check("refusal of %r" % page[len(HEADER):], str(error), message)
    return failures


def main(argv):
    if argv == ["--self-test"]:
        failures = self_test()
        for failure in failures:
            print("FAIL " + failure, file=sys.stderr)
        print("page-difference self-test: %s" % ("FAILED" if failures else "passed"))
        return 1 if failures else 0
    if len(argv) != 2 or argv[0].startswith("-") or argv[1].startswith("-"):
        print("usage: page-difference.py PAGE_A PAGE_B\n       page-difference.py --self-test", file=sys.stderr)
        return 2
    try:
        figures = difference(read_page(argv[0]), read_page(argv[1]))
    except (OSError, PageError) as error:
        print("page-difference: %s" % error, file=sys.stderr)
        return 1
    sys.stdout.write(report(figures))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
