#include "TiffReader.h"

#include "ByteCursor.h"
#include "Orientation.h"
#include "Picture.h"
#include "ReaderLimits.h"
#include "UserMessages.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace dotmosaic {

namespace {

// While the directory is read, before the picture's size is known, libtiff
// may allocate no single block over this; once it is, no more than
// kBytesPerPixel bytes a pixel of the picture (four samples of 32 bits), or
// this if that is less.
constexpr std::uint64_t kDirectoryAllocation = std::uint64_t{64} << 20;
constexpr std::uint64_t kBytesPerPixel = 16;

// What one byte of a strip's or tile's data can give at most, decoded, by
// compression: so that a piece declaring more than its data can hold is
// refused before anything is allocated for it or decoded. JPEG and fax
// decoders fill in what a short piece leaves out, so that their bound is on
// what a sound piece needs: a bit for each 8 x 8 block of the component
// stored at the full size (Huffman codes are at least a bit long), a bit for
// each row of fax (a white row coded against a white one).
struct DecodeBound {
    enum Unit { Bytes, Pixels, Rows, Unbounded } unit = Unbounded;
    std::uint64_t perByte = 0;
    std::uint64_t slack = 0; // in units: headers, padding, rounding
    // The data may lie anywhere in the file (old-style JPEG's own tags point
    // to it): bounded by the whole file instead of the piece's bytes.
    bool anywhere = false;
};

DecodeBound boundOf(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return {DecodeBound::Bytes, 1, 64 * 1024};
    case COMPRESSION_PACKBITS:
        return {DecodeBound::Bytes, 128, 64 * 1024}; // a run of at most 128 bytes in two
    case COMPRESSION_LZW:
        return {DecodeBound::Bytes, 4096, 64 * 1024}; // codes of 9 to 12 bits, each at most 4096 bytes
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return {DecodeBound::Bytes, 1032, 64 * 1024}; // deflate's best: 258 bytes for about 2 bits
    case COMPRESSION_ZSTD:
        return {DecodeBound::Bytes, 32768, 64 * 1024}; // a block of 128 KiB from 4 bytes, repeating one
    case COMPRESSION_LZMA:
        return {DecodeBound::Bytes, 262144, 64 * 1024}; // 2 MiB a chunk, which takes far more than 8 bytes
    case COMPRESSION_JPEG:
        return {DecodeBound::Pixels, 8 * 64, 64 * 1024};
    case COMPRESSION_OJPEG:
        return {DecodeBound::Pixels, 8 * 64, 64 * 1024, true};
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return {DecodeBound::Rows, 8, 64};
    default:
        return {}; // WebP, LERC, JBIG, arithmetic-coded JPEG: nothing bounds these here
    }
}

// Whether every strip's or tile's data, as far as the file holds it, can
// give what the piece decodes to.
bool piecesHoldTheirData(TIFF* tif, std::uint64_t fileSize, std::uint16_t compression)
{
    const DecodeBound bound = boundOf(compression);
    if (bound.unit == DecodeBound::Unbounded)
        return true;
    const bool tiled = TIFFIsTiled(tif);
    const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pieceWidth = 0;
    std::uint32_t pieceRows = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &pieceWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &pieceRows);
    } else {
        pieceWidth = width;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &pieceRows);
        pieceRows = std::clamp<std::uint32_t>(pieceRows, 1, std::max<std::uint32_t>(height, 1));
    }
    const std::uint32_t stripsPerPlane = tiled ? 0 : (height + pieceRows - 1) / pieceRows;
    for (std::uint32_t piece = 0; piece < pieces; ++piece) {
        // A tile is whole, a strip ends with the picture.
        std::uint64_t rows = pieceRows;
        if (!tiled) {
            const std::uint64_t first =
                std::uint64_t{piece % std::max<std::uint32_t>(stripsPerPlane, 1)} * pieceRows;
            rows = first < height ? std::min<std::uint64_t>(pieceRows, height - first) : 0;
        }
        std::uint64_t need = rows;
        if (bound.unit == DecodeBound::Pixels)
            need = rows * pieceWidth;
        else if (bound.unit == DecodeBound::Bytes)
            need = tiled ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, static_cast<std::uint32_t>(rows));
        const std::uint64_t offset = TIFFGetStrileOffset(tif, piece);
        std::uint64_t held = fileSize;
        if (!bound.anywhere)
            held = offset < fileSize
                       ? std::min<std::uint64_t>(TIFFGetStrileByteCount(tif, piece), fileSize - offset)
                       : 0;
        if (need > bound.slack && (need - bound.slack + bound.perByte - 1) / bound.perByte > held)
            return false;
    }
    return true;
}

} // namespace

