// Feeds arbitrary bytes to the BMP reader: it must decode them or refuse them
// with a PictureError, and never read out of bounds or allocate without limit.
// Every row is read whole and again in pieces, which must give the same
// pixels (the RLE reader takes a row up again where the last piece stopped).

#include "BmpReader.h"
#include "FuzzLimits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        dotmosaic::BmpReader whole(dotmosaic::InputFile({data, data + size}, "fuzz.bmp"));
        const int width = whole.width();
        const int height = whole.height();
        if (fuzzing::tooLargeToFuzz(width, height))
            return 0;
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
