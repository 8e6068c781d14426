/*
 * Keeps the run's one progress line on standard error and prints each picture's path or failure
 * message, all under one mutex so that job threads never interleave their lines. update records
 * how much of a picture is written as a share from 0 to 1, and keeps a running sum so that draw
 * can work out the percent without adding the shares again. finish clears the line, prints, counts
 * the picture done and redraws. Standard output's first failed flush is kept process-wide in an
 * atomic, so a failure on any thread lasts to the run's end.
 */
#include "RunProgress.h"

#include "BatchOptions.h"
#include "ShellQuote.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <unistd.h>

namespace dotmosaic {

namespace {

// Prints `name`, quoted as `ls` shows it on a terminal when `quoted`. With no
// memory left for that, its control characters are shown as '?'.
void printName(std::FILE* to, const char* name, bool quoted)
{
    if (!quoted) {
        std::fputs(name, to);
        return;
    }
    try {
        std::fputs(quotedForShell(name).c_str(), to);
    } catch (const std::bad_alloc&) {
        for (const char* c = name; *c != '\0'; ++c)
            std::fputc(static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f ? '?' : *c, to);
    }
}

std::atomic<int> firstOutputError{0};

} // namespace

void flushStandardOutput()
{
    if (std::fflush(stdout) != 0) {
        int none = 0;
        // Exchanging only from 0 keeps the first reason: a later failure finds a nonzero value and
        // leaves it.
        firstOutputError.compare_exchange_strong(none, errno);
    }
}

int standardOutputError()
{
    return firstOutputError.load();
}

void keepStandardOutputError(int error)
{
    int none = 0;
    if (error != 0)
        firstOutputError.compare_exchange_strong(none, error);
}

RunProgress::RunProgress(const std::vector<std::string>& pictures)
    : pictures_(pictures), total_(pictures.size()), enabled_(::isatty(STDERR_FILENO) == 1),
      quotePaths_(::isatty(STDOUT_FILENO) == 1), outputFile_(FileId::ofRegularFile(STDOUT_FILENO)),
      errorFile_(FileId::ofRegularFile(STDERR_FILENO)), shares_(enabled_ ? pictures.size() : 0, 0.0),
      start_(std::chrono::steady_clock::now())
{
}

void RunProgress::update(std::size_t index, int done, int rows)
{
    // shares_ is empty unless standard error is a terminal, so setShare must not be reached then;
    // rows of 0 would divide by zero.
    if (!enabled_ || rows <= 0)
        return;
    const std::lock_guard lock(mutex_);
    setShare(index, std::min(1.0, static_cast<double>(done) / rows));
    draw();
}

PrintedInto RunProgress::finish(std::size_t index, const char* page, const char* message)
{
    const std::lock_guard lock(mutex_);
    clear();
    // A page in place is reported at once: a signal that ends the run
    // later leaves its path where standard output goes, even a file.
    if (page != nullptr) {
        printName(stdout, page, quotePaths_);
        std::fputc('\n', stdout);
        flushStandardOutput();
    }
    if (message != nullptr) {
        flushStandardOutput(); // the paths printed so far come first
        std::fprintf(stderr, "%s: ", kProgram);
        printName(stderr, pictures_[index].c_str(), enabled_);
        std::fprintf(stderr, ": %s\n", message);
    }
    ++done_;
    if (enabled_)
        setShare(index, 1.0);
    draw();
    return {page != nullptr ? outputFile_ : std::nullopt, message != nullptr ? errorFile_ : std::nullopt};
}

void RunProgress::hold(bool held)
{
    const std::lock_guard lock(mutex_);
    held_ = held;
    if (held)
        clear();
}

void RunProgress::takeOver(std::size_t done)
{
    const std::lock_guard lock(mutex_);
    done_ = std::min(done, total_);
    if (enabled_)
        for (std::size_t index = 0; index < done_; ++index)
            setShare(index, 1.0);
}

void RunProgress::end()
{
    const std::lock_guard lock(mutex_);
    clear();
}

void RunProgress::setShare(std::size_t index, double share)
{
    // sum_ moves by the difference alone, e.g. a share going from 0.25 to 1.0 adds 0.75.
    sum_ += share - shares_[index];
    shares_[index] = share;
}

void RunProgress::draw()
{
    // Once every picture is done no line is drawn again, so the last finish leaves only its
    // cleared line.
    if (!enabled_ || held_ || done_ >= total_)
        return;
    // E.g. 3 pictures with shares 1, 0.5 and 0 give a sum of 1.5 and 50%.
    const int percent = static_cast<int>(sum_ * 100 / static_cast<double>(total_));
    if (shown_ && percent == percent_ && done_ == shownDone_)
        return;
    // The first line waits a second from construction; after that, a line is written only when the
    // percent or the count changed.
    if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1))
        return;
    std::fprintf(stderr, "\r%s: %zu of %zu pictures done, %d%%\033[K", kProgram, done_, total_, percent);
    std::fflush(stderr);
    shown_ = true;
    percent_ = percent;
    shownDone_ = done_;
}

void RunProgress::clear()
{
    if (!shown_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

} // namespace dotmosaic
