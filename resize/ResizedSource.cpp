#include "ResizedSource.h"

#include "Orientation.h"
#include "Picture.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace dotmosaic {

ResizedSource::Axis::Axis(int sourceLength, int length, RowSource::Coverage coverage)
    : sourceSize(static_cast<std::uint64_t>(std::max(sourceLength, 0))),
      size(static_cast<std::uint64_t>(std::max(length, 0))), shrinks(length < sourceLength)
{
    if (!shrinks)
        return;
    // Each source pixel covers `scale` of the picture's own but the one at
    // the far edge, which covers the rest of coverage.length: the weights
    // are then taken in the picture's own pixels. A coverage that does not
    // fit the source's size is not followed.
    const std::uint64_t scale = static_cast<std::uint64_t>(std::max(coverage.scale, 1));
    const std::uint64_t length64 = static_cast<std::uint64_t>(std::max(coverage.length, 0));
    if (scale > 1 && length64 > (sourceSize - 1) * scale && length64 <= sourceSize * scale &&
        scale * size <= UINT32_MAX) {
        sourceSize = length64;
        unit = scale * size;
        edgeFirst = coverage.edgeFirst;
        pixels = static_cast<std::uint64_t>(sourceLength);
    } else {
        unit = size;
        pixels = sourceSize;
    }
    divisor = static_cast<std::uint32_t>(sourceSize);
    fullWeight = static_cast<std::uint32_t>(unit);
}

void ResizedSource::Axis::spans(std::int64_t i0, int count, Span* out) const
{
    const std::uint64_t s = sourceSize;
    const std::uint64_t t = size;
    if (!shrinks) {
        // first = floor((2i + 1) s / 2t), stepped without dividing: 2s <= 2t.
        const std::uint64_t step = 2 * s;
        const std::uint64_t d = 2 * t;
        const std::uint64_t numerator = (2 * static_cast<std::uint64_t>(i0) + 1) * s;
        std::uint64_t q = numerator / d;
        std::uint64_t r = numerator % d;
        for (int k = 0; k < count; ++k) {
            out[k] = Span{static_cast<int>(q), static_cast<int>(q), 1, 1};
            r += step;
            while (r >= d) {
                r -= d;
                ++q;
            }
        }
        return;
    }
    // With the partial pixel first, the spans are those of the axis turned
    // end to end: page pixel i is page pixel t - 1 - i there, source pixel k
    // source pixel n - 1 - k, and first and last change places.
    const std::uint64_t i = edgeFirst ? t - static_cast<std::uint64_t>(i0) - static_cast<std::uint64_t>(count)
                                      : static_cast<std::uint64_t>(i0);
    // Measured in units of 1/t of one of the picture's own pixels, source
    // pixel k spans [k * u, (k + 1) * u), u = scale * t (the last ending at
    // s * t, the picture's end), and page pixel i spans [i * s, (i + 1) * s):
    // the overlaps are whole numbers, and each page pixel's add up to s. The
    // first pixel is from / u, the last (from + s - 1) / u, both stepped by
    // s / u and s % u from one page pixel to the next. A page pixel never
    // ends in the first source pixel it takes from, so only the last may be
    // the partial one.
    const std::uint64_t u = unit;
    const std::uint64_t whole = s / u;
    const std::uint64_t part = s % u;
    const std::uint64_t from = i * s;
    std::uint64_t a = from / u;
    std::uint64_t ra = from % u;
    std::uint64_t b = (from + s - 1) / u;
    std::uint64_t rb = (from + s - 1) % u;
    for (int k = 0; k < count; ++k) {
        // a < b, since s > u.
        out[k] = Span{static_cast<int>(a), static_cast<int>(b), static_cast<std::uint32_t>(u - ra),
                      static_cast<std::uint32_t>(rb + 1)};
        a += whole;
        ra += part;
        if (ra >= u) {
            ra -= u;
            ++a;
        }
        b += whole;
        rb += part;
        if (rb >= u) {
            rb -= u;
            ++b;
        }
    }
    if (edgeFirst) {
        std::reverse(out, out + count);
        const int last = static_cast<int>(pixels) - 1;
        for (int k = 0; k < count; ++k)
            out[k] = Span{last - out[k].last, last - out[k].first, out[k].lastWeight, out[k].firstWeight};
    }
}

