#pragma once

#include <cerrno>
#include <system_error>

namespace dotmosaic {

// Whether a failure is a thread that could not be started for want of memory
// or of a process slot: pthread_create's EAGAIN (no room for its stack, or
// the process's thread limit) or ENOMEM, as std::thread, the libraries' own
// threads and OwnStackThread throw it. Either is told as running out of
// memory, never as a failure of whatever the thread was to do.
inline bool threadLackedMemory(const std::system_error& failure) noexcept
{
    const std::error_code code = failure.code();
    return (code.category() == std::generic_category() || code.category() == std::system_category()) &&
           (code.value() == EAGAIN || code.value() == ENOMEM);
}

} // namespace dotmosaic
