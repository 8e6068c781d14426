#pragma once
// The wordings that more than one place gives the user, each built here once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dotmosaic {

// Running out of memory, wherever it happens: "Not enough memory (N MiB
// needed)", N rounded up, or "Not enough memory" where the amount is not known
// (a library that ran out inside).
inline std::string notEnoughMemory(std::optional<std::uint64_t> bytesNeeded = std::nullopt)
{
    if (!bytesNeeded)
        return "Not enough memory";
    const std::uint64_t mebibytes = *bytesNeeded / (1u << 20) + (*bytesNeeded % (1u << 20) != 0 ? 1 : 0);
    return "Not enough memory (" + std::to_string(mebibytes) + " MiB needed)";
}

// A file that ends before the bytes it says it holds, in the bitmap reader's
// words (the window's).
inline constexpr char kStreamReadError[] = "Stream read error"; // no allocation before main

// A file that ends before its picture does, in the converter's words for any
// format: "FORMAT data is corrupt: the data ends early".
inline std::string dataEndsEarly(std::string_view format)
{
    return std::string(format) + " data is corrupt: the data ends early";
}

// Something over a size limit: "SUBJECT too large (W x H UNIT; the limit is
// LIMIT)", the subject with its verb ("PNG image is", "The page would be").
inline std::string tooLarge(const std::string& subject, std::uint64_t width, std::uint64_t height,
                            const char* unit, std::uint64_t limit)
{
    return subject + " too large (" + std::to_string(width) + " x " + std::to_string(height) + " " + unit +
           "; the limit is " + std::to_string(limit) + ")";
}

} // namespace dotmosaic
