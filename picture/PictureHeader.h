#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace dotmosaic {

// A picture's colours as an ITU-T H.273 code point pair, what HEIF's nclx
// box and AVIF give where they carry no ICC profile: the colour primaries and
// the transfer characteristics (2 for either: unspecified, taken as sRGB's).
struct CicpColour {
    int primaries = 2;
    int transfer = 2;
    bool operator==(const CicpColour&) const = default;
};

// What a reader learns from a picture's header, as it opens the file and
// before any pixel is decoded: its size as shown, how its stored rows are
// shown, the colour information it carries and whether it has alpha.
struct PictureHeader {
    // As shown: orientations 5 to 8 swap the stored width and height.
    int width = 0;
    int height = 0;
    // How the stored rows are shown (an EXIF or TIFF orientation, 1 to 8, as
    // Orientation.h numbers them); 1 for a picture shown as stored, also one
    // whose decoder turns it itself.
    int orientation = 1;
    // The embedded ICC profile's bytes; empty for a picture without one.
    std::vector<std::uint8_t> icc;
    // CICP code points where the file carries them (HEIF's nclx box); an ICC
    // profile, where there is one too, is what the colours go through.
    std::optional<CicpColour> cicp;
    // Whether pixels may be partly or wholly transparent (an alpha channel,
    // a transparent colour or palette entry).
    bool alpha = false;

    bool operator==(const PictureHeader&) const = default;
};

// How a picture is to be decoded, given to it once before its first row.
struct DecodeOptions {
    // A source that can decode itself at a smaller size straight from its
    // compressed data (a JPEG, at 1/2, 1/4 or 1/8 from its DCT blocks) takes
    // the smallest such size that is still at least smallestWidth x
    // smallestHeight as shown. 0 x 0 keeps the picture's size.
    int smallestWidth = 0;
    int smallestHeight = 0;
    // A source whose file embeds a colour profile turns its colours into
    // sRGB, as viewers show them; this gives the values the file stores
    // instead (CMYK still becomes RGB).
    bool keepStoredColours = false;
};

} // namespace dotmosaic
