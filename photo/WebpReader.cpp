#include "WebpReader.h"

#include "OverBlack.h"
#include "Picture.h"
#include "ReaderLimits.h"

#include <webp/decode.h>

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
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "the data ends early";
    default:
        return "decoding failed";
    }
}

[[noreturn]] void corrupt(VP8StatusCode status)
{
    if (status == VP8_STATUS_OUT_OF_MEMORY)
        throwOutOfMemory();
    throw PictureError(std::string("WebP data is corrupt: ") + reason(status));
}

} // namespace

WebpReader::WebpReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes))
{
    // libwebp takes an empty buffer for a wrong argument; say what it is.
    if (bytes_.empty())
        throw PictureError("WebP data is corrupt: the file is empty");
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(bytes_.data(), bytes_.size(), &features);
    if (status != VP8_STATUS_OK)
        corrupt(status);
    if (features.has_animation)
        throw PictureError("Unsupported WebP format: animation");
    checkPixelCount("WebP", static_cast<std::uint64_t>(features.width),
                    static_cast<std::uint64_t>(features.height));
    width_ = features.width;
    height_ = features.height;
    opaque_ = !features.has_alpha;
    colour_.setIcc(iccFromWebp(bytes_));
}

void WebpReader::decode()
{
    const std::size_t stride = static_cast<std::size_t>(width_) * 4;
    allocateWhole(rgba_, stride * static_cast<std::size_t>(height_));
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
    config.output.u.RGBA.rgba = rgba_.data();
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = rgba_.size();
    const VP8StatusCode status = WebPDecode(bytes_.data(), bytes_.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        rgba_ = {};
        corrupt(status);
    }
    // R G B A: the profile converts the colours and leaves alpha.
    colour_.convert(reinterpret_cast<std::uint32_t*>(rgba_.data()), rgba_.size() / 4);
}

void WebpReader::keepStoredColours()
{
    colour_.keepStoredColours();
}

bool WebpReader::decodeSmaller(int minWidth, int minHeight)
{
    if (!opaque_ || !rgba_.empty() || minWidth < 1 || minHeight < 1 || minWidth >= width_ ||
        minHeight >= height_)
        return false;
    width_ = minWidth;
    height_ = minHeight;
    scaled_ = true;
    return true;
}

void WebpReader::readRow(int y, int x0, int count, std::uint32_t* out)
{
    if (rgba_.empty())
        decode();
    const std::uint8_t* p =
        rgba_.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + x0) * 4;
    for (int i = 0; i < count; ++i, p += 4)
        out[i] = overBlack8(p[0], p[1], p[2], opaque_ ? 255 : p[3]);
}

namespace {

constexpr std::string_view kWebpExtensions[] = {"webp"};

bool recognisesWebp(std::span<const std::uint8_t> first)
{
    // A RIFF container (its size in between) holding WebP.
    return hasSignature(first, 0, "RIFF") && hasSignature(first, 8, "WEBP");
}

} // namespace

constinit const PictureFormat kWebpFormat{"WebP", "a WebP picture", kWebpExtensions, recognisesWebp,
                                          openWholeFile<WebpReader>};

} // namespace dotmosaic
