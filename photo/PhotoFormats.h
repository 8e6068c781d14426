#pragma once

#include "BmpReader.h"
#include "JpegReader.h"
#include "PngReader.h"
#include "WebpReader.h"

namespace dotmosaic {

// Every format the batch converter reads, bitmaps and photos, in the order
// its messages list them: "choose a BMP, PNG, JPEG or WebP picture (.bmp,
// .png, .jpg, .jpeg, .webp)".
inline constexpr const PictureFormat* kBitmapsAndPhotos[] = {&kBmpFormat, &kPngFormat, &kJpegFormat,
                                                             &kWebpFormat};

} // namespace dotmosaic
