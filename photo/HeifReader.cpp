#include "HeifReader.h"

#include "Picture.h"
#include "ReaderLimits.h"

#include <libheif/heif.h>
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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

// A grid's or overlay's canvas may be at most this many times the pixels its
// distinct images cover (a grid's tiles cover at least its canvas; an overlay
// may leave some of it to its fill colour), unless it is no larger than
// kFreeCanvas, which costs little whatever covers it.
constexpr std::uint64_t kCanvasPerCovered = 16;
constexpr std::uint64_t kFreeCanvas = std::uint64_t{1} << 22;

// The boxes of an ISO base media file, the one reading of them this reader
// makes beside libheif's: where the file's boxes run past its end (libheif
// then names whichever box it missed, though the file merely ends early), and
// what a derived primary image (a grid of tiles, or an overlay) declares for
// its canvas. libheif 1.15 sizes that canvas from the grid's or overlay's own
// fields and checks it against nothing but its side limit: a file of a few
// hundred bytes could have it allocate and fill gigabytes. Every read is
// bounded by the bytes there are.
class IsoBoxes {
public:
    struct Range {
        std::size_t at = 0; // the first byte
        std::size_t size = 0;
        std::size_t end() const { return at + size; }
    };

    // A derived image's canvas as its own fields declare it, and how many
    // pixels the distinct images it is made of cover, by their headers.
    struct Canvas {
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        std::uint64_t coveredPixels = 0;
    };

    explicit IsoBoxes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Whether the file opens with a file type box and its boxes, as their
    // headers declare them, run past its end (or a header itself is cut).
    bool runPastTheEnd() const
    {
        if (!hasSignature(bytes_, 4, "ftyp"))
            return false;
        const Range file{0, bytes_.size()};
        for (std::size_t at = 0; at < file.end();) {
            const Next box = next(file, at);
            if (box.step != Step::Box)
                return box.step == Step::Cut;
            at = box.content.end();
        }
        return false;
    }

    // The primary item's canvas when it is a grid or an overlay, or nothing
    // (not derived, or not found: libheif then says what is wrong).
    std::optional<Canvas> derivedCanvas() const
    {
        const auto primary = primaryItem();
        if (!primary || (primary->type != "grid" && primary->type != "iovl"))
            return std::nullopt;
        const bool grid = primary->type == "grid";
        const Range inMeta = primary->inMeta;
        const auto iloc = child(inMeta, "iloc");
        if (!iloc)
            return std::nullopt;
        const Locations locations = this->locations(*iloc, child(inMeta, "idat"));
        // A grid: version, flags, rows - 1, columns - 1, then the width and
        // height in 16 or 32 bits (flags bit 0). An overlay: version, flags,
        // four 16-bit fill values, then the same. The fields may lie in any
        // number of extents.
        const std::vector<std::uint8_t> data = itemData(locations, primary->id, 20);
        const std::size_t at = grid ? 4 : 10;
        const std::size_t field = data.size() > 1 && (data[1] & 1) != 0 ? 4 : 2;
        if (data.size() < at + 2 * field)
            return std::nullopt;
        Canvas canvas;
        for (std::size_t i = 0; i < field; ++i) {
            canvas.width = canvas.width << 8 | data[at + i];
            canvas.height = canvas.height << 8 | data[at + field + i];
        }
        canvas.coveredPixels = coveredPixels(inMeta, locations, primary->id);
        return canvas;
    }

    // The type of the primary item ("hvc1", "av01", "grid"...), or nothing
    // when it cannot be found.
    std::optional<std::string> primaryType() const
    {
        const auto primary = primaryItem();
        return primary ? std::optional<std::string>(primary->type) : std::nullopt;
    }

    // The first image size property (ispe) with a side over `side`, as
    // width and height: what libheif's side limit refused.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> sizeOverSide(std::uint64_t side) const
    {
        const auto properties = propertyBoxes();
        if (!properties)
            return std::nullopt;
        for (Range within = *properties; within.size > 0;) {
            const Next box = next(within, within.at);
            if (box.step != Step::Box)
                break;
            std::uint64_t width = 0;
            std::uint64_t height = 0;
            if (box.type == "ispe" && number(box.content.at + 4, 4, box.content.end(), width) &&
                number(box.content.at + 8, 4, box.content.end(), height) && (width > side || height > side))
                return std::pair{width, height};
            within = {box.content.end(), within.end() - box.content.end()};
        }
        return std::nullopt;
    }

private:
    enum class Step { Box, End, Cut, Damaged };
    struct Next {
        Step step = Step::End;
        std::string_view type;
        Range content;
    };

