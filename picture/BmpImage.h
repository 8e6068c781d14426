#pragma once

#include "Picture.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace dotmosaic {

// A Windows or OS/2 bitmap. The constructor reads and checks the headers and
// the colour table; uncompressed rows are then decoded on demand, either from
// the bytes given (the whole file) or from row bytes that the caller reads
// itself (decodeRow), so that a caller that writes rows as it reads them never
// holds the whole picture. RLE pictures are decoded whole.
//
// The bytes must outlive the image. Errors throw PictureError with one of:
//   "Bitmap image is not valid"         no "BM" signature, or a malformed header
//   "Stream read error"                 the file ends before its header,
//                                       colour table or pixel data
//   "Unsupported bitmap format: ..."    a valid variant this reader does not do
//   "Bitmap image is too large ..."     over kMaxPixels
class BmpImage {
public:
    // Headers, masks and colour table never take more than this many bytes.
    static constexpr std::size_t kMaxHeadSize = 14 + 124 + 16 + 256 * 4;

    // `bytes` is the whole file, or, when `fileSize` is larger, its first
    // min(fileSize, kMaxHeadSize) bytes: enough for every header, and for an
    // uncompressed picture the rows are then read by the caller. A compressed
    // picture given its head alone is checked but not decoded: the caller
    // then makes a new image from the whole file.
    explicit BmpImage(std::span<const std::uint8_t> bytes, std::uint64_t fileSize = UINT64_MAX);

    int width() const { return width_; }
    int height() const { return height_; }

    // Whether the pixels are stored row by row uncompressed, so that each row
    // can be read and decoded alone. Otherwise the whole file is needed.
    bool hasPlainRows() const { return encoding_ == Encoding::Rgb || encoding_ == Encoding::BitFields; }
    // Where row y (0 is the top row) starts in the file, and its length in
    // bytes without the padding (which the last row may lack).
    std::uint64_t rowOffset(int y) const;
    std::size_t rowSize() const;
    // Decodes `count` pixels from column x0 on of the row whose bytes (from
    // the row's start) are `row`.
    void decodeRow(const std::uint8_t* row, int x0, int count, std::uint32_t* out) const;

    // Decodes `count` pixels of row y (0 is the top row) from column x0 on;
    // needs the whole file's bytes.
    void readRow(int y, int x0, int count, std::uint32_t* out) const;
    Picture decode() const;

private:
    enum class Encoding { Rgb, BitFields, Rle8, Rle4 };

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

    void setMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue);
    // A bit-field pixel's colour as 0x00BBGGRR.
    std::uint32_t fromFields(std::uint32_t pixel) const
    {
        return channels_[0].scale(pixel) | channels_[1].scale(pixel) << 8 | channels_[2].scale(pixel) << 16;
    }
    void decodeRle(std::span<const std::uint8_t> data);

    std::span<const std::uint8_t> bytes_;
    int width_ = 0;
    int height_ = 0;
    bool bottomUp_ = true;
    int bitsPerPixel_ = 0;
    Encoding encoding_ = Encoding::Rgb;
    std::size_t pixelOffset_ = 0;
    std::size_t stride_ = 0;
    bool plainMasks_ = false; // 32-bit masks that are the usual 8-8-8: a faster path
    std::array<std::uint32_t, 256> palette_{};
    std::array<Channel, 3> channels_{};
    Picture decoded_; // RLE pictures only
};

} // namespace dotmosaic
