#include "FileSink.h"

#include "OwnStackThread.h"
#include "PageFileError.h"
#include "ThreadStart.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace dotmosaic {

namespace {

// Hands each block to a writer thread, which writes it while the page writer
// fills the other buffer.
class FileSink final : public ByteSink {
public:
    FileSink(int fd, const std::string& outputPath, const CutBackOnSignal* cutBack)
        : fd_(fd), outputPath_(outputPath), cutBack_(cutBack)
    {
        // Without memory (or a process slot) for a thread of its own, each
        // block is written in the caller's thread instead: slower, not a
        // failure. The thread's stack is given back when it is joined, so
        // that a page written later has the room this one had.
        try {
            worker_ = OwnStackThread([this] { run(); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    }

    ~FileSink() override
    {
        if (!worker_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    void write(const char* data, std::size_t size) override
    {
        if (!worker_.joinable()) {
            if (error_ == 0)
                error_ = writeAll(data, size);
            throwIfFailed();
            return;
        }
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
        if (!worker_.joinable()) {
            throwIfFailed();
            return;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return pending_ == nullptr; });
        throwIfFailed();
    }

    void release() noexcept override
    {
        if (!worker_.joinable())
            return;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return pending_ == nullptr; });
    }

private:
    void throwIfFailed()
    {
        if (error_ != 0)
            throwPageError(outputPath_, error_);
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return pending_ != nullptr || stopping_; });
            if (pending_ == nullptr)
                return;
            const char* data = pending_;
            const std::size_t size = pendingSize_;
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
            const ssize_t written = cutBack_ != nullptr
                                        ? cutBack_->write([&] { return ::write(fd_, data, size); })
                                        : ::write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // Full, and not ours to make blocking (the flag belongs
                    // to the open file, shared with other processes): wait
                    // until it takes bytes again.
                    pollfd ready{fd_, POLLOUT, 0};
                    if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
                        return errno;
                    continue;
                }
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
    const CutBackOnSignal* cutBack_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const char* pending_ = nullptr;
    std::size_t pendingSize_ = 0;
    int error_ = 0;
    bool stopping_ = false;
    OwnStackThread worker_;
};

} // namespace

std::uint64_t writePageInto(int fd, const std::string& outputPath, const PageSource& source,
                            const RowProgress& progress, const CutBackOnSignal* cutBack)
{
    // The writer's buffers and thread need memory of their own, and so may the
    // rows' decoder (a library's threads): when it runs out, the failure says
    // so in the usual form, not by an exception's name nor as a failed write.
    try {
        FileSink sink(fd, outputPath, cutBack);
        return writePage(sink, source, progress);
    } catch (const std::bad_alloc&) {
        throwPageError(outputPath, ENOMEM);
    } catch (const std::system_error& error) {
        throwPageError(outputPath, threadLackedMemory(error) ? ENOMEM : error.code().value());
    }
}

} // namespace dotmosaic
