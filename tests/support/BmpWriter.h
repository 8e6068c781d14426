#pragma once
// Writes BMP files for the tests, the benchmarks' picture maker and the
// micro-benchmarks: every uncompressed bit depth, bottom-up or top-down rows,
// bit-field masks, a colour table, and RLE streams built code by code.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testfiles {

inline void put16(std::string& s, unsigned v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// The compression field's values.
enum : std::uint32_t { kBmpRgb = 0, kBmpRle8 = 1, kBmpRle4 = 2, kBmpBitFields = 3 };

// What the headers say. A 40-byte Windows header is written; bit-field masks
// follow it, then the colour table.
struct BmpFormat {
    BmpFormat(std::int32_t w, std::int32_t h, int bits = 24, std::uint32_t compressionCode = kBmpRgb)
        : width(w), height(h), bitsPerPixel(bits), compression(compressionCode)
    {
    }

    std::int32_t width = 0;
    std::int32_t height = 0;
    int bitsPerPixel = 24;
    bool topDown = false; // a negative height in the header
    std::uint32_t compression = kBmpRgb;
    std::array<std::uint32_t, 3> masks{}; // red, green, blue; written for bit fields only
    std::vector<std::uint32_t> palette;   // 0x00BBGGRR, written as blue, green, red, 0
};

// Bytes of a stored row, padded to 4 bytes.
inline std::uint32_t bmpStride(const BmpFormat& format)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(format.width) * format.bitsPerPixel + 31) /
                                      32 * 4);
}

// The file header, the info header, the masks and the colour table, for
// `dataSize` bytes of pixel data that follow them.
inline std::string bmpHeaders(const BmpFormat& format, std::uint32_t dataSize)
{
    const bool fields = format.compression == kBmpBitFields;
    const std::uint32_t offset =
        54 + (fields ? 12u : 0u) + static_cast<std::uint32_t>(format.palette.size()) * 4;
    std::string s = "BM";
    put32(s, offset + dataSize);
    put32(s, 0);
    put32(s, offset);
    put32(s, 40);
    put32(s, static_cast<std::uint32_t>(format.width));
    put32(s, static_cast<std::uint32_t>(format.topDown ? -format.height : format.height));
    put16(s, 1);
    put16(s, static_cast<unsigned>(format.bitsPerPixel));
    put32(s, format.compression);
    put32(s, dataSize);
    put32(s, 2835);
    put32(s, 2835);
    put32(s, static_cast<std::uint32_t>(format.palette.size()));
    put32(s, 0);
    if (fields)
        for (const std::uint32_t mask : format.masks)
            put32(s, mask);
    for (const std::uint32_t colour : format.palette)
        put32(s, (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF));
    return s;
}

// One stored row of `format.width` values, padded: colour-table indices up to
// 8 bits, the pixel word as stored at 16 bits and with bit fields, and
// 0x00BBGGRR colours at 24 and plain 32 bits.
inline void appendBmpRow(std::string& s, const BmpFormat& format, const std::uint32_t* values)
{
    const std::size_t start = s.size();
    const int bits = format.bitsPerPixel;
    if (bits < 8) {
        unsigned byte = 0;
        int filled = 0;
        for (int x = 0; x < format.width; ++x) {
            byte = byte << bits | (values[x] & ((1u << bits) - 1));
            filled += bits;
            if (filled == 8) {
                s.push_back(static_cast<char>(byte));
                byte = 0;
                filled = 0;
            }
        }
        if (filled > 0)
            s.push_back(static_cast<char>(byte << (8 - filled)));
    } else {
        for (int x = 0; x < format.width; ++x) {
            const std::uint32_t v = values[x];
            if (bits == 8) {
                s.push_back(static_cast<char>(v));
            } else if (bits == 16) {
                put16(s, v);
            } else if (bits == 24 || format.compression != kBmpBitFields) {
                s.push_back(static_cast<char>(v >> 16 & 0xFF)); // blue
                s.push_back(static_cast<char>(v >> 8 & 0xFF));  // green
                s.push_back(static_cast<char>(v & 0xFF));       // red
                if (bits == 32)
                    s.push_back('\0');
            } else {
                put32(s, v);
            }
        }
    }
    s.append(start + bmpStride(format) - s.size(), '\0');
}

