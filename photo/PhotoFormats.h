#pragma once

#include "BmpReader.h"
#include "HeifReader.h"
#include "JpegReader.h"
#include "PngReader.h"
#include "WebpReader.h"

namespace dotmosaic {

// Every format the batch converter reads, bitmaps and photos, in the order
// its messages list them: "choose a BMP, PNG, JPEG, WebP, HEIC or AVIF
// picture (.bmp, .png, .jpg, .jpeg, .webp, .heic, .heif, .avif)".
inline constexpr const PictureFormat* kBitmapsAndPhotos[] = {&kBmpFormat,  &kPngFormat,  &kJpegFormat,
                                                             &kWebpFormat, &kHeicFormat, &kAvifFormat};

} // namespace dotmosaic