struct TiffReader::Handle {
    InputFile file;
    // Where libtiff reads. A read that asked for bytes past the end of the
    // file makes a failure after it the file ending early, not libtiff's
    // words for what it then missed ("Can not read TIFF directory count").
    ByteCursor cursor;
    std::string error; // libtiff's first error, kept for the message
    // When libtiff told its first error, the last failed call of the C
    // library was an allocation (errno ENOMEM, cleared before each call into
    // libtiff): memory ran out, whatever libtiff's words for it.
    bool outOfMemory = false;
    TIFF* tif = nullptr;
    TIFFRGBAImage image{};
    bool imageBegun = false;

    explicit Handle(InputFile input) : file(std::move(input)), cursor(file, PictureError::cutShort("TIFF")) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void close()
    {
        if (imageBegun)
            TIFFRGBAImageEnd(&image);
        imageBegun = false;
        if (tif != nullptr)
            TIFFClose(tif);
        tif = nullptr;
    }

    // Opens the file's first directory, libtiff allocating no single block
    // over `allocationLimit`.
    bool open(std::uint64_t allocationLimit);

    [[noreturn]] void fail(const char* otherwise)
    {
        if (cursor.failed())
            cursor.throwFailure();
        if (outOfMemory)
            throwOutOfMemory();
        throw PictureError("TIFF data is corrupt: " + (error.empty() ? std::string(otherwise) : error));
    }
};

namespace {

TiffReader::Handle& handleOf(thandle_t handle)
{
    return *static_cast<TiffReader::Handle*>(handle);
}

tmsize_t readTiff(thandle_t h, void* out, tmsize_t size)
{
    ByteCursor& cursor = handleOf(h).cursor;
    if (size <= 0)
        return 0;
    const std::size_t count = cursor.read(static_cast<std::uint8_t*>(out), static_cast<std::size_t>(size));
    return cursor.readFailed() ? -1 : static_cast<tmsize_t>(count);
}

tmsize_t writeTiff(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t seekTiff(thandle_t h, toff_t offset, int whence)
{
    TiffReader::Handle& handle = handleOf(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = handle.cursor.position();
    else if (whence == SEEK_END)
        base = handle.file.size();
    if (offset > UINT64_MAX - base)
        return static_cast<toff_t>(-1);
    handle.cursor.seek(base + offset);
    return handle.cursor.position();
}

int closeTiff(thandle_t)
{
    return 0;
}

toff_t sizeOfTiff(thandle_t h)
{
    return handleOf(h).file.size();
}

int mapTiff(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmapTiff(thandle_t, void*, toff_t)
{
}

int onError(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
    const bool outOfMemory = errno == ENOMEM; // before anything here can change it
    auto& handle = *static_cast<TiffReader::Handle*>(user);
    if (handle.error.empty()) {
        handle.outOfMemory = outOfMemory;
        char message[512];
        std::vsnprintf(message, sizeof message, format, arguments);
        // Some of libtiff's messages begin with the file's name, which is
        // opened as "": the caller names the file.
        handle.error = std::strncmp(message, ": ", 2) == 0 ? message + 2 : message;
    }
    return 1; // handled: nothing on standard error
}

int onWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1; // unknown tags and the like: the pixels are still read
}

} // namespace

bool TiffReader::Handle::open(std::uint64_t allocationLimit)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        throwOutOfMemory();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(allocationLimit));
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, this);
    cursor.seek(0);
    errno = 0;
    // "m": read through readTiff, never mapped. (Not "O", which loads the
    // strips' offsets and sizes as each is needed: libtiff 4.5 then misreads
    // tile sizes stored as SHORT, as tiffcp writes them.)
    tif = TIFFClientOpenExt("", "rm", this, readTiff, writeTiff, seekTiff, closeTiff, sizeOfTiff, mapTiff,
                            unmapTiff, options);
    TIFFOpenOptionsFree(options);
    return tif != nullptr;
}

