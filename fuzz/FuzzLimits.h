#pragma once
// The one size cap of the fuzz targets. The readers allow pictures far bigger
// than a fuzzing run can decode and write in time; of those a target reads
// a part of the first and the last row, under the input's allocation bound
// (AllocationBound.h), so that what a reader allocates before its data is
// read is still found.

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

// The most pixels of a row read at once from a picture past the cap.
constexpr int kLargeRowPart = 4096;

} // namespace fuzzing
