#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <memory>
#include <pthread.h>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace dotmosaic {

// A thread on a stack of its own making, 1 MiB and a guard page, given back
// to the system when the thread is joined. A thread started the usual way
// leaves its stack in the C library's cache when it ends (up to 40 MiB of
// them), mapped until some later thread reuses it: under an address-space
// limit those stacks would take the room that the work left after the
// threads had ended needs.
class OwnStackThread {
public:
    static constexpr std::size_t kStackSize = std::size_t{1} << 20;

    OwnStackThread() = default;
    // Starts `body` on a new thread. Throws std::system_error where there is
    // no memory for its stack or no process slot for it.
    explicit OwnStackThread(std::function<void()> body) : state_(std::make_unique<State>())
    {
        state_->body = std::move(body);
        const std::size_t guard = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* mapped =
            ::mmap(nullptr, kStackSize + guard, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::system_error(errno, std::generic_category(), "thread stack");
        state_->mapped = mapped;
        state_->mappedSize = kStackSize + guard;
        char* const stack = static_cast<char*>(mapped) + guard;
        int error = ::mprotect(stack, kStackSize, PROT_READ | PROT_WRITE) == 0 ? 0 : errno;
        pthread_attr_t attributes;
        if (error == 0)
            error = ::pthread_attr_init(&attributes);
        if (error == 0) {
            error = ::pthread_attr_setstack(&attributes, stack, kStackSize);
            if (error == 0)
                error = ::pthread_create(&state_->thread, &attributes, &OwnStackThread::run, state_.get());
            ::pthread_attr_destroy(&attributes);
        }
        if (error != 0) {
            ::munmap(mapped, state_->mappedSize);
            state_.reset();
            throw std::system_error(error, std::generic_category(), "thread");
        }
    }
    OwnStackThread(OwnStackThread&&) noexcept = default;
    OwnStackThread& operator=(OwnStackThread&& other) noexcept
    {
        join();
        state_ = std::move(other.state_);
        return *this;
    }
    OwnStackThread(const OwnStackThread&) = delete;
    OwnStackThread& operator=(const OwnStackThread&) = delete;
    ~OwnStackThread() { join(); }

    bool joinable() const { return state_ != nullptr; }
    // Waits for the thread to end and gives its stack back; nothing for none.
    void join() noexcept
    {
        if (!state_)
            return;
        ::pthread_join(state_->thread, nullptr);
        ::munmap(state_->mapped, state_->mappedSize);
        state_.reset();
    }

private:
    struct State {
        std::function<void()> body;
        pthread_t thread{};
        void* mapped = nullptr;
        std::size_t mappedSize = 0;
    };

    static void* run(void* state)
    {
        static_cast<State*>(state)->body();
        return nullptr;
    }

    std::unique_ptr<State> state_;
};

} // namespace dotmosaic
