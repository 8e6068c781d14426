/*
 * Tells a TIFF or BigTIFF file by its first four bytes, in either byte order.
 */
#include "TiffFormat.h"

#include "Signatures.h"

namespace dotmosaic {

bool hasTiffSignature(std::span<const std::uint8_t> first)
{
    using namespace std::string_view_literals;
    // The sv literals keep each header's zero byte, which a plain string literal would end at.
    for (const std::string_view start : {"II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv})
        if (hasSignature(first, 0, start))
            return true;
    return false;
}

} // namespace dotmosaic
