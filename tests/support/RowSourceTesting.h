#pragma once
// Helpers for the tests of the picture readers and the resize.

#include "RowSource.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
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

// The same, but each row in pieces of `piece` pixels, as the page writer may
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

} // namespace rowsource
