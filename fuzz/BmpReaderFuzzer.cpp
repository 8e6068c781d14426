// Feeds arbitrary bytes to the BMP reader: it must decode them or refuse them
// with a PictureError, and never read out of bounds or allocate past the
// input's bound (AllocationBound.h). Every row is read whole and again in
// pieces, which must give the same pixels (the RLE reader takes a row up
// again where the last piece stopped); of a picture past the size cap, a
// part of the first and the last row.

#include "AllocationBound.h"
#include "BmpReader.h"
#include "FuzzLimits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::AllocationBound bound(size);
    try {
        dotmosaic::BmpReader whole(dotmosaic::InputFile({data, data + size}, "fuzz.bmp"));
        const int width = whole.width();
        const int height = whole.height();
        bound.allowRows(width);
        if (fuzzing::tooLargeToFuzz(width, height)) {
            std::vector<std::uint32_t> part(
                static_cast<std::size_t>(std::min(width, fuzzing::kLargeRowPart)));
            // A picture past the cap may still be 0 rows high (and very wide):
            // it has no row to read.
            for (const int y : {0, height - 1})
                if (y >= 0)
                    whole.readRow(y, 0, static_cast<int>(part.size()), part.data());
            return 0;
        }
        dotmosaic::BmpReader pieces(dotmosaic::InputFile({data, data + size}, "fuzz.bmp"));
        const int piece = size > 0 ? 1 + data[size - 1] % 37 : 1;
        std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
        std::vector<std::uint32_t> again(static_cast<std::size_t>(width));
        for (int y = 0; y < height; ++y) {
            whole.readRow(y, 0, width, row.data());
            for (int x = 0; x < width; x += piece)
                pieces.readRow(y, x, std::min(piece, width - x), again.data() + x);
            if (row != again)
                __builtin_trap();
        }
    } catch (const dotmosaic::PictureError&) {
    }
    return 0;
}
