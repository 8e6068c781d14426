// Feeds arbitrary bytes to the BMP reader: it must decode them or refuse them
// with a PictureError, and never read out of bounds or allocate without limit.

#include "BmpImage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const dotmosaic::BmpImage image({data, size});
        // Decoding the largest pictures the reader accepts takes seconds; the
        // header checks above are what this target is after for those.
        if (static_cast<std::uint64_t>(std::max(image.width(), 1)) * static_cast<std::uint64_t>(image.height()) >
            (1u << 24))
            return 0;
        const dotmosaic::Picture picture = image.decode();
        if (picture.width() != image.width() || picture.height() != image.height())
            __builtin_trap();
    } catch (const dotmosaic::PictureError&) {
    }
    return 0;
}
