#include "PictureFile.h"

#include <algorithm>
#include <cctype>

namespace dotmosaic {

namespace {

bool sameLetters(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

std::string_view pictureExtension(std::string_view path)
{
    const std::size_t dot = path.find_last_of(".\\/:");
    if (dot == std::string_view::npos || path[dot] != '.')
        return {};
    return path.substr(dot + 1);
}

PictureFile::PictureFile(const std::string& path)
{
    const std::string_view extension = pictureExtension(path);
    if (extension.empty())
        return;
    if (sameLetters(extension, "bmp")) {
        file_ = std::make_unique<MappedFile>(path);
        image_ = std::make_unique<BmpImage>(file_->bytes());
        return;
    }
    const std::string typed(extension);
    if (sameLetters(extension, "ico"))
        throw PictureError("Icons (." + typed + ") cannot be converted: choose a bitmap (.bmp)");
    if (sameLetters(extension, "wmf") || sameLetters(extension, "emf"))
        throw PictureError("Metafiles (." + typed + ") cannot be converted: choose a bitmap (.bmp)");
    throw PictureError("Unknown picture file extension (." + typed + ")");
}

Picture loadPicture(const std::string& path)
{
    return PictureFile(path).decode();
}

} // namespace dotmosaic
