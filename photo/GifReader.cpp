#include "GifReader.h"

#include "ByteCursor.h"
#include "Picture.h"
#include "ReaderLimits.h"
#include "UserMessages.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace dotmosaic {

// giflib reads a block's length, then the block (at most 255 bytes), each
// through the read function: the file is read a larger block at a time by
// the cursor, which notes where the file ended early or a read failed.
struct GifSource {
    InputFile file;
    ByteCursor cursor;

    explicit GifSource(InputFile input) : file(std::move(input)), cursor(file, PictureError::cutShort("GIF"))
    {
    }

    // The bytes of the file not yet handed to giflib.
    std::uint64_t rest() const { return file.size() - cursor.position(); }

    int read(std::uint8_t* out, int size)
    {
        return size <= 0 ? 0 : static_cast<int>(cursor.read(out, static_cast<std::size_t>(size)));
    }
};

namespace {

int readGif(GifFileType* gif, GifByteType* out, int size)
{
    return static_cast<GifSource*>(gif->UserData)->read(out, size);
}

[[noreturn]] void corrupt(const std::string& reason)
{
    throw PictureError("GIF data is corrupt: " + reason);
}

// The failure giflib reported as `error`, told by what went wrong first: no
// memory, a failed read, the file's end, else giflib's reason (or
// `otherwise` where it has none).
[[noreturn]] void failWith(const GifSource& source, int error, const char* otherwise)
{
    if (error == D_GIF_ERR_NOT_ENOUGH_MEM)
        throwOutOfMemory();
    if (source.cursor.failed())
        source.cursor.throwFailure();
    const char* reason = GifErrorString(error);
    corrupt(reason ? reason : otherwise);
}

// LZW codes of at most 12 bits, each a string of at most 4096 indices: a
// code of b bits stands for at most 2^b of them, so that no bit of image data
// gives more than 4096 / 12 pixels (codes of 12 bits, the table full).
constexpr std::uint64_t kMaxPixelsPerBits = 4096;
constexpr std::uint64_t kBitsPerMaxCode = 12;

// The GIF89a interlace: four passes, each of every step-th row from its first.
constexpr int kPassFirst[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};

// The rows of pass `pass` among the first `height` rows of a frame.
int passRows(int pass, int height)
{
    return height > kPassFirst[pass] ? (height - kPassFirst[pass] + kPassStep[pass] - 1) / kPassStep[pass]
                                     : 0;
}

// The frame row of line `line` (in file order) of an interlaced frame `height` rows high.
int interlacedRow(int line, int height)
{
    for (int pass = 0; pass < 4; ++pass) {
        const int rows = passRows(pass, height);
        if (line < rows)
            return kPassFirst[pass] + line * kPassStep[pass];
        line -= rows;
    }
    return height; // past the frame
}

// Where even row `row` (below `shown`) comes among the even rows below
// `shown` of the first three passes, taken in file order.
int evenRowIndex(int row, int shown)
{
    const int pass = row % 8 == 0 ? 0 : row % 8 == 4 ? 1 : 2;
    int index = 0;
    for (int earlier = 0; earlier < pass; ++earlier)
        index += passRows(earlier, shown);
    return index + (row - kPassFirst[pass]) / kPassStep[pass];
}

} // namespace

void GifReader::GifClose::operator()(GifFileType* gif) const
{
    int error = 0;
    DGifCloseFile(gif, &error);
}

GifReader::GifReader(std::vector<std::uint8_t> bytes) : GifReader(InputFile(std::move(bytes), ""))
{
}

