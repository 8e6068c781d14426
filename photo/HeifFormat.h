#pragma once

#include "PictureFormat.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace dotmosaic {

// The words of the HEIC and AVIF formats, apart from their reader, so that a
// program may name the formats without linking libheif: the converter opens
// their reader from a module at the first such picture (HeifReader.cpp
// declares the formats with the reader itself).

// Each takes a file's first bytes (see PictureFormat::recognises).
// An ISO media file whose first box is "ftyp" naming, as its major brand or
// one of the compatible brands within the first bytes, a HEVC image brand:
// heic heix hevc hevx heim heis hevm hevs.
bool hasHeicSignature(std::span<const std::uint8_t> first);
// The same with an AV1 image brand: avif avis.
bool hasAvifSignature(std::span<const std::uint8_t> first);
// Either of those, or the codec-neutral image brands mif1 and msf1: any
// file libheif may be asked to read.
bool hasHeifSignature(std::span<const std::uint8_t> first);
// HEVC's brands, and HEIF's own (an image or a sequence of any coding),
// unless the file names AVIF too: what the HEIC format takes.
bool recognisesHeic(std::span<const std::uint8_t> first);

inline constexpr std::string_view kHeicExtensions[] = {"heic", "heif"};
inline constexpr std::string_view kAvifExtensions[] = {"avif"};

// The HEIC format: .heic and .heif files, and files whose type box names a
// HEVC brand or HEIF's own; AVIF's brands go to the AVIF format. Its reader
// is opened by `open`.
constexpr PictureFormat heicFormatOpenedBy(PictureFormat::Open open)
{
    return {"HEIC", "a HEIC picture", kHeicExtensions, recognisesHeic, open};
}

// The AVIF format: .avif files, and files whose type box names an AVIF brand.
constexpr PictureFormat avifFormatOpenedBy(PictureFormat::Open open)
{
    return {"AVIF", "an AVIF picture", kAvifExtensions, hasAvifSignature, open};
}

} // namespace dotmosaic
