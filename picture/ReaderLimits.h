#pragma once

#include "Picture.h"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace dotmosaic {

// The checks the picture readers share, with one wording for all: `format`
// is the format's name as the user knows it ("PNG", "Bitmap").

// The refusal of a picture over kMaxPixels, naming its declared size.
[[noreturn]] inline void throwTooLarge(const char* format, std::uint64_t width, std::uint64_t height)
{
    throw PictureError(std::string(format) + " image is too large (" + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels; the limit is " + std::to_string(kMaxPixels) + ")");
}

// Refuses a picture over kMaxPixels before anything is allocated for it.
inline void checkPixelCount(const char* format, std::uint64_t width, std::uint64_t height)
{
    if (width * height > kMaxPixels)
        throwTooLarge(format, width, height);
}

// Reports that the library ran out of memory while decoding: the picture is
// not damaged, so it is not called corrupt.
[[noreturn]] inline void throwNotEnoughMemory(const char* format)
{
    throw PictureError("Not enough memory to decode the " + std::string(format) + " image");
}

// Sizes a buffer that holds a whole decoded picture; when memory runs out,
// says so and how much was needed.
template <typename T> void allocateWhole(std::vector<T>& buffer, std::size_t count, const char* format)
{
    try {
        buffer.resize(count);
    } catch (const std::bad_alloc&) {
        const std::uint64_t mib = (std::uint64_t{count} * sizeof(T) + (1u << 20) - 1) >> 20;
        throw PictureError("Not enough memory to decode the " + std::string(format) + " image (" +
                           std::to_string(mib) + " MiB needed)");
    } catch (const std::length_error&) {
        throwNotEnoughMemory(format);
    }
}

} // namespace dotmosaic
