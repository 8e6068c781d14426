#include "WebpReader.h"

#include "Picture.h"
#include "ReaderLimits.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <string>
#include <utility>

namespace dotmosaic {

namespace {

// libwebp gives a status code alone; these are its meanings.
const char* reason(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
        return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "unsupported feature";
    default:
        return "decoding failed";
    }
}

[[noreturn]] void corrupt(VP8StatusCode status)
{
    if (status == VP8_STATUS_OUT_OF_MEMORY)
        throwOutOfMemory();
    if (status == VP8_STATUS_NOT_ENOUGH_DATA)
        throw PictureError::cutShort("WebP");
    throw PictureError(std::string("WebP data is corrupt: ") + reason(status));
}

} // namespace

WebpReader::WebpReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes))
{
    refuseEmpty("WebP", bytes_.size());
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(bytes_.data(), bytes_.size(), &features);
    if (status != VP8_STATUS_OK)
        corrupt(status);
    checkPixelCount("WebP", static_cast<std::uint64_t>(features.width),
                    static_cast<std::uint64_t>(features.height));
    width_ = features.width;
    height_ = features.height;
    frameSize_ = bytes_.size();
    frameWidth_ = width_;
    frameHeight_ = height_;
    stored_ = {width_, height_};
    opaque_ = !features.has_alpha;
    if (features.has_animation)
        findFirstFrame();
    header_.width = width_;
    header_.height = height_;
    header_.icc = iccFromWebp(bytes_);
    header_.alpha = !opaque_;
    colour_.setColour(header_);
}

void WebpReader::findFirstFrame()
{
    const WebPData data{bytes_.data(), bytes_.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demuxer(WebPDemux(&data), WebPDemuxDelete);
    WebPIterator frame{};
    if (!demuxer || !WebPDemuxGetFrame(demuxer.get(), 1, &frame))
        throw PictureError("WebP data is corrupt: the animation has no whole first frame");
    frameOffset_ = static_cast<std::size_t>(frame.fragment.bytes - bytes_.data());
    frameSize_ = frame.fragment.size;
    frameX_ = frame.x_offset;
    frameY_ = frame.y_offset;
    frameWidth_ = frame.width;
    frameHeight_ = frame.height;
    stored_ = {frameWidth_, frameHeight_};
    // Only a frame that fills the canvas and has no alpha leaves no black.
    opaque_ =
        !frame.has_alpha && frameX_ == 0 && frameY_ == 0 && frameWidth_ == width_ && frameHeight_ == height_;
    WebPDemuxReleaseIterator(&frame);
}

void WebpReader::decodeFirstRows()
{
    // The frame's top rows alone, into libwebp's own small buffer: cropped,
    // libwebp decodes no further down than the crop (nor scales).
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        throw PictureError("The WebP decoder could not be set up");
    config.output.colorspace = MODE_RGBA;
    config.options.use_cropping = 1;
    config.options.crop_left = 0;
    config.options.crop_top = 0;
    config.options.crop_width = stored_.width;
    config.options.crop_height = std::min(stored_.height, kFirstRows);
    const VP8StatusCode status = WebPDecode(bytes_.data() + frameOffset_, frameSize_, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        corrupt(status);
}

void WebpReader::decode()
{
    const std::size_t stride = static_cast<std::size_t>(frameWidth_) * 4;
    const std::size_t size = stride * static_cast<std::size_t>(frameHeight_);
    // A header may claim any size up to 16384 x 16384 in a few bytes: the
    // data must give its first rows before the whole is asked for.
    if (size > kFirstRowsAbove)
        decodeFirstRows();
    // Not zeroed (a large block comes as untouched pages): libwebp writes
    // every byte of every row it decodes, and a failure drops the buffer.
    try {
        rgba_.reset(new std::uint8_t[size]);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(size);
    }
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        throw PictureError("The WebP decoder could not be set up");
    config.output.colorspace = MODE_RGBA; // not premultiplied: alpha is applied below
    if (scaled_) {
        config.options.use_scaling = 1;
        config.options.scaled_width = width_;
        config.options.scaled_height = height_;
    }
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rgba_.get();
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = size;
    const VP8StatusCode status = WebPDecode(bytes_.data() + frameOffset_, frameSize_, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        rgba_.reset();
        corrupt(status);
    }
}

bool WebpReader::setDecodeOptions(const DecodeOptions& options)
{
    if (rgba_)
        return false;
    colour_.setOptions(options);
    const int minWidth = options.smallestWidth;
    const int minHeight = options.smallestHeight;
    if (!opaque_ || minWidth < 1 || minHeight < 1 || minWidth >= width_ || minHeight >= height_)
        return false;
    width_ = frameWidth_ = minWidth;
    height_ = frameHeight_ = minHeight;
    scaled_ = true;
    return true;
}

void WebpReader::readRow(int y, int x0, int count, std::uint32_t* out)
{
    if (!rgba_)
        decode();
    // Outside the frame, the canvas is black.
    if (y < frameY_ || y >= frameY_ + frameHeight_) {
        std::fill_n(out, count, 0u);
        return;
    }
    const int from = std::clamp(frameX_ - x0, 0, count);
    const int to = std::clamp(frameX_ + frameWidth_ - x0, from, count);
    std::fill_n(out, from, 0u);
    std::fill(out + to, out + count, 0u);
    // A piece that misses the frame reads none of it (its offset into the
    // frame would be negative).
    if (from == to)
        return;
    const std::uint8_t* p =
        rgba_.get() + (static_cast<std::size_t>(y - frameY_) * static_cast<std::size_t>(frameWidth_) +
                       static_cast<std::size_t>(x0 + from - frameX_)) *
                          4;
    const bool opaque = opaque_;
    colour_.rows8(out + from, to - from, [p, opaque](int i) {
        const std::uint8_t* q = p + 4 * i;
        return Rgba8{q[0], q[1], q[2], opaque ? std::uint8_t{255} : q[3]};
    });
}

bool hasWebpSignature(std::span<const std::uint8_t> first)
{
    return hasSignature(first, 0, "RIFF") && hasSignature(first, 8, "WEBP");
}

namespace {

constexpr std::string_view kWebpExtensions[] = {"webp"};

} // namespace

constinit const PictureFormat kWebpFormat{"WebP", "a WebP picture", kWebpExtensions, hasWebpSignature,
                                          openWholeFile<WebpReader>};

namespace {

std::uint32_t little32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

} // namespace

std::vector<std::uint8_t> iccFromWebp(std::span<const std::uint8_t> file)
{
    // RIFF, its size, WEBP; then chunks of a tag, a little-endian size and
    // the data, padded to an even length. The extended header comes first,
    // its flags' bit 5 saying that a profile follows.
    if (file.size() < 30 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WEBPVP8X", 8) != 0 || (file[20] & 0x20) == 0)
        return {};
    std::size_t at = 12;
    while (file.size() - at >= 8) {
        const std::uint8_t* chunk = file.data() + at;
        const std::uint64_t size = little32(chunk + 4);
        if (size > file.size() - at - 8)
            return {};
        if (std::memcmp(chunk, "ICCP", 4) == 0)
            return {chunk + 8, chunk + 8 + size};
        at += 8 + static_cast<std::size_t>(size) + (size & 1);
        if (at > file.size())
            return {};
    }
    return {};
}

} // namespace dotmosaic
