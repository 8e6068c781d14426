#include "HeifReader.h"

#include "OverBlack.h"
#include "Picture.h"
#include "ReaderLimits.h"

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <limits>
#include <thread>
#include <utility>

namespace dotmosaic {

namespace {

// The largest side libheif is let take, beside our pixel count: its own
// default. A wider picture (a panorama up to kMaxPixels) would be refused by
// libheif unless told; a grid image's canvas is sized from the grid's own
// fields, which libheif checks against this alone, so it stays bounded.
constexpr int kMaxSide = 32768;

// Rounds a sample of 0..max to 0..255.
inline std::uint32_t to8(std::uint32_t sample, std::uint32_t max)
{
    return (sample * 255 + max / 2) / max;
}

// A colour sample and its alpha, both of 0..max, composited over black and
// rounded once to 0..255: the nearest whole value to c * a * 255 / max^2.
inline std::uint32_t over(std::uint32_t c, std::uint32_t a, std::uint64_t max)
{
    const std::uint64_t scale = max * max;
    return static_cast<std::uint32_t>((std::uint64_t{c} * a * 255 + scale / 2) / scale);
}

} // namespace

void HeifReader::Release::operator()(heif_context* context) const
{
    heif_context_free(context);
}

void HeifReader::Release::operator()(const heif_image_handle* handle) const
{
    heif_image_handle_release(handle);
}

void HeifReader::Release::operator()(heif_image* image) const
{
    heif_image_release(image);
}

void HeifReader::fail(const char* what, int code, int subcode, const char* message) const
{
    if (code == heif_error_Memory_allocation_error && subcode != heif_suberror_Security_limit_exceeded)
        throwOutOfMemory();
    const std::string reason = message != nullptr && *message != '\0' ? message : what;
    if (code == heif_error_Memory_allocation_error)
        throw PictureError(format_ + " image is too large: " + reason);
    if (code == heif_error_Unsupported_feature || code == heif_error_Unsupported_filetype)
        throw PictureError("Unsupported " + format_ + " format: " + reason);
    throw PictureError(format_ + " data is corrupt: " + reason);
}

HeifReader::HeifReader(std::vector<std::uint8_t> bytes, std::string_view format)
    : bytes_(std::move(bytes)), format_(format)
{
    if (bytes_.empty())
        throw PictureError(format_ + " data is corrupt: the file is empty");
    context_.reset(heif_context_alloc());
    if (!context_)
        throwOutOfMemory();
    heif_context_set_maximum_image_size_limit(context_.get(), kMaxSide);
    // A grid image's tiles decode on threads of libheif's own, one a core.
    heif_context_set_max_decoding_threads(
        context_.get(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    // libheif keeps pointing into bytes_, which lives as long as the context.
    heif_error error =
        heif_context_read_from_memory_without_copy(context_.get(), bytes_.data(), bytes_.size(), nullptr);
    if (error.code != heif_error_Ok)
        fail("its boxes cannot be read", error.code, error.subcode, error.message);
    heif_image_handle* handle = nullptr;
    error = heif_context_get_primary_image_handle(context_.get(), &handle);
    if (error.code != heif_error_Ok)
        fail("it has no primary image", error.code, error.subcode, error.message);
    handle_.reset(handle);

    // The size as shown (rotated and cropped) and as stored: neither may pass
    // the limit, and a picture shown empty has nothing to read.
    const int shownWidth = heif_image_handle_get_width(handle);
    const int shownHeight = heif_image_handle_get_height(handle);
    const int storedWidth = heif_image_handle_get_ispe_width(handle);
    const int storedHeight = heif_image_handle_get_ispe_height(handle);
    if (storedWidth > 0 && storedHeight > 0)
        checkPixelCount(format_.c_str(), static_cast<std::uint64_t>(storedWidth),
                        static_cast<std::uint64_t>(storedHeight));
    if (shownWidth <= 0 || shownHeight <= 0)
        throw PictureError(format_ + " data is corrupt: the image has no size");
    checkPixelCount(format_.c_str(), static_cast<std::uint64_t>(shownWidth),
                    static_cast<std::uint64_t>(shownHeight));
    width_ = shownWidth;
    height_ = shownHeight;
    alpha_ = heif_image_handle_has_alpha_channel(handle) != 0;

    const std::size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
    if (iccSize > 0 && iccSize <= bytes_.size()) {
        icc_.resize(iccSize);
        if (heif_image_handle_get_raw_color_profile(handle, icc_.data()).code != heif_error_Ok)
            icc_.clear();
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx != nullptr) {
        codePoints_ =
            CodePoints{static_cast<std::uint16_t>(nclx->color_primaries),
                       static_cast<std::uint16_t>(nclx->transfer_characteristics),
                       static_cast<std::uint16_t>(nclx->matrix_coefficients), nclx->full_range_flag != 0};
        heif_nclx_color_profile_free(nclx);
    }
}

HeifReader::~HeifReader() = default;

void HeifReader::decode()
{
    const int luma = heif_image_handle_get_luma_bits_per_pixel(handle_.get());
    const bool deep = luma > 8;
    const heif_chroma chroma =
        deep ? (alpha_ ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha_ ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(
        heif_decoding_options_alloc(), heif_decoding_options_free);
    if (!options)
        throwOutOfMemory();
    options->ignore_transformations = 0; // shown as a viewer shows it
    heif_image* image = nullptr;
    const heif_error error =
        heif_decode_image(handle_.get(), &image, heif_colorspace_RGB, chroma, options.get());
    if (error.code != heif_error_Ok) {
        heif_image_release(image);
        fail("the image cannot be decoded", error.code, error.subcode, error.message);
    }
    image_.reset(image);
    int stride = 0;
    plane_ = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int depth = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
    // What is read below must be there: the size the header gave, at the
    // depth asked for.
    if (plane_ == nullptr || stride <= 0 || heif_image_get_width(image, heif_channel_interleaved) != width_ ||
        heif_image_get_height(image, heif_channel_interleaved) != height_ || depth < 1 || depth > 16 ||
        (depth > 8) != deep) {
        image_.reset();
        plane_ = nullptr;
        throw PictureError(format_ + " data is corrupt: the decoded image differs from its header");
    }
    stride_ = static_cast<std::size_t>(stride);
    maxSample_ = (1 << depth) - 1;
    premultiplied_ = alpha_ && heif_image_is_premultiplied_alpha(image) != 0;
    // The decoded image is all that is read from now on.
    handle_.reset();
    context_.reset();
    bytes_ = {};
}

void HeifReader::readRow(int y, int x0, int count, std::uint32_t* out)
{
    if (plane_ == nullptr)
        decode();
    const std::uint8_t* row = plane_ + static_cast<std::size_t>(y) * stride_;
    const int channels = alpha_ ? 4 : 3;
    if (maxSample_ == 255) {
        const std::uint8_t* p = row + static_cast<std::size_t>(x0) * channels;
        for (int i = 0; i < count; ++i, p += channels)
            out[i] = premultiplied_ || !alpha_ ? overBlack8(p[0], p[1], p[2], 255)
                                               : overBlack8(p[0], p[1], p[2], p[3]);
        return;
    }
    // Little-endian 16-bit samples of 0..maxSample_.
    const std::uint32_t max = static_cast<std::uint32_t>(maxSample_);
    const std::uint8_t* p = row + static_cast<std::size_t>(x0) * channels * 2;
    for (int i = 0; i < count; ++i, p += channels * 2) {
        std::array<std::uint32_t, 4> s{};
        for (int c = 0; c < channels; ++c)
            s[c] = std::min<std::uint32_t>(max, p[2 * c] | std::uint32_t{p[2 * c + 1]} << 8);
        if (!alpha_ || premultiplied_ || s[3] == max)
            out[i] = to8(s[0], max) | to8(s[1], max) << 8 | to8(s[2], max) << 16;
        else
            out[i] = over(s[0], s[3], max) | over(s[1], s[3], max) << 8 | over(s[2], s[3], max) << 16;
    }
}

namespace {

// The brands of a file type box at the start of `first`: its major brand and
// the compatible brands that lie within `first`.
template <typename Match> bool anyBrand(std::span<const std::uint8_t> first, Match match)
{
    if (!hasSignature(first, 4, "ftyp") || first.size() < 12)
        return false;
    const std::uint32_t boxSize = std::uint32_t{first[0]} << 24 | std::uint32_t{first[1]} << 16 |
                                  std::uint32_t{first[2]} << 8 | first[3];
    if (boxSize < 16)
        return match(first.subspan(8, 4));
    const std::size_t end = std::min<std::size_t>(first.size(), boxSize);
    if (match(first.subspan(8, 4)))
        return true;
    for (std::size_t at = 16; at + 4 <= end; at += 4)
        if (match(first.subspan(at, 4)))
            return true;
    return false;
}

bool isOneOf(std::span<const std::uint8_t> brand, std::initializer_list<std::string_view> brands)
{
    return std::any_of(brands.begin(), brands.end(),
                       [brand](std::string_view known) { return hasSignature(brand, 0, known); });
}

bool recognisesAvif(std::span<const std::uint8_t> first)
{
    return anyBrand(first, [](std::span<const std::uint8_t> brand) {
        return isOneOf(brand, {"avif", "avis"});
    });
}

bool recognisesHeic(std::span<const std::uint8_t> first)
{
    // HEVC's brands, and HEIF's own (an image or a sequence of any coding),
    // unless the file names AVIF too.
    return !recognisesAvif(first) && anyBrand(first, [](std::span<const std::uint8_t> brand) {
        return isOneOf(brand,
                       {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1"});
    });
}

template <const char* Name> std::unique_ptr<RowSource> openHeif(InputFile file)
{
    return std::make_unique<HeifReader>(file.takeBytes(), Name);
}

constexpr char kHeicName[] = "HEIC";
constexpr char kAvifName[] = "AVIF";
constexpr std::string_view kHeicExtensions[] = {"heic", "heif"};
constexpr std::string_view kAvifExtensions[] = {"avif"};

} // namespace

constinit const PictureFormat kHeicFormat{kHeicName, "a HEIC picture", kHeicExtensions, recognisesHeic,
                                          openHeif<kHeicName>};
constinit const PictureFormat kAvifFormat{kAvifName, "an AVIF picture", kAvifExtensions, recognisesAvif,
                                          openHeif<kAvifName>};

} // namespace dotmosaic
