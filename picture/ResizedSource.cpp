#include "ResizedSource.h"

#include "Picture.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace dotmosaic {

ResizedSource::Axis::Axis(int sourceSize, int size)
    : shrinks(size < sourceSize), first(static_cast<std::size_t>(size)), last(first.size())
{
    const std::uint64_t s = static_cast<std::uint64_t>(sourceSize);
    const std::uint64_t t = static_cast<std::uint64_t>(size);
    if (!shrinks) {
        for (std::uint64_t i = 0; i < t; ++i)
            first[i] = static_cast<int>((2 * i + 1) * s / (2 * t));
        last = first;
        return;
    }
    // Measured in units of 1/t of a source pixel, source pixel k spans
    // [k * t, (k + 1) * t) and page pixel i spans [i * s, (i + 1) * s): the
    // overlaps are whole numbers, and each page pixel's add up to s.
    divisor = static_cast<std::uint32_t>(s);
    fullWeight = static_cast<std::uint32_t>(t);
    firstWeight.resize(first.size());
    lastWeight.resize(first.size());
    for (std::uint64_t i = 0; i < t; ++i) {
        const std::uint64_t from = i * s;
        const std::uint64_t to = from + s;
        const std::uint64_t a = from / t;
        const std::uint64_t b = (to - 1) / t; // a < b, since s > t
        first[i] = static_cast<int>(a);
        last[i] = static_cast<int>(b);
        firstWeight[i] = static_cast<std::uint32_t>((a + 1) * t - from);
        lastWeight[i] = static_cast<std::uint32_t>(to - b * t);
    }
}

namespace {

// The bytes a resize from sourceWidth x sourceHeight to width x height holds:
// each axis's tables, a source row, a page row, and the sums a shrink keeps.
std::uint64_t bytesNeeded(int sourceWidth, int sourceHeight, int width, int height)
{
    const std::uint64_t sw = static_cast<std::uint64_t>(sourceWidth);
    const std::uint64_t w = static_cast<std::uint64_t>(width);
    const auto axis = [](int from, int to) {
        const std::uint64_t tables = to < from ? 4 : 2;
        return tables * sizeof(std::uint32_t) * static_cast<std::uint64_t>(to);
    };
    std::uint64_t bytes =
        axis(sourceWidth, width) + axis(sourceHeight, height) + (sw + w) * sizeof(std::uint32_t);
    if (width < sourceWidth || height < sourceHeight)
        bytes += 3 * w * sizeof(std::uint64_t);
    if (height < sourceHeight)
        bytes += 3 * sw * sizeof(std::uint64_t) + 2 * sw * sizeof(std::uint32_t);
    return bytes;
}

} // namespace

// A page many dots wide or high needs tables and rows of that size: when they
// do not fit, the user is told how much was needed, as for a picture.
ResizedSource::ResizedSource(RowSource& source, int width, int height)
try : source_(source), width_(width), height_(height), x_(source.width(), width),
    y_(source.height(), height) {
    if (width != source.width() || height != source.height()) {
        if (width < 1 || height < 1 || source.width() < 1 || source.height() < 1)
            throw std::invalid_argument("ResizedSource: a size of at least 1 x 1 from and to");
    }
    const std::size_t columns = static_cast<std::size_t>(source.width());
    sourceRow_.resize(columns);
    row_.resize(static_cast<std::size_t>(width));
    if (x_.shrinks || y_.shrinks)
        sums_.resize(3 * row_.size());
    if (y_.shrinks) {
        columns_.resize(3 * columns);
        redBlue_.resize(columns);
        green_.resize(columns);
    }
} catch (const std::bad_alloc&) {
    throwOutOfMemory(bytesNeeded(source.width(), source.height(), width, height));
}

void ResizedSource::readSourceRow(int y)
{
    if (y == lastSourceY_)
        return;
    source_.readRow(y, 0, source_.width(), sourceRow_.data());
    lastSourceY_ = y;
}

void ResizedSource::sumRowAlongX()
{
    const std::uint32_t* row = sourceRow_.data();
    std::uint64_t* to = sums_.data();
    if (!x_.shrinks) {
        for (int i = 0; i < width_; ++i, to += 3) {
            const std::uint32_t c = row[x_.first[i]];
            to[0] = c & 0xFF;
            to[1] = (c >> 8) & 0xFF;
            to[2] = (c >> 16) & 0xFF;
        }
        return;
    }
    for (int i = 0; i < width_; ++i, to += 3) {
        const int a = x_.first[i];
        const int b = x_.last[i];
        // The pixels between the two partly covered ones count whole. Sum
        // them 256 at a time with red and blue side by side in one word:
        // 256 * 255 still fits each 16-bit half.
        std::uint64_t r = 0;
        std::uint64_t g = 0;
        std::uint64_t bl = 0;
        for (int k = a + 1; k < b;) {
            const int end = std::min(b, k + 256);
            std::uint32_t redBlue = 0;
            std::uint32_t green = 0;
            for (; k < end; ++k) {
                redBlue += row[k] & 0x00FF00FFu;
                green += row[k] & 0x0000FF00u;
            }
            r += redBlue & 0xFFFF;
            bl += redBlue >> 16;
            g += green >> 8;
        }
        const std::uint64_t full = x_.fullWeight;
        const std::uint64_t wa = x_.firstWeight[i];
        const std::uint64_t wb = x_.lastWeight[i];
        const std::uint32_t ca = row[a];
        const std::uint32_t cb = row[b];
        to[0] = r * full + wa * (ca & 0xFF) + wb * (cb & 0xFF);
        to[1] = g * full + wa * ((ca >> 8) & 0xFF) + wb * ((cb >> 8) & 0xFF);
        to[2] = bl * full + wa * ((ca >> 16) & 0xFF) + wb * ((cb >> 16) & 0xFF);
    }
}

