#pragma once

#include "PictureFormat.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace dotmosaic {

// The words of the TIFF format, apart from its reader, so that a program may
// name the format without linking libtiff: the converter opens the reader
// from a module at the first TIFF picture (TiffReader.cpp declares the
// format with the reader itself).

// Whether a file's first bytes (see PictureFormat::recognises) are a TIFF
// header in either byte order, "II*\0" or "MM\0*", or BigTIFF's "II+\0" or
// "MM\0+", which libtiff reads as well.
bool hasTiffSignature(std::span<const std::uint8_t> first);

inline constexpr std::string_view kTiffExtensions[] = {"tif", "tiff"};

// The TIFF format: .tif and .tiff files, and files that begin with a TIFF or
// BigTIFF header in either byte order. Its reader is opened by `open`.
constexpr PictureFormat tiffFormatOpenedBy(PictureFormat::Open open)
{
    return {"TIFF", "a TIFF picture", kTiffExtensions, hasTiffSignature, open};
}

} // namespace dotmosaic
