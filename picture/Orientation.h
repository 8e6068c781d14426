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

// Reads every row of `stored` (the rows as a file stores them), top to
// bottom, and returns the whole picture as orientation (3 to 8) shows it, 4
// bytes a pixel; the stored rows are read one at a time into a row of their
// own. A picture too large for memory says how much it needed.
std::vector<std::uint32_t> turnedWhole(int orientation, RowSource& stored);

} // namespace dotmosaic
