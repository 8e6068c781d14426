#include "PngReader.h"

#include "ByteCursor.h"
#include "Picture.h"
#include "ReaderLimits.h"
#include "UserMessages.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace dotmosaic {

namespace {

// The chunks that are read (IHDR, PLTE, tRNS, IDAT, IEND) are limited to
// what no real picture comes near; every other ancillary chunk is dropped
// before libspng sees the file.
constexpr std::size_t kChunkSizeLimit = std::size_t{16} << 20;
constexpr std::size_t kChunkCacheLimit = std::size_t{16} << 20;

// Deflate cannot shrink data by more than about 1032 to 1 (a 258-byte match
// in two bits), so image data that would unpack to more than that many
// times its size cannot be complete.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

[[noreturn]] void corrupt(const char* reason)
{
    throw PictureError(std::string("PNG data is corrupt: ") + reason);
}

// libspng, and zlib through it, allocate through these, which note a failed
// allocation: zlib reports one inside inflate as a stream error, which would
// otherwise read as a damaged file. A reader is read on one thread at a
// time, and the note is cleared before each of its calls into libspng.
thread_local bool tAllocationFailed = false;

void* noteFailure(void* block, std::size_t size)
{
    if (block == nullptr && size != 0)
        tAllocationFailed = true;
    return block;
}
void* pngMalloc(std::size_t size)
{
    return noteFailure(std::malloc(size), size);
}
void* pngRealloc(void* block, std::size_t size)
{
    return noteFailure(std::realloc(block, size), size);
}
void* pngCalloc(std::size_t count, std::size_t size)
{
    return noteFailure(std::calloc(count, size), count * size);
}
void pngFree(void* block)
{
    std::free(block);
}
spng_alloc kAllocator{pngMalloc, pngRealloc, pngCalloc, pngFree};

[[noreturn]] void corrupt(int error)
{
    // zlib's set-up fails only for want of memory (the library's version is
    // the one built against): no damage of the file either.
    if (error == SPNG_EMEM || error == SPNG_EZLIB_INIT || tAllocationFailed)
        throwOutOfMemory();
    if (error == SPNG_IO_EOF)
        throw PictureError::cutShort("PNG");
    corrupt(spng_strerror(error));
}

std::uint32_t big32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

int channels(int colourType)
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

// What the chunk walk finds before libspng reads the file.
struct ChunkWalk {
    bool header = false; // an IHDR first, of its length
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t imageData = 0;    // the IDAT chunks' bytes present in the file
    std::vector<std::uint8_t> iccp; // the first iCCP chunk's contents, compressed
};

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// An iCCP chunk's largest size read: the profiles applied are at most 16 MiB
// inflated, and zlib grows what it cannot compress by a few bytes in 16 KiB.
constexpr std::uint64_t kMaxIccChunk = (std::uint64_t{16} << 20) + (std::uint64_t{1} << 16);

} // namespace

// The file as libspng reads it, through a fixed block rather than held
// whole: the signature, then every chunk but the ancillary ones other than
// tRNS, which are skipped unread (as libspng and libpng ignore a damaged
// one). From a chunk the file cannot hold whole on (or in a file that is not
// a PNG), the bytes are given as they are, for libspng to judge.
struct PngReader::ChunkStream {
    explicit ChunkStream(const InputFile& input) : file(input), cursor(input, PictureError::cutShort("PNG"))
    {
    }

