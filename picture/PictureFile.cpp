#include "PictureFile.h"
#include "UserMessages.h"

#include "BmpReader.h"
#include "JpegReader.h"
#include "PictureKind.h"
#include "PngReader.h"
#include "WebpReader.h"

#include <algorithm>
#include <cctype>
#include <span>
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

std::unique_ptr<RowSource> openBmp(InputFile file)
{
    return std::make_unique<BmpReader>(std::move(file));
}
std::unique_ptr<RowSource> openPng(InputFile file)
{
    return std::make_unique<PngReader>(file.takeBytes());
}
std::unique_ptr<RowSource> openJpeg(InputFile file)
{
    return std::make_unique<JpegReader>(file.takeBytes());
}
std::unique_ptr<RowSource> openWebp(InputFile file)
{
    return std::make_unique<WebpReader>(file.takeBytes());
}

// The picture kinds read, by extension and by first bytes: the one place
// where a reader is chosen.
struct KindEntry {
    std::string_view extension;
    PictureKind kind;
    OpenReader open;
    bool photo; // read only with PictureKinds::BitmapsAndPhotos
};
constexpr KindEntry kKinds[] = {
    {"bmp", PictureKind::Bmp, openBmp, false},   {"png", PictureKind::Png, openPng, true},
    {"jpg", PictureKind::Jpeg, openJpeg, true},  {"jpeg", PictureKind::Jpeg, openJpeg, true},
    {"webp", PictureKind::Webp, openWebp, true},
};

bool accepts(PictureKinds kinds, const KindEntry& entry)
{
    return !entry.photo || kinds == PictureKinds::BitmapsAndPhotos;
}

// What to choose instead of an icon or a metafile: the kinds that are read.
std::string chooseInstead(PictureKinds kinds)
{
    return kinds == PictureKinds::Bitmaps
               ? "choose a bitmap (.bmp)"
               : "choose a BMP, PNG, JPEG or WebP picture (.bmp, .png, .jpg, .jpeg, .webp)";
}

// The reader for a (non-empty) extension, found before the file is touched.
OpenReader readerFor(std::string_view extension, PictureKinds kinds)
{
    for (const KindEntry& entry : kKinds)
        if (accepts(kinds, entry) && sameLetters(extension, entry.extension))
            return entry.open;
    const std::string typed(extension);
    if (sameLetters(extension, "ico"))
        throw PictureError("Icons (." + typed + ") cannot be converted: " + chooseInstead(kinds));
    if (sameLetters(extension, "wmf") || sameLetters(extension, "emf"))
        throw PictureError("Metafiles (." + typed + ") cannot be converted: " + chooseInstead(kinds));
    throw PictureError("Unknown picture file extension (." + typed + ")");
}

// The reader for a file that begins with `bytes`.
OpenReader readerFor(std::span<const std::uint8_t> bytes, PictureKinds kinds)
{
    const PictureKind kind = detectPictureKind(bytes);
    for (const KindEntry& entry : kKinds)
        if (accepts(kinds, entry) && entry.kind == kind)
            return entry.open;
    if (kind == PictureKind::Icon)
        throw PictureError("Icons cannot be converted: " + chooseInstead(kinds));
    if (kind == PictureKind::Metafile)
        throw PictureError("Metafiles cannot be converted: " + chooseInstead(kinds));
    throw PictureError(kinds == PictureKinds::Bitmaps
                           ? "Unknown picture format (not BMP)"
                           : "Unknown picture format (not BMP, PNG, JPEG or WebP)");
}

} // namespace

std::string_view pictureExtension(std::string_view path)
{
    const std::size_t dot = path.find_last_of(".\\/:");
    if (dot == std::string_view::npos || path[dot] != '.')
        return {};
    return path.substr(dot + 1);
}

PictureFile::PictureFile(const std::string& path, PictureKinds kinds)
{
    const std::string_view extension = pictureExtension(path);
    if (extension.empty())
        return;
    const OpenReader open = readerFor(extension, kinds);
    InputFile file = InputFile::open(path);
    file_ = file.id();
    source_ = open(std::move(file));
}

PictureFile PictureFile::readByName(const std::string& path, PictureKinds kinds)
{
    const std::string_view extension = pictureExtension(path);
    const OpenReader open = extension.empty() ? nullptr : readerFor(extension, kinds);
    InputFile file = InputFile::open(path, InputFile::Failures::SystemReason);
    if (open == nullptr)
        return recognised(std::move(file), kinds);
    const std::optional<FileId> id = file.id();
    return PictureFile(open(std::move(file)), id);
}

PictureFile::PictureFile(int fd, const std::string& name, PictureKinds kinds)
{
    UniqueFd owned(fd); // closed here unless a reader takes it
    const std::string_view extension = pictureExtension(name);
    if (extension.empty())
        return;
    const OpenReader open = readerFor(extension, kinds);
    InputFile file(owned.release(), name);
    file_ = file.id();
    source_ = open(std::move(file));
}

PictureFile::PictureFile(std::unique_ptr<RowSource> source, std::optional<FileId> file)
    : source_(std::move(source)), file_(std::move(file))
{
}

PictureFile PictureFile::recognised(int fd, const std::string& name, PictureKinds kinds)
{
    return recognised(InputFile(fd, name), kinds);
}

PictureFile PictureFile::recognised(InputFile file, PictureKinds kinds)
{
    const std::optional<FileId> id = file.id();
    if (file.size() == 0)
        return PictureFile(std::unique_ptr<RowSource>(), id);
    std::uint8_t first[kPictureKindBytes] = {};
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), sizeof first));
    if (!file.readAt(0, first, count))
        throw PictureError(kStreamReadError);
    const OpenReader open = readerFor(std::span<const std::uint8_t>(first, count), kinds);
    return PictureFile(open(std::move(file)), id);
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
