// Feeds arbitrary bytes to the WebP reader (libwebp): each row must decode or fail
// with a PictureError, never read out of bounds or crash, also when resized.

#include "WebpReader.h"

#include "ReadEveryRow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::readEveryRow<dotmosaic::WebpReader>(data, size);
    return 0;
}
