// Feeds arbitrary bytes to the HEIC and AVIF reader (libheif with its HEVC
// and AV1 decoders): each row must decode or fail with a PictureError, never
// read out of bounds or crash, also when resized.

#include "HeifReader.h"

#include "ReadEveryRow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::readEveryRow<dotmosaic::HeifReader>(data, size);
    return 0;
}
