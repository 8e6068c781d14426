/*
 * Sets a process-wide ceiling on the size of any one allocated block while a fuzz input is read,
 * and traps when a request goes past it. The AllocationBound constructor sets the ceiling from the
 * input's size. allowRows raises it once a width is known, and the destructor sets it back to 0,
 * which turns checking off. Under AddressSanitizer, check runs from the sanitizer's malloc hook.
 * Otherwise the replacement operator new calls it.
 */
#include "AllocationBound.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define DOTMOSAIC_ALLOCATOR_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOTMOSAIC_ALLOCATOR_HOOKS 1
#endif
#endif

namespace {

constexpr std::size_t kBase = std::size_t{64} << 20;
constexpr std::size_t kPerInputByte = std::size_t{1} << 20;
constexpr std::size_t kPerRowPixel = 64;

std::atomic<std::size_t> bound{0}; // 0 while no input is being read

void check(std::size_t size)
{
    const std::size_t most = bound.load(std::memory_order_relaxed);
    if (most != 0 && size > most) {
        // Cleared first so the report's own allocations, such as those inside fprintf, cannot trap
        // again before the trap below.
        bound.store(0); // what follows allocates freely
        std::fprintf(stderr, "an allocation of %zu bytes, past this input's bound of %zu\n", size, most);
        __builtin_trap();
    }
}

std::size_t saturatingAdd(std::size_t a, std::size_t b)
{
    // Saturates so that a huge input size cannot wrap the bound around to a small number.
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

std::size_t saturatingMultiply(std::size_t a, std::size_t b)
{
    // The b != 0 test keeps a zero width or size from dividing by zero.
    return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
}

#ifdef DOTMOSAIC_ALLOCATOR_HOOKS

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

void onMalloc(const volatile void*, std::size_t size)
{
    check(size);
}

void onFree(const volatile void*)
{
}

// The hooks are installed during static initialization, before any input is read.
[[maybe_unused]] const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;

#endif

} // namespace

#ifndef DOTMOSAIC_ALLOCATOR_HOOKS

// Without the sanitizer's allocator, the blocks of operator new are seen here.
void* operator new(std::size_t size)
{
    check(size);
    for (;;) {
        // A size of 0 asks for 1 byte, so the result is not null and the loop does not treat it as
        // a failure.
        if (void* block = std::malloc(size == 0 ? 1 : size))
            return block;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

#endif

namespace fuzzing {

// For example, a 10-byte input gives 64 MiB + 10 MiB = 74 MiB.
AllocationBound::AllocationBound(std::size_t inputSize)
    : bound_(saturatingAdd(kBase, saturatingMultiply(inputSize, kPerInputByte)))
{
    bound.store(bound_);
}

AllocationBound::~AllocationBound()
{
    bound.store(0);
}

void AllocationBound::allowRows(int width)
{
    // A width of 1000 adds 64000 bytes; a width of zero or less adds nothing.
    bound_ = saturatingAdd(bound_,
                           saturatingMultiply(static_cast<std::size_t>(width > 0 ? width : 0), kPerRowPixel));
    bound.store(bound_);
}

} // namespace fuzzing
