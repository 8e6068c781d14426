// Feeds arbitrary bytes to the JPEG reader (libjpeg-turbo, the EXIF orientation reader): each row must decode
// or fail with a PictureError, never read out of bounds or crash, also when resized.

#include "JpegReader.h"

#include "ReadEveryRow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::readEveryRow<dotmosaic::JpegReader>(data, size);
    return 0;
}
