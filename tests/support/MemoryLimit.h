#pragma once
// Runs a piece of a test in a child process whose address space may grow by a
// given number of bytes at most, to see what happens when memory runs out.
// AddressSanitizer cannot run under such a limit (see Sanitizers.h).

#include <cstdint>
#include <fstream>
#include <functional>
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
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlim_t most = addressSpace() + allowance;
        const rlimit limit{most, most};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(97);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace memorylimit