// A page many dots wide or high still needs only pieces of that size; what
// may not fit is a running sum per source column for a very wide picture read
// top to bottom, and then the user is told how much was needed.
ResizedSource::ResizedSource(RowSource& source, int width, int height, int sourcePiece)
    : source_(source), width_(width), height_(height), sourcePiece_(std::max(sourcePiece, 1)),
      x_(source.width(), width, source.coverageX()), y_(source.height(), height, source.coverageY())
{
    if (width != source.width() || height != source.height()) {
        if (width < 1 || height < 1 || source.width() < 1 || source.height() < 1)
            throw std::invalid_argument("ResizedSource: a size of at least 1 x 1 from and to");
    }
    const Stored stored = source.stored();
    if (stored.rows != nullptr && width <= source.width() && height <= source.height() &&
        (width != source.width() || height != source.height())) {
        const bool swapped = stored.orientation >= 5;
        stored_ = std::make_unique<ResizedSource>(*stored.rows, swapped ? height : width,
                                                  swapped ? width : height, sourcePiece);
        orientation_ = stored.orientation;
        return;
    }
    // Shrinking in height, the band under a page row is summed: by source
    // column when the picture is narrow; a narrow piece of the band at a time
    // when the source may be read in any order; otherwise (a wide picture
    // read top to bottom) by page column when the page is narrower, else
    // by source column.
    const bool wide = source.width() > sourcePiece_;
    const bool pageSums = y_.shrinks && wide && !source.readsRowsInAnyOrder() && x_.shrinks;
    wholeColumns_ = y_.shrinks && !pageSums && (!source.readsRowsInAnyOrder() || !wide);
    const std::size_t piece = static_cast<std::size_t>(std::min(std::max(width, 1), kPagePiece));
    const std::size_t sourceColumns =
        static_cast<std::size_t>(std::min(std::max(source.width(), 1), sourcePiece_));
    const std::size_t columns =
        wholeColumns_ ? static_cast<std::size_t>(source.width()) : (y_.shrinks ? sourceColumns : 0);
    try {
        spans_.resize(piece);
        sourceRow_.resize(sourceColumns);
        if (x_.shrinks || y_.shrinks)
            sums_.resize(3 * piece);
        if (x_.shrinks && !y_.shrinks)
            piece_.resize(piece);
        columns_.resize(3 * columns);
        if (pageSums)
            rowSums_.resize(3 * static_cast<std::size_t>(width));
        redBlue_.resize(columns);
        green_.resize(columns);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(std::uint64_t{columns} * 32 +
                         (pageSums ? std::uint64_t{static_cast<std::uint32_t>(width)} * 24 : 0) + piece * 40 +
                         sourceColumns * 4);
    }
}

const std::uint32_t* ResizedSource::readSource(int y, int from, int to)
{
    if (y != sourceY_ || from != sourceFrom_ || to != sourceTo_) {
        sourceY_ = -1;
        source_.readRow(y, from, to - from + 1, sourceRow_.data());
        sourceY_ = y;
        sourceFrom_ = from;
        sourceTo_ = to;
    }
    return sourceRow_.data();
}

void ResizedSource::sumColumns(const Span& band, int from, int to)
{
    // The first and last rows of the band count in part (the first may be
    // the last of the band above, still in sourceRow_), those in between
    // whole: 256 rows at a time, red and blue side by side in one word.
    const auto addRow = [&](int y, std::uint64_t weight, bool first) {
        for (int p = from; p <= to; p += sourcePiece_) {
            const int q = std::min(to, p + (sourcePiece_ - 1));
            const std::uint32_t* row = readSource(y, p, q);
            std::uint64_t* c = columns_.data() + 3 * static_cast<std::size_t>(p - from);
            for (int k = 0; k <= q - p; ++k, c += 3) {
                const std::uint32_t v = row[k];
                const std::uint64_t r = weight * (v & 0xFF);
                const std::uint64_t g = weight * ((v >> 8) & 0xFF);
                const std::uint64_t b = weight * ((v >> 16) & 0xFF);
                c[0] = first ? r : c[0] + r;
                c[1] = first ? g : c[1] + g;
                c[2] = first ? b : c[2] + b;
            }
        }
    };
    const std::size_t n = static_cast<std::size_t>(to - from + 1);
    addRow(band.first, band.firstWeight, true);
    const std::uint64_t full = y_.fullWeight;
    for (int k = band.first + 1; k < band.last;) {
        const int end = std::min(band.last, k + 256);
        std::fill_n(redBlue_.begin(), n, 0);
        std::fill_n(green_.begin(), n, 0);
        for (; k < end; ++k) {
            for (int p = from; p <= to; p += sourcePiece_) {
                const int q = std::min(to, p + (sourcePiece_ - 1));
                const std::uint32_t* row = readSource(k, p, q);
                std::uint32_t* redBlue = redBlue_.data() + (p - from);
                std::uint32_t* green = green_.data() + (p - from);
                for (int x = 0; x <= q - p; ++x) {
                    redBlue[x] += row[x] & 0x00FF00FFu;
                    green[x] += row[x] & 0x0000FF00u;
                }
            }
        }
        std::uint64_t* c = columns_.data();
        for (std::size_t x = 0; x < n; ++x, c += 3) {
            c[0] += full * (redBlue_[x] & 0xFFFF);
            c[1] += full * (green_[x] >> 8);
            c[2] += full * (redBlue_[x] >> 16);
        }
    }
    addRow(band.last, band.lastWeight, false);
}

