#include "PageFile.h"

#include "FileModes.h"
#include "FileSink.h"
#include "UserMessages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dotmosaic {

void throwPageError(const std::string& outputPath, int error)
{
    if (error == ENOMEM)
        throw PageFileError(notEnoughMemory(), error); // in the one wording, wherever it ran out
    throw PageFileError("Cannot write " + outputPath + ": " + std::strerror(error), error);
}

void throwPageError(const std::string& outputPath, const std::string& reason)
{
    throw PageFileError("Cannot write " + outputPath + ": " + reason);
}

namespace {

// A sticky folder (/tmp) lets only the owner of a file, or of the folder,
// rename it or rename over it; root may anyway. Which way a page is written
// depends on it; the kernel still judges both ways.
bool stickyKeepsName(int folder, const struct stat& page)
{
    struct stat info {};
    const uid_t me = ::geteuid();
    return ::fstat(folder, &info) == 0 && (info.st_mode & S_ISVTX) != 0 && me != 0 && me != page.st_uid &&
           me != info.st_uid;
}

void closeChecked(UniqueFd file, const std::string& outputPath)
{
    if (::close(file.release()) != 0)
        throwPageError(outputPath, errno);
}

// Writes the page into a regular file after the bytes it holds up to `start`
// (standard output's file, or one reached through /proc or /dev): a page that
// fails, or that a signal ends, is cut back there, leaving the file as it was.
// With `start` below 0, the page is just written.
std::uint64_t writeCuttingBack(int fd, const std::string& name, const PageSource& source,
                               const RowProgress& progress, off_t start, bool appending)
{
    if (start < 0)
        return writePageInto(fd, name, source, progress);
    try {
        const CutBackOnSignal onSignal(fd, start);
        return writePageInto(fd, name, source, progress, &onSignal);
    } catch (...) {
        if (::ftruncate(fd, start) == 0 && !appending)
            ::lseek(fd, start, SEEK_SET);
        throw;
    }
}

} // namespace

// The ways a page is written, one for each kind of output.
class PageFileWriter {
public:
    // A new name: the page is written beside it and takes it in one step.
    static PendingPage writeNewPage(OutputTarget target, const std::string& outputPath,
                                    const PageSource& source, const RowProgress& progress)
    {
        PendingPage page(outputPath);
        page.folder_ = std::move(target.folder);
        page.target_ = std::move(target.name);
        UniqueFd file = makeFileBeside(page);
        if (!file)
            throwPageError(outputPath, errno);
        page.runs_ = writePageInto(file.get(), outputPath, source, progress);
        if (::fchmod(file.get(), 0666 & ~currentUmask(page.folder_.get())) != 0)
            throwPageError(outputPath, errno);
        keepFile(page, std::move(file));
        return page;
    }

    // An existing page: written beside it and swapped in, or rewritten in
    // place where the folder will not have it so.
    static PendingPage replacePage(OutputTarget target, const std::string& outputPath,
                                   const PageSource& source, const RowProgress& progress,
                                   const WaitForOutput& waitForOutput)
    {
        if (!target.folder || (target.writable && stickyKeepsName(target.folder.get(), target.info)))
            return rewriteInPlace(std::move(target), outputPath, source, progress, EACCES, waitForOutput);
        PendingPage page(outputPath);
        page.folder_ = std::move(target.folder);
        page.target_ = std::move(target.name);
        if (target.created)
            page.placeholder_ = TemporaryName(page.folder_.get(), page.target_);
        UniqueFd file = makeFileBeside(page);
        if (!file) {
            const int error = errno;
            // A folder that may not be written, holding a page that may:
            // rewrite that page in place, as any program writing to it would.
            if (error == EACCES || error == EPERM) {
                target.folder = std::move(page.folder_);
                page.placeholder_.forget();
                return rewriteInPlace(std::move(target), outputPath, source, progress, error, waitForOutput);
            }
            throwPageError(outputPath, error);
        }
        page.runs_ = writePageInto(file.get(), outputPath, source, progress);
        if (const int error = copyOwnerAndMode(file.get(), target.info); error != 0)
            throwPageError(outputPath, error);
        page.replaces_ = FileId::of(target.info);
        keepFile(page, std::move(file));
        return page;
    }

