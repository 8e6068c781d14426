/*
 * Gives picture readers access by offset to one input. A regular file is read with pread, relative
 * to where it starts; anything else, such as a pipe on standard input, is copied into bytes_, as
 * far as asked by readUpTo and wholly by readRest or takeBytes. size_ is the readable length in
 * each case and grows as a stream is read. Once a stream's end is reached its descriptor is closed
 * and streamed_ cleared, so readAt serves it from bytes_ alone.
 */
#include "InputFile.h"
#include "UserMessages.h"

#include "Picture.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace dotmosaic {

InputFile InputFile::open(const std::string& path, Failures failures)
{
    const auto refuse = [&](const std::string& reason) {
        // `failures` picks between the system's reason and a message that names the path.
        throw PictureError(failures == Failures::SystemReason ? reason : "Cannot open file " + path);
    };
    // O_NONBLOCK so that a FIFO cannot hang the open; it is refused below.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        refuse(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        refuse(std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        refuse(std::strerror(EISDIR));
    // Devices and FIFOs are refused here, after the nonblocking open has returned.
    if (!S_ISREG(info.st_mode))
        refuse("not a regular file (a FIFO or device)");
    InputFile file;
    file.name_ = path;
    file.fd_ = std::move(fd);
    // The size as seen at opening; if the file shrinks later, readAt returns false.
    file.size_ = static_cast<std::uint64_t>(info.st_size);
    file.id_ = FileId::of(info);
    return file;
}

// SIZE_MAX as the first limit reads a stream to its end at once.
InputFile::InputFile(int fd, std::string name) : InputFile(fd, std::move(name), SIZE_MAX)
{
}

InputFile::InputFile(int fd, std::string name, std::size_t first) : name_(std::move(name)), fd_(fd)
{
    // What cannot be read says why, as other tools do ("Is a directory",
    // "Bad file descriptor"): this is standard input, which has no other name.
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0)
        throw PictureError(std::strerror(errno));
    if (S_ISREG(info.st_mode)) {
        // The descriptor may already be partway into the file: offsets count from there, so at 100
        // of a 1000-byte file start_ is 100 and size_ 900.
        const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
        start_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
        const auto end = static_cast<std::uint64_t>(info.st_size);
        size_ = end > start_ ? end - start_ : 0;
        id_ = FileId::of(info);
        ::lseek(fd_.get(), 0, SEEK_END);
        return;
    }
    // A stream: read it to its end before rows are asked for, since they are
    // asked for in an order the file does not keep (bottom-up pictures store
    // the last row first); at first only as far as asked.
    streamed_ = true;
    readUpTo(first);
}

void InputFile::readUpTo(std::size_t limit)
{
    try {
        std::uint8_t block[65536];
        // Reads in 64 KiB pieces until the limit or the stream's end, retrying reads interrupted
        // by a signal.
        while (bytes_.size() < limit) {
            const std::size_t want = std::min<std::size_t>(sizeof block, limit - bytes_.size());
            const ssize_t got = ::read(fd_.get(), block, want);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw PictureError(std::strerror(errno));
            if (got == 0) {
                // At the end the descriptor is closed and streamed_ cleared, so bytes_ is the
                // whole input and readRest does nothing more.
                fd_.reset();
                streamed_ = false;
                break;
            }
            bytes_.insert(bytes_.end(), block, block + got);
        }
    } catch (const std::bad_alloc&) {
        // Reports twice the bytes held as the size that could not be had.
        throwOutOfMemory(bytes_.size() * 2);
    }
    size_ = bytes_.size();
}

void InputFile::readRest()
{
    if (streamed_)
        readUpTo(SIZE_MAX);
}

InputFile::InputFile(std::vector<std::uint8_t> bytes, std::string name)
    : name_(std::move(name)), size_(bytes.size()), bytes_(std::move(bytes))
{
}

// The moved-from file keeps no descriptor, size zero and is not streamed.
InputFile::InputFile(InputFile&& other) noexcept
    : name_(std::move(other.name_)), fd_(std::move(other.fd_)), start_(std::exchange(other.start_, 0)),
      size_(std::exchange(other.size_, 0)), id_(std::move(other.id_)), bytes_(std::move(other.bytes_)),
      streamed_(std::exchange(other.streamed_, false))
{
}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    if (this != &other) {
        name_ = std::move(other.name_);
        fd_ = std::move(other.fd_);
        start_ = std::exchange(other.start_, 0);
        size_ = std::exchange(other.size_, 0);
        id_ = std::move(other.id_);
        bytes_ = std::move(other.bytes_);
        streamed_ = std::exchange(other.streamed_, false);
    }
    return *this;
}

bool InputFile::readAt(std::uint64_t offset, std::uint8_t* out, std::size_t size) const
{
    // An empty read succeeds at any offset up to the end, the end itself included.
    if (size == 0)
        return offset <= size_;
    // Bytes come from memory when there is no descriptor (made from bytes, or a finished stream)
    // or while still streaming; a stream not yet read far enough answers false.
    if (!fd_ || streamed_) {
        if (offset > bytes_.size() || size > bytes_.size() - offset)
            return false;
        std::memcpy(out, bytes_.data() + offset, size);
        return true;
    }
    offset += start_;
    while (size > 0) {
        const ssize_t got = ::pread(fd_.get(), out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero from pread means the file ended before the bytes asked for.
        if (got <= 0)
            return false;
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::vector<std::uint8_t> InputFile::takeBytes()
{
    // A memory or stream input hands over its vector and is left with size zero; a regular file is
    // copied into a new vector and stays readable.
    if (!fd_ || streamed_) {
        readRest();
        size_ = 0;
        return std::move(bytes_);
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(size_);
    } catch (const std::exception&) {
        throwOutOfMemory(size_);
    }
    if (!readAt(0, bytes.data(), bytes.size()))
        throw PictureError(kStreamReadError);
    return bytes;
}

} // namespace dotmosaic