void ResizedSource::addRowToColumns(std::uint64_t weight, bool first)
{
    const std::size_t columns = sourceRow_.size();
    std::uint64_t* to = columns_.data();
    for (std::size_t x = 0; x < columns; ++x, to += 3) {
        const std::uint32_t c = sourceRow_[x];
        const std::uint64_t r = weight * (c & 0xFF);
        const std::uint64_t g = weight * ((c >> 8) & 0xFF);
        const std::uint64_t b = weight * ((c >> 16) & 0xFF);
        to[0] = first ? r : to[0] + r;
        to[1] = first ? g : to[1] + g;
        to[2] = first ? b : to[2] + b;
    }
}

void ResizedSource::sumBand(int y)
{
    // The band of source rows page row y covers: the first and last count
    // in part (the first may be the last of the band above, still in
    // sourceRow_), those in between whole.
    const int a = y_.first[y];
    const int b = y_.last[y];
    readSourceRow(a);
    addRowToColumns(y_.firstWeight[y], true);
    const std::size_t columns = sourceRow_.size();
    const std::uint64_t full = y_.fullWeight;
    for (int k = a + 1; k < b;) {
        // Whole rows, 256 at a time, red and blue side by side in one word.
        const int end = std::min(b, k + 256);
        std::fill(redBlue_.begin(), redBlue_.end(), 0);
        std::fill(green_.begin(), green_.end(), 0);
        for (; k < end; ++k) {
            readSourceRow(k);
            const std::uint32_t* row = sourceRow_.data();
            std::uint32_t* redBlue = redBlue_.data();
            std::uint32_t* green = green_.data();
            for (std::size_t x = 0; x < columns; ++x) {
                redBlue[x] += row[x] & 0x00FF00FFu;
                green[x] += row[x] & 0x0000FF00u;
            }
        }
        std::uint64_t* to = columns_.data();
        for (std::size_t x = 0; x < columns; ++x, to += 3) {
            to[0] += full * (redBlue_[x] & 0xFFFF);
            to[1] += full * (green_[x] >> 8);
            to[2] += full * (redBlue_[x] >> 16);
        }
    }
    readSourceRow(b);
    addRowToColumns(y_.lastWeight[y], false);

    // Then along x, from the column sums.
    const std::uint64_t* column = columns_.data();
    std::uint64_t* to = sums_.data();
    for (int i = 0; i < width_; ++i, to += 3) {
        const int ca = x_.first[i];
        const int cb = x_.last[i];
        if (!x_.shrinks) {
            std::copy_n(column + 3 * ca, 3, to);
            continue;
        }
        const std::uint64_t wa = x_.firstWeight[i];
        const std::uint64_t wb = x_.lastWeight[i];
        for (int c = 0; c < 3; ++c) {
            std::uint64_t inner = 0;
            for (int k = ca + 1; k < cb; ++k)
                inner += column[3 * k + c];
            to[c] = wa * column[3 * ca + c] + x_.fullWeight * inner + wb * column[3 * cb + c];
        }
    }
}

void ResizedSource::makeRow(int y)
{
    rowY_ = y;
    if (!x_.shrinks && !y_.shrinks) {
        readSourceRow(y_.first[y]);
        for (int i = 0; i < width_; ++i)
            row_[i] = sourceRow_[x_.first[i]];
        return;
    }
    if (y_.shrinks) {
        sumBand(y);
    } else if (y_.first[y] != lastSourceY_) {
        readSourceRow(y_.first[y]);
        sumRowAlongX();
    }

    // Round half up: floor(v / d + 1/2) = floor((2v + d) / 2d).
    const std::uint64_t d = std::uint64_t{x_.divisor} * y_.divisor;
    const auto mean = [d](std::uint64_t v) { return static_cast<std::uint32_t>((2 * v + d) / (2 * d)); };
    const std::uint64_t* sums = sums_.data();
    for (int i = 0; i < width_; ++i, sums += 3)
        row_[i] = mean(sums[0]) | mean(sums[1]) << 8 | mean(sums[2]) << 16;
}

void ResizedSource::readRow(int y, int x0, int count, std::uint32_t* out)
{
    if (y != rowY_)
        makeRow(y);
    std::copy_n(row_.data() + x0, count, out);
}

} // namespace dotmosaic
