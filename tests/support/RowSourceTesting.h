#pragma once
// Helpers for the tests of the picture readers and the resize.

#include "RowSource.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rowsource {

inline std::vector<std::uint8_t> bytesOf(const std::string& s)
{
    return {s.begin(), s.end()};
}

// Every pixel of a source, read a whole row at a time, top row first.
inline std::vector<std::uint32_t> readAll(dotmosaic::RowSource& source)
{
    const std::size_t width = static_cast<std::size_t>(source.width());
    std::vector<std::uint32_t> pixels(width * static_cast<std::size_t>(source.height()));
    for (int y = 0; y < source.height(); ++y)
        source.readRow(y, 0, source.width(), pixels.data() + static_cast<std::size_t>(y) * width);
    return pixels;
}

// Reads every row, top to bottom, into one row's room: what a reader refuses
// in its rows is found without holding the picture.
inline void readEveryRow(dotmosaic::RowSource& source)
{
    std::vector<std::uint32_t> row(static_cast<std::size_t>(source.width()));
    for (int y = 0; y < source.height(); ++y)
        source.readRow(y, 0, source.width(), row.data());
}

// The same as readAll, but each row in pieces of `piece` pixels, as the page writer may
// ask for them.
inline std::vector<std::uint32_t> readInPieces(dotmosaic::RowSource& source, int piece)
{
    const std::size_t width = static_cast<std::size_t>(source.width());
    std::vector<std::uint32_t> pixels(width * static_cast<std::size_t>(source.height()));
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); x += piece)
            source.readRow(y, x, std::min(piece, source.width() - x),
                           pixels.data() + static_cast<std::size_t>(y) * width + x);
    return pixels;
}

// A picture held in memory, handed out as rows; it fails the test when rows
// are asked for out of order (unless it says that any order will do, as a
// file read anywhere does), and counts the rows read.
class MemorySource : public dotmosaic::RowSource {
public:
    MemorySource(int width, int height, std::vector<std::uint32_t> pixels, bool anyOrder = false)
        : width_(width), height_(height), pixels_(std::move(pixels)), anyOrder_(anyOrder)
    {
    }
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool readsRowsInAnyOrder() const override { return anyOrder_; }
    void readRow(int y, int x0, int count, std::uint32_t* out) override
    {
        if ((y < lastY_ && !anyOrder_) || y < 0 || y >= height_ || x0 < 0 || count < 0 || x0 + count > width_)
            throw std::logic_error("row " + std::to_string(y) + " asked for out of order or range");
        if (y != lastY_)
            ++rowsRead_;
        lastY_ = y;
        std::copy_n(pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + x0,
                    count, out);
    }
    int rowsRead() const { return rowsRead_; }

private:
    int width_;
    int height_;
    std::vector<std::uint32_t> pixels_;
    bool anyOrder_;
    int lastY_ = -1;
    int rowsRead_ = 0;
};

// The largest difference of any channel between two pictures' pixels, in
// levels of 255.
inline int largestDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    int largest = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            largest = std::max(largest, std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                                                 static_cast<int>((b[i] >> shift) & 0xFF)));
    return largest;
}

// Where the shown picture's pixel (x, y) comes from in the stored one of
// size w x h, for each orientation, as EXIF and TIFF define them (row 0 and
// column 0 of the stored picture are shown at: 1 top, left; 2 top, right; 3
// bottom, right; 4 bottom, left; 5 left, top; 6 right, top; 7 right, bottom;
// 8 left, bottom).
inline std::pair<int, int> storedFor(int orientation, int x, int y, int w, int h)
{
    switch (orientation) {
    case 1:
        return {x, y};
    case 2:
        return {w - 1 - x, y};
    case 3:
        return {w - 1 - x, h - 1 - y};
    case 4:
        return {x, h - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, h - 1 - x};
    case 7:
        return {w - 1 - y, h - 1 - x};
    default:
        return {w - 1 - y, x};
    }
}

// The stored picture `stored`, w x h, as a viewer shows it in `orientation`:
// h x w for 5 to 8.
inline std::vector<std::uint32_t> shownAs(int orientation, const std::vector<std::uint32_t>& stored, int w,
                                          int h)
{
    const int shownWidth = orientation >= 5 ? h : w;
    const int shownHeight = orientation >= 5 ? w : h;
    std::vector<std::uint32_t> shown;
    for (int y = 0; y < shownHeight; ++y)
        for (int x = 0; x < shownWidth; ++x) {
            const auto [sx, sy] = storedFor(orientation, x, y, w, h);
            shown.push_back(stored.at(static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) +
                                      static_cast<std::size_t>(sx)));
        }
    return shown;
}

} // namespace rowsource