TiffReader::TiffReader(std::vector<std::uint8_t> bytes) : TiffReader(InputFile(std::move(bytes), ""))
{
}

TiffReader::TiffReader(InputFile file) : handle_(std::make_unique<Handle>(std::move(file)))
{
    Handle& handle = *handle_;
    refuseEmpty("TIFF", handle.file.size());
    // The directory first, to learn the picture's size; then again with
    // libtiff's allocations bounded by that size.
    if (!handle.open(kDirectoryAllocation))
        handle.fail("the directory cannot be read");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(handle.tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(handle.tif, TIFFTAG_IMAGELENGTH, &height);
    checkPixelCount("TIFF", width, height);
    if (width == 0 || height == 0)
        throw PictureError("TIFF data is corrupt: the image is " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels");
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels * kBytesPerPixel > kDirectoryAllocation) {
        handle.close();
        handle.error.clear();
        handle.cursor.forgetEnd();
        handle.outOfMemory = false;
        if (!handle.open(pixels * kBytesPerPixel))
            handle.fail("the directory cannot be read");
    }

    char refusal[1024] = "";
    errno = 0;
    if (!TIFFRGBAImageOK(handle.tif, refusal)) {
        if (!handle.error.empty())
            handle.fail("");
        throw PictureError(std::string("Unsupported TIFF format: ") + refusal);
    }
    if (!TIFFRGBAImageBegin(&handle.image, handle.tif, 1, refusal)) {
        if (!handle.error.empty())
            handle.fail("");
        throw PictureError(std::string("Unsupported TIFF format: ") + refusal);
    }
    handle.imageBegun = true;
    handle.image.req_orientation = ORIENTATION_TOPLEFT;
    storedWidth_ = static_cast<int>(width);
    storedHeight_ = static_cast<int>(height);
    switch (handle.image.orientation) {
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_BOTLEFT:
        // libtiff turns the rows bottom up for these, within what it is asked for.
        bottomUp_ = true;
        break;
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_RIGHTTOP:
    case ORIENTATION_RIGHTBOT:
    case ORIENTATION_LEFTBOT:
        // libtiff would only mirror these, never transpose them. Asked for
        // in the page's own orientation it flips nothing: the rows come as
        // stored, and are turned here.
        orientation_ = handle.image.orientation;
        handle.image.req_orientation = handle.image.orientation;
        break;
    default:
        break;
    }
    width_ = orientation_ >= 5 ? storedHeight_ : storedWidth_;
    height_ = orientation_ >= 5 ? storedWidth_ : storedHeight_;
    header_.width = width_;
    header_.height = height_;
    if (handle.image.orientation >= ORIENTATION_TOPLEFT && handle.image.orientation <= ORIENTATION_LEFTBOT)
        header_.orientation = handle.image.orientation;
    header_.alpha = handle.image.alpha != 0;
    std::uint32_t rows = 0;
    if (TIFFIsTiled(handle.tif))
        TIFFGetField(handle.tif, TIFFTAG_TILELENGTH, &rows);
    else
        TIFFGetFieldDefaulted(handle.tif, TIFFTAG_ROWSPERSTRIP, &rows);
    pieceRows_ = static_cast<int>(std::clamp<std::uint32_t>(rows, 1, height));

    // A strip or tile that claims more than its data can give would only
    // be found short after its whole size is allocated and decoded.
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(handle.tif, TIFFTAG_COMPRESSION, &compression);
    // A compression libtiff cannot decode fails at the first piece, after it
    // is allocated: refused here instead.
    if (!TIFFIsCODECConfigured(compression))
        throw PictureError("Unsupported TIFF format: compression " + std::to_string(compression) +
                               " cannot be decoded",
                           PictureError::Kind::Unsupported, "TIFF");
    if (!piecesHoldTheirData(handle.tif, handle.file.size(), compression))
        throw PictureError::cutShort("TIFF");

    // libtiff 4.5 refuses an uncompressed tile read into a buffer of its own
    // (which it rounds up to 1 KiB) unless the tile's size is a multiple of
    // 1 KiB: such tiles are read into one of exactly a tile's size instead.
    if (TIFFIsTiled(handle.tif) && compression == COMPRESSION_NONE) {
        const std::uint64_t tileSize = TIFFTileSize64(handle.tif);
        if (tileSize == 0 || tileSize > std::max(pixels * kBytesPerPixel, kDirectoryAllocation))
            throw PictureError("TIFF data is corrupt: the tiles are too large for the image");
        allocateWhole(rawTile_, static_cast<std::size_t>(tileSize));
        errno = 0;
        if (!TIFFReadBufferSetup(handle.tif, rawTile_.data(), static_cast<tmsize_t>(tileSize)))
            handle.fail("the tiles cannot be read");
    }

    std::uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(handle.tif, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc != nullptr && iccSize > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(icc);
        header_.icc.assign(bytes, bytes + iccSize);
    }
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    if (TIFFGetField(handle.tif, TIFFTAG_PHOTOMETRIC, &photometric) &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE))
        colour_.setInput(ColourInput::Grey);
    // The RGBA interface has made CMYK and Lab RGB already: their profiles,
    // of another colour space, are left unapplied by the check of its kind.
    colour_.setColour(header_);
}

