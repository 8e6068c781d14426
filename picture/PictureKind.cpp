#include "PictureKind.h"

#include <cstring>

namespace dotmosaic {

namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t at, const char* signature, std::size_t size)
{
    return bytes.size() >= at + size && std::memcmp(bytes.data() + at, signature, size) == 0;
}

} // namespace

PictureKind detectPictureKind(std::span<const std::uint8_t> bytes)
{
    if (startsWith(bytes, 0, "\x89PNG\r\n\x1a\n", 8))
        return PictureKind::Png;
    // Start of image, then the first marker.
    if (startsWith(bytes, 0, "\xFF\xD8\xFF", 3))
        return PictureKind::Jpeg;
    // A RIFF container (its size in between) holding WebP.
    if (startsWith(bytes, 0, "RIFF", 4) && startsWith(bytes, 8, "WEBP", 4))
        return PictureKind::Webp;
    if (startsWith(bytes, 0, "BM", 2))
        return PictureKind::Bmp;
    // Reserved 0, type 1 (icon), then at least one image.
    if (startsWith(bytes, 0, "\0\0\1\0", 4) && bytes.size() >= 6 && (bytes[4] | bytes[5]) != 0)
        return PictureKind::Icon;
    // A placeable metafile's key, or a plain metafile's header: type 1
    // (memory) or 2 (disk), header size 9 words, version 1.0 or 3.0.
    if (startsWith(bytes, 0, "\xD7\xCD\xC6\x9A", 4) || startsWith(bytes, 0, "\1\0\x09\0\0\3", 6) ||
        startsWith(bytes, 0, "\2\0\x09\0\0\3", 6) || startsWith(bytes, 0, "\1\0\x09\0\0\1", 6) ||
        startsWith(bytes, 0, "\2\0\x09\0\0\1", 6))
        return PictureKind::Metafile;
    // An enhanced metafile's header record (type 1) with " EMF" at offset 40.
    if (startsWith(bytes, 0, "\1\0\0\0", 4) && startsWith(bytes, 40, " EMF", 4))
        return PictureKind::Metafile;
    return PictureKind::Unknown;
}

} // namespace dotmosaic
