// Feeds arbitrary bytes to the TIFF reader (libtiff): each row must decode or fail
// with a PictureError, never read out of bounds or crash, also when resized.

#include "TiffReader.h"

#include "ReadEveryRow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::readEveryRow<dotmosaic::TiffReader>(data, size);
    return 0;
}
