#pragma once
// Small files that declare far more than they hold, or hold far more than
// they weigh: made at test time, so that nothing large is kept in the
// repository. Each is what an attacker would send to make the converter
// touch gigabytes.

#include "BmpWriter.h"
#include "JpegWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testfiles {

inline void putBig32(std::string& s, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<char>(v >> shift));
}

// One PNG chunk: length, type, data and checksum.
inline std::string pngChunk(const char* type, const std::string& data)
{
    std::string s;
    putBig32(s, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    s += body;
    putBig32(s, static_cast<std::uint32_t>(
                    ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return s;
}

inline std::string pngSignatureAndHeader(std::uint32_t width, std::uint32_t height, int bitDepth,
                                         int colourType, bool interlaced = false)
{
    std::string ihdr;
    putBig32(ihdr, width);
    putBig32(ihdr, height);
    ihdr.push_back(static_cast<char>(bitDepth));
    ihdr.push_back(static_cast<char>(colourType));
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(interlaced ? 1 : 0);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr);
}

// Compresses filtered rows, handed out by `next` (which fills a row and
// returns false when there are no more), at zlib's best ratio.
template <class Next> std::string deflateRows(Next&& next)
{
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK)
        throw std::runtime_error("deflateInit");
    std::string out;
    std::string row;
    std::vector<unsigned char> buffer(1 << 16);
    bool more = true;
    while (more) {
        row.clear();
        more = next(row);
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, more ? Z_NO_FLUSH : Z_FINISH);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0 || (!more && z.avail_in > 0));
    }
    deflateEnd(&z);
    return out;
}

// A PNG whose IDAT holds `data`, after `before` (more chunks), ending with IEND.
inline std::string pngFile(const std::string& header, const std::string& data, const std::string& before = "")
{
    return header + before + pngChunk("IDAT", data) + pngChunk("IEND", "");
}

// A 400000000 x 1 8-bit RGB PNG cut in its data: 69 bytes.
inline std::string cutWidePng()
{
    const std::string header = pngSignatureAndHeader(400000000, 1, 8, 2);
    const std::string data = deflateRows([](std::string& row) {
        row.assign(1 + 3 * 1000, '\0');
        return false;
    });
    return (header + pngChunk("IDAT", data)).substr(0, 69);
}

// A valid `width` x `height` 1-bit grey PNG (width a multiple of 8), pixels
// alternately white and black: 400000000 x 1 is about 48 KB.
inline std::string wideOneBitPng(std::uint32_t width = 400000000, std::uint32_t height = 1)
{
    std::uint32_t y = 0;
    std::uint32_t done = 0; // bytes of row y so far
    const std::uint32_t rowBytes = width / 8;
    const std::string data = deflateRows([&](std::string& row) {
        if (done == 0)
            row.push_back('\0'); // filter: none
        const std::uint32_t n = std::min<std::uint32_t>(1000000, rowBytes - done);
        row.append(n, '\xAA');
        done += n;
        if (done == rowBytes) {
            done = 0;
            ++y;
        }
        return y < height;
    });
    return pngFile(pngSignatureAndHeader(width, height, 1, 0), data);
}

// The filtered rows of an interlaced 1-bit grey picture of `size` x `size`,
// white above the middle row and black from it down.
inline std::string interlacedHalvesData(std::uint32_t size)
{
    struct Pass {
        std::uint32_t x0, y0, dx, dy;
    };
    constexpr Pass passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    int pass = 0;
    std::uint32_t y = passes[0].y0;
    return deflateRows([&](std::string& row) {
        // Rows of every pass, in order; a pass without columns has no rows.
        while (pass < 7 && (y >= size || passes[pass].x0 >= size)) {
            if (++pass < 7)
                y = passes[pass].y0;
        }
        if (pass == 7)
            return false;
        const std::uint32_t columns = (size - passes[pass].x0 + passes[pass].dx - 1) / passes[pass].dx;
        row.push_back('\0');
        row.append((columns + 7) / 8, y < size / 2 ? '\xFF' : '\0');
        y += passes[pass].dy;
        return true;
    });
}

// A valid interlaced 20000 x 20000 1-bit PNG: white top half, black bottom
// half (about 48 KB).
inline std::string interlacedOneBitPng()
{
    return pngFile(pngSignatureAndHeader(20000, 20000, 1, 0, true), interlacedHalvesData(20000));
}

