#include "PictureFile.h"
#include "UserMessages.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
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

bool isIcon(std::span<const std::uint8_t> first)
{
    // Reserved 0, type 1 (icon), then at least one image.
    return hasSignature(first, 0, std::string_view("\0\0\1\0", 4)) && first.size() >= 6 &&
           (first[4] | first[5]) != 0;
}

bool isMetafile(std::span<const std::uint8_t> first)
{
    using namespace std::string_view_literals;
    // A placeable metafile's key, or a plain metafile's header: type 1
    // (memory) or 2 (disk), header size 9 words, version 1.0 or 3.0.
    for (const std::string_view start : {"\xD7\xCD\xC6\x9A"sv, "\1\0\x09\0\0\3"sv, "\2\0\x09\0\0\3"sv,
                                         "\1\0\x09\0\0\1"sv, "\2\0\x09\0\0\1"sv})
        if (hasSignature(first, 0, start))
            return true;
    // An enhanced metafile's header record (type 1) with " EMF" at offset 40.
    return hasSignature(first, 0, "\1\0\0\0"sv) && hasSignature(first, 40, " EMF"sv);
}

// Files that are pictures but are refused, by extension and by first bytes:
// "Icons (.ico) cannot be converted: choose ...".
struct Refused {
    std::string_view what;
    std::span<const std::string_view> extensions;
    bool (*recognises)(std::span<const std::uint8_t> first);
};
constexpr std::string_view kIconExtensions[] = {"ico"};
constexpr std::string_view kMetafileExtensions[] = {"wmf", "emf"};
constexpr Refused kRefused[] = {
    {"Icons", kIconExtensions, isIcon},
    {"Metafiles", kMetafileExtensions, isMetafile},
};

// The formats' names as a list: "BMP, PNG, JPEG or WebP".
std::string namesOf(PictureFormats formats)
{
    std::string names;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (i > 0)
            names += i + 1 == formats.size() ? " or " : ", ";
        names += formats[i]->name;
    }
    return names;
}

// What to choose instead of a refused file: "choose a bitmap (.bmp)", or
// "choose a BMP or PNG picture (.bmp, .png)".
std::string chooseInstead(PictureFormats formats)
{
    std::string extensions;
    for (const PictureFormat* format : formats)
        for (const std::string_view extension : format->extensions)
            extensions += (extensions.empty() ? "." : ", .") + std::string(extension);
    const std::string what =
        formats.size() == 1 ? std::string(formats[0]->soleChoice) : "a " + namesOf(formats) + " picture";
    return "choose " + what + " (" + extensions + ")";
}

// The format read that has `extension` (non-empty), if any.
const PictureFormat* formatNamed(std::string_view extension, PictureFormats formats)
{
    for (const PictureFormat* format : formats)
        for (const std::string_view known : format->extensions)
            if (sameLetters(extension, known))
                return format;
    return nullptr;
}

// The format of a (non-empty) extension, found before the file is touched.
const PictureFormat& formatFor(std::string_view extension, PictureFormats formats)
{
    if (const PictureFormat* format = formatNamed(extension, formats))
        return *format;
    for (const Refused& refused : kRefused)
        for (const std::string_view known : refused.extensions)
            if (sameLetters(extension, known))
                throw PictureError(std::string(refused.what) + " (." + std::string(extension) +
                                   ") cannot be converted: " + chooseInstead(formats));
    throw PictureError("Unknown picture file extension (." + std::string(extension) + ")");
}

// The format read that recognises `first`, if any: `preferred` (the one the
// file's name gives) when it does, else the first that does.
const PictureFormat* formatRecognising(std::span<const std::uint8_t> first, PictureFormats formats,
                                       const PictureFormat* preferred = nullptr)
{
    if (preferred != nullptr && preferred->recognises(first))
        return preferred;
    for (const PictureFormat* format : formats)
        if (format->recognises(first))
            return format;
    return nullptr;
}

