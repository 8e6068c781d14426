#include "PageFile.h"

#include "DotPageWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dotmosaic {

namespace {

// Pixels fetched and written at a time: keeps memory flat for any width.
constexpr int kChunkPixels = 16384;

// Whether a page is flushed to the disk before it takes its place. Off: the
// flush costs far more than the rest of the run (see the README's section on
// page writes), and a failure or an interruption never needs it.
constexpr bool kSyncBeforeSwap = false;

[[noreturn]] void fail(const std::string& outputPath, int error)
{
    throw PageFileError("Cannot write " + outputPath + ": " + std::strerror(error));
}

[[noreturn]] void failWith(const std::string& outputPath, const std::string& reason)
{
    throw PageFileError("Cannot write " + outputPath + ": " + reason);
}

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// ---- Temporary names, kept where a signal handler can remove them.

constexpr int kSlots = 16;
constexpr std::size_t kNameSize = 32;

// state: 0 free, 1 being filled, 2 holds a name to remove on a signal.
struct NameSlot {
    std::atomic<int> state{0};
    int folder = -1;
    char name[kNameSize] = {};
};
NameSlot slots[kSlots];

int registerName(int folder, const std::string& name) noexcept
{
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            slots[i].folder = folder;
            std::snprintf(slots[i].name, kNameSize, "%s", name.c_str());
            slots[i].state.store(2, std::memory_order_release);
            return i;
        }
    }
    return -1; // every slot taken: the name is then only removed by the code that made it
}

void unregisterName(int slot) noexcept
{
    if (slot >= 0)
        slots[slot].state.store(0, std::memory_order_release);
}

// ".dotmosaic-" and 12 random letters: short, so that it fits wherever the
// page's own name fits, and hidden.
std::string randomName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[12];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        unsigned long long seed = static_cast<unsigned long long>(::getpid()) << 32 ^
                                  static_cast<unsigned long long>(std::time(nullptr)) ^
                                  counter++ * 2654435761u;
        for (unsigned char& b : bytes) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string name = ".dotmosaic-";
    for (const unsigned char b : bytes)
        name += letters[b % (sizeof letters - 1)];
    return name;
}

void endBySignal(int signal)
{
    removeTemporaryPages();
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
}

// ---- Modes

// The process's umask, read without changing it: umask() can only read it by
// setting it, which for a moment gives every other thread's new files the
// wrong mode. /proc/self/status has it from Linux 4.7 on; otherwise the mode
// the kernel gives a file made with 0666 tells.
mode_t currentUmask(int folder)
{
    UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (status.get() >= 0) {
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
    if (probe.get() >= 0 && ::fstat(probe.get(), &info) == 0)
        return static_cast<mode_t>(0666 & ~info.st_mode & 0777);
    return 022;
}

// Gives a page that replaces `old` the old one's owner and group where the
// process may (root; or a user setting a group of their own), then its
// permission bits. The owner goes first: a change of owner clears set-id bits.
void copyOwnerAndMode(int fd, const struct stat& old, const std::string& outputPath)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        fail(outputPath, errno);
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
        now.st_gid != old.st_gid)
        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    if (::fchmod(fd, old.st_mode & 0777) != 0)
        fail(outputPath, errno);
}

// ---- Writing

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

void writeThrough(int fd, const std::string& outputPath, const PageSource& source,
                  const RowProgress& progress)
{
    // The writer's buffers and thread need memory of their own: when it runs
    // out, the failure says so in the usual form, not by an exception's name.
    try {
        FileSink sink(fd, outputPath);
        writePage(sink, source, progress);
    } catch (const std::bad_alloc&) {
        fail(outputPath, ENOMEM);
    } catch (const std::system_error& error) {
        fail(outputPath, error.code().value());
    }
}

// Writes the page into an open output and closes it, checking the close too.
void writeInPlace(UniqueFd file, const std::string& outputPath, const PageSource& source,
                  const RowProgress& progress)
{
    writeThrough(file.get(), outputPath, source, progress);
    if (::close(file.release()) != 0)
        fail(outputPath, errno);
}

