#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dotmosaic {

// A picture that cannot be loaded; the message is for the user, and kind()
// tells a picture that could be loaded with more memory from one that cannot.
class PictureError : public std::runtime_error {
public:
    enum class Kind {
        Unreadable,  // damaged, refused, unreadable or too large
        OutOfMemory, // memory ran out: the same picture may load with more
    };
    explicit PictureError(const std::string& message, Kind kind = Kind::Unreadable)
        : std::runtime_error(message), kind_(kind)
    {
    }
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Reports that memory ran out, the one place that throws it: "Not enough
// memory (N MiB needed)" while `bytes` more were needed, or "Not enough
// memory" where the amount is not known (a library that ran out inside).
[[noreturn]] void throwOutOfMemory(std::optional<std::uint64_t> bytes = std::nullopt);

// The most pixels a picture may have (20000 x 20000), so that a header cannot
// ask for more memory or work than a real picture needs.
constexpr std::uint64_t kMaxPixels = 20000ull * 20000ull;

// Colour of a point outside the picture.
constexpr std::uint32_t kOutsideColour = 0xFFFFFFFFu;

// A decoded picture: rows top first, each pixel 0x00BBGGRR.
class Picture {
public:
    Picture() = default;
    // Throws PictureError when there is not enough memory for the pixels.
    Picture(int width, int height, std::uint32_t fill = 0);

    int width() const { return width_; }
    int height() const { return height_; }

    // The colour at (x, y), or kOutsideColour for a point outside the picture.
    std::uint32_t pixel(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width_ || y >= height_)
            return kOutsideColour;
        return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                       static_cast<std::size_t>(x)];
    }

    const std::uint32_t* row(int y) const
    {
        return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    }
    std::uint32_t* row(int y)
    {
        return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
};

} // namespace dotmosaic
