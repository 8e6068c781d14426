#pragma once
// Runs a function in a forked child, so that a test can drop root rights or
// set a file-size limit without touching the test process.

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testfiles {

struct ChildLimits {
    bool unprivileged = false;  // run as "nobody" when the tests run as root
    long long fileSizeLimit = -1; // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
};

inline void applyLimits(const ChildLimits& limits)
{
    if (limits.fileSizeLimit >= 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(limits.fileSizeLimit), static_cast<rlim_t>(limits.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(97);
    }
    if (limits.unprivileged && ::geteuid() == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(98);
    }
}

// The child's exit code: what `body` returned, or 128 + signal.
inline int runInChild(const ChildLimits& limits, const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        applyLimits(limits);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace testfiles