// The format of a file that begins with `first`.
const PictureFormat& formatFor(std::span<const std::uint8_t> first, PictureFormats formats)
{
    if (const PictureFormat* format = formatRecognising(first, formats))
        return *format;
    for (const Refused& refused : kRefused)
        if (refused.recognises(first))
            throw PictureError(std::string(refused.what) + " cannot be converted: " + chooseInstead(formats));
    throw PictureError("Unknown picture format (not " + namesOf(formats) + ")");
}

// The first bytes of `file` into `first`, as many as it has up to
// kSignatureBytes: their count.
std::size_t readFirstBytes(const InputFile& file, std::uint8_t (&first)[kSignatureBytes])
{
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), kSignatureBytes));
    if (!file.readAt(0, first, count))
        throw PictureError(kStreamReadError);
    return count;
}

} // namespace

std::string_view pictureExtension(std::string_view path)
{
    const std::size_t dot = path.find_last_of(".\\/:");
    if (dot == std::string_view::npos || path[dot] != '.')
        return {};
    return path.substr(dot + 1);
}

PictureFile::PictureFile(const std::string& path, PictureFormats formats)
{
    const std::string_view extension = pictureExtension(path);
    if (extension.empty())
        return;
    const PictureFormat& format = formatFor(extension, formats);
    InputFile file = InputFile::open(path);
    file_ = file.id();
    source_ = format.open(std::move(file));
}

PictureFile PictureFile::readByName(const std::string& path, PictureFormats formats)
{
    const std::string_view extension = pictureExtension(path);
    const PictureFormat* named = extension.empty() ? nullptr : formatNamed(extension, formats);
    InputFile file = [&] {
        try {
            return InputFile::open(path, InputFile::Failures::SystemReason);
        } catch (const PictureError&) {
            // Nothing to recognise: an extension that is not read is refused
            // as such, as it would be for any content that is not a picture.
            if (!extension.empty() && named == nullptr)
                formatFor(extension, formats);
            throw;
        }
    }();
    if (extension.empty())
        return recognised(std::move(file), formats);
    // The content decides; the extension only words the refusal of what is
    // not recognised, through its own reader's message or as refused.
    std::uint8_t first[kSignatureBytes];
    const std::size_t count = readFirstBytes(file, first);
    const PictureFormat* format = formatRecognising({first, count}, formats, named);
    if (format == nullptr)
        format = &formatFor(extension, formats);
    const std::optional<FileId> id = file.id();
    return PictureFile(format->open(std::move(file)), id);
}

PictureFile::PictureFile(int fd, const std::string& name, PictureFormats formats)
{
    UniqueFd owned(fd); // closed here unless a reader takes it
    const std::string_view extension = pictureExtension(name);
    if (extension.empty())
        return;
    const PictureFormat& format = formatFor(extension, formats);
    InputFile file(owned.release(), name);
    file_ = file.id();
    source_ = format.open(std::move(file));
}

PictureFile::PictureFile(std::unique_ptr<RowSource> source, std::optional<FileId> file)
    : source_(std::move(source)), file_(std::move(file))
{
}

PictureFile PictureFile::recognised(int fd, const std::string& name, PictureFormats formats)
{
    // A stream is held only once its first bytes are known to be a picture.
    return recognised(InputFile(fd, name, kSignatureBytes), formats);
}

PictureFile PictureFile::recognised(InputFile file, PictureFormats formats)
{
    const std::optional<FileId> id = file.id();
    if (file.size() == 0)
        return PictureFile(std::unique_ptr<RowSource>(), id);
    std::uint8_t first[kSignatureBytes];
    const std::size_t count = readFirstBytes(file, first);
    const PictureFormat& format = formatFor(std::span<const std::uint8_t>(first, count), formats);
    file.readRest();
    return PictureFile(format.open(std::move(file)), id);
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

} // namespace dotmosaic
