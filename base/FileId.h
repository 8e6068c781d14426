#pragma once

#include <optional>
#include <sys/stat.h>

namespace dotmosaic {

// A file by device and inode: every name of one file (links, /proc/self/fd
// entries, a descriptor) gives the same id.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;

    static FileId of(const struct stat& info) { return {info.st_dev, info.st_ino}; }
    // The id of what `fd` is open on, when that is a regular file.
    static std::optional<FileId> ofRegularFile(int fd)
    {
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return of(info);
    }
};

} // namespace dotmosaic
