#pragma once

#include <string_view>

namespace dotmosaic {

// The dot face: a TrueType font made at build time by make-dot-face.py,
// whose "." is a 2 x 2 px square at 8 px to the em, filling a 2 px line from
// top to bottom, its edges on the pixel grid, so that engines draw each dot
// at its full colour. The standards page embeds it; the preview draws the
// classic page's "Small Fonts" in it.

// The face's TrueType file in base64 (RFC 4648, padded, no line breaks).
std::string_view dotFaceBase64();

} // namespace dotmosaic
