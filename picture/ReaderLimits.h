#pragma once

#include "Picture.h"
#include "UserMessages.h"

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
    throw PictureError(tooLarge(std::string(format) + " image is", width, height, "pixels", kMaxPixels),
                       PictureError::Kind::TooLarge, format);
}

// Refuses an empty file before its library sees it (some take no bytes for
// a wrong argument): "FORMAT data is corrupt: the file is empty". A bitmap
// is the exception, which the window reads as an empty picture.
inline void refuseEmpty(const char* format, std::uint64_t fileSize)
{
    if (fileSize == 0)
        throw PictureError(std::string(format) + " data is corrupt: the file is empty",
                           PictureError::Kind::Corrupt, format);
}

// Refuses a picture over kMaxPixels before anything is allocated for it.
inline void checkPixelCount(const char* format, std::uint64_t width, std::uint64_t height)
{
    if (width * height > kMaxPixels)
        throwTooLarge(format, width, height);
}

// Sizes a buffer that holds a whole decoded picture; when memory runs out,
// says so and how much was needed.
template <typename T> void allocateWhole(std::vector<T>& buffer, std::size_t count)
{
    try {
        buffer.resize(count);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(std::uint64_t{count} * sizeof(T));
    } catch (const std::length_error&) {
        throwOutOfMemory();
    }
}

} // namespace dotmosaic
