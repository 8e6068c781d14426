#include "ExifOrientation.h"

#include <cstddef>
#include <cstring>

namespace dotmosaic {

int exifOrientation(std::span<const std::uint8_t> app1)
{
    if (app1.size() < 6 || std::memcmp(app1.data(), "Exif\0\0", 6) != 0)
        return 1;
    // A TIFF structure follows: byte order ("II" little-endian, "MM"
    // big-endian), 42, then the offset of the first directory (IFD0) from
    // the TIFF header's start. Every offset is checked against the block.
    const std::span<const std::uint8_t> tiff = app1.subspan(6);
    if (tiff.size() < 8)
        return 1;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return 1;
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42)
        return 1;
    const std::uint64_t directory = u32(4);
    if (directory + 2 > tiff.size())
        return 1;
    const std::uint32_t entries = u16(directory);
    // Each entry: tag, type, count (2, 2 and 4 bytes), then a 4-byte value
    // field, which holds a single SHORT in its first two bytes.
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t entry = directory + 2 + 12 * std::uint64_t{i};
        if (entry + 12 > tiff.size())
            return 1;
        if (u16(entry) != 0x0112)
            continue;
        constexpr std::uint32_t kShort = 3;
        if (u16(entry + 2) != kShort || u32(entry + 4) != 1)
            return 1;
        const std::uint32_t value = u16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

} // namespace dotmosaic
