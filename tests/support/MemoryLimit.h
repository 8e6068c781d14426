#pragma once
// Runs a piece of a test in a child process whose address space may grow by a
// given number of bytes at most, to see what happens when memory runs out.
// AddressSanitizer cannot run under such a limit (see Sanitizers.h).

#include "ChildProcess.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <new>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace memorylimit {

// The address space this process uses now, in bytes.
inline std::uint64_t addressSpace()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// Runs `body` in a child whose address space may grow by `allowance` bytes at
// most; the child's exit code, or 128 + signal.
inline int withinMemory(std::uint64_t allowance, const std::function<int()>& body)
{
    return testfiles::runInChild({}, [&] {
        // What earlier tests freed at the heap's top is given back first:
        // kept, it would be room beyond the allowance.
        ::malloc_trim(0);
        const rlim_t most = addressSpace() + allowance;
        const rlimit limit{most, most};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            return 97;
        return body();
    });
}

// How a run under an address-space limit ended.
enum class Ending {
    Decoded,
    NotEnoughMemory,           // "Not enough memory": a library ran out inside
    NotEnoughMemoryWithFigure, // "Not enough memory (N MiB needed)": our own buffer
    BadAlloc,                  // std::bad_alloc itself, for the front end to word
    OtherMessage,              // anything else (printed): a sound file called corrupt, say
};

// Runs `decode` in a child under each allowance from `from` to `to` in steps of
// `step`, and gathers how the runs ended. Running out of memory is told in
// one wording only; anything else that ends a run of a sound file is wrong.
inline std::set<Ending> endingsUnder(std::uint64_t from, std::uint64_t to, std::uint64_t step,
                                     const std::function<void()>& decode)
{
    std::set<Ending> endings;
    for (std::uint64_t allowance = from; allowance <= to; allowance += step) {
        const int code = withinMemory(allowance, [&] {
            try {
                decode();
            } catch (const std::bad_alloc&) {
                return static_cast<int>(Ending::BadAlloc);
            } catch (const std::exception& error) {
                const std::string message = error.what();
                if (message == "Not enough memory")
                    return static_cast<int>(Ending::NotEnoughMemory);
                if (message.rfind("Not enough memory (", 0) == 0 && message.size() > 30 &&
                    message.compare(message.size() - 12, 12, " MiB needed)") == 0)
                    return static_cast<int>(Ending::NotEnoughMemoryWithFigure);
                std::fprintf(stderr, "with %llu KiB to spare: %s\n",
                             static_cast<unsigned long long>(allowance >> 10), message.c_str());
                return static_cast<int>(Ending::OtherMessage);
            }
            return static_cast<int>(Ending::Decoded);
        });
        endings.insert(code >= 0 && code <= static_cast<int>(Ending::OtherMessage) ? static_cast<Ending>(code)
                                                                                   : Ending::OtherMessage);
    }
    return endings;
}

} // namespace memorylimit