    // Reads `size` bytes at `offset` through the cursor; false when the file
    // ends first, or the read fails (the cursor's readFailed()).
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t size)
    {
        return cursor.readAt(offset, out, size);
    }

    // At a chunk's start: skips what is dropped, and says how many bytes of
    // the file from `at` on are given as they are (a kept chunk whole, or
    // the rest of the file). Notes each chunk in `walk` when it is given.
    std::uint64_t nextPiece(ChunkWalk* walk)
    {
        for (;;) {
            const std::uint64_t left = file.size() - at;
            std::uint8_t head[8];
            if (left < 12 || !read(at, head, 8))
                return left;
            const std::uint64_t length = big32(head);
            const bool whole = length <= left - 12;
            if (walk != nullptr) {
                if (std::memcmp(head + 4, "IDAT", 4) == 0)
                    walk->imageData += whole ? length : left - 8;
                std::uint8_t ihdr[8];
                if (at == 8 && std::memcmp(head + 4, "IHDR", 4) == 0 && length == 13 && whole &&
                    read(at + 8, ihdr, 8)) {
                    walk->header = true;
                    walk->width = big32(ihdr);
                    walk->height = big32(ihdr + 4);
                }
            }
            if (!whole)
                return left;
            // The first iCCP chunk is kept aside for the colour profile, unless
            // it is larger than any profile that is applied.
            if (walk != nullptr && std::memcmp(head + 4, "iCCP", 4) == 0 && walk->iccp.empty() &&
                length <= kMaxIccChunk) {
                walk->iccp.resize(static_cast<std::size_t>(length));
                if (!read(at + 8, walk->iccp.data(), walk->iccp.size()))
                    walk->iccp.clear();
            }
            const bool ancillary = (head[4] & 0x20) != 0;
            if (!ancillary || std::memcmp(head + 4, "tRNS", 4) == 0)
                return length + 12;
            at += length + 12;
        }
    }

    // Walks every chunk once, before libspng reads any, for the header and
    // the image data's size.
    ChunkWalk walk()
    {
        ChunkWalk found;
        std::uint8_t signature[8];
        if (!read(0, signature, 8) || std::memcmp(signature, kSignature, 8) != 0)
            return found;
        at = 8;
        for (;;) {
            const std::uint64_t piece = nextPiece(&found);
            if (at + piece >= file.size() || file.size() - at < 12)
                break;
            at += piece;
        }
        at = 0;
        return found;
    }

    // libspng's read: exactly `size` bytes of the filtered file, or
    // SPNG_IO_EOF when it ends first.
    int give(std::uint8_t* out, std::size_t size)
    {
        while (size > 0) {
            if (at == 0) {
                // The signature; a file that is not a PNG is given as it is.
                std::uint8_t signature[8];
                asIs = !read(0, signature, 8) || std::memcmp(signature, kSignature, 8) != 0;
                pieceLeft = asIs ? file.size() : 8;
            } else if (pieceLeft == 0 && !asIs) {
                pieceLeft = nextPiece(nullptr);
                if (pieceLeft == file.size() - at)
                    asIs = true;
            }
            if (pieceLeft == 0)
                return cursor.readFailed() ? SPNG_IO_ERROR : SPNG_IO_EOF;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, pieceLeft));
            if (!read(at, out, n))
                return cursor.readFailed() ? SPNG_IO_ERROR : SPNG_IO_EOF;
            at += n;
            pieceLeft -= n;
            out += n;
            size -= n;
        }
        return 0;
    }

    static int readFunction(spng_ctx*, void* user, void* out, std::size_t size)
    {
        return static_cast<ChunkStream*>(user)->give(static_cast<std::uint8_t*>(out), size);
    }

    const InputFile& file;
    std::uint64_t at = 0;        // the next byte of the file to give
    std::uint64_t pieceLeft = 0; // of the piece being given
    bool asIs = false;           // the rest of the file is given as it is
    ByteCursor cursor;
};

namespace {

} // namespace

void PngReader::ContextFree::operator()(spng_ctx* ctx) const
{
    spng_ctx_free(ctx);
}

PngReader::PngReader(std::vector<std::uint8_t> bytes) : PngReader(InputFile(std::move(bytes), "PNG"))
{
}

