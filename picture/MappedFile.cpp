/*
 * Maps a regular file read-only with mmap once fstat confirms it is regular; each failure closes
 * the descriptor and throws the same PictureError. The descriptor is closed after mapping, as the
 * mapping outlives it; the destructor unmaps, and a moved-from object holds null and unmaps
 * nothing.
 */
#include "MappedFile.h"

#include "Picture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace dotmosaic {

MappedFile::MappedFile(const std::string& path)
{
    // O_NONBLOCK so that a FIFO cannot hang the open; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw PictureError("Cannot open file " + path);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw PictureError("Cannot open file " + path);
    }
    size_ = static_cast<std::size_t>(info.st_size);
    // An empty file is not mapped: data_ stays null, so bytes() gives an empty span.
    if (size_ > 0) {
        void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            ::close(fd);
            throw PictureError("Cannot open file " + path);
        }
        ::madvise(map, size_, MADV_SEQUENTIAL);
        data_ = static_cast<const std::uint8_t*>(map);
    }
    ::close(fd);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

MappedFile::~MappedFile()
{
    if (data_ != nullptr)
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

} // namespace dotmosaic
