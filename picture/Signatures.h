#pragma once
// The first bytes that make a file a picture of a kind, whatever its name:
// one plain function per format, of the shape PictureFormat::recognises
// takes, so that each reader declares its format with the check from here.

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

// Each takes a file's first kSignatureBytes bytes (all of it when it is
// shorter) and says whether the file is in that format.

// "BM": a Windows or OS/2 bitmap.
bool hasBmpSignature(std::span<const std::uint8_t> first);
// The eight bytes 89 "PNG" CR LF 1A LF.
bool hasPngSignature(std::span<const std::uint8_t> first);
// A start of image and the first marker's FF: FF D8 FF.
bool hasJpegSignature(std::span<const std::uint8_t> first);
// A RIFF container (its size in between) holding WebP: "RIFF" ... "WEBP".
bool hasWebpSignature(std::span<const std::uint8_t> first);
// "GIF87a" or "GIF89a".
bool hasGifSignature(std::span<const std::uint8_t> first);
// A TIFF header in either byte order, "II*\0" or "MM\0*", or BigTIFF's
// "II+\0" or "MM\0+", which libtiff reads as well.
bool hasTiffSignature(std::span<const std::uint8_t> first);
// An ISO media file whose first box is "ftyp" naming, as its major brand or
// one of the compatible brands within the first bytes, a HEVC image brand:
// heic heix hevc hevx heim heis hevm hevs.
bool hasHeicSignature(std::span<const std::uint8_t> first);
// The same with an AV1 image brand: avif avis.
bool hasAvifSignature(std::span<const std::uint8_t> first);
// Either of those, or the codec-neutral image brands mif1 and msf1: any
// file libheif may be asked to read.
bool hasHeifSignature(std::span<const std::uint8_t> first);

} // namespace dotmosaic
