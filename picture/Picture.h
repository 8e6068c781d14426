#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dotmosaic {

// A picture that cannot be loaded; the message is for the user, and kind()
// says what went wrong: a picture that could be loaded with more memory is
// told from one that cannot, and a file cut short from other damage.
class PictureError : public std::runtime_error {
public:
    enum class Kind {
        Unreadable,  // refused, or the file could not be read
        OutOfMemory, // memory ran out: the same picture may load with more
        CutShort,    // the data ends before the picture does
        Corrupt,     // the data is damaged
        Unsupported, // a valid variant of the format that is not read
        TooLarge,    // over a size limit
    };
    explicit PictureError(const std::string& message, Kind kind = Kind::Unreadable,
                          std::string_view format = {})
        : std::runtime_error(message), kind_(kind), format_(format)
    {
    }
    Kind kind() const noexcept { return kind_; }
    // The format's name as the user knows it ("PNG"), where the reader that
    // failed said it.
    const std::string& format() const noexcept { return format_; }

    // A file of `format` that ends before its picture does, in the words
    // every reader of the converter uses: "FORMAT data is corrupt: the data
    // ends early".
    static PictureError cutShort(std::string_view format);
    // The same fault in the bitmap reader's own words, which the window
    // keeps: "Stream read error".
    static PictureError bitmapCutShort();
    // The message the converter gives: the same as what(), but for a file
    // cut short, which every format tells in the one wording of cutShort().
    std::string converterMessage() const;

private:
    Kind kind_;
    std::string format_;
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
