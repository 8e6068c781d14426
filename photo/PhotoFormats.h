#pragma once

#include "BmpReader.h"
#include "GifReader.h"
#include "JpegReader.h"
#include "PngReader.h"
#include "TiffReader.h"
#include "WebpReader.h"

namespace dotmosaic {

// Every format the batch converter reads, bitmaps and photos, in the order
// its messages list them: "choose a BMP, PNG, JPEG, WebP, GIF or TIFF picture
// (.bmp, .png, .jpg, .jpeg, .webp, .gif, .tif, .tiff)".
inline constexpr const PictureFormat* kBitmapsAndPhotos[] = {&kBmpFormat,  &kPngFormat, &kJpegFormat,
                                                             &kWebpFormat, &kGifFormat, &kTiffFormat};

} // namespace dotmosaic
