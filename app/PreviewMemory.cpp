/*
 * Chooses the preview's memory bound and judges each reading of a render process against it;
 * restart() begins each page afresh, since overBound() compares with the previous reading and
 * stays true once set.
 */
#include "PreviewMemory.h"

#include <charconv>
#include <limits>

std::uint64_t PreviewMemory::chooseBound(std::optional<std::string_view> typed, std::uint64_t builtMiB,
                                         std::uint64_t physicalBytes)
{
    constexpr std::uint64_t kMiB = 1024 * 1024;
    if (typed) {
        std::uint64_t value = 0;
        const char* end = typed->data() + typed->size();
        const auto [stop, error] = std::from_chars(typed->data(), end, value);
        // Below 2^44 MiB the product with 2^20 stays under 2^64; text with trailing characters,
        // zero or a larger value falls through to the build's setting.
        if (error == std::errc() && stop == end && value > 0 && value < (std::uint64_t{1} << 44))
            return value * kMiB;
    }
    if (builtMiB > 0 && builtMiB < (std::uint64_t{1} << 44))
        return builtMiB * kMiB;
    return physicalBytes > 0 ? physicalBytes / 4 : 1024 * kMiB;
}

std::uint64_t PreviewMemory::foreseen(std::uint64_t runs)
{
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    return runs > kMost / kBytesPerRun ? kMost : runs * kBytesPerRun;
}

void PreviewMemory::restart()
{
    last_ = 0;
    over_ = false;
}

bool PreviewMemory::overBound(std::uint64_t resident)
{
    if (over_)
        return true;
    const std::uint64_t growth = resident > last_ ? resident - last_ : 0;
    last_ = resident;
    // With a 1024 MiB bound the margin is 16 MiB: a reading of 900 MiB after one of 850 foresees
    // 900 + 2 × 50 + 16 = 1016, not yet over.
    over_ = resident + 2 * growth + bound_ / 64 >= bound_;
    return over_;
}
