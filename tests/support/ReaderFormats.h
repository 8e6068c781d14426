#pragma once

#include "BmpReader.h"
#include "GifReader.h"
#include "HeifReader.h"
#include "JpegReader.h"
#include "PngReader.h"
#include "TiffReader.h"
#include "WebpReader.h"

namespace testformats {

// The converter's formats in the order its messages list them, each with its
// reader linked into the test itself (the converter loads HEIC, AVIF and TIFF
// from its module instead).
inline constexpr const dotmosaic::PictureFormat* kBitmapsAndPhotos[] = {
    &dotmosaic::kBmpFormat, &dotmosaic::kPngFormat,  &dotmosaic::kJpegFormat, &dotmosaic::kWebpFormat,
    &dotmosaic::kGifFormat, &dotmosaic::kTiffFormat, &dotmosaic::kHeicFormat, &dotmosaic::kAvifFormat};

} // namespace testformats