    // The box whose header starts at `at` within `within`: past the header,
    // to the end its size gives (a size of 0: to the end of `within`).
    Next next(Range within, std::size_t at) const
    {
        if (at >= within.end())
            return {};
        const std::size_t left = within.end() - at;
        if (left < 8)
            return {Step::Cut, {}, {}};
        std::uint64_t size = 0;
        number(at, 4, within.end(), size);
        std::size_t header = 8;
        if (size == 1) {
            if (!number(at + 8, 8, within.end(), size))
                return {Step::Cut, {}, {}};
            header = 16;
        } else if (size == 0) {
            size = left;
        }
        if (size < header) // not a box: damaged, not cut
            return {Step::Damaged, {}, {}};
        if (size > left)
            return {Step::Cut, {}, {}};
        const std::string_view type(reinterpret_cast<const char*>(bytes_.data() + at + 4), 4);
        return {Step::Box, type, Range{at + header, static_cast<std::size_t>(size) - header}};
    }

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
        for (std::size_t at = within.at;;) {
            const Next box = next(within, at);
            if (box.step != Step::Box)
                return std::nullopt;
            if (box.type == type)
                return box.content;
            at = box.content.end();
        }
    }

    // The item property container's content (meta, iprp, ipco).
    std::optional<Range> propertyBoxes() const
    {
        const auto meta = child({0, bytes_.size()}, "meta");
        if (!meta || meta->size < 4)
            return std::nullopt;
        const auto iprp = child({meta->at + 4, meta->size - 4}, "iprp");
        return iprp ? child(*iprp, "ipco") : std::nullopt;
    }

    // The primary item: its id and type, and the meta box's content it was
    // found in.
    struct Primary {
        Range inMeta;
        std::uint64_t id = 0;
        std::string_view type;
    };

    std::optional<Primary> primaryItem() const
    {
        const auto meta = child({0, bytes_.size()}, "meta");
        if (!meta || meta->size < 4)
            return std::nullopt;
        const Range inMeta{meta->at + 4, meta->size - 4}; // past version and flags
        const auto pitm = child(inMeta, "pitm");
        const auto iinf = child(inMeta, "iinf");
        std::uint64_t id = 0;
        if (!pitm || !iinf || pitm->size < 4 ||
            !number(pitm->at + 4, bytes_[pitm->at] == 0 ? 2 : 4, pitm->end(), id))
            return std::nullopt;
        const auto type = itemType(*iinf, id);
        if (!type)
            return std::nullopt;
        return Primary{inMeta, id, *type};
    }

    // The type of item `id` by its item information entry.
    std::optional<std::string_view> itemType(Range iinf, std::uint64_t id) const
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
                if (typeAt > infe->end() || infe->end() - typeAt < 4)
                    return std::nullopt;
                return std::string_view(reinterpret_cast<const char*>(bytes_.data() + typeAt), 4);
            }
            entries = Range{infe->end(), entries.end() - infe->end()};
        }
        return std::nullopt;
    }

    // Where each item's data lies in the file: its extents in order, each
    // cut to the bytes there are. An item whose location cannot be read is
    // left out.
    using Locations = std::map<std::uint64_t, std::vector<Range>>;

    Locations locations(Range iloc, std::optional<Range> idat) const
    {
        Locations found;
        std::uint64_t sizes = 0;
        if (iloc.size < 6 || !number(iloc.at + 4, 2, iloc.end(), sizes))
            return found;
        const int version = bytes_[iloc.at];
        const std::size_t offsetSize = sizes >> 12 & 15;
        const std::size_t lengthSize = sizes >> 8 & 15;
        const std::size_t baseSize = sizes >> 4 & 15;
        const std::size_t indexSize = version == 1 || version == 2 ? (sizes & 15) : 0;
        const std::size_t extentSize = indexSize + offsetSize + lengthSize;
        const std::size_t idLength = version < 2 ? 2 : 4;
        std::size_t at = iloc.at + 6;
        std::uint64_t items = 0;
        if (!number(at, idLength, iloc.end(), items))
            return found;
        at += idLength;
        for (std::uint64_t item = 0; item < items; ++item) {
            std::uint64_t id = 0;
            if (!number(at, idLength, iloc.end(), id))
                return found;
            at += idLength;
            std::uint64_t method = 0;
            if (version == 1 || version == 2) {
                if (!number(at, 2, iloc.end(), method))
                    return found;
                method &= 15;
                at += 2;
            }
            std::uint64_t base = 0;
            std::uint64_t count = 0;
            if (!number(at + 2, baseSize, iloc.end(), base) ||
                !number(at + 2 + baseSize, 2, iloc.end(), count))
                return found;
            at += 2 + baseSize + 2;
            if (count > (iloc.end() - std::min(at, iloc.end())) / std::max<std::size_t>(extentSize, 1))
                return found;
            // Offsets into the file, or (construction method 1) into the
            // item data box.
            std::optional<Range> from;
            if (method == 0)
                from = Range{0, bytes_.size()};
            else if (method == 1)
                from = idat;
            std::vector<Range> pieces;
            for (std::uint64_t i = 0; i < count && from; ++i) {
                const std::size_t extent = at + static_cast<std::size_t>(i) * extentSize;
                std::uint64_t offset = 0;
                std::uint64_t length = 0;
                number(extent + indexSize, offsetSize, iloc.end(), offset);
                number(extent + indexSize + offsetSize, lengthSize, iloc.end(), length);
                const std::uint64_t start = base + offset;
                if (start < base || start >= from->size) {
                    from.reset();
                    break;
                }
                const std::size_t available = from->size - static_cast<std::size_t>(start);
                // A length of 0: the rest of the data.
                pieces.push_back(
                    {from->at + static_cast<std::size_t>(start),
                     length == 0 ? available
                                 : static_cast<std::size_t>(std::min<std::uint64_t>(available, length))});
            }
            at += static_cast<std::size_t>(count) * extentSize;
            if (from)
                found.emplace(id, std::move(pieces));
        }
        return found;
    }

    // The first `most` bytes of item `id`'s data, from all its extents.
    std::vector<std::uint8_t> itemData(const Locations& where, std::uint64_t id, std::size_t most) const
    {
        std::vector<std::uint8_t> data;
        const auto item = where.find(id);
        if (item == where.end())
            return data;
        for (const Range& piece : item->second) {
            const std::size_t take = std::min(piece.size, most - data.size());
            data.insert(data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(piece.at),
                        bytes_.begin() + static_cast<std::ptrdiff_t>(piece.at + take));
            if (data.size() == most)
                break;
        }
        return data;
    }

    // The pixels the distinct images that item `id` is derived from (its
    // dimg references) cover by their image size properties. An image is
    // counted once however often it is placed, and so are images whose data
    // is the same bytes; an image with no size, or no data, covers nothing.
    std::uint64_t coveredPixels(Range inMeta, const Locations& where, std::uint64_t id) const
    {
        const std::vector<std::uint64_t> sources = references(inMeta, id, "dimg");
        const auto sizes = imageSizes(inMeta);
        std::set<std::uint64_t> counted;
        std::set<std::vector<std::pair<std::size_t, std::size_t>>> data;
        std::uint64_t covered = 0;
        for (const std::uint64_t source : sources) {
            const auto item = where.find(source);
            const auto size = sizes.find(source);
            if (item == where.end() || size == sizes.end() || !counted.insert(source).second)
                continue;
            std::vector<std::pair<std::size_t, std::size_t>> key;
            for (const Range& piece : item->second)
                key.emplace_back(piece.at, piece.size);
            if (data.insert(std::move(key)).second)
                covered += std::min(size->second.first * size->second.second, kMaxPixels);
        }
        return covered;
    }

    // The items that item `from` refers to by references of `type`.
    std::vector<std::uint64_t> references(Range inMeta, std::uint64_t from, std::string_view type) const
    {
        std::vector<std::uint64_t> to;
        const auto iref = child(inMeta, "iref");
        if (!iref || iref->size < 4)
            return to;
        const std::size_t idLength = bytes_[iref->at] == 0 ? 2 : 4;
        const Range within{iref->at + 4, iref->size - 4};
        for (std::size_t at = within.at;;) {
            const Next box = next(within, at);
            if (box.step != Step::Box)
                return to;
            at = box.content.end();
            std::uint64_t source = 0;
            std::uint64_t count = 0;
            if (box.type != type || !number(box.content.at, idLength, box.content.end(), source) ||
                source != from || !number(box.content.at + idLength, 2, box.content.end(), count))
                continue;
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint64_t id = 0;
                if (!number(box.content.at + idLength + 2 + i * idLength, idLength, box.content.end(), id))
                    break;
                to.push_back(id);
            }
        }
    }

    // Each item's width and height by its image size property (ispe), found
    // through the property associations (ipma) in the property container.
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> imageSizes(Range inMeta) const
    {
        std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> sizes;
        const auto iprp = child(inMeta, "iprp");
        const auto ipco = iprp ? child(*iprp, "ipco") : std::nullopt;
        const auto ipma = iprp ? child(*iprp, "ipma") : std::nullopt;
        if (!ipco || !ipma || ipma->size < 8)
            return sizes;
        // The properties by their index, from 1: the sizes of those that are
        // image size properties.
        std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>> properties(1);
        for (std::size_t at = ipco->at;;) {
            const Next box = next(*ipco, at);
            if (box.step != Step::Box)
                break;
            at = box.content.end();
            std::uint64_t width = 0;
            std::uint64_t height = 0;
            if (box.type == "ispe" && number(box.content.at + 4, 4, box.content.end(), width) &&
                number(box.content.at + 8, 4, box.content.end(), height))
                properties.emplace_back(std::pair{width, height});
            else
                properties.emplace_back();
        }
        const int version = bytes_[ipma->at];
        const bool wideIndex = (bytes_[ipma->at + 3] & 1) != 0;
        const std::size_t idLength = version < 1 ? 2 : 4;
        const std::size_t indexLength = wideIndex ? 2 : 1;
        std::uint64_t count = 0;
        number(ipma->at + 4, 4, ipma->end(), count);
        std::size_t at = ipma->at + 8;
        for (std::uint64_t entry = 0; entry < count; ++entry) {
            std::uint64_t id = 0;
            std::uint64_t associations = 0;
            if (!number(at, idLength, ipma->end(), id) ||
                !number(at + idLength, 1, ipma->end(), associations))
                break;
            at += idLength + 1;
            for (std::uint64_t i = 0; i < associations; ++i, at += indexLength) {
                std::uint64_t index = 0;
                if (!number(at, indexLength, ipma->end(), index))
                    return sizes;
                index &= wideIndex ? 0x7FFF : 0x7F; // the top bit marks the property essential
                if (index < properties.size() && properties[index])
                    sizes.emplace(id, *properties[index]);
            }
        }
        return sizes;
    }

    std::span<const std::uint8_t> bytes_;
};

