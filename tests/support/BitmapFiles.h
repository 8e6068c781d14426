#pragma once
// Bitmaps read as the window reads them: by extension, BMP alone.

#include "BmpReader.h"
#include "Picture.h"
#include "PictureFile.h"

#include <string>

namespace testfiles {

// The whole picture of a bitmap file.
inline dotmosaic::Picture loadBitmap(const std::string& path)
{
    return dotmosaic::PictureFile(path, dotmosaic::kBitmaps).decode();
}

} // namespace testfiles
