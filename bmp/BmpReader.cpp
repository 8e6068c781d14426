#include "BmpReader.h"

#include "Picture.h"
#include "UserMessages.h"

#include <algorithm>
#include <new>
#include <utility>

namespace dotmosaic {

namespace {

// How much of the file one read fetches: many rows, read backwards through a
// bottom-up file, from one read.
constexpr std::size_t kBlockSize = std::size_t{256} << 10;

BmpLayout readLayout(ByteCursor& cursor)
{
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(cursor.size(), BmpLayout::kMaxHeadSize));
    const std::uint8_t* head = cursor.bytesAt(0, size);
    if (head == nullptr)
        cursor.throwFailure();
    return readBmpLayout({head, size}, cursor.size());
}

} // namespace

BmpReader::BmpReader(InputFile file)
    : file_(std::move(file)), cursor_(file_, PictureError::bitmapCutShort(), kBlockSize),
      layout_(readLayout(cursor_)), decoder_(layout_)
{
    if (!layout_.compressed())
        return;
    // The stream runs to the end of the file; its codes say where it ends.
    const std::uint64_t size = file_.size() - layout_.pixelOffset;
    std::vector<std::uint8_t> data;
    try {
        data.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(size);
    }
    if (!cursor_.readAt(layout_.pixelOffset, data.data(), data.size()))
        cursor_.throwFailure();
    rle_ = std::make_unique<RleRows>(std::move(data), layout_.width, layout_.height,
                                     layout_.encoding == BmpLayout::Encoding::Rle4);
}

const std::uint8_t* BmpReader::fileBytes(std::uint64_t offset, std::size_t size, bool backwards)
{
    // Rows are asked for top first, which in a bottom-up file means going
    // backwards: the block that ends with these bytes, else the block that
    // begins with them. The last row's padding may be missing.
    const std::uint8_t* bytes = cursor_.bytesAt(offset, size, backwards);
    if (bytes == nullptr)
        cursor_.throwFailure();
    return bytes;
}

void BmpReader::readRow(int y, int x0, int count, std::uint32_t* out)
{
    if (count <= 0)
        return;
    if (rle_) {
        decoder_.decode(rle_->row(y, x0, count), x0, count, out);
        return;
    }
    // A row that fits a block is fetched whole, so that its pieces and the
    // rows next to it come from one read.
    const std::uint64_t start = layout_.rowOffset(y);
    const std::uint64_t first = decoder_.firstByte(static_cast<std::uint64_t>(x0));
    if (layout_.rowSize <= kBlockSize) {
        const std::uint8_t* row =
            fileBytes(start, static_cast<std::size_t>(layout_.rowSize), layout_.bottomUp);
        decoder_.decode(row + first, x0, count, out);
        return;
    }
    const auto size = static_cast<std::size_t>(
        decoder_.byteCount(static_cast<std::uint64_t>(x0), static_cast<std::uint64_t>(count)));
    decoder_.decode(fileBytes(start + first, size, false), x0, count, out);
}

bool hasBmpSignature(std::span<const std::uint8_t> first)
{
    return hasSignature(first, 0, "BM");
}

namespace {

constexpr std::string_view kBmpExtensions[] = {"bmp"};

std::unique_ptr<RowSource> openBmp(InputFile file)
{
    return std::make_unique<BmpReader>(std::move(file));
}

} // namespace

constinit const PictureFormat kBmpFormat{"BMP", "a bitmap", kBmpExtensions, hasBmpSignature, openBmp};

} // namespace dotmosaic
