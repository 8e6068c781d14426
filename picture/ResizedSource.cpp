#include "ResizedSource.h"

#include <algorithm>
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

ResizedSource::ResizedSource(RowSource& source, int width, int height)
    : source_(source), width_(width), height_(height), x_(source.width(), width), y_(source.height(), height)
{
    if (width != source.width() || height != source.height()) {
        if (width < 1 || height < 1 || source.width() < 1 || source.height() < 1)
            throw std::invalid_argument("ResizedSource: a size of at least 1 x 1 from and to");
    }
    sourceRow_.resize(static_cast<std::size_t>(source.width()));
    row_.resize(static_cast<std::size_t>(width));
    if (x_.shrinks || y_.shrinks)
        lastSums_.resize(3 * row_.size());
    if (y_.shrinks)
        band_.resize(3 * row_.size());
}

void ResizedSource::sumSourceRow(int y, std::vector<std::uint64_t>& sums)
{
    source_.readRow(y, 0, source_.width(), sourceRow_.data());
    lastSourceY_ = y;
    const std::uint32_t* row = sourceRow_.data();
    std::uint64_t* to = sums.data();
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
        std::uint64_t r = 0;
        std::uint64_t g = 0;
        std::uint64_t bl = 0;
        for (int k = a + 1; k < b; ++k) {
            const std::uint32_t c = row[k];
            r += c & 0xFF;
            g += (c >> 8) & 0xFF;
            bl += (c >> 16) & 0xFF;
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

void ResizedSource::makeRow(int y)
{
    rowY_ = y;
    if (!x_.shrinks && !y_.shrinks) {
        const int sy = y_.first[y];
        if (sy != lastSourceY_) {
            source_.readRow(sy, 0, source_.width(), sourceRow_.data());
            lastSourceY_ = sy;
        }
        for (int i = 0; i < width_; ++i)
            row_[i] = sourceRow_[x_.first[i]];
        return;
    }

    const std::uint64_t* sums = nullptr;
    if (!y_.shrinks) {
        const int sy = y_.first[y];
        if (sy != lastSourceY_)
            sumSourceRow(sy, lastSums_);
        sums = lastSums_.data();
    } else {
        // The band of source rows this page row covers; its first row may be
        // the last of the row above, already summed.
        std::fill(band_.begin(), band_.end(), 0);
        const int a = y_.first[y];
        const int b = y_.last[y];
        for (int sy = a; sy <= b; ++sy) {
            if (sy != lastSourceY_)
                sumSourceRow(sy, lastSums_);
            const std::uint64_t weight = sy == a   ? y_.firstWeight[y]
                                         : sy == b ? y_.lastWeight[y]
                                                   : y_.fullWeight;
            for (std::size_t k = 0; k < band_.size(); ++k)
                band_[k] += weight * lastSums_[k];
        }
        sums = band_.data();
    }

    // Round half up: floor(v / d + 1/2) = floor((2v + d) / 2d).
    const std::uint64_t d = std::uint64_t{x_.divisor} * y_.divisor;
    const auto mean = [d](std::uint64_t v) { return static_cast<std::uint32_t>((2 * v + d) / (2 * d)); };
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
