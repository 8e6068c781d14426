#pragma once
// The signal clean-up: names and files that a page holds only for a while,
// registered where a signal handler finds them, and the handler that removes
// them (or cuts them back) before the process ends by the signal.

#include <string>
#include <sys/types.h>

namespace dotmosaic {

// How many temporary names the signal handler can hold at once, for the
// whole process: a program that writes many pages at once keeps their
// number below this.
inline constexpr int kTemporaryNameSlots = 1024;

// A name that a page holds only for a while (a hidden file being written, or
// the old page in the instant after a swap), registered where a signal
// handler can find it: the signals set up by endOnSignalsWithoutTemporaryPages
// remove every registered name before the process ends.
class TemporaryName {
public:
    TemporaryName() = default;
    TemporaryName(TemporaryName&& other) noexcept;
    TemporaryName& operator=(TemporaryName&& other) noexcept;
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    // Removes the name, unless forget() was called.
    ~TemporaryName();

    // Registers `name` in `folder` (a descriptor that must stay open while
    // the name is held). The file itself is made by the caller, after this.
    TemporaryName(int folder, std::string name);

    bool empty() const { return name_.empty(); }
    // Runs `make`, the call that creates the file of this name (it returns
    // the call's result, -1 with errno for a failure), so that a signal that
    // ends the process in another thread meanwhile waits for it to return
    // and then removes what it made. Once such a signal has come, it makes
    // nothing and fails with EINTR.
    template <typename Make> int makeFile(Make make)
    {
        if (!beginMaking())
            return -1;
        const int result = make();
        endMaking();
        return result;
    }
    const std::string& name() const { return name_; }
    // Removes the name from its folder and stops holding it.
    void remove() noexcept;
    // Stops holding the name without removing it (it was renamed away).
    void forget() noexcept;

private:
    bool beginMaking() noexcept;
    void endMaking() noexcept;

    int folder_ = -1;
    std::string name_;
    int slot_ = -1;
};

// A regular file being written through a descriptor that is not ours to
// remove (standard output), held where a signal handler can find it: the
// signals set up by endOnSignalsWithoutTemporaryPages cut it back to `length`,
// where the page began, and put its offset there, before the process ends, as
// a failure does. Every write into the file while it is held goes through
// write(), so that none lands after the cut.
class CutBackOnSignal {
public:
    CutBackOnSignal(int fd, off_t length) noexcept;
    CutBackOnSignal(const CutBackOnSignal&) = delete;
    CutBackOnSignal& operator=(const CutBackOnSignal&) = delete;
    // Stops holding the file, leaving it as it is. Once a signal has come, it
    // does not return: the handler may be cutting the file back, and nothing
    // may go on as if the page were whole.
    ~CutBackOnSignal();

    // Runs `write`, one write() into the file (it returns the call's result),
    // so that a signal handled in another thread meanwhile waits for it to
    // return before it cuts the file back. Once such a signal has come, it
    // writes nothing and does not return: the process is ending.
    template <typename Write> ssize_t write(Write write) const
    {
        beginWriting();
        const ssize_t result = write();
        endWriting();
        return result;
    }

private:
    void beginWriting() const noexcept;
    void endWriting() const noexcept;

    int slot_ = -1;
};

// Held while a page is put in place (the links and renames that give it its
// output's name, and that swap out and remove an old page), so that a signal
// handled in another thread meanwhile waits for them to end before it
// removes the temporary names: what they rename is then where they left it.
// Once such a signal has come, no page is put in place and no failure of it
// is told: the constructor does not return then, nor does the destructor
// when the signal came meanwhile (a failure could be the handler's doing),
// the process is ending.
class PuttingPageInPlace {
public:
    PuttingPageInPlace() noexcept;
    PuttingPageInPlace(const PuttingPageInPlace&) = delete;
    PuttingPageInPlace& operator=(const PuttingPageInPlace&) = delete;
    ~PuttingPageInPlace();

private:
    int slot_ = -1;
};

// Returns at once, unless a signal is ending the process: then it does not
// return. A caller about to tell what became of a page calls it first, so
// that nothing the signal's clean-up caused (a temporary name removed, a
// call interrupted) is told as a failure.
void stopWhenEndingBySignal() noexcept;

// ".dotmosaic-" and 12 random letters: short enough for any folder that
// takes the page's own name, and hidden.
std::string randomTemporaryName();

// Makes every signal whose default action ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, SIGXCPU and the rest) remove the
// registered temporary names, then end the process by that signal as if it
// were not handled; a blocked open of a FIFO ends with them too. Signals that
// are ignored or already handled are left as they are. A CPU-time limit whose
// soft and hard values are equal is lowered by a second, so that its SIGXCPU
// comes before the kernel's SIGKILL.
void endOnSignalsWithoutTemporaryPages();

} // namespace dotmosaic
