#pragma once

#include "BmpLayout.h"

#include <array>
#include <cstdint>
#include <vector>

namespace dotmosaic {

// Turns a bitmap row's bytes into 0x00BBGGRR pixels, given the picture's
// layout. Uncompressed rows are decoded as the file stores them; RLE rows
// come unpacked by RleRows, one colour-table index a byte.
class BmpRowDecoder {
public:
    explicit BmpRowDecoder(const BmpLayout& layout);

    // The byte of a row that holds pixel x, and how many bytes from there on
    // hold pixels [x, x + count).
    std::uint64_t firstByte(std::uint64_t x) const { return x * bits_ / 8; }
    std::uint64_t byteCount(std::uint64_t x, std::uint64_t count) const
    {
        return ((x + count) * bits_ + 7) / 8 - firstByte(x);
    }

    // Decodes pixels [x0, x0 + count) of a row from `bytes`, which start at
    // the byte that holds pixel x0.
    void decode(const std::uint8_t* bytes, int x0, int count, std::uint32_t* out) const;

private:
    enum class Kind { Indexed1, Indexed2, Indexed4, Indexed8, Words16, Bgr24, Bgr32, Fields32 };

    // One colour channel of a bit-field pixel, scaled to 8 bits with rounding.
    struct Channel {
        std::uint32_t mask = 0;
        int shift = 0;
        std::uint32_t max = 0;
        std::vector<std::uint8_t> table; // scaled values, for channels of up to 12 bits
        std::uint32_t scale(std::uint32_t pixel) const
        {
            const std::uint32_t v = (pixel & mask) >> shift;
            if (!table.empty())
                return table[v];
            if (max == 0)
                return 0;
            return static_cast<std::uint32_t>((std::uint64_t{v} * 255 + max / 2) / max);
        }
    };

    // A bit-field pixel's colour as 0x00BBGGRR.
    std::uint32_t fromFields(std::uint32_t pixel) const
    {
        return channels_[0].scale(pixel) | channels_[1].scale(pixel) << 8 | channels_[2].scale(pixel) << 16;
    }

    Kind kind_ = Kind::Indexed8;
    unsigned bits_ = 8;
    std::array<std::uint32_t, 256> palette_{};
    std::array<Channel, 3> channels_{};
    std::vector<std::uint32_t> words16_; // the colour of every 16-bit pixel value
};

} // namespace dotmosaic
