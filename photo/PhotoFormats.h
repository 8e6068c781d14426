#pragma once

#include "BmpReader.h"
#include "GifReader.h"
#include "HeifReader.h"
#include "JpegReader.h"
#include "PngReader.h"
#include "TiffReader.h"
#include "WebpReader.h"

namespace dotmosaic {

// Every format the batch converter reads, bitmaps and photos, in the order
// its messages list them: "choose a BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC or
// AVIF picture (.bmp, .png, .jpg, .jpeg, .webp, .gif, .tif, .tiff, .heic,
// .heif, .avif)".
inline constexpr const PictureFormat* kBitmapsAndPhotos[] = {&kBmpFormat,  &kPngFormat, &kJpegFormat,
                                                             &kWebpFormat, &kGifFormat, &kTiffFormat,
                                                             &kHeicFormat, &kAvifFormat};

} // namespace dotmosaic