int openRetrying(int folder, const std::string& name, int flags)
{
    int fd = -1;
    do
        fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// ---- Where the page goes

enum class Kind {
    New,     // no file of that name yet
    Replace, // a regular file
    Stream,  // a FIFO, a device or a socket
    Through, // a name in /dev or /proc: a link to an open file (/dev/stdout, /proc/self/fd/1)
};

struct Target {
    Kind kind = Kind::New;
    UniqueFd folder; // O_PATH
    std::string name;
    struct stat info {}; // Replace and Stream: the file
};

bool isFolderOfLinks(int folder)
{
    struct statfs fs {};
    if (::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC)
        return true;
    struct stat dev {};
    struct stat here {};
    return ::stat("/dev", &dev) == 0 && ::fstat(folder, &here) == 0 && here.st_dev == dev.st_dev &&
           here.st_ino == dev.st_ino;
}

// Follows the output's symbolic links, one at a time, to the name that the
// page will have: also a name that does not exist yet, for a link that points
// nowhere (as `cat >` creates the file a dangling link names).
Target resolve(const std::string& outputPath)
{
    std::string path = outputPath;
    UniqueFd base; // the folder that a relative link is read from; none: the working directory
    for (int hop = 0; hop < 40; ++hop) {
        const int from = base.get() >= 0 ? base.get() : AT_FDCWD;
        const std::size_t slash = path.find_last_of('/');
        const std::string folderPart =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name.empty() || name == "." || name == "..") {
            struct stat info {};
            if (::fstatat(from, path.empty() ? "" : path.c_str(), &info, 0) != 0)
                fail(outputPath, errno);
            fail(outputPath, S_ISDIR(info.st_mode) ? EISDIR : ENOTDIR);
        }

        Target target;
        target.folder.reset(::openat(from, folderPart.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (target.folder.get() < 0)
            fail(outputPath, errno);
        target.name = std::move(name);
        if (isFolderOfLinks(target.folder.get())) {
            target.kind = Kind::Through;
            return target;
        }
        if (::fstatat(target.folder.get(), target.name.c_str(), &target.info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                fail(outputPath, errno);
            target.kind = Kind::New;
            return target;
        }
        if (S_ISLNK(target.info.st_mode)) {
            std::vector<char> link(PATH_MAX + 1);
            const ssize_t size =
                ::readlinkat(target.folder.get(), target.name.c_str(), link.data(), link.size());
            if (size < 0)
                fail(outputPath, errno);
            if (static_cast<std::size_t>(size) >= link.size())
                fail(outputPath, ENAMETOOLONG);
            path.assign(link.data(), static_cast<std::size_t>(size));
            base = std::move(target.folder);
            continue;
        }
        if (S_ISDIR(target.info.st_mode))
            fail(outputPath, EISDIR);
        target.kind = S_ISREG(target.info.st_mode) ? Kind::Replace : Kind::Stream;
        return target;
    }
    fail(outputPath, ELOOP);
}

[[noreturn]] void refuseStream(const std::string& outputPath)
{
    failWith(outputPath, "not a regular file (a FIFO or device)");
}

// A sticky folder (/tmp) lets only the owner of a file, or of the folder,
// rename it or rename over it. Root may anyway.
bool stickyKeepsName(int folder, const struct stat& page)
{
    struct stat info {};
    const uid_t me = ::geteuid();
    return ::fstat(folder, &info) == 0 && (info.st_mode & S_ISVTX) != 0 && me != 0 && me != page.st_uid &&
           me != info.st_uid;
}

// The existing page, rewritten in place: for a folder that may not be written.
void rewriteInPlace(int folder, const std::string& name, const std::string& outputPath,
                    const PageSource& source, const RowProgress& progress, const PageFileOptions& options)
{
    UniqueFd file(openRetrying(folder, name, O_WRONLY | O_NONBLOCK));
    if (file.get() < 0)
        fail(outputPath, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        fail(outputPath, errno);
    if (!S_ISREG(info.st_mode) && !options.allowStreams)
        refuseStream(outputPath);
    if (S_ISREG(info.st_mode) && ::ftruncate(file.get(), 0) != 0)
        fail(outputPath, errno);
    writeInPlace(std::move(file), outputPath, source, progress);
}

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
            writer.putPixels(source.fetchRow(y, x, count, scratch.data()), static_cast<std::size_t>(count));
        }
        writer.endRow();
        if (progress)
            progress(y + 1);
    }
    writer.flush();
    sink.finish();
}

void removeTemporaryPages() noexcept
{
    for (NameSlot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == 2)
            ::unlinkat(slot.folder, slot.name, 0);
    }
}

