#include "PictureFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace dotmosaic {

namespace {

// How much of the file one read fetches when rows are read as needed.
constexpr std::size_t kReadAhead = std::size_t{256} << 10;

bool sameLetters(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Reads exactly `size` bytes at `offset`; false when the file ends first.
bool readAt(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace

std::string_view pictureExtension(std::string_view path)
{
    const std::size_t dot = path.find_last_of(".\\/:");
    if (dot == std::string_view::npos || path[dot] != '.')
        return {};
    return path.substr(dot + 1);
}

PictureFile::PictureFile(const std::string& path) : path_(path)
{
    const std::string_view extension = pictureExtension(path);
    if (extension.empty())
        return;
    if (!sameLetters(extension, "bmp")) {
        const std::string typed(extension);
        if (sameLetters(extension, "ico"))
            throw PictureError("Icons (." + typed + ") cannot be converted: choose a bitmap (.bmp)");
        if (sameLetters(extension, "wmf") || sameLetters(extension, "emf"))
            throw PictureError("Metafiles (." + typed + ") cannot be converted: choose a bitmap (.bmp)");
        throw PictureError("Unknown picture file extension (." + typed + ")");
    }

    const PictureError cannotOpen("Cannot open file " + path);
    // O_NONBLOCK so that a FIFO cannot hang the open; it is refused below.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw cannotOpen;
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd_);
        throw cannotOpen;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    try {
        bytes_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, BmpImage::kMaxHeadSize)));
        if (!readAt(fd_, bytes_.data(), bytes_.size(), 0))
            throw cannotOpen;
        image_ = std::make_unique<BmpImage>(bytes_, size);
        if (!image_->hasPlainRows()) {
            // Compressed: the whole file is needed; the reader bounds the
            // decoded picture by the file's size.
            image_.reset();
            bytes_.resize(static_cast<std::size_t>(size));
            if (!readAt(fd_, bytes_.data(), bytes_.size(), 0))
                throw cannotOpen;
            image_ = std::make_unique<BmpImage>(bytes_, size);
        }
    } catch (...) {
        ::close(fd_);
        throw;
    }
    fileSize_ = size;
    if (bytes_.size() == size) {
        ::close(fd_);
        fd_ = -1;
    }
}

PictureFile::PictureFile(PictureFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), bytes_(std::move(other.bytes_)),
      image_(std::move(other.image_)), cache_(std::move(other.cache_)), cacheStart_(other.cacheStart_),
      fileSize_(other.fileSize_)
{
}

PictureFile::~PictureFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

const std::uint8_t* PictureFile::rowBytes(int y) const
{
    const std::uint64_t start = image_->rowOffset(y);
    const std::size_t size = image_->rowSize();
    if (start >= cacheStart_ && start + size <= cacheStart_ + cache_.size())
        return cache_.data() + (start - cacheStart_);
    // Rows are asked for top first, which in a bottom-up file means going
    // backwards: read the block that ends with this row, or for a top-down
    // file the block that begins with it.
    const std::uint64_t span = std::max<std::uint64_t>(kReadAhead, size);
    const bool backwards = y + 1 < image_->height() && image_->rowOffset(y + 1) < start;
    std::uint64_t to = backwards ? start + size : start + span;
    const std::uint64_t from = backwards ? (to > span ? to - span : 0) : start;
    // Never past the file's end: the last row's padding may be missing.
    to = std::min(to, fileSize_);
    cache_.resize(static_cast<std::size_t>(to - from));
    if (to < start + size || !readAt(fd_, cache_.data(), cache_.size(), from)) {
        cache_.clear();
        throw PictureError("Stream read error");
    }
    cacheStart_ = from;
    return cache_.data() + (start - from);
}

void PictureFile::readRow(int y, int x0, int count, std::uint32_t* out) const
{
    if (fd_ < 0)
        image_->readRow(y, x0, count, out);
    else
        image_->decodeRow(rowBytes(y), x0, count, out);
}

Picture PictureFile::decode() const
{
    if (!image_)
        return Picture();
    Picture picture(width(), height());
    for (int y = 0; y < height(); ++y)
        readRow(y, 0, width(), picture.row(y));
    return picture;
}

Picture loadPicture(const std::string& path)
{
    return PictureFile(path).decode();
}

} // namespace dotmosaic
