#include "PictureFile.h"

#include "BmpReader.h"

#include <algorithm>
#include <cctype>
#include <unistd.h>
#include <utility>

namespace dotmosaic {

namespace {

// Pieces in which decode() reads a row: the same sizes the page writer asks
// for, and no row-sized buffer in a reader for a very wide picture.
constexpr int kDecodePiece = 16384;

bool sameLetters(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

using OpenReader = std::unique_ptr<RowSource> (*)(InputFile file);

std::unique_ptr<RowSource> openBmp(InputFile file) { return std::make_unique<BmpReader>(std::move(file)); }

// The picture kinds this loader reads, by extension: the one place where a
// reader is chosen.
struct PictureKind {
    std::string_view extension;
    OpenReader open;
};
constexpr PictureKind kKinds[] = {
    {"bmp", openBmp},
};

// The reader for a (non-empty) extension, found before the file is touched.
OpenReader readerFor(std::string_view extension)
{
    for (const PictureKind& kind : kKinds)
        if (sameLetters(extension, kind.extension))
            return kind.open;
    const std::string typed(extension);
    if (sameLetters(extension, "ico"))
        throw PictureError("Icons (." + typed + ") cannot be converted: choose a bitmap (.bmp)");
    if (sameLetters(extension, "wmf") || sameLetters(extension, "emf"))
        throw PictureError("Metafiles (." + typed + ") cannot be converted: choose a bitmap (.bmp)");
    throw PictureError("Unknown picture file extension (." + typed + ")");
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
    const OpenReader open = readerFor(extension);
    source_ = open(InputFile::open(path));
}

PictureFile::PictureFile(int fd, const std::string& name)
{
    const std::string_view extension = pictureExtension(name);
    OpenReader open = nullptr;
    try {
        if (!extension.empty())
            open = readerFor(extension);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (open == nullptr) {
        ::close(fd);
        return;
    }
    source_ = open(InputFile(fd, name));
}

PictureFile::PictureFile(PictureFile&&) noexcept = default;
PictureFile::~PictureFile() = default;

void PictureFile::readRow(int y, int x0, int count, std::uint32_t* out) const
{
    source_->readRow(y, x0, count, out);
}

Picture PictureFile::decode() const
{
    if (!source_)
        return Picture();
    Picture picture(width(), height());
    for (int y = 0; y < height(); ++y)
        for (int x = 0; x < width(); x += kDecodePiece)
            readRow(y, x, std::min(kDecodePiece, width() - x), picture.row(y) + x);
    return picture;
}

Picture loadPicture(const std::string& path)
{
    return PictureFile(path).decode();
}

} // namespace dotmosaic