void ResizedSource::addPixels(const std::uint32_t* pixels, int from, int to, int count, std::uint64_t weight,
                              std::uint64_t* sums)
{
    // The page pixels that take from these columns: spans go left to right.
    const Span* span = std::partition_point(spans_.data(), spans_.data() + count,
                                            [from](const Span& s) { return s.last < from; });
    const Span* end = spans_.data() + count;
    const std::uint64_t full = x_.fullWeight;
    for (; span != end && span->first <= to; ++span) {
        std::uint64_t* sum = sums + 3 * static_cast<std::size_t>(span - spans_.data());
        int lo = std::max(span->first, from);
        int hi = std::min(span->last, to);
        std::uint64_t part[3] = {0, 0, 0};
        const auto add = [&part](std::uint64_t w, std::uint32_t c) {
            part[0] += w * (c & 0xFF);
            part[1] += w * ((c >> 8) & 0xFF);
            part[2] += w * ((c >> 16) & 0xFF);
        };
        if (lo == span->first)
            add(span->firstWeight, pixels[lo++ - from]);
        if (hi == span->last && hi >= lo)
            add(span->lastWeight, pixels[hi-- - from]);
        // The pixels in between count whole. Sum them 256 at a time with red
        // and blue side by side in one word: 256 * 255 still fits each
        // 16-bit half.
        std::uint64_t r = 0;
        std::uint64_t g = 0;
        std::uint64_t b = 0;
        for (int k = lo; k <= hi;) {
            const int stop = std::min(hi + 1, k + 256);
            std::uint32_t redBlue = 0;
            std::uint32_t green = 0;
            for (; k < stop; ++k) {
                redBlue += pixels[k - from] & 0x00FF00FFu;
                green += pixels[k - from] & 0x0000FF00u;
            }
            r += redBlue & 0xFFFF;
            b += redBlue >> 16;
            g += green >> 8;
        }
        sum[0] += weight * (part[0] + full * r);
        sum[1] += weight * (part[1] + full * g);
        sum[2] += weight * (part[2] + full * b);
    }
}

void ResizedSource::sumRow(const Span& band)
{
    std::fill(rowSums_.begin(), rowSums_.end(), 0);
    for (int y = band.first; y <= band.last; ++y) {
        const std::uint64_t weight = y == band.first  ? band.firstWeight
                                     : y == band.last ? band.lastWeight
                                                      : y_.fullWeight;
        // The page row a piece at a time, each piece's source columns a
        // piece at a time: source row y is read left to right.
        for (int x0 = 0; x0 < width_; x0 += kPagePiece) {
            const int count = std::min(kPagePiece, width_ - x0);
            x_.spans(x0, count, spans_.data());
            const int to = spans_[static_cast<std::size_t>(count - 1)].last;
            for (int p = spans_[0].first; p <= to; p += sourcePiece_) {
                const int q = std::min(to, p + (sourcePiece_ - 1));
                addPixels(readSource(y, p, q), p, q, count, weight,
                          rowSums_.data() + 3 * static_cast<std::size_t>(x0));
            }
        }
    }
    spansX0_ = -1;
}

void ResizedSource::addColumns(const std::uint64_t* columns, int from, int to, int count)
{
    const Span* span = std::partition_point(spans_.data(), spans_.data() + count,
                                            [from](const Span& s) { return s.last < from; });
    const Span* end = spans_.data() + count;
    const std::uint64_t full = x_.fullWeight;
    for (; span != end && span->first <= to; ++span) {
        std::uint64_t* sum = sums_.data() + 3 * static_cast<std::size_t>(span - spans_.data());
        int lo = std::max(span->first, from);
        int hi = std::min(span->last, to);
        const auto add = [&](std::uint64_t weight, int k) {
            const std::uint64_t* c = columns + 3 * static_cast<std::size_t>(k - from);
            sum[0] += weight * c[0];
            sum[1] += weight * c[1];
            sum[2] += weight * c[2];
        };
        if (lo == span->first)
            add(span->firstWeight, lo++);
        if (hi == span->last && hi >= lo)
            add(span->lastWeight, hi--);
        std::uint64_t inner[3] = {0, 0, 0};
        for (int k = lo; k <= hi; ++k) {
            const std::uint64_t* c = columns + 3 * static_cast<std::size_t>(k - from);
            inner[0] += c[0];
            inner[1] += c[1];
            inner[2] += c[2];
        }
        sum[0] += full * inner[0];
        sum[1] += full * inner[1];
        sum[2] += full * inner[2];
    }
}

