#pragma once

#include <cstdint>
#include <span>

namespace dotmosaic {

// The orientation tag (0x0112) of an EXIF block: the data of a JPEG APP1
// segment, from its "Exif\0\0" on. 1 (stored upright) when the block has no
// such tag, is not EXIF, or is malformed; otherwise 1 to 8, as Orientation.h
// numbers them.
int exifOrientation(std::span<const std::uint8_t> app1);

} // namespace dotmosaic
