#include "OutputTarget.h"

#include "PageFileError.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <optional>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace dotmosaic {

namespace {

int openRetrying(const std::string& path, int flags, mode_t mode = 0)
{
    int fd = -1;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The folder part and the last name of a path, as typed.
std::pair<std::string, std::string> splitPath(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Whether `folder` is /dev or on /proc, where every name leads to an open
// file or a device: nothing is made, renamed or removed there.
bool isFolderOfLinks(int folder)
{
    struct statfs fs {};
    if (::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC)
        return true;
    struct stat dev {};
    struct stat here {};
    return ::stat("/dev", &dev) == 0 && ::fstat(folder, &here) == 0 && FileId::of(here) == FileId::of(dev);
}

// Opens what `path` leads to with O_PATH, following links as any open does.
// `throughMagicLink` tells whether the walk went through a /proc link to an
// open file (/dev/stdout leads to /proc/self/fd/1), as the kernel's own
// RESOLVE_NO_MAGICLINKS finds out; a kernel without openat2 leaves it false.
int openWhatPathLeadsTo(const std::string& path, bool& throughMagicLink)
{
    throughMagicLink = false;
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    int fd = -1;
    do
        fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return fd;
    const int error = errno;
    if (error != ELOOP && error != ENOSYS && error != EPERM && error != E2BIG && error != EINVAL)
        return -1;
    fd = openRetrying(path, O_PATH);
    if (fd >= 0 && error == ELOOP) {
        throughMagicLink = true;
    } else if (fd >= 0) {
        // No openat2 (before Linux 5.6): a name typed in /dev or /proc is
        // taken as leading to an open file, as /dev/stdout does.
        const UniqueFd folder(openRetrying(splitPath(path).first, O_PATH | O_DIRECTORY));
        throughMagicLink = folder && isFolderOfLinks(folder.get());
    }
    return fd;
}

[[noreturn]] void refuseStream(const std::string& outputPath)
{
    throwPageError(outputPath, "not a regular file (a FIFO or device)");
}

// The folder and name that hold the regular file open on `fd`: the path the
// kernel gives for it under /proc/self/fd, its folder opened and checked to
// hold that very file. None for a file deleted or out of reach.
std::optional<std::pair<UniqueFd, std::string>> nameOf(int fd, const struct stat& info)
{
    char path[PATH_MAX + 1];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::readlink(self.c_str(), path, sizeof path);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof path || path[0] != '/')
        return std::nullopt;
    auto [folderPart, name] = splitPath(std::string(path, static_cast<std::size_t>(size)));
    UniqueFd folder(openRetrying(folderPart, O_PATH | O_DIRECTORY));
    struct stat named {};
    if (!folder || name.empty() || ::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        FileId::of(named) != FileId::of(info))
        return std::nullopt;
    return std::make_pair(std::move(folder), std::move(name));
}

} // namespace

void refuseListed(const std::string& outputPath, const struct stat& info,
                  const std::vector<Refusal>& refusals)
{
    if (!S_ISREG(info.st_mode))
        return;
    for (const Refusal& refusal : refusals)
        if (refusal.file == FileId::of(info))
            throw PageRefusedError(outputPath, refusal.reason);
}

OutputTarget openOutput(const std::string& outputPath, bool allowStreams,
                        const std::vector<Refusal>& refusals, const WaitForOutput& waitForOutput)
{
    const auto fail = [&](int error) { throwPageError(outputPath, error); };
    const std::vector<Refusal>* listed = &refusals;
    std::vector<Refusal> refusalsThen;
    const auto awaitOutput = [&] {
        if (waitForOutput) {
            refusalsThen = waitForOutput();
            listed = &refusalsThen;
        }
    };
    std::optional<FileId> made; // the file that a link leading nowhere got from us
    // A name that changes under us between two opens is looked at again; one
    // that keeps changing is given up on.
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool throughMagicLink = false;
        UniqueFd anchor(openWhatPathLeadsTo(outputPath, throughMagicLink));
        if (!anchor) {
            if (errno != ENOENT)
                fail(errno); // also the kernel's refusal to follow a link (EACCES)
            auto [folderPart, name] = splitPath(outputPath);
            if (name.empty() || name == "." || name == "..") {
                struct stat info {};
                if (::stat(outputPath.c_str(), &info) != 0)
                    fail(errno);
                fail(S_ISDIR(info.st_mode) ? EISDIR : ENOTDIR);
            }
            OutputTarget target;
            // "/." keeps a link that names the folder in the middle of the
            // path, where the kernel's open of PATH meets it: the sticky-folder
            // guard judges only the link a path ends with.
            target.folder.reset(openRetrying(folderPart + "/.", O_PATH | O_DIRECTORY));
            if (!target.folder)
                fail(errno);
            struct stat named {};
            if (::fstatat(target.folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    fail(errno);
                if (isFolderOfLinks(target.folder.get()))
                    fail(ENOENT); // nothing new is ever made in /dev or /proc
                target.kind = OutputKind::New;
                target.name = std::move(name);
                return target;
            }
            if (S_ISLNK(named.st_mode)) {
                // A link that leads nowhere: the kernel's open follows it and
                // makes the file it names (or refuses to), as for `cat >`.
                awaitOutput();
                UniqueFd file(openRetrying(outputPath, O_WRONLY | O_CREAT | O_NONBLOCK, 0666));
                if (!file)
                    fail(errno);
                struct stat info {};
                if (::fstat(file.get(), &info) == 0)
                    made = FileId::of(info);
            }
            continue; // it exists now: judged as such
        }

        struct stat info {};
        if (::fstat(anchor.get(), &info) != 0)
            fail(errno);
        if (S_ISDIR(info.st_mode))
            fail(EISDIR);
        refuseListed(outputPath, info, *listed);

        std::optional<std::pair<UniqueFd, std::string>> place;
        if (S_ISREG(info.st_mode) && !throughMagicLink) {
            place = nameOf(anchor.get(), info);
            throughMagicLink = place && isFolderOfLinks(place->first.get());
        }

        OutputTarget target;
        if (throughMagicLink) {
            // An open file of some process, or a device: appended to, never
            // replaced, and nothing new made there.
            if (!allowStreams && !S_ISREG(info.st_mode))
                refuseStream(outputPath);
            target.kind = OutputKind::Through;
            awaitOutput();
            target.file.reset(
                openRetrying(outputPath, O_WRONLY | O_APPEND | (allowStreams ? 0 : O_NONBLOCK)));
            if (!target.file)
                fail(errno);
            target.writable = true;
            if (::fstat(target.file.get(), &target.info) != 0)
                fail(errno);
            refuseListed(outputPath, target.info, *listed);
            if (!allowStreams && !S_ISREG(target.info.st_mode))
                refuseStream(outputPath);
            return target;
        }

        if (!S_ISREG(info.st_mode)) {
            // A FIFO waits here for its reader; a signal ends the wait.
            if (!allowStreams)
                refuseStream(outputPath);
            target.kind = OutputKind::Stream;
            target.writable = true;
            awaitOutput();
            target.file.reset(openRetrying(outputPath, O_WRONLY | O_CREAT, 0666));
            if (!target.file)
                fail(errno);
        } else {
            // The open `cat >` makes, less the truncation: the kernel's
            // protections for sticky folders apply to it. A page that may not
            // be written but whose folder may (a read-only page) is opened
            // for reading instead, passing the same protections, and replaced.
            target.kind = OutputKind::Regular;
            target.writable = true;
            target.file.reset(openRetrying(outputPath, O_WRONLY | O_CREAT | O_NONBLOCK, 0666));
            if (!target.file) {
                const int error = errno;
                if (error != EACCES && error != EPERM)
                    fail(error);
                target.file.reset(openRetrying(outputPath, O_RDONLY | O_CREAT | O_NONBLOCK, 0666));
                if (!target.file)
                    fail(error);
                target.writable = false;
            }
        }
        if (::fstat(target.file.get(), &target.info) != 0)
            fail(errno);
        if (FileId::of(target.info) != FileId::of(info))
            continue; // another file took the name between the two opens
        if (place) {
            target.folder = std::move(place->first);
            target.name = std::move(place->second);
        }
        target.created = made && *made == FileId::of(info);
        return target;
    }
    throwPageError(outputPath, "the name kept changing while it was opened");
}

} // namespace dotmosaic