// The interlaced 20000 x 20000 1-bit PNG cut halfway through its data and
// padded to about 60 KB with an ancillary chunk, so that the file could hold
// the pixels while its image data cannot.
inline std::string cutInterlacedPng()
{
    const std::string data = interlacedHalvesData(20000);
    const std::string pad = pngChunk("zzTa", std::string(25000, 'x'));
    return pngSignatureAndHeader(20000, 20000, 1, 0, true) + pad +
           pngChunk("IDAT", data.substr(0, data.size() / 2)) + pngChunk("IEND", "");
}

// A 4 x 2 8-bit RGB PNG with `count` text chunks before its pixels: red,
// green, blue and white above, black, grey 0x80, cyan and yellow below.
inline std::string pngWithText(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += pngChunk("tEXt", std::string("Comment\0note ", 13) + std::to_string(i));
    const unsigned char rows[2][13] = {{0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255},
                                       {0, 0, 0, 0, 128, 128, 128, 0, 255, 255, 255, 255, 0}};
    int y = 0;
    const std::string data = deflateRows([&](std::string& row) {
        row.assign(reinterpret_cast<const char*>(rows[y]), 13);
        return ++y < 2;
    });
    return pngFile(pngSignatureAndHeader(4, 2, 8, 2), data, text);
}

// The pixels of pngWithText, 0x00BBGGRR.
inline const std::vector<std::uint32_t> kTextPngPixels = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF,
                                                          0x000000, 0x808080, 0xFFFF00, 0x00FFFF};

// Only a PNG's header, declaring width x height 8-bit RGB, and a little data.
inline std::string pngDeclaring(std::uint32_t width, std::uint32_t height)
{
    return pngFile(pngSignatureAndHeader(width, height, 8, 2),
                   std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
}

// A 44-byte lossless WebP whose header declares 16384 x 16384 (1 GiB as
// RGBA) and whose data is no picture: its Huffman codes are all ones.
inline std::string hostileWebpHeader()
{
    std::string vp8l = "\x2F";                      // the lossless signature
    put32(vp8l, (16384u - 1) | (16384u - 1) << 14); // the sides; no alpha, version 0
    vp8l += std::string(19, '\xFF');
    std::string file = "RIFF";
    put32(file, static_cast<std::uint32_t>(4 + 8 + vp8l.size()));
    file += "WEBPVP8L";
    put32(file, static_cast<std::uint32_t>(vp8l.size()));
    return file + vp8l;
}

// A 400000000 x 1 1-bit bitmap, pixels alternately white and black (50 MB).
inline std::string wideOneBitBmp()
{
    BmpFormat format(400000000, 1, 1);
    format.palette = {0x000000, 0xFFFFFF};
    return bmpFileWithData(format, std::string(50000000, '\xAA'));
}

// A 400000000 x 1 RLE8 bitmap (3.2 MB): runs of 250 pixels, alternately colour
// 1 (white) and 2 (red), to the end of the row.
inline std::string wideRle8Bmp()
{
    BmpFormat format(400000000, 1, 8, kBmpRle8);
    format.palette = {0x000000, 0xFFFFFF, 0x0000FF};
    RleStream stream;
    std::uint32_t x = 0;
    for (unsigned k = 0; x < 400000000; ++k) {
        const unsigned n = std::min<std::uint32_t>(250, 400000000 - x);
        stream.run(n, 1 + k % 2);
        x += n;
    }
    stream.endOfLine().endOfBitmap();
    return bmpFileWithData(format, stream.bytes());
}

// A 40 x 23 24-bit bitmap: column k is colour kColumnColours(k) all the way down.
inline std::uint32_t columnColour(int k)
{
    return static_cast<std::uint32_t>(k * 6) | static_cast<std::uint32_t>(255 - k) << 8 |
           static_cast<std::uint32_t>(k * 3) << 16;
}
inline std::string columnsBmp(int width, int height)
{
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(columnColour(x));
    return bmp24(width, height, pixels);
}

// An RLE8 bitmap of 90 x 30 cut two thirds into its pixels: every stored row
// (bottom first) is a run of colour 1, an end of line; the end-of-bitmap code
// never comes.
inline std::string cutRle8Bmp()
{
    BmpFormat format(90, 30, 8, kBmpRle8);
    format.palette = {0x000000, 0x00FF00};
    RleStream stream;
    for (int y = 0; y < 30; ++y)
        stream.run(90, 1).endOfLine();
    stream.endOfBitmap();
    const std::string whole = stream.bytes();
    return bmpFileWithData(format, whole.substr(0, whole.size() * 2 / 3));
}

// A baseline JPEG of `width` x `height` pixels of noise, encoded by libjpeg.
inline std::string noiseJpeg(int width, int height)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::uint32_t noise = 1;
    for (std::uint32_t& pixel : pixels)
        pixel = (noise = noise * 1103515245u + 12345u) >> 8 & 0xFFFFFF;
    return encodeJpeg(width, height, pixels, {});
}

