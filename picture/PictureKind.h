#pragma once

#include <cstdint>
#include <span>

namespace dotmosaic {

// The kinds of picture file the readers know, and those that are refused.
enum class PictureKind { Unknown, Bmp, Png, Jpeg, Webp, Icon, Metafile };

// The kind of picture that `bytes` (the first bytes of a file, at least 64 of
// them when the file is that long) begins with, from the signatures the
// formats start with. Used where there is no file name to go by, such as a
// picture read from standard input.
PictureKind detectPictureKind(std::span<const std::uint8_t> bytes);

// How many leading bytes detectPictureKind looks at, at most.
constexpr std::size_t kPictureKindBytes = 64;

} // namespace dotmosaic