// A whole uncompressed file from `format.width` x `format.height` values, top
// row first (see appendBmpRow for what a value is).
inline std::string bmpFile(const BmpFormat& format, const std::vector<std::uint32_t>& values)
{
    std::string s = bmpHeaders(format, bmpStride(format) * static_cast<std::uint32_t>(format.height));
    for (int i = 0; i < format.height; ++i) {
        const int y = format.topDown ? i : format.height - 1 - i;
        appendBmpRow(s, format,
                     values.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(format.width));
    }
    return s;
}

// A file whose pixel data is `data` as given (an RLE stream, or raw rows).
inline std::string bmpFileWithData(const BmpFormat& format, std::string_view data)
{
    return bmpHeaders(format, static_cast<std::uint32_t>(data.size())).append(data);
}

// A 24-bit bottom-up BMP from rows of 0x00BBGGRR, top row first.
inline std::string bmp24(int width, int height, const std::vector<std::uint32_t>& pixels)
{
    return bmpFile(BmpFormat(width, height), pixels);
}

// Only the headers of a 24-bit BMP claiming width x height: the pixel data is
// missing, as in a truncated or forged file.
inline std::string bmp24HeaderOnly(std::int32_t width, std::int32_t height)
{
    return bmpHeaders(BmpFormat(width, height), 0);
}

// An RLE8 or RLE4 stream, code by code. Rows go bottom row first.
class RleStream {
public:
    // `count` pixels of one index; in RLE4 the index byte holds two that alternate.
    RleStream& run(unsigned count, unsigned index) { return code(count, index); }
    // Pixels given one by one (at least 3): one index a byte in RLE8, two in RLE4.
    RleStream& literal(const std::vector<std::uint8_t>& indices, bool four = false)
    {
        code(0, static_cast<unsigned>(indices.size()));
        std::string bytes;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (!four)
                bytes.push_back(static_cast<char>(indices[i]));
            else if (i % 2 == 0)
                bytes.push_back(static_cast<char>(indices[i] << 4));
            else
                bytes.back() = static_cast<char>(bytes.back() | (indices[i] & 15));
        }
        if (bytes.size() % 2 != 0)
            bytes.push_back('\0');
        bytes_ += bytes;
        return *this;
    }
    RleStream& endOfLine() { return code(0, 0); }
    RleStream& endOfBitmap() { return code(0, 1); }
    // Moves `right` pixels right and `up` rows up.
    RleStream& delta(unsigned right, unsigned up)
    {
        code(0, 2);
        return code(right, up);
    }
    const std::string& bytes() const { return bytes_; }

private:
    RleStream& code(unsigned first, unsigned second)
    {
        bytes_.push_back(static_cast<char>(first));
        bytes_.push_back(static_cast<char>(second));
        return *this;
    }
    std::string bytes_;
};

// A few hundred KB of RLE8 that declares `width` x `height` (20000 x 20000
// by default): each row is nine runs of 255 pixels, the rest colour 0.
inline std::string rle8Bomb(std::int32_t width = 20000, std::int32_t height = 20000)
{
    BmpFormat format(width, height, 8, kBmpRle8);
    for (std::uint32_t i = 0; i < 16; ++i)
        format.palette.push_back(i * 0x0F0F0Fu ^ 0x204080u);
    RleStream stream;
    for (std::int32_t y = 0; y < height; ++y) {
        for (unsigned k = 0; k < 9; ++k)
            stream.run(255, (static_cast<unsigned>(y) / 100 + k) % 15 + 1);
        stream.endOfLine();
    }
    stream.endOfBitmap();
    return bmpFileWithData(format, stream.bytes());
}

} // namespace testfiles
