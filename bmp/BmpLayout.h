#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace dotmosaic {

// What a Windows or OS/2 bitmap's headers say, read from the file's first
// bytes and its size: the picture's size and orientation, how its pixels are
// stored, and where its rows are.
struct BmpLayout {
    enum class Encoding { Rgb, BitFields, Rle8, Rle4 };

    // Headers, masks and colour table never take more than this many bytes.
    static constexpr std::size_t kMaxHeadSize = 14 + 124 + 16 + 256 * 4;

    int width = 0;
    int height = 0;
    bool bottomUp = true; // the file stores the bottom row first
    int bitsPerPixel = 0;
    Encoding encoding = Encoding::Rgb;
    // Red, green and blue masks of 16- and 32-bit pixels (the defaults when
    // the file gives none).
    std::array<std::uint32_t, 3> masks{};
    // The colour table as 0x00BBGGRR; entries the file lacks are black.
    std::array<std::uint32_t, 256> palette{};
    // Where the pixel data starts in the file.
    std::uint64_t pixelOffset = 0;
    // Uncompressed rows: bytes from one stored row to the next (rows are
    // padded to 4 bytes), and a row's bytes without the padding.
    std::uint64_t stride = 0;
    std::uint64_t rowSize = 0;

    bool compressed() const { return encoding == Encoding::Rle8 || encoding == Encoding::Rle4; }
    // Where uncompressed row y (0 is the top row) starts in the file.
    std::uint64_t rowOffset(int y) const
    {
        const int stored = bottomUp ? height - 1 - y : y;
        return pixelOffset + stride * static_cast<std::uint64_t>(stored);
    }
};

// Reads and checks the headers. `head` holds the file's first
// min(fileSize, kMaxHeadSize) bytes; a field past its end reads as the file
// ending there. An empty file is an empty picture. Throws PictureError:
//   "Bitmap image is not valid"         no "BM" signature, or a malformed header
//   "Stream read error"                 the file ends before its header,
//                                       colour table or pixel data
//   "Unsupported bitmap format: ..."    a valid variant this reader does not do
//   "Bitmap image is too large (...)"   over kMaxPixels
BmpLayout readBmpLayout(std::span<const std::uint8_t> head, std::uint64_t fileSize);

} // namespace dotmosaic