void ResizedSource::makePiece(int y, int x0, int count, std::uint32_t* out)
{
    if (x0 != spansX0_ || count != spansCount_) {
        x_.spans(x0, count, spans_.data());
        spansX0_ = x0;
        spansCount_ = count;
    }
    Span band;
    y_.spans(y, 1, &band);
    const int from = spans_[0].first;
    const int to = spans_[static_cast<std::size_t>(count - 1)].last;

    if (!x_.shrinks && !y_.shrinks) {
        for (int i = 0; i < count;) {
            const int p = spans_[static_cast<std::size_t>(i)].first;
            const int q = std::min(to, p + (sourcePiece_ - 1));
            const std::uint32_t* row = readSource(band.first, p, q);
            for (; i < count && spans_[static_cast<std::size_t>(i)].first <= q; ++i)
                out[i] = row[spans_[static_cast<std::size_t>(i)].first - p];
        }
        return;
    }

    if (!y_.shrinks && band.first == pieceY_ && x0 == pieceX0_ && count == pieceCount_) {
        std::copy_n(piece_.data(), count, out);
        return;
    }
    std::fill_n(sums_.begin(), 3 * static_cast<std::size_t>(count), 0);
    if (!y_.shrinks) {
        pieceY_ = -1;
        for (int p = from; p <= to; p += sourcePiece_) {
            const int q = std::min(to, p + (sourcePiece_ - 1));
            addPixels(readSource(band.first, p, q), p, q, count, 1, sums_.data());
        }
    } else if (!rowSums_.empty()) {
        if (rowSumsY_ != y) {
            rowSumsY_ = -1;
            sumRow(band);
            rowSumsY_ = y;
        }
        std::copy_n(rowSums_.data() + 3 * static_cast<std::size_t>(x0), 3 * static_cast<std::size_t>(count),
                    sums_.data());
    } else if (wholeColumns_) {
        if (columnsY_ != y) {
            columnsY_ = -1;
            sumColumns(band, 0, source_.width() - 1);
            columnsY_ = y;
        }
        addColumns(columns_.data() + 3 * static_cast<std::size_t>(from), from, to, count);
    } else {
        for (int p = from; p <= to; p += sourcePiece_) {
            const int q = std::min(to, p + (sourcePiece_ - 1));
            sumColumns(band, p, q);
            addColumns(columns_.data(), p, q, count);
        }
    }

    // Round half up: floor(v / d + 1/2) = floor((2v + d) / 2d).
    const std::uint64_t d = std::uint64_t{x_.divisor} * y_.divisor;
    const auto mean = [d](std::uint64_t v) { return static_cast<std::uint32_t>((2 * v + d) / (2 * d)); };
    const std::uint64_t* sums = sums_.data();
    for (int i = 0; i < count; ++i, sums += 3)
        out[i] = mean(sums[0]) | mean(sums[1]) << 8 | mean(sums[2]) << 16;
    if (!y_.shrinks) {
        std::copy_n(out, count, piece_.data());
        pieceY_ = band.first;
        pieceX0_ = x0;
        pieceCount_ = count;
    }
}

void ResizedSource::turn()
{
    const int storedWidth = stored_->width();
    const int storedHeight = stored_->height();
    std::vector<std::uint32_t> row;
    try {
        turned_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        row.resize(static_cast<std::size_t>(storedWidth));
    } catch (const std::bad_alloc&) {
        turned_ = {};
        throwOutOfMemory(
            (std::uint64_t{static_cast<std::uint32_t>(width_)} * static_cast<std::uint32_t>(height_) +
             static_cast<std::uint32_t>(storedWidth)) *
            sizeof(std::uint32_t));
    }
    try {
        for (int sy = 0; sy < storedHeight; ++sy) {
            stored_->readRow(sy, 0, storedWidth, row.data());
            placeStoredRow(orientation_, row.data(), sy, storedWidth, storedHeight, turned_.data());
        }
    } catch (...) {
        turned_ = {};
        throw;
    }
}

void ResizedSource::readRow(int y, int x0, int count, std::uint32_t* out)
{
    if (stored_) {
        if (turned_.empty())
            turn();
        std::copy_n(turned_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + x0,
                    count, out);
        return;
    }
    for (int done = 0; done < count;) {
        const int n = std::min(kPagePiece, count - done);
        makePiece(y, x0 + done, n, out + done);
        done += n;
    }
}

bool shrinkOnLoad(RowSource& picture, int width, int height, DecodeOptions options)
{
    const auto halvesAtLeast = [](int from, int to) { return to >= 1 && std::int64_t{to} * 2 <= from; };
    if (halvesAtLeast(picture.width(), width) && halvesAtLeast(picture.height(), height)) {
        options.smallestWidth = 2 * width;
        options.smallestHeight = 2 * height;
    } else {
        options.smallestWidth = 0;
        options.smallestHeight = 0;
    }
    return picture.setDecodeOptions(options);
}

} // namespace dotmosaic
