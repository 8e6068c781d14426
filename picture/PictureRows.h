#pragma once

#include "Picture.h"
#include "RowSource.h"

#include <algorithm>
#include <cstring>

namespace dotmosaic {

// A decoded picture read as rows of a size of its own choosing: points
// outside the picture read as kOutsideColour (white on the page).
class PictureRows final : public RowSource {
public:
    // `picture` must outlive this.
    PictureRows(const Picture& picture, int width, int height)
        : picture_(picture), width_(width), height_(height)
    {
    }

    int width() const override { return width_; }
    int height() const override { return height_; }
    void readRow(int y, int x0, int count, std::uint32_t* out) override
    {
        if (y < picture_.height() && x0 >= 0 && x0 + count <= picture_.width()) {
            std::memcpy(out, picture_.row(y) + x0,
                        sizeof *out * static_cast<std::size_t>(std::max(count, 0)));
            return;
        }
        for (int i = 0; i < count; ++i)
            out[i] = picture_.pixel(x0 + i, y);
    }

private:
    const Picture& picture_;
    int width_;
    int height_;
};

} // namespace dotmosaic