PngReader::PngReader(InputFile file)
    : file_(std::move(file)), stream_(new ChunkStream(file_)), ctx_(spng_ctx_new2(&kAllocator, 0))
{
    if (!ctx_)
        throw std::bad_alloc();
    tAllocationFailed = false;
    refuseEmpty("PNG", file_.size());
    const ChunkWalk walk = stream_->walk();
    if (stream_->cursor.readFailed())
        stream_->cursor.throwFailure();
    // Told before libspng's own limits and arithmetic see the size.
    if (walk.header)
        checkPixelCount("PNG", walk.width, walk.height);
    spng_set_chunk_limits(ctx_.get(), kChunkSizeLimit, kChunkCacheLimit);
    spng_ihdr ihdr{};
    int error = spng_set_png_stream(ctx_.get(), ChunkStream::readFunction, stream_.get());
    if (error == 0)
        error = spng_get_ihdr(ctx_.get(), &ihdr);
    if (error != 0)
        fail(error);
    checkPixelCount("PNG", ihdr.width, ihdr.height);
    width_ = static_cast<int>(ihdr.width);
    height_ = static_cast<int>(ihdr.height);
    colourType_ = ihdr.color_type;
    bitDepth_ = ihdr.bit_depth;
    interlaced_ = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    header_.width = width_;
    header_.height = height_;
    header_.icc = iccFromPngChunk(walk.iccp);
    if (colourType_ == SPNG_COLOR_TYPE_GRAYSCALE || colourType_ == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA)
        colour_.setInput(ColourInput::Grey);
    colour_.setColour(header_);

    // Reads the chunks up to the pixels, so that a fault there shows now.
    spng_trns trns{};
    error = spng_get_trns(ctx_.get(), &trns);
    if (error != 0 && error != SPNG_ECHUNKAVAIL)
        fail(error);
    const bool hasTrns = error == 0;
    header_.alpha = hasTrns || colourType_ == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                    colourType_ == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (colourType_ == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        error = spng_get_plte(ctx_.get(), &plte);
        if (error != 0 && error != SPNG_ECHUNKAVAIL)
            fail(error);
        for (std::uint32_t i = 0; error == 0 && i < plte.n_entries && i < 256; ++i) {
            const std::uint8_t alpha =
                hasTrns && i < trns.n_type3_entries ? trns.type3_alpha[i] : std::uint8_t{255};
            palette_[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue, alpha};
        }
    } else if (hasTrns) {
        hasTransparentColour_ = true;
        if (colourType_ == SPNG_COLOR_TYPE_GRAYSCALE) {
            transparent_[0] = trns.gray;
        } else {
            transparent_[0] = trns.red;
            transparent_[1] = trns.green;
            transparent_[2] = trns.blue;
        }
    }

    // Refuse rows that the image data cannot fill before allocating for them:
    // the filtered rows, a filter byte each (an interlaced picture has more
    // rows, in its passes, so its pixels alone are counted).
    const std::uint64_t rowBits = std::uint64_t{ihdr.width} * channels(colourType_) * bitDepth_;
    const std::uint64_t unpacked =
        interlaced_ ? rowBits * ihdr.height / 8 : ((rowBits + 7) / 8 + 1) * ihdr.height;
    if (unpacked > kMaxDeflateRatio * walk.imageData + 4096)
        corrupt("the image data is too short for the image's size");
}

PngReader::~PngReader() = default;

void PngReader::fail(int error)
{
    // The file itself, not its bytes: what reading any picture says then.
    if (stream_->cursor.readFailed())
        stream_->cursor.throwFailure();
    corrupt(error);
}

