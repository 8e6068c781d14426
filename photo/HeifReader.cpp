#include "HeifReader.h"

#include "OverBlack.h"
#include "Picture.h"
#include "ReaderLimits.h"

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <string>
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

// The boxes of an ISO base media file, read only as far as the size a derived
// primary image (a grid of tiles, or an overlay) declares for its canvas.
// libheif 1.15 sizes that canvas from the grid's or overlay's own fields and
// checks it against nothing but its side limit, not against the size the
// image's header gives: a file of a few kilobytes could have it allocate and
// fill gigabytes. Every read is bounded by the bytes there are.
class Boxes {
public:
    explicit Boxes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The canvas size of the primary item when it is a grid or an overlay,
    // or nothing (not derived, or not found: libheif then says what is wrong).
    std::optional<std::pair<std::uint64_t, std::uint64_t>> derivedCanvas() const
    {
        const auto meta = child({0, bytes_.size()}, "meta");
        if (!meta || meta->size < 4)
            return std::nullopt;
        const Range inMeta{meta->at + 4, meta->size - 4}; // past version and flags
        const auto pitm = child(inMeta, "pitm");
        const auto iinf = child(inMeta, "iinf");
        const auto iloc = child(inMeta, "iloc");
        if (!pitm || !iinf || !iloc || pitm->size < 4)
            return std::nullopt;
        std::uint64_t primary = 0;
        if (!number(pitm->at + 4, bytes_[pitm->at] == 0 ? 2 : 4, pitm->end(), primary))
            return std::nullopt;
        const std::optional<bool> grid = isGridOrOverlay(*iinf, primary);
        if (!grid)
            return std::nullopt;
        std::array<std::uint8_t, 20> data{};
        const std::size_t got = itemData(*iloc, child(inMeta, "idat"), primary, data);
        // A grid: version, flags, rows - 1, columns - 1, then the width and
        // height in 16 or 32 bits (flags bit 0). An overlay: version, flags,
        // four 16-bit fill values, then the same.
        const std::size_t at = *grid ? 4 : 10;
        const std::size_t field = (data[1] & 1) != 0 ? 4 : 2;
        if (got < at + 2 * field)
            return std::nullopt;
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        for (std::size_t i = 0; i < field; ++i) {
            width = width << 8 | data[at + i];
            height = height << 8 | data[at + field + i];
        }
        return std::pair{width, height};
    }

private:
    struct Range {
        std::size_t at = 0; // the first byte of the box's content
        std::size_t size = 0;
        std::size_t end() const { return at + size; }
    };

    // The big-endian number of `length` bytes at `at`, if it lies before `end`.
    bool number(std::size_t at, std::size_t length, std::size_t end, std::uint64_t& out) const
    {
        if (at > end || end - at < length || end > bytes_.size())
            return false;
        out = 0;
        for (std::size_t i = 0; i < length; ++i)
            out = out << 8 | bytes_[at + i];
        return true;
    }

    // The content of the first box of `type` among the boxes filling `within`.
    std::optional<Range> child(Range within, std::string_view type) const
    {
        std::size_t at = within.at;
        while (at < within.end() && within.end() - at >= 8) {
            std::uint64_t size = 0;
            number(at, 4, within.end(), size);
            std::size_t header = 8;
            if (size == 1) {
                if (!number(at + 8, 8, within.end(), size))
                    return std::nullopt;
                header = 16;
            } else if (size == 0) {
                size = within.end() - at;
            }
            if (size < header || size > within.end() - at)
                return std::nullopt;
            if (hasSignature(bytes_, at + 4, type))
                return Range{at + header, static_cast<std::size_t>(size) - header};
            at += static_cast<std::size_t>(size);
        }
        return std::nullopt;
    }

