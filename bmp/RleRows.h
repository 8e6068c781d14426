#pragma once

#include <cstdint>
#include <vector>

namespace dotmosaic {

// The rows of an RLE8 or RLE4 bitmap, unpacked one at a time. The stream
// stores the bottom row first and its rows have no fixed length, so the
// constructor walks it once and notes where each row's codes begin (honouring
// end-of-line, delta and end-of-bitmap codes); a row is then unpacked from
// there, in whatever order rows are asked for. Memory stays small whatever
// the picture's size: the index has at most kMaxIndexEntries entries (a very
// tall picture notes every few rows, and finds the rows between when it gets
// there), and a row is unpacked only as far as it is asked for.
//
// Pixels that no code sets are index 0. A stream whose data runs out before
// its end-of-bitmap code, while rows remain, is a cut file: "Stream read
// error", as for a cut uncompressed bitmap. Other damage decodes as far as it
// goes.
class RleRows {
public:
    static constexpr std::size_t kMaxIndexEntries = std::size_t{1} << 17;

    // `data` is the pixel data, from its start to the end of the file.
    RleRows(std::vector<std::uint8_t> data, int width, int height, bool fourBits);

    // Colour-table indices of pixels [x0, x0 + count) of row y (0 is the top
    // row), one a byte; valid until the next call. Pieces of a row are
    // quickest asked for left to right.
    const std::uint8_t* row(int y, int x0, int count);

private:
    static constexpr std::uint64_t kNoCodes = UINT64_MAX;

    // A place in the stream: the code at `at`, which sets pixels from column
    // x of stored row `row` (0 is the bottom row) on.
    struct Cursor {
        std::uint64_t at = 0;
        std::int64_t x = 0;
        std::int64_t row = 0;
        bool ended = false; // no codes after this
        bool cut = false;   // ended because the data ran out, rows still to come
    };

    template <class Visit> bool walkRow(Cursor& cursor, Visit&& visit) const;
    // Where stored row r's codes begin; `at` is kNoCodes for a row without any.
    Cursor rowStart(std::int64_t r);
    void put(const Cursor& code, bool literal, std::int64_t from, std::int64_t to, std::int64_t x0);

    std::vector<std::uint8_t> data_;
    std::int64_t width_;
    std::int64_t height_;
    bool four_;
    std::int64_t rowsPerEntry_ = 1;
    // The start of the first row with codes in each group of rowsPerEntry_ rows.
    std::vector<Cursor> index_;
    // The starts of every row of one group, when a group holds several rows.
    std::vector<Cursor> group_;
    std::int64_t groupNumber_ = -1;
    // Where the last piece stopped: unpacking goes on from there.
    Cursor resume_;
    std::int64_t resumeRow_ = -1;
    std::int64_t resumeFrom_ = 0; // the column after the last piece
    bool resumeRowDone_ = false;
    std::vector<std::uint8_t> piece_;
};

} // namespace dotmosaic