void PngReader::start()
{
    tAllocationFailed = false;
    std::size_t size = 0;
    int error = spng_decoded_image_size(ctx_.get(), SPNG_FMT_PNG, &size);
    if (error != 0)
        fail(error);
    rowBytes_ = size / static_cast<std::size_t>(height_);
    if (interlaced_) {
        allocateWhole(row_, size);
        error = spng_decode_image(ctx_.get(), row_.data(), row_.size(), SPNG_FMT_PNG, 0);
        if (error == 0)
            error = spng_decode_chunks(ctx_.get());
    } else {
        row_.resize(rowBytes_);
        error = spng_decode_image(ctx_.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
    }
    if (error != 0)
        fail(error);
    started_ = true;
}

const std::uint8_t* PngReader::decodedRow(int y)
{
    if (!started_)
        start();
    if (interlaced_)
        return row_.data() + static_cast<std::size_t>(y) * rowBytes_;
    while (rowY_ < y) {
        tAllocationFailed = false;
        // The last row comes with SPNG_EOI.
        int error = spng_decode_row(ctx_.get(), row_.data(), row_.size());
        if (error == SPNG_EOI && rowY_ + 1 == height_ - 1)
            error = 0;
        // After it, read on to the file's end, so that a fault after the
        // pixels (the last chunk's checksum, a missing end) still shows.
        if (error == 0 && rowY_ + 1 == height_ - 1)
            error = spng_decode_chunks(ctx_.get());
        if (error != 0)
            fail(error);
        ++rowY_;
    }
    return row_.data();
}

namespace {

// libspng hands out 16-bit samples in the machine's byte order.
std::uint32_t sample16(const std::uint8_t* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// A pixel of a transparent colour (tRNS), at either depth.
constexpr Rgba8 kClear{0, 0, 0, 0};
constexpr DeepRgba kDeepClear{0, 0, 0, 0};

// A grey sample of 0..255.
Rgba8 grey(std::uint32_t v)
{
    const auto level = static_cast<std::uint8_t>(v);
    return {level, level, level, 255};
}

// A sample of 1, 2 or 4 bits, pixel x's, the leftmost in the high bits.
template <unsigned Bits> unsigned packedSample(const std::uint8_t* row, unsigned x)
{
    constexpr unsigned perByte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    const unsigned shift = 8 - Bits * (x % perByte + 1);
    return (row[x / perByte] >> shift) & mask;
}

} // namespace

void PngReader::readRow(int y, int x0, int count, std::uint32_t* out)
{
    const std::uint8_t* row = nullptr;
    failure_.run([&] { row = decodedRow(y); });
    colourRow(row, x0, count, out);
}

bool PngReader::setDecodeOptions(const DecodeOptions& options)
{
    colour_.setOptions(options);
    return false;
}

template <class Entry>
void PngReader::samplesRow(const std::uint8_t* row, int x0, int count, std::uint32_t* out, Entry&& entry)
{
    const unsigned from = static_cast<unsigned>(x0);
    switch (bitDepth_) {
    case 1:
        return colour_.rows8(out, count, [&](int i) { return entry(packedSample<1>(row, from + i)); });
    case 2:
        return colour_.rows8(out, count, [&](int i) { return entry(packedSample<2>(row, from + i)); });
    case 4:
        return colour_.rows8(out, count, [&](int i) { return entry(packedSample<4>(row, from + i)); });
    default:
        return colour_.rows8(out, count, [&](int i) { return entry(row[from + i]); });
    }
}

void PngReader::colourRow(const std::uint8_t* row, int x0, int count, std::uint32_t* out)
{
    const bool keyed = hasTransparentColour_;
    const std::uint16_t* key = transparent_;
    const std::size_t from = static_cast<std::size_t>(x0);
    switch (colourType_) {
    case SPNG_COLOR_TYPE_INDEXED:
        return samplesRow(row, x0, count, out, [this](unsigned index) { return palette_[index]; });
    case SPNG_COLOR_TYPE_GRAYSCALE: {
        if (bitDepth_ <= 8) {
            const unsigned scale = bitDepth_ == 1 ? 255 : bitDepth_ == 2 ? 85 : bitDepth_ == 4 ? 17 : 1;
            return samplesRow(row, x0, count, out, [keyed, key, scale](unsigned v) {
                return keyed && v == key[0] ? kClear : grey(v * scale);
            });
        }
        return colour_.rowsDeep(out, count, 65535, [&](int i) {
            const std::uint32_t v = sample16(row + 2 * (from + i));
            return keyed && v == key[0] ? kDeepClear : DeepRgba{v, v, v, 65535};
        });
    }
    case SPNG_COLOR_TYPE_TRUECOLOR: {
        if (bitDepth_ == 8) {
            const std::uint8_t* p = row + 3 * from;
            if (!keyed)
                return colour_.rows8(out, count, [p](int i) {
                    const std::uint8_t* q = p + 3 * i;
                    return Rgba8{q[0], q[1], q[2], 255};
                });
            return colour_.rows8(out, count, [p, key](int i) {
                const std::uint8_t* q = p + 3 * i;
                const bool clear = q[0] == key[0] && q[1] == key[1] && q[2] == key[2];
                return clear ? kClear : Rgba8{q[0], q[1], q[2], 255};
            });
        }
        const std::uint8_t* p = row + 6 * from;
        return colour_.rowsDeep(out, count, 65535, [p, keyed, key](int i) {
            const std::uint8_t* q = p + 6 * i;
            const std::uint32_t r = sample16(q);
            const std::uint32_t g = sample16(q + 2);
            const std::uint32_t b = sample16(q + 4);
            const bool clear = keyed && r == key[0] && g == key[1] && b == key[2];
            return clear ? kDeepClear : DeepRgba{r, g, b, 65535};
        });
    }
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: {
        if (bitDepth_ == 8) {
            const std::uint8_t* p = row + 2 * from;
            return colour_.rows8(out, count, [p](int i) {
                const std::uint8_t* q = p + 2 * i;
                return Rgba8{q[0], q[0], q[0], q[1]};
            });
        }
        const std::uint8_t* p = row + 4 * from;
        return colour_.rowsDeep(out, count, 65535, [p](int i) {
            const std::uint8_t* q = p + 4 * i;
            const std::uint32_t v = sample16(q);
            return DeepRgba{v, v, v, sample16(q + 2)};
        });
    }
    default: { // truecolour with alpha
        if (bitDepth_ == 8) {
            const std::uint8_t* p = row + 4 * from;
            return colour_.rows8(out, count, [p](int i) {
                const std::uint8_t* q = p + 4 * i;
                return Rgba8{q[0], q[1], q[2], q[3]};
            });
        }
        const std::uint8_t* p = row + 8 * from;
        return colour_.rowsDeep(out, count, 65535, [p](int i) {
            const std::uint8_t* q = p + 8 * i;
            return DeepRgba{sample16(q), sample16(q + 2), sample16(q + 4), sample16(q + 6)};
        });
    }
    }
}

bool hasPngSignature(std::span<const std::uint8_t> first)
{
    return hasSignature(first, 0, "\x89PNG\r\n\x1a\n");
}

namespace {

constexpr std::string_view kPngExtensions[] = {"png"};

} // namespace

constinit const PictureFormat kPngFormat{"PNG", "a PNG picture", kPngExtensions, hasPngSignature,
                                         openStreamed<PngReader>};

namespace {

// The largest profile taken from a PNG's compressed chunk: far above any
// real one (a printer's CMYK tables run to a few MiB), low enough that a
// chunk which inflates without end cannot take the memory.
constexpr std::size_t kMaxIccBytes = std::size_t{16} << 20;

} // namespace

std::vector<std::uint8_t> iccFromPngChunk(std::span<const std::uint8_t> chunk)
{
    // A name of 1 to 79 bytes, its terminating 0, and method 0 (deflate).
    const std::size_t nameLength = static_cast<std::size_t>(
        std::find(chunk.begin(), chunk.begin() + std::min<std::ptrdiff_t>(std::ssize(chunk), 80), 0) -
        chunk.begin());
    if (nameLength == 0 || nameLength >= chunk.size() || nameLength > 79 || chunk.size() < nameLength + 2 ||
        chunk[nameLength + 1] != 0)
        return {};
    const std::span<const std::uint8_t> stream = chunk.subspan(nameLength + 2);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    std::vector<std::uint8_t> icc;
    std::uint8_t block[16384];
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = block;
        z.avail_out = sizeof block;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        icc.insert(icc.end(), block, block + (sizeof block - z.avail_out));
        if (icc.size() > kMaxIccBytes || (status == Z_OK && z.avail_in == 0 && z.avail_out != 0))
            break;
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        return {};
    return icc;
}

} // namespace dotmosaic
