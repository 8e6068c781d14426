/*
 * Builds PictureError values and the out-of-memory throw, and allocates a Picture's pixels,
 * turning any allocation failure into an OutOfMemory PictureError.
 */
#include "Picture.h"

#include "UserMessages.h"

#include <new>
#include <string>

namespace dotmosaic {

PictureError PictureError::cutShort(std::string_view format)
{
    return PictureError(dataEndsEarly(format), Kind::CutShort, format);
}

PictureError PictureError::bitmapCutShort()
{
    return PictureError(kStreamReadError, Kind::CutShort, "BMP");
}

std::string PictureError::converterMessage() const
{
    // A cut-short error gets the shared wording here even when its own message was the bitmap
    // reader's, as bitmapCutShort() gives.
    if (kind_ == Kind::CutShort && !format_.empty())
        return dataEndsEarly(format_);
    return what();
}

void throwOutOfMemory(std::optional<std::uint64_t> bytes)
{
    throw PictureError(notEnoughMemory(bytes), PictureError::Kind::OutOfMemory);
}

Picture::Picture(int width, int height, std::uint32_t fill) : width_(width), height_(height)
{
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    try {
        pixels_.assign(count, fill);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(count * sizeof(std::uint32_t));
    } catch (const std::length_error&) {
        // A count too large for a vector is told as running out, with the bytes asked for: 100 x
        // 100 gives 40000.
        throwOutOfMemory(count * sizeof(std::uint32_t));
    }
}

} // namespace dotmosaic
