#include "HeifReader.h"

#include "HevcDecoder.h"
#include "Picture.h"
#include "ReaderLimits.h"

#include <dav1d/dav1d.h>
#include <libheif/heif.h>
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>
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
        bool cut = false; // an item's extent that its location declares longer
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

    // A single AV1 picture that is shown as it is stored: the primary item
    // is an AV1 image with no rotation, mirror or crop. Its coded data
    // as libheif hands it to its decoder: the configuration's OBUs, then the
    // item's extents, each whole and in the file. Nothing otherwise.
    std::optional<std::vector<std::uint8_t>> plainAv1() const
    {
        const auto primary = primaryItem();
        if (!primary || primary->type != "av01")
            return std::nullopt;
        const Range inMeta = primary->inMeta;
        const auto properties = itemProperties(inMeta);
        const auto own = properties.find(primary->id);
        if (own == properties.end())
            return std::nullopt;
        std::optional<Range> configuration;
        for (const Property& property : own->second) {
            if (property.type == "irot" || property.type == "imir" || property.type == "clap")
                return std::nullopt;
            if (property.type == "av1C" && !configuration)
                configuration = property.content;
        }
        // The four bytes of the configuration record, then its OBUs.
        if (!configuration || configuration->size < 4)
            return std::nullopt;
        const auto iloc = child(inMeta, "iloc");
        if (!iloc)
            return std::nullopt;
        const Locations locations = this->locations(*iloc, std::nullopt);
        const auto item = locations.find(primary->id);
        if (item == locations.end() || item->second.empty())
            return std::nullopt;
        std::vector<std::uint8_t> data(bytes_.begin() + static_cast<std::ptrdiff_t>(configuration->at + 4),
                                       bytes_.begin() + static_cast<std::ptrdiff_t>(configuration->end()));
        for (const Range& piece : item->second) {
            if (piece.cut)
                return std::nullopt;
            data.insert(data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(piece.at),
                        bytes_.begin() + static_cast<std::ptrdiff_t>(piece.end()));
        }
        return data;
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
                pieces.push_back({from->at + static_cast<std::size_t>(start),
                                  length == 0
                                      ? available
                                      : static_cast<std::size_t>(std::min<std::uint64_t>(available, length)),
                                  length == 0 || length > available});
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

    // A property box: its type and content.
    struct Property {
        std::string_view type;
        Range content;
    };

    // Each item's properties, in the order of their associations (ipma)
    // with the boxes of the property container (ipco); an association with
    // no box behind it is left out.
    std::map<std::uint64_t, std::vector<Property>> itemProperties(Range inMeta) const
    {
        std::map<std::uint64_t, std::vector<Property>> found;
        const auto iprp = child(inMeta, "iprp");
        const auto ipco = iprp ? child(*iprp, "ipco") : std::nullopt;
        const auto ipma = iprp ? child(*iprp, "ipma") : std::nullopt;
        if (!ipco || !ipma || ipma->size < 8)
            return found;
        // The properties by their index, from 1.
        std::vector<Property> properties(1);
        for (std::size_t at = ipco->at;;) {
            const Next box = next(*ipco, at);
            if (box.step != Step::Box)
                break;
            at = box.content.end();
            properties.push_back({box.type, box.content});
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
                    return found;
                index &= wideIndex ? 0x7FFF : 0x7F; // the top bit marks the property essential
                if (index > 0 && index < properties.size())
                    found[id].push_back(properties[index]);
            }
        }
        return found;
    }

    // Each item's width and height by its first image size property (ispe).
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> imageSizes(Range inMeta) const
    {
        std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> sizes;
        for (const auto& [id, properties] : itemProperties(inMeta))
            for (const Property& property : properties) {
                std::uint64_t width = 0;
                std::uint64_t height = 0;
                if (property.type == "ispe" &&
                    number(property.content.at + 4, 4, property.content.end(), width) &&
                    number(property.content.at + 8, 4, property.content.end(), height)) {
                    sizes.emplace(id, std::pair{width, height});
                    break;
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
        if (const auto& size = sizeOverSide_) {
            checkPixelCount(format_.c_str(), size->first, size->second);
            throw PictureError(format_ + " image is too large (" + std::to_string(size->first) + " x " +
                               std::to_string(size->second) + " pixels; the limit is " +
                               std::to_string(kMaxSide) + " pixels a side)");
        }
        throw PictureError(format_ + " image is too large: " + reason);
    }
    if (code == heif_error_Unsupported_feature || code == heif_error_Unsupported_filetype)
        throw PictureError("Unsupported " + format_ + " format: " + reason);
    if (code == heif_error_Invalid_input && (subcode == heif_suberror_End_of_data || boxesRunPastTheEnd_))
        throw PictureError::cutShort(format_);
    throw PictureError(format_ + " data is corrupt: " + reason);
}

// libheif reads a regular file through these, where it asks, as it reads a
// file in memory: a read or seek past the end fails, and so does a read the
// system refuses.
struct HeifReader::FileSource {
    InputFile file;
    std::int64_t position = 0;

    static std::int64_t getPosition(void* source) { return static_cast<FileSource*>(source)->position; }
    static int read(void* data, std::size_t size, void* source)
    {
        auto& self = *static_cast<FileSource*>(source);
        if (!self.file.readAt(static_cast<std::uint64_t>(self.position), static_cast<std::uint8_t*>(data),
                              size))
            return 1;
        self.position += static_cast<std::int64_t>(size);
        return 0;
    }
    static int seek(std::int64_t position, void* source)
    {
        auto& self = *static_cast<FileSource*>(source);
        if (position < 0 || static_cast<std::uint64_t>(position) > self.file.size())
            return 1;
        self.position = position;
        return 0;
    }
    static heif_reader_grow_status waitForFileSize(std::int64_t size, void* source)
    {
        return size < 0 || static_cast<std::uint64_t>(size) > static_cast<FileSource*>(source)->file.size()
                   ? heif_reader_grow_status_size_beyond_eof
                   : heif_reader_grow_status_size_reached;
    }
    static constexpr heif_reader kReader{1, getPosition, read, seek, waitForFileSize};
};

HeifReader::HeifReader(std::vector<std::uint8_t> bytes, std::string_view format)
    : bytes_(std::move(bytes)), format_(format)
{
    open();
}

HeifReader::HeifReader(InputFile file, std::string_view format) : format_(format)
{
    // A regular file is read whole for the checks below, then let go:
    // libheif reads again, from the file, what it decodes. Anything else is
    // held in memory already.
    if (!file.id()) {
        bytes_ = file.takeBytes();
        open();
        return;
    }
    source_ = std::make_unique<FileSource>(FileSource{std::move(file)});
    bytes_ = source_->file.takeBytes();
    open();
    std::vector<std::uint8_t>().swap(bytes_);
}

void HeifReader::open()
{
    refuseEmpty(format_.c_str(), bytes_.size());
    // What a failure of libheif's is told by, from the whole file.
    const IsoBoxes boxes(bytes_);
    boxesRunPastTheEnd_ = boxes.runPastTheEnd();
    sizeOverSide_ = boxes.sizeOverSide(kMaxSide);
    context_.reset(heif_context_alloc());
    if (!context_)
        throwOutOfMemory();
    useHevcDecoderWithoutThreads();
    heif_context_set_maximum_image_size_limit(context_.get(), kMaxSide);
    // A grid image's tiles decode on threads of libheif's own, one a core.
    heif_context_set_max_decoding_threads(
        context_.get(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    // libheif keeps reading from the file, or pointing into bytes_: either
    // lives as long as the context.
    heif_error error =
        source_ ? heif_context_read_from_reader(context_.get(), &FileSource::kReader, source_.get(), nullptr)
                : heif_context_read_from_memory_without_copy(context_.get(), bytes_.data(), bytes_.size(),
                                                             nullptr);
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
    const auto canvas = boxes.derivedCanvas();
    const std::optional<std::string> primaryType = boxes.primaryType();
    // A grid or overlay whose own fields cannot be read (its location table
    // malformed, its data missing) gives no canvas to check: libheif would
    // read something else of it and size the canvas from that.
    if (!canvas && (primaryType == "grid" || primaryType == "iovl"))
        throw PictureError(format_ + " data is corrupt: the size of its canvas cannot be read",
                           PictureError::Kind::Corrupt, format_);
    if (canvas) {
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
    onOneProcessor_ = primaryType == "av01";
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
    // An opaque 8-bit AV1 picture shown as stored, with a colour
    // information box whose matrix the rows below convert by: decoded by
    // dav1d here, and its rows made from dav1d's own picture as they are
    // read, so that neither libheif's copy of it nor its RGB planes are held.
    const int matrix = codePoints_ ? codePoints_->matrixCoefficients : 0;
    if (onOneProcessor_ && !alpha_ && codePoints_ && matrix != 0 && matrix != 8 && matrix != 12 &&
        matrix != 13 && heif_image_handle_get_luma_bits_per_pixel(handle) == 8 &&
        heif_image_handle_get_chroma_bits_per_pixel(handle) == 8)
        if (auto coded = boxes.plainAv1())
            av1_ = std::move(*coded);
}

bool HeifReader::setDecodeOptions(const DecodeOptions& options)
{
    colour_.setOptions(options);
    return false;
}

HeifReader::~HeifReader() = default;

// A picture dav1d decoded, held until the reader goes.
struct HeifReader::Av1Picture {
    Dav1dPicture picture{};
    Av1Picture() = default;
    Av1Picture(const Av1Picture&) = delete;
    Av1Picture& operator=(const Av1Picture&) = delete;
    ~Av1Picture() { dav1d_picture_unref(&picture); }
};

namespace {

// libheif's factors from Y'CbCr to R'G'B' for a matrix (H.273), in single
// precision as it reckons them: from Kr and Kb where it knows them, else
// its own for BT.601.
struct YCbCrFactors {
    float rCr = 1.402f;
    float gCb = -0.344136f;
    float gCr = -0.714136f;
    float bCb = 1.772f;
};

YCbCrFactors factorsFor(int matrix)
{
    float kr = 0;
    float kb = 0;
    switch (matrix) {
    case 1:
        kr = 0.2126f;
        kb = 0.0722f;
        break;
    case 4:
        kr = 0.30f;
        kb = 0.11f;
        break;
    case 5:
    case 6:
        kr = 0.299f;
        kb = 0.114f;
        break;
    case 7:
        kr = 0.212f;
        kb = 0.087f;
        break;
    case 9:
    case 10:
        kr = 0.2627f;
        kb = 0.0593f;
        break;
    default:
        return {};
    }
    YCbCrFactors f;
    f.rCr = 2 * (-kr + 1);
    f.gCb = 2 * kb * (-kb + 1) / (kb + kr - 1);
    f.gCr = 2 * kr * (-kr + 1) / (kb + kr - 1);
    f.bCb = 2 * (-kb + 1);
    return f;
}

// A sum rounded and held to 0..255 as libheif does.
inline std::uint32_t toSample(float sum)
{
    const long rounded = static_cast<long>(sum + 0.5f);
    return static_cast<std::uint32_t>(std::clamp(rounded, 0L, 255L));
}

void ignoreDav1dMessage(void*, const char*, va_list)
{
}

} // namespace

bool HeifReader::decodeAv1()
{
    Dav1dSettings settings;
    dav1d_default_settings(&settings);
    // As libheif sets it: its side limits, and the base layer alone.
    settings.frame_size_limit = static_cast<unsigned>(kMaxSide) * static_cast<unsigned>(kMaxSide);
    settings.all_layers = 0;
    // A picture refused here is decoded by libheif after all, which tells
    // what is wrong: dav1d says nothing the first time.
    settings.logger.callback = ignoreDav1dMessage;
    auto picture = std::make_unique<Av1Picture>();
    Dav1dContext* context = nullptr;
    bool decoded = false;
    // Memory dav1d could not have is told as such: libheif, decoding after
    // it, would run out too and call it an error of its decoder plugin.
    bool outOfMemory = false;
    {
        const OnOneProcessor pinned;
        if (const int opened = dav1d_open(&context, &settings); opened != 0) {
            if (opened == DAV1D_ERR(ENOMEM))
                throwOutOfMemory();
            return false;
        }
        Dav1dData data{};
        std::uint8_t* into = dav1d_data_create(&data, av1_.size());
        outOfMemory = into == nullptr;
        if (into != nullptr) {
            std::memcpy(into, av1_.data(), av1_.size());
            std::vector<std::uint8_t>().swap(av1_);
            // Fed and drained as libheif does, until the picture comes.
            for (bool flushed = false;;) {
                const int sent = dav1d_send_data(context, &data);
                if (sent < 0 && sent != DAV1D_ERR(EAGAIN)) {
                    outOfMemory = sent == DAV1D_ERR(ENOMEM);
                    break;
                }
                const int got = dav1d_get_picture(context, &picture->picture);
                if (!flushed && got == DAV1D_ERR(EAGAIN)) {
                    flushed = data.sz == 0;
                    continue;
                }
                decoded = got >= 0;
                outOfMemory = got == DAV1D_ERR(ENOMEM);
                break;
            }
            dav1d_data_unref(&data);
        }
        dav1d_close(&context);
    }
    if (outOfMemory)
        throwOutOfMemory();
    std::vector<std::uint8_t>().swap(av1_);
    const Dav1dPictureParameters& p = picture->picture.p;
    if (!decoded || p.bpc != 8 || p.w != width_ || p.h != height_ ||
        (p.layout != DAV1D_PIXEL_LAYOUT_I420 && p.layout != DAV1D_PIXEL_LAYOUT_I422 &&
         p.layout != DAV1D_PIXEL_LAYOUT_I444))
        return false;
    av1Picture_ = std::move(picture);
    const YCbCrFactors f = factorsFor(codePoints_->matrixCoefficients);
    factors_ = {f.rCr, f.gCb, f.gCr, f.bCb};
    premultiplied_ = false;
    handle_.reset();
    context_.reset();
    source_.reset();
    bytes_ = {};
    return true;
}

void HeifReader::readAv1Row(int y, int x0, int count, std::uint32_t* out)
{
    const Dav1dPicture& picture = av1Picture_->picture;
    const int shiftX = picture.p.layout == DAV1D_PIXEL_LAYOUT_I444 ? 0 : 1;
    const int shiftY = picture.p.layout == DAV1D_PIXEL_LAYOUT_I420 ? 1 : 0;
    const auto* luma = static_cast<const std::uint8_t*>(picture.data[0]) +
                       static_cast<std::ptrdiff_t>(y) * picture.stride[0];
    const std::ptrdiff_t chromaRow = static_cast<std::ptrdiff_t>(y >> shiftY) * picture.stride[1];
    const auto* cb = static_cast<const std::uint8_t*>(picture.data[1]) + chromaRow;
    const auto* cr = static_cast<const std::uint8_t*>(picture.data[2]) + chromaRow;
    const bool fullRange = codePoints_->fullRange;
    const auto [rCr, gCb, gCr, bCb] = factors_;
    colour_.rows8(out, count, [&, rCr = rCr, gCb = gCb, gCr = gCr, bCb = bCb](int i) {
        const int x = x0 + i;
        // Each chroma sample stands for the 1, 2 or 4 pixels it covers, and
        // the sums are libheif's, in its order, in single precision.
        float yv = static_cast<float>(luma[x]);
        float u = static_cast<float>(cb[x >> shiftX] - 128);
        float v = static_cast<float>(cr[x >> shiftX] - 128);
        if (!fullRange) {
            yv = (yv - 16.0f) * 1.1689f;
            u = u * 1.1429f;
            v = v * 1.1429f;
        }
        return Rgba8{static_cast<std::uint8_t>(toSample(yv + rCr * v)),
                     static_cast<std::uint8_t>(toSample(yv + gCb * u + gCr * v)),
                     static_cast<std::uint8_t>(toSample(yv + bCb * u)), 255};
    });
}

void HeifReader::decode()
{
    const int luma = heif_image_handle_get_luma_bits_per_pixel(handle_.get());
    const bool deep = luma > 8;
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(
        heif_decoding_options_alloc(), heif_decoding_options_free);
    if (!options)
        throwOutOfMemory();
    options->ignore_transformations = 0; // shown as a viewer shows it
    mapLargeBuffers();
    if (!av1_.empty() && decodeAv1())
        return;
    // libheif turns every coded picture into planes of RGB at their own
    // depth before anything else; interleaved samples would be one more
    // frame, copied from those planes value for value. The rows are read
    // from the planes instead, and interleaved samples are asked for only
    // where the planes are not all of one depth (as when the alpha is
    // deeper than the colours).
    if (decodeTo(heif_chroma_444, deep, options.get()))
        return;
    const heif_chroma chroma =
        deep ? (alpha_ ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha_ ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    if (!decodeTo(chroma, deep, options.get()))
        throw PictureError(format_ + " data is corrupt: the decoded image differs from its header");
}

bool HeifReader::decodeTo(int chroma, bool deep, const heif_decoding_options* options)
{
    heif_image* image = nullptr;
    heif_error error{};
    {
        std::optional<OnOneProcessor> pinned;
        if (onOneProcessor_)
            pinned.emplace();
        errno = 0;
        error = heif_decode_image(handle_.get(), &image, heif_colorspace_RGB,
                                  static_cast<heif_chroma>(chroma), options);
    }
    if (error.code != heif_error_Ok) {
        // libheif tells a decoder that could not have its memory (dav1d's,
        // as its threads or frames are refused) as an error of the decoder
        // plugin; the allocation's ENOMEM, left in this thread, says what
        // it was.
        const bool outOfMemory = errno == ENOMEM && error.code == heif_error_Decoder_plugin_error;
        heif_image_release(image);
        if (outOfMemory)
            throwOutOfMemory();
        fail("the image cannot be decoded", error.code, error.subcode, error.message);
    }
    std::unique_ptr<heif_image, Release> decoded(image);
    const bool planar = chroma == heif_chroma_444;
    const int channels = alpha_ ? 4 : 3;
    static constexpr heif_channel kPlanes[] = {heif_channel_R, heif_channel_G, heif_channel_B,
                                               heif_channel_Alpha};
    const int depth =
        heif_image_get_bits_per_pixel_range(image, planar ? heif_channel_R : heif_channel_interleaved);
    const auto fits = [&](heif_channel channel) {
        return heif_image_get_width(image, channel) == width_ &&
               heif_image_get_height(image, channel) == height_;
    };
    if (planar) {
        // Planes of one depth, each of the size the header gave, or the
        // interleaved samples are asked for after all.
        if (heif_image_get_colorspace(image) != heif_colorspace_RGB ||
            heif_image_get_chroma_format(image) != heif_chroma_444 ||
            (heif_image_has_channel(image, heif_channel_Alpha) != 0) != alpha_)
            return false;
        for (int c = 0; c < channels; ++c) {
            int stride = 0;
            planes_[c] = heif_image_get_plane_readonly(image, kPlanes[c], &stride);
            strides_[c] = stride > 0 ? static_cast<std::size_t>(stride) : 0;
            if (planes_[c] == nullptr || stride <= 0 || !fits(kPlanes[c]) ||
                heif_image_get_bits_per_pixel_range(image, kPlanes[c]) != depth ||
                heif_image_get_bits_per_pixel(image, kPlanes[c]) != (depth > 8 ? 16 : 8))
                return false;
        }
    } else {
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        if (plane == nullptr || stride <= 0 || !fits(heif_channel_interleaved))
            return false;
        planes_[0] = plane;
        strides_[0] = static_cast<std::size_t>(stride);
    }
    // What is read below must be there: the size the header gave, at the
    // depth asked for.
    if (depth < 1 || depth > 16 || (depth > 8) != deep)
        return false;
    interleaved_ = !planar;
    maxSample_ = (1 << depth) - 1;
    premultiplied_ = alpha_ && heif_image_is_premultiplied_alpha(image) != 0;
    image_ = std::move(decoded);
    // The decoded image is all that is read from now on.
    handle_.reset();
    context_.reset();
    source_.reset();
    bytes_ = {};
    return true;
}

void HeifReader::readRow(int y, int x0, int count, std::uint32_t* out)
{
    if (!image_ && !av1Picture_)
        decode();
    if (av1Picture_) {
        readAv1Row(y, x0, count, out);
        return;
    }
    const int channels = alpha_ ? 4 : 3;
    // Premultiplied colours are over black already.
    const bool overBlack = alpha_ && !premultiplied_;
    // Each sample's first byte in this row, and the step to the next pixel:
    // from the planes, or from the one interleaved plane.
    std::array<const std::uint8_t*, 4> at{};
    const std::size_t size = maxSample_ == 255 ? 1 : 2;
    std::size_t step = size;
    for (int c = 0; c < channels; ++c) {
        const int plane = interleaved_ ? 0 : c;
        at[c] = planes_[plane] + static_cast<std::size_t>(y) * strides_[plane] +
                static_cast<std::size_t>(x0) * (interleaved_ ? channels : 1) * size +
                (interleaved_ ? c * size : 0);
    }
    if (interleaved_)
        step = channels * size;
    if (size == 1) {
        return colour_.rows8(out, count, [&at, step, overBlack](int i) {
            const std::size_t o = static_cast<std::size_t>(i) * step;
            return Rgba8{at[0][o], at[1][o], at[2][o], overBlack ? at[3][o] : std::uint8_t{255}};
        });
    }
    // 16-bit samples of 0..maxSample_: little-endian bytes when interleaved,
    // the machine's own order in planes.
    const std::uint32_t max = static_cast<std::uint32_t>(maxSample_);
    const bool interleaved = interleaved_;
    colour_.rowsDeep(out, count, max, [&at, step, interleaved, overBlack, max](int i) {
        const std::size_t o = static_cast<std::size_t>(i) * step;
        const auto sample = [&at, o, interleaved, max](int c) {
            std::uint16_t value = 0;
            if (interleaved)
                value = static_cast<std::uint16_t>(at[c][o] | at[c][o + 1] << 8);
            else
                std::memcpy(&value, at[c] + o, sizeof value);
            return std::min<std::uint32_t>(max, value);
        };
        return DeepRgba{sample(0), sample(1), sample(2), overBlack ? sample(3) : max};
    });
}

namespace {

template <const char* Name> std::unique_ptr<RowSource> openHeif(InputFile file)
{
    return std::make_unique<HeifReader>(std::move(file), Name);
}

constexpr char kHeicName[] = "HEIC";
constexpr char kAvifName[] = "AVIF";

} // namespace

constinit const PictureFormat kHeicFormat = heicFormatOpenedBy(openHeif<kHeicName>);
constinit const PictureFormat kAvifFormat = avifFormatOpenedBy(openHeif<kAvifName>);

} // namespace dotmosaic
