#include "FileModes.h"

#include "UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace dotmosaic {

mode_t currentUmask(int folder)
{
    // /proc/self/status has it from Linux 4.7 on; otherwise the mode the
    // kernel gives a file made with 0666 tells.
    UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (status) {
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(status.get(), buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        const std::size_t at = text.find("\nUmask:");
        if (at != std::string::npos)
            return static_cast<mode_t>(std::strtoul(text.c_str() + at + 7, nullptr, 8) & 0777);
    }
    UniqueFd probe(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    struct stat info {};
    if (probe && ::fstat(probe.get(), &info) == 0)
        return static_cast<mode_t>(0666 & ~info.st_mode & 0777);
    return 022;
}

int copyOwnerAndMode(int fd, const struct stat& old)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return errno;
    // Owner and group where the process may; failing that, the group alone
    // (a user's own group). Neither is an error: the page is theirs then.
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
        now.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // kept as the process made it
    }
    return ::fchmod(fd, old.st_mode & 0777) == 0 ? 0 : errno;
}

} // namespace dotmosaic