void endOnSignalsWithoutTemporaryPages()
{
    struct sigaction action {};
    action.sa_handler = endBySignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked open returns to us
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        // A signal the caller was started ignoring (nohup, a background job) stays ignored.
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

PendingPage::PendingPage(PendingPage&& other) noexcept
    : outputPath_(std::move(other.outputPath_)), folder_(std::exchange(other.folder_, -1)),
      file_(std::exchange(other.file_, -1)), temporary_(std::exchange(other.temporary_, {})),
      target_(std::move(other.target_)), slot_(std::exchange(other.slot_, -1))
{
}

PendingPage::~PendingPage()
{
    removeTemporaryName();
    if (file_ >= 0)
        ::close(file_);
    if (folder_ >= 0)
        ::close(folder_);
}

void PendingPage::removeTemporaryName() noexcept
{
    if (!temporary_.empty())
        ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    unregisterName(std::exchange(slot_, -1));
}

void PendingPage::commit()
{
    if (folder_ < 0)
        return;
    if (file_ >= 0) {
        // An unnamed page gets a name now that it is whole. As the page's own
        // name when that is free, so that no other name ever exists.
        const std::string self = "/proc/self/fd/" + std::to_string(file_);
        auto link = [&](const std::string& name) {
            if (::linkat(file_, "", folder_, name.c_str(), AT_EMPTY_PATH) == 0)
                return 0;
            // Without CAP_DAC_READ_SEARCH: the same through /proc.
            if (errno != EEXIST &&
                ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return 0;
            return errno;
        };
        struct stat info {};
        if (::fstatat(folder_, target_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            const int error = link(target_);
            if (error == 0) {
                const int fd = std::exchange(file_, -1);
                if (::close(fd) != 0) {
                    const int closeError = errno;
                    ::unlinkat(folder_, target_.c_str(), 0);
                    fail(outputPath_, closeError);
                }
                return;
            }
            if (error != EEXIST)
                fail(outputPath_, error);
        }
        for (;;) {
            temporary_ = randomName();
            slot_ = registerName(folder_, temporary_);
            const int error = link(temporary_);
            if (error == 0)
                break;
            temporary_.clear();
            unregisterName(std::exchange(slot_, -1));
            if (error != EEXIST)
                fail(outputPath_, error);
        }
        const int fd = std::exchange(file_, -1);
        if (::close(fd) != 0) {
            const int error = errno;
            removeTemporaryName();
            fail(outputPath_, error);
        }
    }

    // Swapping the two names and then removing the old page is as atomic as a
    // rename over it, and spares the new page the block allocation that ext4
    // forces on a file renamed over another. A first page has nothing to swap.
    // A signal in between removes the temporary name: the new page before the
    // swap, the old one after it.
    struct stat info {};
    if (::fstatat(folder_, target_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        ::renameat2(folder_, temporary_.c_str(), folder_, target_.c_str(), RENAME_EXCHANGE) == 0) {
        removeTemporaryName();
        return;
    }
    if (::renameat(folder_, temporary_.c_str(), folder_, target_.c_str()) != 0) {
        const int error = errno;
        removeTemporaryName();
        fail(outputPath_, error);
    }
    temporary_.clear();
    unregisterName(std::exchange(slot_, -1));
}

PendingPage writePageFile(const std::string& outputPath, const PageSource& source,
                          const RowProgress& progress, const PageFileOptions& options)
{
    Target target = resolve(outputPath);
    PendingPage page(outputPath);

    if (target.kind == Kind::Stream) {
        if (!options.allowStreams)
            refuseStream(outputPath);
        UniqueFd file(openRetrying(target.folder.get(), target.name, O_WRONLY));
        if (file.get() < 0)
            fail(outputPath, errno);
        writeInPlace(std::move(file), outputPath, source, progress);
        return page;
    }

    if (target.kind == Kind::Through) {
        // What the name leads to is an open file of some process, or a
        // device: appended to, never replaced, and nothing new made there.
        struct stat info {};
        if (::fstatat(target.folder.get(), target.name.c_str(), &info, 0) != 0)
            fail(outputPath, errno);
        if (S_ISDIR(info.st_mode))
            fail(outputPath, EISDIR);
        if (!S_ISREG(info.st_mode) && !options.allowStreams)
            refuseStream(outputPath);
        UniqueFd file(openRetrying(target.folder.get(), target.name,
                                   O_WRONLY | O_APPEND | (options.allowStreams ? 0 : O_NONBLOCK)));
        if (file.get() < 0)
            fail(outputPath, errno);
        if (!options.allowStreams && (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)))
            refuseStream(outputPath);
        writeInPlace(std::move(file), outputPath, source, progress);
        return page;
    }

    const bool replacing = target.kind == Kind::Replace;
    page.folder_ = target.folder.release();
    page.target_ = target.name;
    const int folder = page.folder_;
    auto pageIsWritable = [&] {
        return replacing && ::faccessat(folder, target.name.c_str(), W_OK, AT_EACCESS) == 0;
    };
    if (replacing && stickyKeepsName(folder, target.info) && pageIsWritable()) {
        rewriteInPlace(folder, target.name, outputPath, source, progress, options);
        ::close(std::exchange(page.folder_, -1)); // nothing to commit
        return page;
    }

    // The new page starts private (0600) and gets its final mode once whole.
    UniqueFd file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    int error = file.get() < 0 ? errno : 0;
    if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
        // The file system has no unnamed files: a named one, removed on
        // failure and, through endOnSignalsWithoutTemporaryPages, on signals.
        for (;;) {
            page.temporary_ = randomName();
            page.slot_ = registerName(folder, page.temporary_);
            file.reset(
                ::openat(folder, page.temporary_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
            error = file.get() < 0 ? errno : 0;
            if (error == 0)
                break;
            page.temporary_.clear();
            unregisterName(std::exchange(page.slot_, -1));
            if (error != EEXIST)
                break;
        }
    }
    if (error != 0) {
        // A folder that may not be written, holding a page that may: rewrite
        // that page in place, as any program writing to it would.
        if ((error == EACCES || error == EPERM) && pageIsWritable()) {
            rewriteInPlace(folder, target.name, outputPath, source, progress, options);
            ::close(std::exchange(page.folder_, -1)); // nothing to commit
            return page;
        }
        fail(outputPath, error);
    }
    writeThrough(file.get(), outputPath, source, progress);
    if (replacing)
        copyOwnerAndMode(file.get(), target.info, outputPath);
    else if (::fchmod(file.get(), 0666 & ~currentUmask(folder)) != 0)
        fail(outputPath, errno);
    if (kSyncBeforeSwap && ::fdatasync(file.get()) != 0)
        fail(outputPath, errno);
    if (page.temporary_.empty()) {
        page.file_ = file.release();
    } else if (::close(file.release()) != 0) {
        fail(outputPath, errno);
    }
    return page;
}

void writePageToDescriptor(int fd, const std::string& name, const PageSource& source,
                           const RowProgress& progress)
{
    writeThrough(fd, name, source, progress);
}

} // namespace dotmosaic
