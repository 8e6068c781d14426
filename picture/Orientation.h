#pragma once

#include <cstdint>
#include <vector>

namespace dotmosaic {

class RowSource;

// How a picture's stored rows are to be shown, numbered as EXIF numbers them:
//   1 upright           2 mirrored left-right   3 turned 180 degrees   4 mirrored top-bottom
//   5 mirrored along the main diagonal (transposed)
//   6 to be turned 90 degrees clockwise          7 transposed the other way
//   8 to be turned 90 degrees anticlockwise

// Puts stored row `sy` of a picture stored `storedWidth` x `storedHeight`
// where orientation (3 to 8) shows it, in `shown`: the whole picture as shown,
// rows top first, storedHeight wide for orientations 5 to 8 (width and height
// swap), else storedWidth. The top byte of each pixel is dropped.
void placeStoredRow(int orientation, const std::uint32_t* row, int sy, int storedWidth, int storedHeight,
                    std::uint32_t* shown);

// A whole picture as orientation (3 to 8) shows it, kept as the file stores
// it: every row of `stored` is read, top to bottom, into blocks of rows
// allocated as the rows decode, so that what is held grows with the data,
// never with what a header declares; a row as shown is gathered from them.
// The top byte of each pixel is dropped. A picture too large for memory says
// how much it needed.
class TurnedPicture {
public:
    TurnedPicture() = default;
    TurnedPicture(int orientation, RowSource& stored);

    // Whether it holds a picture (a default one, or one whose reading
    // failed, holds none).
    bool held() const { return !blocks_.empty(); }
    void readRow(int y, int x0, int count, std::uint32_t* out) const;

private:
    static constexpr int kBlockRows = 64;

    const std::uint32_t* storedRow(int sy) const
    {
        return blocks_[static_cast<std::size_t>(sy / kBlockRows)].data() +
               static_cast<std::size_t>(sy % kBlockRows) * static_cast<std::size_t>(storedWidth_);
    }

    int orientation_ = 1;
    int storedWidth_ = 0;
    int storedHeight_ = 0;
    std::vector<std::vector<std::uint32_t>> blocks_;
};

} // namespace dotmosaic
