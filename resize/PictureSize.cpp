#include "PictureSize.h"

#include "Picture.h"
#include "UserMessages.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace dotmosaic {

PictureSize targetSize(PictureSize picture, int width, int height)
{
    if (picture.width <= 0 || picture.height <= 0 || (width <= 0 && height <= 0))
        return picture;
    const auto pw = static_cast<std::uint64_t>(picture.width);
    const auto ph = static_cast<std::uint64_t>(picture.height);
    // n * a / b rounded half up, and at least 1. With every factor at most
    // kMaxPixels (4e8) the products fit.
    const auto scaled = [](std::uint64_t n, std::uint64_t a, std::uint64_t b) {
        return std::max<std::uint64_t>(1, (2 * n * a + b) / (2 * b));
    };
    const std::uint64_t w = width > 0 ? static_cast<std::uint64_t>(width) : scaled(height, pw, ph);
    const std::uint64_t h = height > 0 ? static_cast<std::uint64_t>(height) : scaled(width, ph, pw);
    if (w > kMaxPixels || h > kMaxPixels || w * h > kMaxPixels)
        throw PictureError(tooLarge("The page would be", w, h, "dots", kMaxPixels));
    return PictureSize{static_cast<int>(w), static_cast<int>(h)};
}

PictureSize fitInside(PictureSize picture, PictureSize box)
{
    if (picture.width <= box.width && picture.height <= box.height)
        return picture;
    // The width meets the box's first when box.width / picture.width is the
    // smaller ratio, compared without division.
    const bool widthMeets =
        std::uint64_t{static_cast<std::uint32_t>(box.width)} * static_cast<std::uint32_t>(picture.height) <=
        std::uint64_t{static_cast<std::uint32_t>(box.height)} * static_cast<std::uint32_t>(picture.width);
    return widthMeets ? targetSize(picture, box.width, 0) : targetSize(picture, 0, box.height);
}

} // namespace dotmosaic
