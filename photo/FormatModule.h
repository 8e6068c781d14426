#pragma once

#include "PictureFormat.h"

namespace dotmosaic {

// The readers whose libraries cost every run that links them built as
// modules of their own, so that the converter loads one at the first picture
// of its formats only: dotmosaic-heif.so (HEIC and AVIF, with libheif and its
// codecs) and dotmosaic-tiff.so (TIFF, with libtiff). Each exports one
// function, named kFormatModuleEntry, giving what it holds.
struct FormatModule {
    // The build the module was made by: a converter takes only its own
    // build's module, the types between them being shared as compiled.
    const char* build;
    // Its formats, each with its reader.
    PictureFormats formats;
};

inline constexpr char kHeifModuleFile[] = "dotmosaic-heif.so";
inline constexpr char kTiffModuleFile[] = "dotmosaic-tiff.so";
inline constexpr char kFormatModuleEntry[] = "dotmosaic_format_module";

extern "C" const FormatModule* dotmosaic_format_module();

} // namespace dotmosaic
