#include "GifReader.h"

#include "ByteCursor.h"
#include "Picture.h"
#include "ReaderLimits.h"
#include "UserMessages.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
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

// LZW codes of at most 12 bits, each a string of at most 4096 indices: no
// byte of image data gives more pixels than this.
constexpr std::uint64_t kMaxPixelsPerByte = 4096;

// The GIF89a interlace: four passes, each of every step-th row from its first.
constexpr int kPassFirst[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};

// The frame row of line `line` (in file order) of an interlaced frame `height` rows high.
int interlacedRow(int line, int height)
{
    for (int pass = 0; pass < 4; ++pass) {
        const int rows = height > kPassFirst[pass]
                             ? (height - kPassFirst[pass] + kPassStep[pass] - 1) / kPassStep[pass]
                             : 0;
        if (line < rows)
            return kPassFirst[pass] + line * kPassStep[pass];
        line -= rows;
    }
    return height; // past the frame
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
    if (std::uint64_t{static_cast<unsigned>(frameWidth_)} * static_cast<unsigned>(frameHeight_) >
        kMaxPixelsPerByte * source_->file.size() + 4096)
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
    const std::size_t evenRows = static_cast<std::size_t>(shownRows_ + 1) / 2;
    allocateWhole(even_, evenRows * static_cast<std::size_t>(shownColumns_));
    const int lines = (frameHeight_ + 1) / 2;
    while (linesRead_ < lines) {
        nextLine();
        if (lineRow_ < shownRows_ && shownColumns_ > 0)
            std::memcpy(even_.data() +
                            static_cast<std::size_t>(lineRow_ / 2) * static_cast<std::size_t>(shownColumns_),
                        line_.data(), static_cast<std::size_t>(shownColumns_));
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
            row = even_.data() + static_cast<std::size_t>(fy / 2) * static_cast<std::size_t>(shownColumns_);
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

namespace {

constexpr std::string_view kGifExtensions[] = {"gif"};

} // namespace

constinit const PictureFormat kGifFormat{"GIF", "a GIF picture", kGifExtensions, hasGifSignature,
                                         openStreamed<GifReader>};

} // namespace dotmosaic