GifReader::GifReader(InputFile file) : source_(std::make_unique<GifSource>(std::move(file)))
{
    refuseEmpty("GIF", source_->file.size());
    int error = 0;
    gif_.reset(DGifOpen(source_.get(), readGif, &error));
    if (!gif_)
        failWith(*source_, error, "the header cannot be read");
    // The extensions up to the first frame: the last graphic control
    // extension among them gives its transparent colour.
    int transparent = NO_TRANSPARENT_COLOR;
    for (bool frame = false; !frame;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif_.get(), &type) == GIF_ERROR)
            fail();
        switch (type) {
        case IMAGE_DESC_RECORD_TYPE:
            if (DGifGetImageDesc(gif_.get()) == GIF_ERROR)
                fail();
            frame = true;
            break;
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif_.get(), &code, &block) == GIF_ERROR)
                fail();
            GraphicsControlBlock control{};
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
                DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                transparent = control.TransparentColor;
            while (block != nullptr)
                if (DGifGetExtensionNext(gif_.get(), &block) == GIF_ERROR)
                    fail();
            break;
        }
        case TERMINATE_RECORD_TYPE:
            corrupt("the file holds no image");
        default:
            corrupt("Wrong record type detected");
        }
    }

    const GifImageDesc& image = gif_->Image;
    checkPixelCount("GIF", static_cast<std::uint64_t>(gif_->SWidth),
                    static_cast<std::uint64_t>(gif_->SHeight));
    checkPixelCount("GIF", static_cast<std::uint64_t>(image.Width), static_cast<std::uint64_t>(image.Height));
    frameWidth_ = std::max(image.Width, 0);
    frameHeight_ = std::max(image.Height, 0);
    // Refuse a frame that the rest of the file cannot fill before allocating for it.
    if (std::uint64_t{static_cast<unsigned>(frameWidth_)} * static_cast<unsigned>(frameHeight_) *
            kBitsPerMaxCode >
        kMaxPixelsPerBits * 8 * source_->rest() + kMaxPixelsPerBits * kBitsPerMaxCode)
        corrupt("the image data is too short for the frame's size");
    if (gif_->SWidth > 0 && gif_->SHeight > 0) {
        width_ = gif_->SWidth;
        height_ = gif_->SHeight;
        left_ = std::max(image.Left, 0);
        top_ = std::max(image.Top, 0);
    } else {
        width_ = frameWidth_;
        height_ = frameHeight_;
    }
    if (width_ == 0 || height_ == 0)
        corrupt("the image is " + std::to_string(width_) + " x " + std::to_string(height_) + " pixels");
    shownColumns_ = left_ < width_ ? std::min(frameWidth_, width_ - left_) : 0;
    shownRows_ = top_ < height_ ? std::min(frameHeight_, height_ - top_) : 0;
    interlaced_ = image.Interlace;

    const ColorMapObject* map = image.ColorMap != nullptr ? image.ColorMap : gif_->SColorMap;
    for (int i = 0; map != nullptr && i < std::min(map->ColorCount, 256); ++i) {
        const GifColorType& c = map->Colors[i];
        palette_[i] = {c.Red, c.Green, c.Blue, 255};
    }
    const bool hasTransparent = transparent >= 0 && transparent < 256;
    if (hasTransparent)
        palette_[transparent].a = 0;
    header_.width = width_;
    header_.height = height_;
    // What the first frame leaves of the canvas is transparent too.
    header_.alpha = hasTransparent || left_ > 0 || top_ > 0 || shownColumns_ < width_ || shownRows_ < height_;
}

GifReader::~GifReader() = default;

void GifReader::fail()
{
    failWith(*source_, gif_->Error, "decoding failed");
}

void GifReader::nextLine()
{
    if (DGifGetLine(gif_.get(), line_.data(), frameWidth_) == GIF_ERROR)
        fail();
    lineRow_ = interlaced_ ? interlacedRow(linesRead_, frameHeight_) : linesRead_;
    ++linesRead_;
}

void GifReader::readEvenRows()
{
    // Kept in file order as they decode (see evenRowIndex), so that what is
    // held grows with the data, never with what the header declares.
    const int lines = (frameHeight_ + 1) / 2;
    while (linesRead_ < lines) {
        nextLine();
        if (lineRow_ < shownRows_ && shownColumns_ > 0) {
            try {
                even_.insert(even_.end(), line_.begin(), line_.begin() + shownColumns_);
            } catch (const std::bad_alloc&) {
                throwOutOfMemory(even_.size() + static_cast<std::size_t>(shownColumns_));
            }
        }
    }
    // The odd rows follow in the last pass, top to bottom.
    lineRow_ = -1;
}

void GifReader::finish()
{
    finished_ = true;
    if (frameWidth_ == 0 || frameHeight_ == 0)
        return;
    // Into a line of its own, so that line_ keeps the row being read.
    std::vector<std::uint8_t> rest(static_cast<std::size_t>(frameWidth_));
    std::swap(rest, line_);
    const int lineRow = lineRow_;
    while (linesRead_ < frameHeight_)
        nextLine();
    std::swap(rest, line_);
    lineRow_ = lineRow;
}

void GifReader::readRow(int y, int x0, int count, std::uint32_t* out)
{
    if (line_.empty() && frameWidth_ > 0 && frameHeight_ > 0) {
        line_.resize(static_cast<std::size_t>(frameWidth_));
        if (interlaced_)
            readEvenRows();
    }
    const int fy = y - top_;
    const std::uint8_t* row = nullptr;
    if (fy >= 0 && fy < shownRows_ && shownColumns_ > 0) {
        if (interlaced_ && fy % 2 == 0) {
            row = even_.data() + static_cast<std::size_t>(evenRowIndex(fy, shownRows_)) *
                                     static_cast<std::size_t>(shownColumns_);
        } else {
            while (lineRow_ < fy)
                nextLine();
            row = line_.data();
        }
    }
    // Outside the frame, the canvas is transparent: black, as the stage lays it.
    colour_.rows8(out, count, [this, row, x0](int i) {
        const int fx = x0 + i - left_;
        return row != nullptr && fx >= 0 && fx < shownColumns_ ? palette_[row[fx]] : Rgba8{0, 0, 0, 0};
    });
    if (y == height_ - 1 && !finished_)
        finish();
}

bool hasGifSignature(std::span<const std::uint8_t> first)
{
    return hasSignature(first, 0, "GIF87a") || hasSignature(first, 0, "GIF89a");
}

namespace {

constexpr std::string_view kGifExtensions[] = {"gif"};

} // namespace

constinit const PictureFormat kGifFormat{"GIF", "a GIF picture", kGifExtensions, hasGifSignature,
                                         openStreamed<GifReader>};

} // namespace dotmosaic
