#include "BmpImage.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace dotmosaic {

namespace {

constexpr char kNotValid[] = "Bitmap image is not valid";
constexpr char kReadError[] = "Stream read error";

[[noreturn]] void notValid() { throw PictureError(kNotValid); }
[[noreturn]] void readError() { throw PictureError(kReadError); }
[[noreturn]] void unsupported(const char* what)
{
    throw PictureError(std::string("Unsupported bitmap format: ") + what);
}

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A colour from blue, green and red bytes, as 0x00BBGGRR.
std::uint32_t bgr(std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b) << 16;
}

// The compression field's values.
enum : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6 };

// An RLE picture can describe many pixels in few bytes (a run of 255 in two,
// skips of whole rows in four). Allow far more than real pictures use, but no
// allocation that a tiny file alone could make huge.
constexpr std::uint64_t kRlePixelsPerByte = 1024;
constexpr std::uint64_t kRleSlackPixels = 1 << 20;

} // namespace

BmpImage::BmpImage(std::span<const std::uint8_t> bytes, std::uint64_t fileSize) : bytes_(bytes)
{
    // Every check against the file's end uses its real size; header fields are
    // read from `bytes`, which holds at least the head of the file.
    const std::uint64_t size = fileSize == UINT64_MAX ? bytes.size() : fileSize;
    if (bytes.size() > size || bytes.size() < std::min<std::uint64_t>(size, kMaxHeadSize))
        throw std::logic_error("BmpImage: too few bytes for the headers");
    if (size == 0)
        return; // an empty file is an empty picture
    if (size < 2)
        readError();
    if (bytes[0] != 'B' || bytes[1] != 'M')
        notValid();
    if (size < 18)
        readError();
    const std::uint8_t* p = bytes.data();
    const std::uint32_t dataOffset = u32(p + 10);
    const std::uint32_t headerSize = u32(p + 14);

    // Headers: OS/2 1.x is 12 bytes; OS/2 2.x 16 to 64; Windows 40, 52, 56, 108
    // or 124. A 40-byte header is read as Windows (the common case).
    const bool windows = headerSize == 40 || headerSize == 52 || headerSize == 56 ||
                         headerSize == 108 || headerSize == 124;
    const bool core = headerSize == 12;
    const bool os2v2 = !windows && headerSize >= 16 && headerSize <= 64;
    if (!windows && !core && !os2v2)
        notValid();
    if (size < 14 + static_cast<std::size_t>(headerSize))
        readError();
    const std::uint8_t* info = p + 14;

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t coloursUsed = 0;
    unsigned planes = 0;
    if (core) {
        width = u16(info + 4);
        height = u16(info + 6);
        planes = u16(info + 8);
        bitsPerPixel_ = u16(info + 10);
    } else {
        width = static_cast<std::int32_t>(u32(info + 4));
        height = static_cast<std::int32_t>(u32(info + 8));
        planes = u16(info + 12);
        bitsPerPixel_ = u16(info + 14);
        // OS/2 2.x headers may stop after any field; what is missing is zero.
        if (headerSize >= 20)
            compression = u32(info + 16);
        if (headerSize >= 36)
            coloursUsed = u32(info + 32);
    }
    if (planes != 1)
        notValid();
    // Negative height means top-down; INT32_MIN has no positive twin.
    if (width < 0 || height == INT32_MIN)
        notValid();
    bottomUp_ = height >= 0;
    if (height < 0)
        height = -height;

    if (os2v2 && compression == 3)
        unsupported("OS/2 Huffman compression");
    if (os2v2 && compression == 4)
        unsupported("OS/2 24-bit RLE compression");
    std::size_t masksSize = 0;
    switch (compression) {
    case kRgb:
        encoding_ = Encoding::Rgb;
        if (bitsPerPixel_ == 64)
            unsupported("64 bits per pixel");
        if (bitsPerPixel_ != 1 && bitsPerPixel_ != 2 && bitsPerPixel_ != 4 && bitsPerPixel_ != 8 &&
            bitsPerPixel_ != 16 && bitsPerPixel_ != 24 && bitsPerPixel_ != 32)
            notValid();
        break;
    case kRle8:
    case kRle4:
        encoding_ = compression == kRle8 ? Encoding::Rle8 : Encoding::Rle4;
        if (bitsPerPixel_ != (compression == kRle8 ? 8 : 4))
            notValid();
        // RLE rows always run bottom-up.
        if (!bottomUp_)
            notValid();
        break;
    case kBitFields:
    case kAlphaBitFields:
        encoding_ = Encoding::BitFields;
        if (bitsPerPixel_ != 16 && bitsPerPixel_ != 32)
            notValid();
        // A 40-byte header is followed by the masks; later headers hold them.
        if (headerSize == 40)
            masksSize = compression == kBitFields ? 12 : 16;
        break;
    case kJpeg:
        unsupported("embedded JPEG");
    case kPng:
        unsupported("embedded PNG");
    default:
        notValid();
    }

    // A 0-wide picture still costs a page row per pixel row: count it as 1 wide.
    if (static_cast<std::uint64_t>(std::max<std::int64_t>(width, 1)) * static_cast<std::uint64_t>(height) > kMaxPixels)
        throw PictureError("Bitmap image is too large (" + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels; the limit is " +
                           std::to_string(kMaxPixels) + ")");
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);

    const std::size_t headersEnd = 14 + static_cast<std::size_t>(headerSize);
    if (encoding_ == Encoding::BitFields) {
        const std::uint8_t* masks = nullptr;
        if (masksSize > 0) {
            if (size < headersEnd + masksSize)
                readError();
            masks = p + headersEnd;
        } else if (headerSize >= 52) {
            masks = info + 40;
        } else {
            notValid();
        }
        setMasks(u32(masks), u32(masks + 4), u32(masks + 8));
    } else if (bitsPerPixel_ == 16) {
        setMasks(0x7C00, 0x03E0, 0x001F);
    } else if (bitsPerPixel_ == 32) {
        setMasks(0xFF0000, 0x00FF00, 0x0000FF);
    }

    // The colour table sits between the headers (and masks) and the pixels.
    // Its length is the header's count, at most 2^bits, and no more than fits
    // before the pixel data. Indices past its end read as black.
    const std::size_t paletteStart = headersEnd + masksSize;
    if (dataOffset < paletteStart)
        notValid();
    if (bitsPerPixel_ <= 8) {
        const std::size_t entrySize = core ? 3 : 4;
        std::size_t count = std::size_t{1} << bitsPerPixel_;
        if (coloursUsed != 0 && coloursUsed < count)
            count = coloursUsed;
        count = std::min(count, (dataOffset - paletteStart) / entrySize);
        if (size < paletteStart + count * entrySize)
            readError();
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* e = p + paletteStart + i * entrySize;
            palette_[i] = bgr(e[0], e[1], e[2]);
        }
    }

    pixelOffset_ = dataOffset;
    stride_ = static_cast<std::size_t>((static_cast<std::uint64_t>(width_) * bitsPerPixel_ + 31) / 32 * 4);
    if (encoding_ == Encoding::Rle8 || encoding_ == Encoding::Rle4) {
        if (dataOffset > size)
            readError();
        const std::uint64_t pixels = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
        if (pixels > size * kRlePixelsPerByte + kRleSlackPixels)
            notValid();
        // Given only the head, stop here: the caller reads the whole file.
        if (bytes.size() == size)
            decodeRle(bytes.subspan(dataOffset));
        return;
    }
    if (height_ > 0 && width_ > 0) {
        // Every row must be there; only the last row's padding may be missing.
        const std::uint64_t lastRowBytes = (static_cast<std::uint64_t>(width_) * bitsPerPixel_ + 7) / 8;
        const std::uint64_t needed = static_cast<std::uint64_t>(stride_) * (height_ - 1) + lastRowBytes;
        if (dataOffset > size || needed > size - dataOffset)
            readError();
    }
}

