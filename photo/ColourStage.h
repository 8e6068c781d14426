#pragma once

#include "ColourProfile.h"
#include "OverBlack.h"
#include "PictureHeader.h"

#include <cstddef>
#include <cstdint>

namespace dotmosaic {

// One decoded pixel's channels and alpha, each of 0..255: four bytes, so
// that a palette of them is as cheap to look up as one of packed colours.
struct Rgba8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
};

// One decoded pixel's channels and alpha at a depth over 8 bits, each of
// 0..max, where max is the largest sample of that depth (1023, 4095, 65535).
struct DeepRgba {
    std::uint32_t r = 0;
    std::uint32_t g = 0;
    std::uint32_t b = 0;
    std::uint32_t a = 0;
};

// What turns every photo reader's decoded rows into the page's colours, in
// one order for every format: alpha is laid over black, the page's own
// background, and then the profile the header named (an ICC profile, or CICP
// code points) turns the colours into sRGB (see ColourProfile), so that a
// transparent picture comes out as the picture of its colours over black. A
// reader sets it up from its header (setColour, and setInput for the kind of
// pixels it decodes), passes its decoding options on (setOptions), and hands
// it each decoded row: a function that gives pixel i of the row, which the
// stage composes and converts into `out` as 0x00BBGGRR. Deep samples keep
// their precision until the one rounding to 8 bits.
class ColourStage {
public:
    explicit ColourStage(ColourInput input = ColourInput::Rgb) : profile_(input) {}

    // The kind of pixels, as the reader decodes them.
    void setInput(ColourInput input) { profile_.setInput(input); }
    // The header's colour information: its ICC profile, else its CICP code
    // points; none converts nothing.
    void setColour(const PictureHeader& header)
    {
        profile_.setIcc(header.icc);
        if (header.icc.empty() && header.cicp)
            profile_.setCicp(*header.cicp);
    }
    // Keeps the values the file stores where the options say so.
    void setOptions(const DecodeOptions& options)
    {
        if (options.keepStoredColours)
            profile_.keepStoredColours();
    }

    // Pixels of 8-bit channels: pixel(i), an Rgba8, for i from 0 to count - 1.
    template <class Pixel> void rows8(std::uint32_t* out, int count, Pixel&& pixel)
    {
        for (int i = 0; i < count; ++i) {
            const Rgba8 p = pixel(i);
            out[i] = overBlack8(p.r, p.g, p.b, p.a);
        }
        profile_.convert(out, static_cast<std::size_t>(count));
    }

    // Pixels of deeper channels: pixel(i), a DeepRgba of samples of 0..max.
    template <class Pixel> void rowsDeep(std::uint32_t* out, int count, std::uint32_t max, Pixel&& pixel)
    {
        if (max == 65535) {
            for (int i = 0; i < count; ++i) {
                const DeepRgba p = pixel(i);
                out[i] = overBlack16(p.r, p.g, p.b, p.a);
            }
        } else {
            for (int i = 0; i < count; ++i) {
                const DeepRgba p = pixel(i);
                out[i] = overBlackDeep(p.r, p.g, p.b, p.a, max);
            }
        }
        profile_.convert(out, static_cast<std::size_t>(count));
    }

    // Pixels with no alpha left to lay over black (the format has none, or
    // its decoder has composited it already), of the kind setInput named:
    // the profile alone, in place. RGB pixels keep their fourth byte.
    void convert(std::uint32_t* pixels, std::size_t count) { profile_.convert(pixels, count); }

private:
    ColourProfile profile_;
};

} // namespace dotmosaic