    // Whether the item `id` is a grid (true) or an overlay (false), by its
    // item information entry; nothing for any other type.
    std::optional<bool> isGridOrOverlay(Range iinf, std::uint64_t id) const
    {
        if (iinf.size < 4)
            return std::nullopt;
        Range entries{iinf.at + 4 + (bytes_[iinf.at] == 0 ? 2u : 4u), 0};
        if (entries.at > iinf.end())
            return std::nullopt;
        entries.size = iinf.end() - entries.at;
        while (const auto infe = child(entries, "infe")) {
            // Version 2 and 3 entries: version and flags, the item's id
            // (16 or 32 bits), its protection index, its type.
            const int version = infe->size > 0 ? bytes_[infe->at] : 0;
            const std::size_t idLength = version == 3 ? 4 : 2;
            std::uint64_t itemId = 0;
            if (version >= 2 && number(infe->at + 4, idLength, infe->end(), itemId) && itemId == id) {
                const std::size_t typeAt = infe->at + 4 + idLength + 2;
                if (hasSignature(bytes_.first(infe->end()), typeAt, "grid"))
                    return true;
                if (hasSignature(bytes_.first(infe->end()), typeAt, "iovl"))
                    return false;
                return std::nullopt;
            }
            entries = Range{infe->end(), entries.end() - infe->end()};
        }
        return std::nullopt;
    }

    // Copies the first bytes of item `id`'s data (its first extent) into
    // `out`; how many it copied.
    template <std::size_t N>
    std::size_t itemData(Range iloc, std::optional<Range> idat, std::uint64_t id,
                         std::array<std::uint8_t, N>& out) const
    {
        std::uint64_t sizes = 0;
        if (iloc.size < 6 || !number(iloc.at + 4, 2, iloc.end(), sizes))
            return 0;
        const int version = bytes_[iloc.at];
        const std::size_t offsetSize = sizes >> 12 & 15;
        const std::size_t lengthSize = sizes >> 8 & 15;
        const std::size_t baseSize = sizes >> 4 & 15;
        const std::size_t indexSize = version == 1 || version == 2 ? (sizes & 15) : 0;
        std::size_t at = iloc.at + 6;
        std::uint64_t count = 0;
        const std::size_t countLength = version < 2 ? 2 : 4;
        if (!number(at, countLength, iloc.end(), count))
            return 0;
        at += countLength;
        for (std::uint64_t item = 0; item < count; ++item) {
            std::uint64_t itemId = 0;
            const std::size_t idLength = version < 2 ? 2 : 4;
            if (!number(at, idLength, iloc.end(), itemId))
                return 0;
            at += idLength;
            std::uint64_t method = 0;
            if (version == 1 || version == 2) {
                if (!number(at, 2, iloc.end(), method))
                    return 0;
                method &= 15;
                at += 2;
            }
            std::uint64_t base = 0;
            std::uint64_t extents = 0;
            if (!number(at + 2, baseSize, iloc.end(), base) ||
                !number(at + 2 + baseSize, 2, iloc.end(), extents))
                return 0;
            at += 2 + baseSize + 2;
            const std::size_t extentSize = indexSize + offsetSize + lengthSize;
            if (itemId != id) {
                if (extents > (iloc.end() - std::min(at, iloc.end())) / std::max<std::size_t>(extentSize, 1))
                    return 0;
                at += static_cast<std::size_t>(extents) * extentSize;
                continue;
            }
            std::uint64_t offset = 0;
            std::uint64_t length = 0;
            if (extents < 1 || !number(at + indexSize, offsetSize, iloc.end(), offset) ||
                !number(at + indexSize + offsetSize, lengthSize, iloc.end(), length))
                return 0;
            // Offsets into the file, or (construction method 1) into the idat box.
            Range from{0, bytes_.size()};
            if (method == 1) {
                if (!idat)
                    return 0;
                from = *idat;
            } else if (method != 0) {
                return 0;
            }
            const std::uint64_t start = base + offset;
            if (start < base || start >= from.size)
                return 0;
            std::size_t available = from.size - static_cast<std::size_t>(start);
            if (length != 0)
                available = static_cast<std::size_t>(std::min<std::uint64_t>(available, length));
            const std::size_t copied = std::min(available, N);
            std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(from.at + start), copied, out.begin());
            return copied;
        }
        return 0;
    }

    std::span<const std::uint8_t> bytes_;
};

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

