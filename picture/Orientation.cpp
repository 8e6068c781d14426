#include "Orientation.h"

#include "ReaderLimits.h"
#include "RowSource.h"

#include <cstddef>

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

std::vector<std::uint32_t> turnedWhole(int orientation, RowSource& stored)
{
    const int width = stored.width();
    const int height = stored.height();
    std::vector<std::uint32_t> shown;
    allocateWhole(shown, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::vector<std::uint32_t> row;
    allocateWhole(row, static_cast<std::size_t>(width));
    for (int sy = 0; sy < height; ++sy) {
        stored.readRow(sy, 0, width, row.data());
        placeStoredRow(orientation, row.data(), sy, width, height, shown.data());
    }
    return shown;
}

} // namespace dotmosaic