    // The page written into the file the kernel opened: truncated first
    // when it is a regular file, appended to when opened for appending.
    static PendingPage rewriteInPlace(OutputTarget target, const std::string& outputPath,
                                      const PageSource& source, const RowProgress& progress, int refusal,
                                      const WaitForOutput& waitForOutput)
    {
        if (!target.writable)
            throwPageError(outputPath, refusal);
        if (waitForOutput)
            refuseListed(outputPath, target.info, waitForOutput());
        PendingPage page(outputPath);
        off_t start = -1; // an open file reached through /proc or /dev: where the page begins
        if (S_ISREG(target.info.st_mode)) {
            page.written_ = FileId::of(target.info);
            if (target.kind == OutputKind::Through)
                start = target.info.st_size;
            else if (::ftruncate(target.file.get(), 0) != 0)
                throwPageError(outputPath, errno);
        }
        page.runs_ = writeCuttingBack(target.file.get(), outputPath, source, progress, start, true);
        closeChecked(std::move(target.file), outputPath);
        return page;
    }

private:
    // A new file in the page's folder, private (0600) until it is whole:
    // unnamed where the file system allows it, else under a hidden name
    // that a failure or a signal removes. Sets errno when it returns none.
    static UniqueFd makeFileBeside(PendingPage& page)
    {
        const int folder = page.folder_.get();
        UniqueFd file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (file || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return file;
        for (;;) {
            TemporaryName name(folder, randomTemporaryName());
            file.reset(name.makeFile([&] {
                return ::openat(folder, name.name().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            }));
            if (file) {
                page.temporary_ = std::move(name);
                return file;
            }
            const int error = errno;
            name.forget(); // never made by us
            if (error != EEXIST) {
                errno = error;
                return file;
            }
        }
    }

    static void keepFile(PendingPage& page, UniqueFd file)
    {
        struct stat info {};
        if (::fstat(file.get(), &info) == 0)
            page.written_ = FileId::of(info);
        if (page.temporary_.empty())
            page.file_ = std::move(file);
        else
            closeChecked(std::move(file), page.outputPath_);
    }
};

PendingPage::~PendingPage() = default;

namespace {

bool isListed(const struct stat& info, const std::vector<Refusal>& refusals)
{
    for (const Refusal& refusal : refusals)
        if (refusal.file == FileId::of(info))
            return true;
    return false;
}

} // namespace

void PendingPage::refuseNamed(const char* name, const std::vector<Refusal>& refusals) const
{
    struct stat info {};
    if (!refusals.empty() && ::fstatat(folder_.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        refuseListed(outputPath_, info, refusals);
}

void PendingPage::linkUnnamedFile(const std::vector<Refusal>& refusals)
{
    const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
    auto link = [&](const std::string& name) {
        if (::linkat(file_.get(), "", folder_.get(), name.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        // Without CAP_DAC_READ_SEARCH: the same through /proc.
        if (errno != EEXIST &&
            ::linkat(AT_FDCWD, self.c_str(), folder_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        return errno;
    };
    if (!replaces_) {
        // A new page takes its own name at once, so that no other name ever exists.
        if (const int error = link(target_); error != 0) {
            if (error == EEXIST)
                refuseNamed(target_.c_str(), refusals);
            throwPageError(outputPath_, error);
        }
        if (::close(file_.release()) != 0) {
            const int error = errno;
            ::unlinkat(folder_.get(), target_.c_str(), 0);
            throwPageError(outputPath_, error);
        }
        folder_.reset();
        return;
    }
    for (;;) {
        temporary_ = TemporaryName(folder_.get(), randomTemporaryName());
        const int made = temporary_.makeFile([&] { return link(temporary_.name()); });
        const int error = made < 0 ? errno : made;
        if (error == 0)
            break;
        temporary_.forget();
        if (error != EEXIST)
            throwPageError(outputPath_, error);
    }
    closeChecked(std::move(file_), outputPath_);
}

void PendingPage::nameHiddenPage(const std::vector<Refusal>& refusals)
{
    const int folder = folder_.get();
    const char* hidden = temporary_.name().c_str();
    const char* name = target_.c_str();
    if (::renameat2(folder, hidden, folder, name, RENAME_NOREPLACE) == 0) {
        temporary_.forget();
        return;
    }
    if (const int error = errno; error != EINVAL && error != ENOSYS) {
        if (error == EEXIST)
            refuseNamed(name, refusals);
        throwPageError(outputPath_, error);
    }
    // A file system without the flag (a FUSE mount, NFS): a hard link too
    // takes the name only while it is free, and the hidden name then goes.
    if (::linkat(folder, hidden, folder, name, 0) == 0) {
        temporary_.remove();
        return;
    }
    if (errno == EEXIST) {
        refuseNamed(name, refusals);
        throwPageError(outputPath_, EEXIST);
    }
    // Nor hard links (FAT through FUSE): renamed, the name found free just before.
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        refuseListed(outputPath_, info, refusals);
        throwPageError(outputPath_, EEXIST);
    }
    if (errno != ENOENT)
        throwPageError(outputPath_, errno);
    if (::renameat(folder, hidden, folder, name) != 0)
        throwPageError(outputPath_, errno);
    temporary_.forget();
}

void PendingPage::commit(const std::vector<Refusal>& refusals)
{
    if (!folder_)
        return;
    const PuttingPageInPlace placing; // a signal waits for what follows, or stops it
    if (file_)
        linkUnnamedFile(refusals);
    if (!folder_)
        return; // named already
    const int folder = folder_.get();
    const char* hidden = temporary_.name().c_str();
    const char* name = target_.c_str();
    if (!replaces_) {
        nameHiddenPage(refusals);
        folder_.reset();
        return;
    }

    // Swapping the two names and then removing the old page is as atomic as a
    // rename over it, and spares the new page the block allocation that ext4
    // forces on a file renamed over another. What was swapped out must be the
    // page the output was opened on: if another file took its name meanwhile
    // (a link to the picture, say), it is swapped back and the page refused;
    // so is a file in `refusals` (a page put in place earlier in the run).
    // A signal in between removes the hidden name: the new page before the
    // swap, the old one after it.
    const auto check = [&](const char* at, const auto& undo) {
        struct stat info {};
        const bool found = ::fstatat(folder, at, &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (found && FileId::of(info) == *replaces_ && !isListed(info, refusals))
            return;
        undo();
        if (found)
            refuseListed(outputPath_, info, refusals);
        throwPageError(outputPath_, "another file took the page's name while it was written");
    };
    // The empty file made for a link that led nowhere is the old page now:
    // from here on the hidden name covers it.
    placeholder_.forget();
    if (::renameat2(folder, hidden, folder, name, RENAME_EXCHANGE) == 0) {
        check(hidden, [&] { ::renameat2(folder, hidden, folder, name, RENAME_EXCHANGE); });
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the swap: renamed over the old page.
        check(name, [] {});
        if (::renameat(folder, hidden, folder, name) != 0)
            throwPageError(outputPath_, errno);
        temporary_.forget();
    } else {
        throwPageError(outputPath_, errno);
    }
    temporary_.remove();
    folder_.reset();
}

PendingPage writePageFile(const std::string& outputPath, const PageSource& source,
                          const RowProgress& progress, const PageFileOptions& options)
{
    OutputTarget target =
        openOutput(outputPath, options.allowStreams, options.refusals, options.waitForOutput);
    switch (target.kind) {
    case OutputKind::New:
        return PageFileWriter::writeNewPage(std::move(target), outputPath, source, progress);
    case OutputKind::Regular:
        return PageFileWriter::replacePage(std::move(target), outputPath, source, progress,
                                           options.waitForOutput);
    case OutputKind::Stream:
    case OutputKind::Through:
        break;
    }
    return PageFileWriter::rewriteInPlace(std::move(target), outputPath, source, progress, EACCES,
                                          options.waitForOutput);
}

void writePageToDescriptor(int fd, const std::string& name, const PageSource& source,
                           const RowProgress& progress, const PageFileOptions& options)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throwPageError(name, errno);
    off_t start = -1; // where the page begins in a regular file
    bool appending = false;
    refuseListed(name, info, options.refusals);
    if (S_ISREG(info.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        appending = flags >= 0 && (flags & O_APPEND) != 0;
        start = appending ? info.st_size : ::lseek(fd, 0, SEEK_CUR);
    }
    writeCuttingBack(fd, name, source, progress, start, appending);
}

} // namespace dotmosaic
