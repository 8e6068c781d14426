#include "HeifFormat.h"

#include "Signatures.h"

#include <algorithm>

namespace dotmosaic {

namespace {

using namespace std::string_view_literals;

// Whether the file begins with an "ftyp" box naming one of `brands`. The
// box: its size (32 bits, big-endian), "ftyp", the major brand, a minor
// version, then compatible brands to the box's end. Only the brands within
// `first` are seen.
bool hasFileTypeBrand(std::span<const std::uint8_t> first, std::span<const std::string_view> brands)
{
    if (first.size() < 16 || !hasSignature(first, 4, "ftyp"sv))
        return false;
    const std::uint32_t boxSize = std::uint32_t{first[0]} << 24 | std::uint32_t{first[1]} << 16 |
                                  std::uint32_t{first[2]} << 8 | std::uint32_t{first[3]};
    if (boxSize < 16)
        return false;
    const auto named = [&](std::size_t at) {
        return std::any_of(brands.begin(), brands.end(),
                           [&](std::string_view brand) { return hasSignature(first, at, brand); });
    };
    if (named(8))
        return true;
    const std::size_t end = std::min<std::size_t>(boxSize, first.size());
    for (std::size_t at = 16; at + 4 <= end; at += 4)
        if (named(at))
            return true;
    return false;
}

constexpr std::string_view kHevcBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs"};
constexpr std::string_view kAv1Brands[] = {"avif", "avis"};
constexpr std::string_view kNeutralBrands[] = {"mif1", "msf1"};

} // namespace

bool hasHeicSignature(std::span<const std::uint8_t> first)
{
    return hasFileTypeBrand(first, kHevcBrands);
}

bool hasAvifSignature(std::span<const std::uint8_t> first)
{
    return hasFileTypeBrand(first, kAv1Brands);
}

bool hasHeifSignature(std::span<const std::uint8_t> first)
{
    return hasHeicSignature(first) || hasAvifSignature(first) || hasFileTypeBrand(first, kNeutralBrands);
}

bool recognisesHeic(std::span<const std::uint8_t> first)
{
    return hasHeifSignature(first) && !hasAvifSignature(first);
}

} // namespace dotmosaic
