#pragma once

#include "BmpReader.h"
#include "GifReader.h"
#include "JpegReader.h"
#include "PngReader.h"
#include "WebpReader.h"

namespace dotmosaic {

// HEIC, AVIF and TIFF as the converter reads them: their readers, with
// libheif and libtiff, are the modules dotmosaic-heif.so and dotmosaic-tiff.so
// (FormatModule.h), each loaded at its first picture from the package's own
// library folder, found from the converter's own folder. A run that meets none of these
// pictures loads none of their libraries. Where the module cannot be loaded,
// each such picture fails with "HEIC pictures need the module FILE, which
// could not be loaded: REASON", and the run goes on.
extern const PictureFormat kHeicThroughModule;
extern const PictureFormat kAvifThroughModule;
extern const PictureFormat kTiffThroughModule;

// Every format the batch converter reads, bitmaps and photos, in the order
// its messages list them: "choose a BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC or
// AVIF picture (.bmp, .png, .jpg, .jpeg, .webp, .gif, .tif, .tiff, .heic,
// .heif, .avif)".
inline constexpr const PictureFormat* kBitmapsAndPhotos[] = {
    &kBmpFormat, &kPngFormat,         &kJpegFormat,        &kWebpFormat,
    &kGifFormat, &kTiffThroughModule, &kHeicThroughModule, &kAvifThroughModule};

} // namespace dotmosaic