bool TiffReader::setDecodeOptions(const DecodeOptions& options)
{
    colour_.setOptions(options);
    return false;
}

TiffReader::~TiffReader() = default;

void TiffReader::decodePiece(int fileRow)
{
    Handle& handle = *handle_;
    const int first = fileRow / pieceRows_ * pieceRows_;
    const int count = std::min(pieceRows_, storedHeight_ - first);
    // Marked unheld first, so that a failure leaves nothing half decoded in use.
    pieceFirst_ = -1;
    allocateWhole(piece_, static_cast<std::size_t>(storedWidth_) * static_cast<std::size_t>(count));
    handle.image.row_offset = first;
    handle.image.col_offset = 0;
    handle.error.clear();
    handle.cursor.forgetEnd();
    handle.outOfMemory = false;
    errno = 0;
    if (!TIFFRGBAImageGet(&handle.image, piece_.data(), static_cast<std::uint32_t>(storedWidth_),
                          static_cast<std::uint32_t>(count)) ||
        !handle.error.empty())
        handle.fail("the image data cannot be decoded");
    // ABGR: the colours, premultiplied (over black) by libtiff, have no alpha
    // left to apply: the profile alone, alpha riding along.
    colour_.convert(piece_.data(), piece_.size());
    pieceFirst_ = first;
    pieceCount_ = count;
}

void TiffReader::readFileRow(int fileRow, int x0, int count, std::uint32_t* out)
{
    if (pieceFirst_ < 0 || fileRow < pieceFirst_ || fileRow >= pieceFirst_ + pieceCount_)
        decodePiece(fileRow);
    const int row = bottomUp_ ? pieceFirst_ + pieceCount_ - 1 - fileRow : fileRow - pieceFirst_;
    const std::uint32_t* p =
        piece_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(storedWidth_) + x0;
    // ABGR with premultiplied alpha: its colour is already over black.
    for (int i = 0; i < count; ++i)
        out[i] = p[i] & 0x00FFFFFFu;
}

void TiffReader::readRow(int y, int x0, int count, std::uint32_t* out)
{
    if (orientation_ >= 5) {
        // Left empty by a failure, so that the next read fails again.
        if (!shown_.held()) {
            shown_ = TurnedPicture(orientation_, storedRows_);
            piece_ = {};
            pieceFirst_ = -1;
        }
        shown_.readRow(y, x0, count, out);
        return;
    }
    readFileRow(bottomUp_ ? height_ - 1 - y : y, x0, count, out);
}

constinit const PictureFormat kTiffFormat = tiffFormatOpenedBy(openStreamed<TiffReader>);

} // namespace dotmosaic
