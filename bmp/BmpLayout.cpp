#include "BmpLayout.h"
#include "UserMessages.h"

#include "Picture.h"
#include "ReaderLimits.h"

#include <algorithm>
#include <climits>
#include <string>

namespace dotmosaic {

namespace {

[[noreturn]] void notValid()
{
    throw PictureError("Bitmap image is not valid");
}
[[noreturn]] void readError()
{
    throw PictureError::bitmapCutShort();
}
[[noreturn]] void unsupported(const char* what)
{
    throw PictureError(std::string("Unsupported bitmap format: ") + what);
}

std::uint16_t u16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The compression field's values.
enum : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitFields = 6
};

// An RLE picture can describe many pixels in few bytes (a run of 255 in two,
// skips of whole rows in four). Allow far more than real pictures use, but
// not a picture that a tiny file alone makes huge.
constexpr std::uint64_t kRlePixelsPerByte = 1024;
constexpr std::uint64_t kRleSlackPixels = 1 << 20;

} // namespace

BmpLayout readBmpLayout(std::span<const std::uint8_t> head, std::uint64_t fileSize)
{
    BmpLayout layout;
    const std::uint64_t size = fileSize;
    // Header fields are read from `head`; whether the pixels are there is
    // checked against the file's size.
    const std::uint64_t have = std::min<std::uint64_t>(head.size(), size);
    auto needHead = [have](std::uint64_t end) {
        if (end > have)
            readError();
    };
    if (size == 0)
        return layout; // an empty file is an empty picture
    needHead(2);
    const std::uint8_t* p = head.data();
    if (p[0] != 'B' || p[1] != 'M')
        notValid();
    needHead(18);
    const std::uint32_t dataOffset = u32(p + 10);
    const std::uint32_t headerSize = u32(p + 14);

    // Headers: OS/2 1.x is 12 bytes; OS/2 2.x 16 to 64; Windows 40, 52, 56, 108
    // or 124. A 40-byte header is read as Windows (the common case).
    const bool windows =
        headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124;
    const bool core = headerSize == 12;
    const bool os2v2 = !windows && headerSize >= 16 && headerSize <= 64;
    if (!windows && !core && !os2v2)
        notValid();
    const std::uint64_t headersEnd = 14 + std::uint64_t{headerSize};
    needHead(headersEnd);
    const std::uint8_t* info = p + 14;

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t coloursUsed = 0;
    unsigned planes = 0;
    int bits = 0;
    if (core) {
        width = u16(info + 4);
        height = u16(info + 6);
        planes = u16(info + 8);
        bits = u16(info + 10);
    } else {
        width = static_cast<std::int32_t>(u32(info + 4));
        height = static_cast<std::int32_t>(u32(info + 8));
        planes = u16(info + 12);
        bits = u16(info + 14);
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
    layout.bottomUp = height >= 0;
    if (height < 0)
        height = -height;
    layout.bitsPerPixel = bits;

    if (os2v2 && compression == 3)
        unsupported("OS/2 Huffman compression");
    if (os2v2 && compression == 4)
        unsupported("OS/2 24-bit RLE compression");
    std::uint64_t masksSize = 0;
    switch (compression) {
    case kRgb:
        layout.encoding = BmpLayout::Encoding::Rgb;
        if (bits == 64)
            unsupported("64 bits per pixel");
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            notValid();
        break;
    case kRle8:
    case kRle4:
        layout.encoding = compression == kRle8 ? BmpLayout::Encoding::Rle8 : BmpLayout::Encoding::Rle4;
        if (bits != (compression == kRle8 ? 8 : 4))
            notValid();
        // RLE rows always run bottom-up.
        if (!layout.bottomUp)
            notValid();
        break;
    case kBitFields:
    case kAlphaBitFields:
        layout.encoding = BmpLayout::Encoding::BitFields;
        if (bits != 16 && bits != 32)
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
    if (static_cast<std::uint64_t>(std::max<std::int64_t>(width, 1)) * static_cast<std::uint64_t>(height) >
        kMaxPixels)
        throwTooLarge("Bitmap", static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height);

    if (layout.encoding == BmpLayout::Encoding::BitFields) {
        const std::uint8_t* masks = nullptr;
        if (masksSize > 0) {
            needHead(headersEnd + masksSize);
            masks = p + headersEnd;
        } else if (headerSize >= 52) {
            masks = info + 40;
        } else {
            notValid();
        }
        layout.masks = {u32(masks), u32(masks + 4), u32(masks + 8)};
    } else if (bits == 16) {
        layout.masks = {0x7C00, 0x03E0, 0x001F};
    } else if (bits == 32) {
        layout.masks = {0xFF0000, 0x00FF00, 0x0000FF};
    }

    // The colour table sits between the headers (and masks) and the pixels.
    // Its length is the header's count, at most 2^bits, and no more than fits
    // before the pixel data. Indices past its end read as black.
    const std::uint64_t paletteStart = headersEnd + masksSize;
    if (dataOffset < paletteStart)
        notValid();
    if (bits <= 8) {
        const std::uint64_t entrySize = core ? 3 : 4;
        std::uint64_t count = std::uint64_t{1} << bits;
        if (coloursUsed != 0 && coloursUsed < count)
            count = coloursUsed;
        count = std::min(count, (dataOffset - paletteStart) / entrySize);
        needHead(paletteStart + count * entrySize);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* e = p + paletteStart + i * entrySize;
            layout.palette[i] = static_cast<std::uint32_t>(e[2]) | static_cast<std::uint32_t>(e[1]) << 8 |
                                static_cast<std::uint32_t>(e[0]) << 16;
        }
    }

    layout.pixelOffset = dataOffset;
    if (layout.compressed()) {
        if (dataOffset > size)
            readError();
        const std::uint64_t pixels =
            static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.height);
        if (pixels > size * kRlePixelsPerByte + kRleSlackPixels)
            notValid();
        return layout;
    }
    layout.stride = (static_cast<std::uint64_t>(layout.width) * static_cast<unsigned>(bits) + 31) / 32 * 4;
    layout.rowSize = (static_cast<std::uint64_t>(layout.width) * static_cast<unsigned>(bits) + 7) / 8;
    if (layout.height > 0 && layout.width > 0) {
        // Every row must be there; only the last row's padding may be missing.
        const std::uint64_t needed =
            layout.stride * static_cast<std::uint64_t>(layout.height - 1) + layout.rowSize;
        if (dataOffset > size || needed > size - dataOffset)
            readError();
    }
    return layout;
}

} // namespace dotmosaic