// While it lives, the calling thread runs on one processor only, the one it
// is on. dav1d sizes its pool of threads (and a frame's worth of buffers for
// each) by the processors its caller may run on; a single still picture
// decodes as fast on one and in half the memory.
class OnOneProcessor {
public:
    OnOneProcessor()
    {
        if (::sched_getaffinity(0, sizeof(saved_), &saved_) != 0 || CPU_COUNT(&saved_) <= 1)
            return;
        int cpu = ::sched_getcpu();
        if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &saved_))
            for (cpu = 0; cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &saved_); ++cpu) {}
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned_ = ::sched_setaffinity(0, sizeof(one), &one) == 0;
    }
    ~OnOneProcessor()
    {
        if (pinned_)
            ::sched_setaffinity(0, sizeof(saved_), &saved_);
    }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

// The decoders allocate and free buffers of a frame's size; glibc's default
// then raises its mapping threshold to the largest freed, and later frames
// come from the heap, where the freed ones stay as holes: the peak grows by
// a frame or more. A fixed threshold keeps every buffer of 1 MiB and over
// mapped, and its memory given back when it is freed.
void mapLargeBuffers()
{
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); });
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
    std::string reason = message != nullptr ? message : "";
    // libheif ends some of its reasons with a line break.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    if (reason.empty())
        reason = what;
    if (code == heif_error_Memory_allocation_error) {
        // libheif's side limit, told in our words with the size it refused.
        if (const auto size = IsoBoxes(bytes_).sizeOverSide(kMaxSide)) {
            checkPixelCount(format_.c_str(), size->first, size->second);
            throw PictureError(format_ + " image is too large (" + std::to_string(size->first) + " x " +
                               std::to_string(size->second) + " pixels; the limit is " +
                               std::to_string(kMaxSide) + " pixels a side)");
        }
        throw PictureError(format_ + " image is too large: " + reason);
    }
    if (code == heif_error_Unsupported_feature || code == heif_error_Unsupported_filetype)
        throw PictureError("Unsupported " + format_ + " format: " + reason);
    if (code == heif_error_Invalid_input &&
        (subcode == heif_suberror_End_of_data || IsoBoxes(bytes_).runPastTheEnd()))
        throw PictureError::cutShort(format_);
    throw PictureError(format_ + " data is corrupt: " + reason);
}