namespace {

// Whether the file opens with a file type box and its boxes, as their
// headers declare them, run past its end (or a header itself is cut):
// libheif then names whichever box it missed ("No 'meta' box", "No 'ftyp'
// box"), though the file merely ends early. A file of another kind (named
// .heic) is left to libheif's words.
bool boxesRunPastTheEnd(std::span<const std::uint8_t> bytes)
{
    static constexpr std::uint8_t kFileType[] = {'f', 't', 'y', 'p'};
    if (bytes.size() < 8 || !std::equal(bytes.begin() + 4, bytes.begin() + 8, kFileType))
        return false;
    auto bigEndian = [&](std::size_t at, int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
        return value;
    };
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::size_t left = bytes.size() - offset;
        if (left < 8)
            return true;
        std::uint64_t size = bigEndian(offset, 4);
        std::uint64_t header = 8;
        if (size == 1) {
            if (left < 16)
                return true;
            size = bigEndian(offset + 8, 8);
            header = 16;
        }
        if (size == 0) // the last box, to the end of the file
            return false;
        if (size < header) // not a box: damaged, not cut
            return false;
        if (size > left)
            return true;
        offset += static_cast<std::size_t>(size);
    }
    return false;
}

} // namespace

void HeifReader::fail(const char* what, int code, int subcode, const char* message) const
{
    if (code == heif_error_Memory_allocation_error && subcode != heif_suberror_Security_limit_exceeded)
        throwOutOfMemory();
    std::string reason = message != nullptr ? message : "";
    // libheif ends some of its reasons with a line break.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    if (reason.empty())
        reason = what;
    if (code == heif_error_Memory_allocation_error)
        throw PictureError(format_ + " image is too large: " + reason);
    if (code == heif_error_Unsupported_feature || code == heif_error_Unsupported_filetype)
        throw PictureError("Unsupported " + format_ + " format: " + reason);
    if (code == heif_error_Invalid_input &&
        (subcode == heif_suberror_End_of_data || boxesRunPastTheEnd(bytes_)))
        throw PictureError(format_ + " data is corrupt: the data ends early");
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
    // A grid or overlay is decoded onto a canvas of the size it declares
    // itself, which must be the image's.
    if (const auto canvas = Boxes(bytes_).derivedCanvas()) {
        checkPixelCount(format_.c_str(), canvas->first, canvas->second);
        if (canvas->first != static_cast<std::uint64_t>(storedWidth) ||
            canvas->second != static_cast<std::uint64_t>(storedHeight))
            throw PictureError(format_ + " data is corrupt: the image's tiles are laid out " +
                               std::to_string(canvas->first) + " x " + std::to_string(canvas->second) +
                               ", its header says " + std::to_string(storedWidth) + " x " +
                               std::to_string(storedHeight));
    }
    width_ = shownWidth;
    height_ = shownHeight;
    alpha_ = heif_image_handle_has_alpha_channel(handle) != 0;

    const std::size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
    if (iccSize > 0 && iccSize <= bytes_.size()) {
        icc_.resize(iccSize);
        if (heif_image_handle_get_raw_color_profile(handle, icc_.data()).code != heif_error_Ok)
            icc_.clear();
    }
    // libheif hands out its profile even when it refuses one of its code
    // points; it is ours to free either way.
    heif_color_profile_nclx* nclx = nullptr;
    const bool nclxRead = heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok;
    if (nclxRead && nclx != nullptr)
        codePoints_ =
            CodePoints{static_cast<std::uint16_t>(nclx->color_primaries),
                       static_cast<std::uint16_t>(nclx->transfer_characteristics),
                       static_cast<std::uint16_t>(nclx->matrix_coefficients), nclx->full_range_flag != 0};
    heif_nclx_color_profile_free(nclx);
    if (!icc_.empty())
        colour_.setIcc(icc_);
    else if (codePoints_)
        colour_.setCicp({codePoints_->colourPrimaries, codePoints_->transferCharacteristics});
}

void HeifReader::keepStoredColours()
{
    colour_.keepStoredColours();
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
        colour_.convert(out, static_cast<std::size_t>(count));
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
    colour_.convert(out, static_cast<std::size_t>(count));
}

namespace {

template <const char* Name> std::unique_ptr<RowSource> openHeif(InputFile file)
{
    return std::make_unique<HeifReader>(file.takeBytes(), Name);
}

constexpr char kHeicName[] = "HEIC";
constexpr char kAvifName[] = "AVIF";

} // namespace

constinit const PictureFormat kHeicFormat = heicFormatOpenedBy(openHeif<kHeicName>);
constinit const PictureFormat kAvifFormat = avifFormatOpenedBy(openHeif<kAvifName>);

} // namespace dotmosaic
