#include "PageFile.h"

#include "DotPageWriter.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dotmosaic {

namespace {

// Pixels fetched and written at a time: keeps memory flat for any width.
constexpr int kChunkPixels = 16384;

[[noreturn]] void fail(const std::string& outputPath, int error)
{
    throw PageFileError("Cannot write " + outputPath + ": " + std::strerror(error));
}

// The permissions a newly created file gets (0666 less the umask); the
// temporary file starts at 0600.
mode_t newFileMode()
{
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// Writes to a file descriptor on a thread of its own, one block at a time, so
// that the page's next block is formatted while this one goes to the file.
class FileSink final : public ByteSink {
public:
    FileSink(int fd, const std::string& outputPath) : fd_(fd), outputPath_(outputPath)
    {
        worker_ = std::thread([this] { run(); });
    }

    ~FileSink() override
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    void write(const char* data, std::size_t size) override
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return pending_ == nullptr; });
        throwIfFailed();
        pending_ = data;
        pendingSize_ = size;
        lock.unlock();
        changed_.notify_all();
    }

    void finish() override
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return pending_ == nullptr; });
        throwIfFailed();
    }

    void release() noexcept override
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return pending_ == nullptr; });
    }

private:
    void throwIfFailed()
    {
        if (error_ != 0)
            fail(outputPath_, error_);
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return pending_ != nullptr || stopping_; });
            if (pending_ == nullptr)
                return;
            const char* data = pending_;
            std::size_t size = pendingSize_;
            const bool skip = error_ != 0;
            lock.unlock();
            const int error = skip ? 0 : writeAll(data, size);
            lock.lock();
            if (error != 0)
                error_ = error;
            pending_ = nullptr;
            changed_.notify_all();
        }
    }

    // Writes the whole block; returns 0 or the system's error.
    int writeAll(const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t written = ::write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (written == 0)
                return ENOSPC;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return 0;
    }

    int fd_;
    const std::string& outputPath_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const char* pending_ = nullptr;
    std::size_t pendingSize_ = 0;
    int error_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

// Owns the file being written until it is handed to a PendingPage: closes it,
// and removes it when it has a path.
struct TemporaryFile {
    std::string path;
    int fd = -1;

    ~TemporaryFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

} // namespace

void writePage(ByteSink& sink, const PageSource& source, const RowProgress& progress)
{
    DotPageWriter writer(sink);
    writer.beginPage();
    const int chunk = std::min(source.width, kChunkPixels);
    std::vector<std::uint32_t> scratch(static_cast<std::size_t>(std::max(chunk, 1)));
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; x += chunk) {
            const int count = std::min(chunk, source.width - x);
            writer.putPixels(source.fetchRow(y, x, count, scratch.data()),
                             static_cast<std::size_t>(count));
        }
        writer.endRow();
        if (progress)
            progress(y + 1);
    }
    writer.flush();
    sink.finish();
}

PendingPage::PendingPage(std::string temporaryPath, std::string targetPath, std::string outputPath)
    : temporaryPath_(std::move(temporaryPath)), targetPath_(std::move(targetPath)),
      outputPath_(std::move(outputPath))
{
}

PendingPage::PendingPage(PendingPage&& other) noexcept
    : temporaryPath_(std::exchange(other.temporaryPath_, {})),
      targetPath_(std::move(other.targetPath_)), outputPath_(std::move(other.outputPath_))
{
}

PendingPage::~PendingPage()
{
    if (!temporaryPath_.empty())
        ::unlink(temporaryPath_.c_str());
}

void PendingPage::commit()
{
    if (temporaryPath_.empty())
        return;
    const std::string temporary = std::exchange(temporaryPath_, {});
    // Swapping the two names and then removing the old page is as atomic as a
    // rename over it, and spares the new page the block allocation that ext4
    // forces on a file renamed over another. A first page has nothing to swap.
    struct stat info {};
    if (::lstat(targetPath_.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, targetPath_.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temporary.c_str());
        return;
    }
    if (::rename(temporary.c_str(), targetPath_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(outputPath_, error);
    }
}

PendingPage writePageFile(const std::string& outputPath, const PageSource& source,
                          const RowProgress& progress)
{
    // The file the page is written through: a new temporary file in the
    // output's folder, or, for a device or FIFO (say /dev/stdout), the output
    // itself, since replacing it with a regular file would break it. A
    // temporary file without a path is never renamed nor removed.
    TemporaryFile file;
    std::string target = outputPath;
    struct stat info {};
    const bool exists = ::stat(outputPath.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        fail(outputPath, EISDIR);
    if (exists && !S_ISREG(info.st_mode)) {
        file.fd = ::open(outputPath.c_str(), O_WRONLY | O_CLOEXEC);
        if (file.fd < 0)
            fail(outputPath, errno);
    } else {
        // A symbolic link is followed, so that the file it names gets the
        // page and the link stays.
        if (exists) {
            if (char* resolved = ::realpath(outputPath.c_str(), nullptr)) {
                target = resolved;
                std::free(resolved);
            }
        }
        // The temporary file must live in the target's folder so that the
        // final rename stays within one file system. A short fixed name keeps
        // it valid even when the output's own name is at the length limit.
        const std::size_t sep = target.find_last_of('/');
        std::string pattern = (sep == std::string::npos ? std::string() : target.substr(0, sep + 1)) +
                              ".dotmosaic-XXXXXX";
        file.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (file.fd < 0)
            fail(outputPath, errno);
        file.path = pattern;
        if (::fchmod(file.fd, newFileMode()) != 0)
            fail(outputPath, errno);
    }

    {
        FileSink sink(file.fd, outputPath);
        writePage(sink, source, progress);
    }

    const int fd = std::exchange(file.fd, -1);
    if (::close(fd) != 0)
        fail(outputPath, errno);
    return PendingPage(std::exchange(file.path, {}), target, outputPath);
}

} // namespace dotmosaic
