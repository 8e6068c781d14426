#include "PngReader.h"

#include "OverBlack.h"
#include "Picture.h"
#include "ReaderLimits.h"

#include <spng.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace dotmosaic {

namespace {

// Limits for the chunks around the pixels (text, profiles), which are read
// and dropped: no real picture comes near them.
constexpr std::size_t kChunkSizeLimit = std::size_t{16} << 20;
constexpr std::size_t kChunkCacheLimit = std::size_t{16} << 20;

// Deflate cannot shrink data by more than about 1032 to 1, so pixel data
// larger than that many times the file cannot be complete.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

[[noreturn]] void corrupt(const char* reason)
{
    throw PictureError(std::string("PNG data is corrupt: ") + reason);
}
[[noreturn]] void corrupt(int error)
{
    if (error == SPNG_EMEM)
        throwNotEnoughMemory("PNG");
    corrupt(spng_strerror(error));
}

int channels(std::uint8_t colourType)
{
    switch (colourType) {
    case SPNG_COLOR_TYPE_TRUECOLOR:
        return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        return 4;
    default:
        return 1;
    }
}

} // namespace

void PngReader::ContextFree::operator()(spng_ctx* ctx) const
{
    spng_ctx_free(ctx);
}

PngReader::PngReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)), ctx_(spng_ctx_new(0))
{
    if (!ctx_)
        throw std::bad_alloc();
    // libspng refuses an empty buffer as a wrong argument; say what it is.
    if (bytes_.empty())
        corrupt("the file is empty");
    spng_set_chunk_limits(ctx_.get(), kChunkSizeLimit, kChunkCacheLimit);
    spng_ihdr ihdr{};
    int error = spng_set_png_buffer(ctx_.get(), bytes_.data(), bytes_.size());
    if (error == 0)
        error = spng_get_ihdr(ctx_.get(), &ihdr);
    if (error != 0)
        corrupt(error);
    checkPixelCount("PNG", ihdr.width, ihdr.height);
    width_ = static_cast<int>(ihdr.width);
    height_ = static_cast<int>(ihdr.height);
    sixteenBit_ = ihdr.bit_depth == 16;
    interlaced_ = ihdr.interlace_method != SPNG_INTERLACE_NONE;

    // Reads the chunks up to the pixels, so that a fault there shows now.
    spng_trns trns{};
    error = spng_get_trns(ctx_.get(), &trns);
    if (error != 0 && error != SPNG_ECHUNKAVAIL)
        corrupt(error);
    const bool hasAlpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                          ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    opaque_ = !hasAlpha && error == SPNG_ECHUNKAVAIL;

    if (interlaced_) {
        // The whole picture is decoded at once: refuse pixel data that the
        // file cannot hold before allocating for it.
        const std::uint64_t bits =
            std::uint64_t{ihdr.width} * ihdr.height * channels(ihdr.color_type) * ihdr.bit_depth;
        if (bits / 8 > kMaxDeflateRatio * bytes_.size() + 4096)
            corrupt("the image data is too short for the image's size");
    }
}

PngReader::~PngReader() = default;

void PngReader::start()
{
    const int format = sixteenBit_ ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    std::size_t size = 0;
    int error = spng_decoded_image_size(ctx_.get(), format, &size);
    if (error != 0)
        corrupt(error);
    rowBytes_ = size / static_cast<std::size_t>(height_);
    if (interlaced_) {
        allocateWhole(row_, size, "PNG");
        error = spng_decode_image(ctx_.get(), row_.data(), row_.size(), format, SPNG_DECODE_TRNS);
        if (error == 0)
            error = spng_decode_chunks(ctx_.get());
    } else {
        row_.resize(rowBytes_);
        error = spng_decode_image(ctx_.get(), nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    }
    if (error != 0)
        corrupt(error);
    started_ = true;
}

const std::uint8_t* PngReader::decodedRow(int y)
{
    if (!started_)
        start();
    if (interlaced_)
        return row_.data() + static_cast<std::size_t>(y) * rowBytes_;
    while (rowY_ < y) {
        // The last row comes with SPNG_EOI.
        int error = spng_decode_row(ctx_.get(), row_.data(), row_.size());
        if (error == SPNG_EOI && rowY_ + 1 == height_ - 1)
            error = 0;
        // After it, read on to the file's end, so that a fault after the
        // pixels (the last chunk's checksum, a missing end) still shows.
        if (error == 0 && rowY_ + 1 == height_ - 1)
            error = spng_decode_chunks(ctx_.get());
        if (error != 0)
            corrupt(error);
        ++rowY_;
    }
    return row_.data();
}

void PngReader::readRow(int y, int x0, int count, std::uint32_t* out)
{
    const std::uint8_t* row = decodedRow(y);
    if (sixteenBit_) {
        const std::uint8_t* p = row + static_cast<std::size_t>(x0) * 8;
        for (int i = 0; i < count; ++i, p += 8) {
            std::uint16_t rgba[4];
            std::memcpy(rgba, p, sizeof rgba);
            out[i] = overBlack16(rgba[0], rgba[1], rgba[2], opaque_ ? 65535 : rgba[3]);
        }
        return;
    }
    const std::uint8_t* p = row + static_cast<std::size_t>(x0) * 4;
    if (opaque_) {
        for (int i = 0; i < count; ++i, p += 4) {
            out[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
        }
        return;
    }
    for (int i = 0; i < count; ++i, p += 4)
        out[i] = overBlack8(p[0], p[1], p[2], p[3]);
}

} // namespace dotmosaic
