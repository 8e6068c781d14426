#include "Orientation.h"

#include "ReaderLimits.h"
#include "RowSource.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>

namespace dotmosaic {

void placeStoredRow(int orientation, const std::uint32_t* row, int sy, int storedWidth, int storedHeight,
                    std::uint32_t* shown)
{
    const std::size_t w = static_cast<std::size_t>(orientation >= 5 ? storedHeight : storedWidth);
    const std::size_t lastX = static_cast<std::size_t>(storedWidth - 1);
    const std::size_t lastY = static_cast<std::size_t>(storedHeight - 1);
    const std::size_t y = static_cast<std::size_t>(sy);
    // Where the stored row's first pixel goes, and the step to the next.
    std::size_t at = 0;
    std::ptrdiff_t step = 0;
    switch (orientation) {
    case 3: // turned 180 degrees: the row goes, reversed, to row lastY - sy
        at = (lastY - y) * w + lastX;
        step = -1;
        break;
    case 4: // mirrored top-bottom
        at = (lastY - y) * w;
        step = 1;
        break;
    case 5: // transposed: row sy becomes column sy
        at = y;
        step = static_cast<std::ptrdiff_t>(w);
        break;
    case 6: // turned clockwise: row sy becomes column lastY - sy, top down
        at = lastY - y;
        step = static_cast<std::ptrdiff_t>(w);
        break;
    case 7: // row sy becomes column lastY - sy, bottom up
        at = lastX * w + (lastY - y);
        step = -static_cast<std::ptrdiff_t>(w);
        break;
    default: // 8, turned anticlockwise: row sy becomes column sy, bottom up
        at = lastX * w + y;
        step = -static_cast<std::ptrdiff_t>(w);
        break;
    }
    std::uint32_t* to = shown + at;
    for (int sx = 0; sx < storedWidth; ++sx, to += step)
        *to = row[sx] & 0x00FFFFFFu;
}

TurnedPicture::TurnedPicture(int orientation, RowSource& stored)
    : orientation_(orientation), storedWidth_(stored.width()), storedHeight_(stored.height())
{
    const std::size_t width = static_cast<std::size_t>(storedWidth_);
    std::vector<std::vector<std::uint32_t>> blocks;
    for (int sy = 0; sy < storedHeight_; ++sy) {
        if (sy % kBlockRows == 0) {
            const int rows = std::min(kBlockRows, storedHeight_ - sy);
            try {
                blocks.emplace_back();
            } catch (const std::bad_alloc&) {
                throwOutOfMemory();
            }
            // Said as the whole picture's need: what running out here is short of.
            try {
                blocks.back().resize(width * static_cast<std::size_t>(rows));
            } catch (const std::bad_alloc&) {
                throwOutOfMemory(std::uint64_t{width} * static_cast<std::uint64_t>(storedHeight_) * 4);
            } catch (const std::length_error&) {
                throwOutOfMemory();
            }
        }
        stored.readRow(sy, 0, storedWidth_,
                       blocks.back().data() + static_cast<std::size_t>(sy % kBlockRows) * width);
    }
    blocks_ = std::move(blocks);
}

void TurnedPicture::readRow(int y, int x0, int count, std::uint32_t* out) const
{
    const int lastX = storedWidth_ - 1;
    const int lastY = storedHeight_ - 1;
    // Shown pixel (x, y) is stored pixel (sx, sy): the inverse of placeStoredRow.
    switch (orientation_) {
    case 3: { // turned 180 degrees
        const std::uint32_t* row = storedRow(lastY - y);
        for (int i = 0; i < count; ++i)
            out[i] = row[lastX - (x0 + i)] & 0x00FFFFFFu;
        return;
    }
    case 4: { // mirrored top-bottom
        const std::uint32_t* row = storedRow(lastY - y);
        for (int i = 0; i < count; ++i)
            out[i] = row[x0 + i] & 0x00FFFFFFu;
        return;
    }
    case 5: // transposed: sx = y, sy = x
        for (int i = 0; i < count; ++i)
            out[i] = storedRow(x0 + i)[y] & 0x00FFFFFFu;
        return;
    case 6: // turned clockwise: sx = y, sy = lastY - x
        for (int i = 0; i < count; ++i)
            out[i] = storedRow(lastY - (x0 + i))[y] & 0x00FFFFFFu;
        return;
    case 7: // sx = lastX - y, sy = lastY - x
        for (int i = 0; i < count; ++i)
            out[i] = storedRow(lastY - (x0 + i))[lastX - y] & 0x00FFFFFFu;
        return;
    default: // 8, turned anticlockwise: sx = lastX - y, sy = x
        for (int i = 0; i < count; ++i)
            out[i] = storedRow(x0 + i)[lastX - y] & 0x00FFFFFFu;
        return;
    }
}

} // namespace dotmosaic