// A JPEG whose frame header claims width x height instead of its own size.
inline std::string jpegClaiming(std::string jpeg, int width, int height)
{
    const std::size_t frame = jpeg.find("\xFF\xC0");
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    jpeg[frame + 6] = static_cast<char>(height);
    jpeg[frame + 7] = static_cast<char>(width >> 8);
    jpeg[frame + 8] = static_cast<char>(width);
    return jpeg;
}

// An APP1 segment with a little-endian EXIF block of one entry: the orientation.
inline std::string exifSegment(unsigned orientation)
{
    std::string exif("Exif\0\0II\x2a\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    exif.push_back(static_cast<char>(orientation));
    exif += std::string("\0\0\0\0\0\0", 6);
    std::string segment("\xFF\xE1", 2);
    segment.push_back(static_cast<char>((exif.size() + 2) >> 8));
    segment.push_back(static_cast<char>(exif.size() + 2));
    return segment + exif;
}

// A baseline JPEG claiming 20000 x 20000 with EXIF orientation 6 (turned),
// cut after 669 bytes.
inline std::string cutTurnedJpeg()
{
    std::string jpeg = jpegClaiming(noiseJpeg(64, 64), 20000, 20000);
    jpeg.insert(2, exifSegment(6));
    return jpeg.substr(0, 669);
}

// A 24-bit bitmap declaring width x height, holding 1000 bytes of pixels.
inline std::string bmpDeclaring(std::int32_t width, std::int32_t height)
{
    return bmpFileWithData(BmpFormat(width, height, 24), std::string(1000, '\x80'));
}

// A progressive JPEG of 64 x 64 pixels of noise whose frame header claims
// width x height.
inline std::string progressiveJpegClaiming(int width, int height)
{
    std::vector<std::uint32_t> pixels(64 * 64);
    std::uint32_t noise = 1;
    for (std::uint32_t& pixel : pixels)
        pixel = (noise = noise * 1103515245u + 12345u) >> 8 & 0xFFFFFF;
    std::string jpeg = encodeJpeg(64, 64, pixels, {.progressive = true});
    const std::size_t frame = jpeg.find("\xFF\xC2");
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    jpeg[frame + 6] = static_cast<char>(height);
    jpeg[frame + 7] = static_cast<char>(width >> 8);
    jpeg[frame + 8] = static_cast<char>(width);
    return jpeg;
}

// A little-endian TIFF of one directory: each (tag, value) of `entries` as a
// LONG, in the order given (tag order), then `data`, where the strip and
// tile offsets (tags 273 and 324) point whatever value they are given.
inline std::string tiffFile(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries,
                            const std::string& data)
{
    std::string tiff("II\x2A\0\x08\0\0\0", 8);
    const auto dataAt = static_cast<std::uint32_t>(8 + 2 + 12 * entries.size() + 4);
    put16(tiff, static_cast<unsigned>(entries.size()));
    for (const auto& [tag, value] : entries) {
        put16(tiff, tag);
        put16(tiff, 4); // LONG
        put32(tiff, 1);
        put32(tiff, tag == 273 || tag == 324 ? dataAt : value);
    }
    put32(tiff, 0); // no next directory
    return tiff + data;
}

// zlib's stream of `size` zero bytes at its best ratio.
inline std::string deflatedZeros(std::size_t size)
{
    std::size_t done = 0;
    return deflateRows([&](std::string& row) {
        const std::size_t n = std::min<std::size_t>(1 << 20, size - done);
        row.assign(n, '\0');
        done += n;
        return done < size;
    });
}

// TIFFs of 20000 x 20000 8-bit grey pixels in one strip or one tile, whose
// data is a few hundred bytes: each declares 400000000 pixels in about 150.
inline std::string tiffDeclaringOneStrip(std::uint32_t compression, std::uint32_t orientation = 1)
{
    const std::string data = compression == 8 ? deflatedZeros(100000) : std::string(64, '\0');
    std::vector<std::pair<std::uint16_t, std::uint32_t>> entries = {
        {256, 20000}, {257, 20000}, {258, 8}, {259, compression}, {262, 1}, {273, 0}};
    if (orientation != 1)
        entries.push_back({274, orientation});
    entries.insert(entries.end(), {{277, 1}, {278, 20000}, {279, static_cast<std::uint32_t>(data.size())}});
    return tiffFile(entries, data);
}
inline std::string tiffDeclaringOneTile(std::uint32_t compression = 8)
{
    const std::string data = compression == 8 ? deflatedZeros(100000) : std::string(64, '\0');
    return tiffFile({{256, 20000},
                     {257, 20000},
                     {258, 8},
                     {259, compression},
                     {262, 1},
                     {277, 1},
                     {322, 20000},
                     {323, 20000},
                     {324, 0},
                     {325, static_cast<std::uint32_t>(data.size())}},
                    data);
}

// One strip of JPEG (a 64 x 64 grey picture, 500 bytes) declaring 20000 x 20000.
inline std::string tiffDeclaringOneJpegStrip()
{
    const std::string jpeg =
        encodeJpeg(64, 64, std::vector<std::uint32_t>(64 * 64, 0x808080), {.grey = true});
    return tiffFile({{256, 20000},
                     {257, 20000},
                     {258, 8},
                     {259, 7},
                     {262, 1},
                     {273, 0},
                     {277, 1},
                     {278, 20000},
                     {279, static_cast<std::uint32_t>(jpeg.size())}},
                    jpeg);
}

// One strip of group 4 fax declaring 20000 x 20000: 64 bytes of ones, each a
// white row coded against the white one above it.
inline std::string tiffDeclaringOneFaxStrip()
{
    const std::string fax(64, '\xFF');
    return tiffFile({{256, 20000},
                     {257, 20000},
                     {258, 1},
                     {259, 4},
                     {262, 0},
                     {273, 0},
                     {277, 1},
                     {278, 20000},
                     {279, static_cast<std::uint32_t>(fax.size())}},
                    fax);
}

// A GIF of one frame of width x height on a screen of its size, in two
// colours (black, white), its image data `pixels` zeros (black) as 9-bit LZW
// codes, the table cleared before it grows, then the block terminator, a
// comment of `padding` bytes and the trailer. Cut short, with `pixels`
// below the frame's, it declares far more than it holds.
inline std::string gifOfZeros(unsigned width, unsigned height, bool interlaced, std::size_t pixels,
                              std::size_t padding = 0)
{
    std::string gif = "GIF89a";
    put16(gif, width);
    put16(gif, height);
    gif += std::string("\xF0\0\0\0\0\0\xFF\xFF\xFF", 9); // a table of 2 colours
    gif += std::string("\x2C\0\0\0\0", 5);
    put16(gif, width);
    put16(gif, height);
    gif.push_back(interlaced ? '\x40' : '\0');
    gif.push_back(8); // codes of 9 bits: 256 clears the table, 257 ends
    std::string codes;
    std::uint32_t bits = 0;
    int held = 0;
    const auto code = [&](std::uint32_t c) {
        bits |= c << held;
        held += 9;
        while (held >= 8) {
            codes.push_back(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            held -= 8;
        }
    };
    for (std::size_t i = 0; i < pixels; ++i) {
        if (i % 250 == 0)
            code(256);
        code(0);
    }
    code(257);
    if (held > 0)
        codes.push_back(static_cast<char>(bits & 0xFF));
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
        gif.push_back(static_cast<char>(n));
        gif += codes.substr(at, n);
    }
    gif.push_back('\0');
    if (padding > 0) {
        gif += "\x21\xFE";
        for (std::size_t at = 0; at < padding; at += 255) {
            const std::size_t n = std::min<std::size_t>(255, padding - at);
            gif.push_back(static_cast<char>(n));
            gif.append(n, 'x');
        }
        gif.push_back('\0');
    }
    return gif + ";";
}

} // namespace testfiles
