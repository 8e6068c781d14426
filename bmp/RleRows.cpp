#include "RleRows.h"
#include "UserMessages.h"

#include "Picture.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace dotmosaic {

// Steps over the codes of the cursor's row, from the cursor on. Each code
// that sets pixels is shown to `visit(code, count, literal)`: `count`
// pixels from column code.x on (only those left of the row's end), a run or
// a literal. visit returns false to stop before that code; walkRow then
// returns false with the cursor on it. Otherwise walkRow returns true once
// the row's codes end, with the cursor at the start of the next row that has
// codes, or ended.
template <class Visit> bool RleRows::walkRow(Cursor& c, Visit&& visit) const
{
    const std::uint64_t size = data_.size();
    while (!c.ended) {
        // Every code takes at least two bytes; a last odd byte is ignored.
        if (c.at + 1 >= size || c.row >= height_) {
            c.ended = true;
            c.cut = c.row < height_;
            break;
        }
        const unsigned count = data_[c.at];
        const unsigned value = data_[c.at + 1];
        if (count > 0) { // a run of `count` pixels; RLE4 alternates the byte's two indices
            const std::int64_t shown = c.x < width_ ? std::min<std::int64_t>(count, width_ - c.x) : 0;
            if (shown > 0 && !visit(c, shown, false))
                return false;
            c.at += 2;
            c.x += shown; // a run stops at the row's end
            continue;
        }
        if (value == 0) { // end of line
            c.at += 2;
            c.x = 0;
            ++c.row;
            return true;
        }
        if (value == 1) { // end of bitmap
            c.ended = true;
            return true;
        }
        if (value == 2) { // delta: move right and up
            if (c.at + 3 >= size) {
                c.ended = true;
                c.cut = true;
                return true;
            }
            const unsigned right = data_[c.at + 2];
            const unsigned up = data_[c.at + 3];
            c.at += 4;
            c.x += right;
            if (up > 0) {
                c.row += up;
                return true;
            }
            continue;
        }
        // A literal run of `value` pixels, padded to a 2-byte boundary; the
        // data may end inside it.
        const std::uint64_t bytes = four_ ? (value + 1) / 2 : value;
        const std::uint64_t available = std::min<std::uint64_t>(bytes, size - (c.at + 2));
        const auto present =
            static_cast<std::int64_t>(std::min<std::uint64_t>(value, four_ ? available * 2 : available));
        const std::int64_t shown = c.x < width_ ? std::min<std::int64_t>(present, width_ - c.x) : 0;
        if (shown > 0 && !visit(c, shown, true))
            return false;
        c.at += 2 + ((bytes + 1) & ~std::uint64_t{1});
        c.x += present;
    }
    return true;
}

RleRows::RleRows(std::vector<std::uint8_t> data, int width, int height, bool fourBits)
    : data_(std::move(data)), width_(width), height_(height), four_(fourBits)
{
    rowsPerEntry_ = std::max<std::int64_t>(1, (height_ + kMaxIndexEntries - 1) / kMaxIndexEntries);
    const auto skip = [](const Cursor&, std::int64_t, bool) { return true; };
    try {
        index_.assign(static_cast<std::size_t>((height_ + rowsPerEntry_ - 1) / rowsPerEntry_),
                      Cursor{kNoCodes});
        Cursor c;
        while (!c.ended && c.row < height_) {
            Cursor& entry = index_[static_cast<std::size_t>(c.row / rowsPerEntry_)];
            if (entry.at == kNoCodes)
                entry = c;
            walkRow(c, skip);
        }
        // The data ran out before an end-of-bitmap code, with rows left to
        // fill: the file is cut, as an uncompressed one would be.
        if (c.cut)
            throw PictureError::bitmapCutShort();
        if (rowsPerEntry_ > 1)
            group_.resize(static_cast<std::size_t>(rowsPerEntry_));
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(index_.size() * sizeof(Cursor));
    }
}

RleRows::Cursor RleRows::rowStart(std::int64_t r)
{
    const std::int64_t number = r / rowsPerEntry_;
    const Cursor& entry = index_[static_cast<std::size_t>(number)];
    if (rowsPerEntry_ == 1 || entry.at == kNoCodes)
        return entry.row == r ? entry : Cursor{kNoCodes};
    if (number != groupNumber_) {
        // Note the start of every row of this group, walking from its first.
        std::fill(group_.begin(), group_.end(), Cursor{kNoCodes});
        const auto skip = [](const Cursor&, std::int64_t, bool) { return true; };
        Cursor c = entry;
        while (!c.ended && c.row < height_ && c.row / rowsPerEntry_ == number) {
            group_[static_cast<std::size_t>(c.row - number * rowsPerEntry_)] = c;
            walkRow(c, skip);
        }
        groupNumber_ = number;
    }
    return group_[static_cast<std::size_t>(r - number * rowsPerEntry_)];
}

void RleRows::put(const Cursor& code, bool literal, std::int64_t from, std::int64_t to, std::int64_t x0)
{
    std::uint8_t* out = piece_.data() + (from - x0);
    const std::uint8_t* source = data_.data() + code.at;
    const std::int64_t n = to - from;
    const std::int64_t first = from - code.x; // the code's first pixel in the piece
    if (!four_) {
        if (literal)
            std::memcpy(out, source + 2 + first, static_cast<std::size_t>(n));
        else
            std::memset(out, source[1], static_cast<std::size_t>(n));
        return;
    }
    for (std::int64_t k = first; k < first + n; ++k) {
        const unsigned b = literal ? source[2 + k / 2] : source[1];
        *out++ = static_cast<std::uint8_t>(k % 2 == 0 ? b >> 4 : b & 15);
    }
}

const std::uint8_t* RleRows::row(int y, int x0, int count)
{
    const std::int64_t r = height_ - 1 - y;
    const std::int64_t end = std::int64_t{x0} + count;
    try {
        piece_.assign(static_cast<std::size_t>(count), 0);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(static_cast<std::uint64_t>(count));
    }
    Cursor c;
    if (r == resumeRow_ && x0 >= resumeFrom_) {
        if (resumeRowDone_)
            return piece_.data();
        c = resume_;
    } else {
        c = rowStart(r);
        if (c.at == kNoCodes)
            return piece_.data();
    }
    const bool done = walkRow(c, [&](const Cursor& code, std::int64_t shown, bool literal) {
        if (code.x >= end)
            return false;
        const std::int64_t from = std::max<std::int64_t>(code.x, x0);
        const std::int64_t to = std::min<std::int64_t>(code.x + shown, end);
        if (from < to)
            put(code, literal, from, to, x0);
        // A code that reaches past the piece is taken up again by the next.
        return code.x + shown <= end;
    });
    resumeRow_ = r;
    resumeFrom_ = end;
    resumeRowDone_ = done;
    resume_ = c;
    return piece_.data();
}

} // namespace dotmosaic
