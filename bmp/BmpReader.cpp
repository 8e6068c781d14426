#include "BmpReader.h"

#include "Picture.h"
#include "UserMessages.h"

#include <algorithm>
#include <new>
#include <utility>

namespace dotmosaic {

namespace {

// How much of the file one read fetches.
constexpr std::size_t kBlockSize = std::size_t{256} << 10;

BmpLayout readLayout(const InputFile& file)
{
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), BmpLayout::kMaxHeadSize)));
    if (!file.readAt(0, head.data(), head.size()))
        throw PictureError(kStreamReadError);
    return readBmpLayout(head, file.size());
}

} // namespace

BmpReader::BmpReader(InputFile file) : file_(std::move(file)), layout_(readLayout(file_)), decoder_(layout_)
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
    if (!file_.readAt(layout_.pixelOffset, data.data(), data.size()))
        throw PictureError(kStreamReadError);
    rle_ = std::make_unique<RleRows>(std::move(data), layout_.width, layout_.height,
                                     layout_.encoding == BmpLayout::Encoding::Rle4);
}

const std::uint8_t* BmpReader::fileBytes(std::uint64_t offset, std::size_t size, bool backwards)
{
    if (offset >= blockStart_ && offset + size <= blockStart_ + block_.size())
        return block_.data() + (offset - blockStart_);
    // Rows are asked for top first, which in a bottom-up file means going
    // backwards: read the block that ends with these bytes, else the block
    // that begins with them. Never past the file's end: the last row's
    // padding may be missing.
    const std::uint64_t span = std::max<std::uint64_t>(kBlockSize, size);
    std::uint64_t to = backwards ? offset + size : offset + span;
    const std::uint64_t from = backwards ? (to > span ? to - span : 0) : offset;
    to = std::min(to, file_.size());
    try {
        block_.resize(static_cast<std::size_t>(to - from));
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(to - from);
    }
    if (to < offset + size || !file_.readAt(from, block_.data(), block_.size())) {
        block_.clear();
        throw PictureError(kStreamReadError);
    }
    blockStart_ = from;
    return block_.data() + (offset - from);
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
