#pragma once
// What a format's check of a file's first bytes is made of. Each reader
// holds its own format's check (PictureFormat::recognises), beside the
// format it declares.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dotmosaic {

// How many leading bytes of a file a format's signature may look at, at most.
constexpr std::size_t kSignatureBytes = 64;

// Whether `bytes` holds `signature` at offset `at`.
inline bool hasSignature(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view signature)
{
    return bytes.size() >= at + signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char s, std::uint8_t b) { return static_cast<std::uint8_t>(s) == b; });
}

} // namespace dotmosaic