void BmpImage::setMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    const std::uint32_t masks[3] = {red, green, blue};
    for (int i = 0; i < 3; ++i) {
        Channel& c = channels_[i];
        c.mask = masks[i];
        c.shift = masks[i] == 0 ? 0 : std::countr_zero(masks[i]);
        c.max = masks[i] >> c.shift;
        c.table.clear();
        if (c.max > 0 && c.max < 4096) {
            c.table.resize(c.max + 1);
            for (std::uint32_t v = 0; v <= c.max; ++v)
                c.table[v] = static_cast<std::uint8_t>((v * 255 + c.max / 2) / c.max);
        }
    }
    plainMasks_ = bitsPerPixel_ == 32 && red == 0xFF0000 && green == 0x00FF00 && blue == 0x0000FF;
}

void BmpImage::decodeRle(std::span<const std::uint8_t> data)
{
    // Pixels the data never sets take colour 0 of the table.
    decoded_ = Picture(width_, height_, palette_[0]);
    const bool four = encoding_ == Encoding::Rle4;
    std::size_t i = 0;
    std::int64_t x = 0;
    std::int64_t y = 0; // counted from the bottom row
    auto put = [&](unsigned index) {
        if (x < width_ && y < height_)
            decoded_.row(static_cast<int>(height_ - 1 - y))[x] = palette_[index];
        ++x;
    };
    // Each step reads at least two bytes, so the loop ends with the data.
    while (i + 1 < data.size() && y < height_) {
        const unsigned count = data[i];
        const unsigned value = data[i + 1];
        i += 2;
        if (count > 0) {
            for (unsigned k = 0; k < count && x < width_; ++k)
                put(four ? (k % 2 == 0 ? value >> 4 : value & 15) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta: move right and up
            if (i + 1 >= data.size())
                break;
            x += data[i];
            y += data[i + 1];
            i += 2;
        } else { // a literal run of `value` pixels, padded to a 2-byte boundary
            const std::size_t runBytes = four ? (value + 1) / 2 : value;
            const std::size_t available = std::min(runBytes, data.size() - i);
            for (unsigned k = 0; k < value; ++k) {
                const std::size_t at = four ? k / 2 : k;
                if (at >= available)
                    break;
                const unsigned b = data[i + at];
                put(four ? (k % 2 == 0 ? b >> 4 : b & 15) : b);
            }
            i += (runBytes + 1) & ~std::size_t{1};
        }
    }
}

std::uint64_t BmpImage::rowOffset(int y) const
{
    const int sourceRow = bottomUp_ ? height_ - 1 - y : y;
    return pixelOffset_ + static_cast<std::uint64_t>(stride_) * static_cast<std::uint64_t>(sourceRow);
}

std::size_t BmpImage::rowSize() const
{
    return static_cast<std::size_t>((static_cast<std::uint64_t>(width_) * bitsPerPixel_ + 7) / 8);
}

void BmpImage::readRow(int y, int x0, int count, std::uint32_t* out) const
{
    if (!hasPlainRows()) {
        const std::uint32_t* row = decoded_.row(y) + x0;
        std::copy(row, row + count, out);
        return;
    }
    decodeRow(bytes_.data() + rowOffset(y), x0, count, out);
}

void BmpImage::decodeRow(const std::uint8_t* row, int x0, int count, std::uint32_t* out) const
{
    const std::size_t start = static_cast<std::size_t>(x0);
    switch (bitsPerPixel_) {
    case 1:
    case 2:
    case 4: {
        const unsigned bits = static_cast<unsigned>(bitsPerPixel_);
        const unsigned mask = (1u << bits) - 1;
        for (int k = 0; k < count; ++k) {
            const std::size_t bit = (start + k) * bits;
            const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
            out[k] = palette_[(row[bit / 8] >> shift) & mask];
        }
        break;
    }
    case 8:
        for (int k = 0; k < count; ++k)
            out[k] = palette_[row[start + k]];
        break;
    case 16:
        for (int k = 0; k < count; ++k) {
            const std::uint32_t v = u16(row + (start + k) * 2);
            out[k] = fromFields(v);
        }
        break;
    case 24: {
        // Four bytes at a time (B, G, R and the next pixel's blue), with the
        // last pixel read bytewise: a row at the end of the file may stop there.
        const std::uint8_t* q = row + start * 3;
        int k = 0;
        for (; k + 1 < count; ++k, q += 3) {
            std::uint32_t v;
            std::memcpy(&v, q, 4);
            out[k] = (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
        }
        if (k < count)
            out[k] = bgr(q[0], q[1], q[2]);
        break;
    }
    case 32:
        if (plainMasks_) {
            for (int k = 0; k < count; ++k) {
                const std::uint8_t* q = row + (start + k) * 4;
                out[k] = bgr(q[0], q[1], q[2]);
            }
        } else {
            for (int k = 0; k < count; ++k) {
                const std::uint32_t v = u32(row + (start + k) * 4);
                out[k] = fromFields(v);
            }
        }
        break;
    }
}

Picture BmpImage::decode() const
{
    if (encoding_ == Encoding::Rle8 || encoding_ == Encoding::Rle4)
        return decoded_;
    Picture picture(width_, height_);
    for (int y = 0; y < height_; ++y)
        readRow(y, 0, width_, picture.row(y));
    return picture;
}

} // namespace dotmosaic
