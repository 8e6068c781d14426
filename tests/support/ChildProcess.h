#pragma once
// Runs a function in a forked child, so that a test can drop root rights,
// set a file-size limit, take away unnamed files or use a /dev of its own
// without touching the test process.

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testfiles {

struct ChildLimits {
    bool unprivileged = false;    // run as "nobody" when the tests run as root
    long long fileSizeLimit = -1; // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
    bool noUnnamedFiles = false;  // open(O_TMPFILE) fails, as on a file system without it
    bool noRenameFlags = false;   // renameat2() with flags fails with EINVAL, as on FUSE or NFS
    bool privateDev = false;      // as root: a /dev of its own, which no fault can damage
    bool noOpenat2 = false;       // openat2() fails with ENOSYS, as before Linux 5.6
};

// Gives the process a mount namespace whose /dev holds only null, fd,
// stdin, stdout and stderr, as the real one has them: a test that aims
// pages at /dev as root then cannot harm the machine's /dev when it fails.
inline bool usePrivateDev()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") == 0 &&
           ::mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) == 0 && ::chmod("/dev/null", 0666) == 0 &&
           ::symlink("/proc/self/fd", "/dev/fd") == 0 && ::symlink("/proc/self/fd/0", "/dev/stdin") == 0 &&
           ::symlink("/proc/self/fd/1", "/dev/stdout") == 0 &&
           ::symlink("/proc/self/fd/2", "/dev/stderr") == 0;
}

// Installs a seccomp filter for this process and what it executes.
inline bool installSeccompFilter(sock_filter* filter, std::size_t length)
{
    sock_fprog program{static_cast<unsigned short>(length), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes every openat() with O_TMPFILE fail with EOPNOTSUPP, what a file system
// without unnamed files answers, for this process and what it executes.
inline bool refuseUnnamedFiles()
{
#if defined(__x86_64__)
    constexpr std::uint32_t kTmpFileBit = 020000000; // O_TMPFILE without O_DIRECTORY
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])), // flags, low half
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFileBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return installSeccompFilter(filter, sizeof filter / sizeof filter[0]);
#else
    return false;
#endif
}

// Makes openat2() fail with ENOSYS, as on a kernel older than 5.6.
inline bool refuseOpenat2()
{
#if defined(__x86_64__) && defined(__NR_openat2)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return installSeccompFilter(filter, sizeof filter / sizeof filter[0]);
#else
    return false;
#endif
}

// Makes every renameat2() with flags (RENAME_NOREPLACE, RENAME_EXCHANGE) fail
// with EINVAL, what a file system without them answers (FUSE mounts such as
// bindfs, NFS), for this process and what it executes.
inline bool refuseRenameFlags()
{
#if defined(__x86_64__)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])), // flags, low half
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return installSeccompFilter(filter, sizeof filter / sizeof filter[0]);
#else
    return false;
#endif
}

inline void applyLimits(const ChildLimits& limits)
{
    if (limits.fileSizeLimit >= 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(limits.fileSizeLimit),
                           static_cast<rlim_t>(limits.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(97);
    }
    if (limits.privateDev && ::geteuid() == 0 && !usePrivateDev())
        ::_exit(92);
    if (limits.noUnnamedFiles && !refuseUnnamedFiles())
        ::_exit(94);
    if (limits.noOpenat2 && !refuseOpenat2())
        ::_exit(91);
    if (limits.noRenameFlags && !refuseRenameFlags())
        ::_exit(93);
    if (limits.unprivileged && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(98);
    }
}

// Waits for a child to end, at most `seconds` (a bound against hangs, not a
// measure of speed); a child still running then is killed with its process
// group. Returns its exit code, 128 + signal, or -1 after the time ran out.
inline int waitWithin(pid_t pid, int seconds)
{
    for (long waited = 0;; waited += 10) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0)
            return -1;
        if (waited >= seconds * 1000L) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        ::usleep(10000);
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