HeifReader::HeifReader(std::vector<std::uint8_t> bytes, std::string_view format)
    : bytes_(std::move(bytes)), format_(format)
{
    refuseEmpty(format_.c_str(), bytes_.size());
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
    // itself, which must be the image's, and which its images must go some
    // way to cover: a tile placed many times, or one small picture on a vast
    // canvas, would have libheif fill gigabytes from a few bytes.
    if (const auto canvas = IsoBoxes(bytes_).derivedCanvas()) {
        checkPixelCount(format_.c_str(), canvas->width, canvas->height);
        if (canvas->width != static_cast<std::uint64_t>(storedWidth) ||
            canvas->height != static_cast<std::uint64_t>(storedHeight))
            throw PictureError(format_ + " data is corrupt: the image's tiles are laid out " +
                               std::to_string(canvas->width) + " x " + std::to_string(canvas->height) +
                               ", its header says " + std::to_string(storedWidth) + " x " +
                               std::to_string(storedHeight));
        const std::uint64_t limit = std::max(kFreeCanvas, kCanvasPerCovered * canvas->coveredPixels);
        if (canvas->width * canvas->height > limit)
            throw PictureError(format_ + " image is too large for the images it is made of (" +
                               std::to_string(canvas->width) + " x " + std::to_string(canvas->height) +
                               " pixels; the limit is " + std::to_string(limit) + ")");
    }
    // A single AV1 picture (a grid's tiles decode on threads of their own).
    onOneProcessor_ = IsoBoxes(bytes_).primaryType() == "av01";
    width_ = shownWidth;
    height_ = shownHeight;
    alpha_ = heif_image_handle_has_alpha_channel(handle) != 0;

    const std::size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
    std::vector<std::uint8_t>& icc = header_.icc;
    if (iccSize > 0 && iccSize <= bytes_.size()) {
        icc.resize(iccSize);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
            icc.clear();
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
    header_.width = width_;
    header_.height = height_;
    header_.alpha = alpha_;
    if (codePoints_)
        header_.cicp = CicpColour{codePoints_->colourPrimaries, codePoints_->transferCharacteristics};
    colour_.setColour(header_);
}

bool HeifReader::setDecodeOptions(const DecodeOptions& options)
{
    colour_.setOptions(options);
    return false;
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
    mapLargeBuffers();
    heif_image* image = nullptr;
    heif_error error{};
    {
        std::optional<OnOneProcessor> pinned;
        if (onOneProcessor_)
            pinned.emplace();
        error = heif_decode_image(handle_.get(), &image, heif_colorspace_RGB, chroma, options.get());
    }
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
    // Premultiplied colours are over black already.
    const bool overBlack = alpha_ && !premultiplied_;
    if (maxSample_ == 255) {
        const std::uint8_t* p = row + static_cast<std::size_t>(x0) * channels;
        return colour_.rows8(out, count, [p, channels, overBlack](int i) {
            const std::uint8_t* q = p + static_cast<std::size_t>(i) * channels;
            return Rgba8{q[0], q[1], q[2], overBlack ? q[3] : 255u};
        });
    }
    // Little-endian 16-bit samples of 0..maxSample_.
    const std::uint32_t max = static_cast<std::uint32_t>(maxSample_);
    const std::uint8_t* p = row + static_cast<std::size_t>(x0) * channels * 2;
    colour_.rowsDeep(out, count, max, [p, channels, overBlack, max](int i) {
        const std::uint8_t* q = p + static_cast<std::size_t>(i) * channels * 2;
        const auto sample = [q, max](int c) {
            return std::min<std::uint32_t>(max, q[2 * c] | std::uint32_t{q[2 * c + 1]} << 8);
        };
        return DeepRgba{sample(0), sample(1), sample(2), overBlack ? sample(3) : max};
    });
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
