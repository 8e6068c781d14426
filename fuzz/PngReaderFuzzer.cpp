// Feeds arbitrary bytes to the PNG reader (libspng): each row must decode or fail
// with a PictureError, never read out of bounds or crash, also when resized.

#include "PngReader.h"

#include "ReadEveryRow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::readEveryRow<dotmosaic::PngReader>(data, size);
    return 0;
}
