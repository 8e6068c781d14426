#include "Picture.h"

#include <new>
#include <string>

namespace dotmosaic {

void throwOutOfMemory(std::uint64_t bytes)
{
    const std::uint64_t mebibytes = (bytes + (1u << 20) - 1) >> 20;
    throw PictureError("Out of memory: the picture needs " + std::to_string(mebibytes) + " MiB");
}

Picture::Picture(int width, int height, std::uint32_t fill) : width_(width), height_(height)
{
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    try {
        pixels_.assign(count, fill);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(count * sizeof(std::uint32_t));
    } catch (const std::length_error&) {
        throwOutOfMemory(count * sizeof(std::uint32_t));
    }
}

} // namespace dotmosaic
