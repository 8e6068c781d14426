// dotmosaic-convert: turns pictures (BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC, AVIF) into dot pages from a
// shell.

#include "BatchOptions.h"
#include "BatchSchedule.h"
#include "FreshProcess.h"
#include "PictureJob.h"
#include "RunProgress.h"
#include "ShellQuote.h"
#include "SignalCleanup.h"
#include "UserMessages.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// A standard descriptor that is closed would be reused by the next file we
// open, and the printed paths would land in a page. Hold each with /dev/null,
// standard output read-only so that writing to it still fails as it would.
void holdStandardDescriptors()
{
    const int modes[] = {O_WRONLY, O_RDONLY, O_WRONLY};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = ::open("/dev/null", modes[fd]);
            if (held >= 0 && held != fd) {
                ::dup2(held, fd);
                ::close(held);
            }
        }
    }
}

// Whether the process has memory enough to run at all. With almost none, the
// C++ runtime could not even report the failure (it would abort while making
// the exception), so that case is told here in plain calls.
bool canStart()
{
    void* probe = std::malloc(std::size_t{1} << 20);
    if (probe != nullptr) {
        std::free(probe);
        return true;
    }
    static constexpr char kMessage[] = "dotmosaic-convert: Not enough memory\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    return false;
}

// Under an address-space limit, every thread allocates from the one heap.
// glibc gives each new thread that allocates a heap of its own, reserving
// 64 MiB of address space for it at once and keeping it after the thread's
// picture is done. Under a limit that reservation succeeds or fails by how
// the jobs happen to meet: where it succeeds it takes the room a picture
// would have had (also one tried again alone); where it fails, each of that
// thread's allocations takes pages of its own, and what one heap keeps free
// is of no use to the other. Without a limit, the heaps of their own cost
// nothing but address space and spare the threads waiting on one lock.
// Under a limit, the heap's thresholds also stay fixed: a block of 128 KiB
// or more is mapped on its own and given back when freed, and the heap's
// top is given back once 128 KiB of it are free. By default glibc raises
// both after freeing a large block (up to twice its size kept), so what a
// picture finds would depend on the blocks the pictures before it, or the
// jobs beside it, happened to free: a picture converted again alone, after
// the jobs, would not have the room it has one after another.
void oneHeapUnderAddressLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        ::mallopt(M_ARENA_MAX, 1);
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    }
}

} // namespace

int main(int argc, char** argv)
{
    using namespace dotmosaic;
    if (!canStart())
        return 1;
    holdStandardDescriptors();
    // Names printed to a terminal are shown by the user's character set, as
    // `ls` shows them; nothing else here depends on the locale.
    std::setlocale(LC_CTYPE, "");
    // The arguments as given, for a fresh process that takes the run over
    // (getopt reorders argv).
    const std::vector<char*> arguments(argv, argv + argc + 1);
    BatchOptions options;
    options.jobs = std::min(processorsAvailable(), kMaxJobs);
    if (const std::optional<int> code = parseOptions(argc, argv, options))
        return *code;
    // A run handed over by a process of ours goes on where that one stopped,
    // one picture at a time.
    const std::optional<RunState> takenOver = takenOverRun(options.pictures.size());
    if (takenOver) {
        options.jobs = 1;
        keepStandardOutputError(takenOver->outputError);
    }
    // A folder that is none is told once, before any picture is read, not
    // as every page's failure.
    if (options.outputFolder) {
        const std::string fault = outputFolderFault(*options.outputFolder);
        if (!fault.empty()) {
            const std::string folder =
                ::isatty(STDERR_FILENO) == 1 ? quotedForShell(*options.outputFolder) : *options.outputFolder;
            std::fprintf(stderr, "%s: cannot write pages into %s: %s\n", kProgram, folder.c_str(),
                         fault.c_str());
            return 1;
        }
    }

    // A file-size limit must fail the write with a message, not kill us; the
    // signals that end a run first remove any temporary page name.
    std::signal(SIGXFSZ, SIG_IGN);
    oneHeapUnderAddressLimit();
    endOnSignalsWithoutTemporaryPages();

    bool allGood = true;
    try {
        RunProgress progress(options.pictures);
        BatchSchedule schedule(
            options.pictures,
            [&options](std::size_t index, Turn& turn) { return convertPicture(options, index, turn); },
            progress, BatchSchedule::sizeFor(options.jobs, options.pictures.size()));
        if (takenOver) {
            schedule.takeOver(*takenOver);
            progress.takeOver(takenOver->from);
        }
        // The picture that ran out of memory among jobs is converted again
        // by a fresh process of ours, which goes on with the rest of the run:
        // the same arguments, and where the run stands.
        schedule.restartWith([&progress, &arguments](const RunState& state) {
            progress.end();
            flushStandardOutput();
            std::fflush(stderr);
            continueInFreshProcess(const_cast<char**>(arguments.data()), state);
        });
        allGood = schedule.run();
        progress.end();
    } catch (const std::bad_alloc&) {
        flushStandardOutput();
        std::fprintf(stderr, "%s: %s\n", kProgram, notEnoughMemory().c_str());
        return 1;
    }
    flushStandardOutput();
    if (std::ferror(stdout) || standardOutputError() != 0) {
        const int error = standardOutputError();
        std::fprintf(stderr, "%s: write error: %s\n", kProgram,
                     error != 0 ? std::strerror(error) : "cannot write standard output");
        return 1;
    }
    return allGood ? 0 : 1;
}
