#pragma once
// The one size cap of the fuzz targets. The readers allow pictures far bigger
// than a fuzzing run can decode and write in time and memory; for those the
// header checks are what a target is after.

#include <algorithm>
#include <cstdint>

namespace fuzzing {

constexpr std::uint64_t kMaxFuzzPixels = std::uint64_t{1} << 20;

// Whether a picture of width x height (either may be 0) is past the cap.
inline bool tooLargeToFuzz(int width, int height)
{
    return static_cast<std::uint64_t>(std::max(width, 1)) * static_cast<std::uint64_t>(std::max(height, 1)) >
           kMaxFuzzPixels;
}

} // namespace fuzzing
