/*
 * Plugs a libde265-backed HEVC decoder into libheif so that HEVC pictures decode in the calling
 * thread. libheif drives the plugin through the kPlugin table: newDecoder creates a libde265
 * context, and pushData splits length-prefixed NAL units into it. decodeImage then flushes and
 * decodes until libde265 has nothing more, keeping only the last picture, which toHeifImage copies
 * plane by plane into a heif_image. freeDecoder frees the context. useHevcDecoderWithoutThreads
 * registers the table once per process.
 */
#include "HevcDecoder.h"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace dotmosaic {

namespace {

// The one success value returned by every callback here.
constexpr heif_error kOk = {heif_error_Ok, heif_suberror_Unspecified, "Success"};

// Out of memory becomes libheif's allocation error so it stays distinct from damaged data; every
// other libde265 error is a plugin error, with libde265's own text as the message.
heif_error decoderError(de265_error error)
{
    if (error == DE265_ERROR_OUT_OF_MEMORY)
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, de265_get_error_text(error)};
    return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, de265_get_error_text(error)};
}

const char* pluginName()
{
    return "libde265 HEVC decoder, in the calling thread";
}

// Above the priority of libheif's own decoders (100), for HEVC alone.
int supports(heif_compression_format format)
{
    // Zero tells libheif the format is not handled, so every other format goes to its own
    // decoders.
    return format == heif_compression_HEVC ? 110 : 0;
}

heif_error newDecoder(void** decoder)
{
    de265_decoder_context* context = de265_new_decoder();
    // libde265 gives no error code for a failed allocation here, so a null context is reported as
    // out of memory.
    if (context == nullptr)
        return decoderError(DE265_ERROR_OUT_OF_MEMORY);
    *decoder = context;
    return kOk;
}

void freeDecoder(void* decoder)
{
    de265_free_decoder(static_cast<de265_decoder_context*>(decoder));
}

// libheif hands over the parameter sets and then the image's data, each as
// NAL units behind a 4-byte big-endian length.
heif_error pushData(void* decoder, const void* data, std::size_t size)
{
    auto* const context = static_cast<de265_decoder_context*>(decoder);
    const auto* const bytes = static_cast<const std::uint8_t*>(data);
    std::size_t at = 0;
    // Each unit is a 4-byte big-endian length, then that many bytes: 00 00 00 05 followed by five
    // bytes gives length 5, and `at` moves 0, 4, 9.
    while (at < size) {
        // Fewer than four bytes left means a length prefix is cut short.
        if (size - at < 4)
            return {heif_error_Decoder_plugin_error, heif_suberror_End_of_data, "The HEVC data ends early"};
        const std::uint32_t length = std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                                     std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        at += 4;
        // `size - at` cannot underflow, since `at` never passes `size` here; the second bound
        // keeps the length within the int that de265_push_NAL takes.
        if (length > size - at || length > 0x7fffffffu)
            return {heif_error_Decoder_plugin_error, heif_suberror_End_of_data, "The HEVC data ends early"};
        const de265_error error = de265_push_NAL(context, bytes + at, static_cast<int>(length), 0, nullptr);
        if (error != DE265_OK)
            return decoderError(error);
        at += length;
    }
    return kOk;
}

// The decoded picture's planes, copied row by row into an image of libheif's.
heif_error toHeifImage(const de265_image* picture, heif_image** out)
{
    const de265_chroma chroma = de265_get_chroma_format(picture);
    const bool mono = chroma == de265_chroma_mono;
    heif_image* image = nullptr;
    heif_error error = heif_image_create(
        de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
        mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr, static_cast<heif_chroma>(chroma), &image);
    if (error.code != heif_error_Ok)
        return error;
    constexpr heif_channel kChannels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    // A monochrome picture has only the Y plane; any other has Y, Cb and Cr, in kChannels' order.
    for (int plane = 0; plane < (mono ? 1 : 3); ++plane) {
        const int width = de265_get_image_width(picture, plane);
        const int height = de265_get_image_height(picture, plane);
        const int bits = de265_get_bits_per_pixel(picture, plane);
        int stride = 0;
        const std::uint8_t* rows = de265_get_image_plane(picture, plane, &stride);
        // The half-built image is released on every failure path so that it does not leak.
        if (width <= 0 || height <= 0 || rows == nullptr) {
            heif_image_release(image);
            return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified,
                    "The HEVC image has no pixels"};
        }
        error = heif_image_add_plane(image, kChannels[plane], width, height, bits);
        if (error.code != heif_error_Ok) {
            heif_image_release(image);
            return error;
        }
        int outStride = 0;
        std::uint8_t* outRows = heif_image_get_plane(image, kChannels[plane], &outStride);
        // Bytes per row is the width times whole bytes per sample: 100 pixels of 10 bits take 100
        // × 2 = 200 bytes.
        const std::size_t rowBytes =
            static_cast<std::size_t>(width) * static_cast<std::size_t>((bits + 7) / 8);
        // Copied one row at a time because the two strides can differ.
        for (int y = 0; y < height; ++y)
            std::memcpy(outRows + static_cast<std::ptrdiff_t>(y) * outStride,
                        rows + static_cast<std::ptrdiff_t>(y) * stride, rowBytes);
    }
    *out = image;
    return kOk;
}

heif_error decodeImage(void* decoder, heif_image** out)
{
    auto* const context = static_cast<de265_decoder_context*>(decoder);
    *out = nullptr;
    // Marks the end of the pushed data so that libde265 decodes through to the last picture
    // instead of waiting for more.
    de265_error error = de265_flush_data(context);
    if (error != DE265_OK)
        return decoderError(error);
    // Decodes until the data is spent; the last picture is the image.
    int more = 1;
    while (more != 0) {
        more = 0;
        error = de265_decode(context, &more);
        // A decode error stops the loop but keeps any picture already converted.
        if (error != DE265_OK)
            break;
        if (const de265_image* picture = de265_get_next_picture(context)) {
            // Only the most recent picture is kept; the earlier one is released first.
            if (*out != nullptr)
                heif_image_release(*out);
            *out = nullptr;
            const heif_error converted = toHeifImage(picture, out);
            // The pixels are already copied, so the picture goes back to libde265 before the
            // conversion's result is checked.
            de265_release_next_picture(context);
            if (converted.code != heif_error_Ok)
                return converted;
        }
    }
    // A converted picture counts as success even if a later decode call failed.
    if (*out != nullptr)
        return kOk;
    if (error != DE265_OK)
        return decoderError(error);
    return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "The HEVC data holds no image"};
}

// Strict decoding is ignored; the decoder behaves the same either way.
void setStrictDecoding(void*, int)
{
}

// Version 3 of libheif's plugin interface, with no per-plugin setup or teardown.
const heif_decoder_plugin kPlugin = {
    .plugin_api_version = 3,
    .get_plugin_name = pluginName,
    .init_plugin = nullptr,
    .deinit_plugin = nullptr,
    .does_support_format = supports,
    .new_decoder = newDecoder,
    .free_decoder = freeDecoder,
    .push_data = pushData,
    .decode_image = decodeImage,
    .set_strict_decoding = setStrictDecoding,
    .id_name = "dotmosaic-libde265",
};

} // namespace

void useHevcDecoderWithoutThreads()
{
    // call_once registers the plugin exactly once, even when several threads call this at the same
    // time.
    static std::once_flag once;
    std::call_once(once, [] {
        // Without it, libheif's own decoder (and its worker) decodes HEVC.
        heif_register_decoder_plugin(&kPlugin);
    });
}

} // namespace dotmosaic
