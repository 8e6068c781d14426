#pragma once

#include "FileId.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dotmosaic {

// The files that what a picture said went into: standard output's for its
// page's path, standard error's for its message, where they are regular
// files (a picture of the run may be one of them).
struct PrintedInto {
    std::optional<FileId> path;
    std::optional<FileId> message;
};

// Where a run tells what it does: rows written, the progress line held, and
// each picture done with, in the pictures' order.
class RunReport {
public:
    virtual ~RunReport() = default;
    // Picture `index` has `done` of its `rows` rows written.
    virtual void update(std::size_t index, int done, int rows) = 0;
    // Picture `index` is done with: the path of its page is printed, or the
    // message of its failure; either may be null. Returns the files they
    // went into.
    virtual PrintedInto finish(std::size_t index, const char* page, const char* message) = 0;
    // No line over a page that goes to the same terminal.
    virtual void hold(bool held) = 0;
};

// Flushes standard output. The reason the first flush that failed gave is
// kept for the end of the run (see standardOutputError): errno is the
// thread's own, and the path that failed may have been printed on any of
// the run's threads.
void flushStandardOutput();
// The reason of the first failed flush of standard output, or 0.
int standardOutputError();
// Keeps `error` as that reason, where none is yet: one a process that handed
// the run over had.
void keepStandardOutputError(int error);

// One progress line on a terminal for the whole run, once it has taken more
// than a second: the pictures done of all, and how much of the run is done.
// It is cleared before anything else is printed, so that every path and
// message ("PROGRAM: PICTURE: MESSAGE") starts a clean line, and is not
// drawn while a page goes to a terminal on standard output. On a terminal,
// the paths (on standard output) and the pictures named in the messages (on
// standard error) are quoted as `ls` quotes names there (see quotedForShell),
// so that a name holding a newline or an escape sequence shows as what it
// is; on a pipe or file they are printed as they are.
class RunProgress final : public RunReport {
public:
    explicit RunProgress(const std::vector<std::string>& pictures);

    void update(std::size_t index, int done, int rows) override;
    PrintedInto finish(std::size_t index, const char* page, const char* message) override;
    void hold(bool held) override;
    void end();
    // The run is taken over from another process, with the first `done`
    // pictures done with.
    void takeOver(std::size_t done);

private:
    void setShare(std::size_t index, double share);
    void draw();
    void clear();

    std::mutex mutex_;
    const std::vector<std::string>& pictures_;
    const std::size_t total_;
    const bool enabled_;
    const bool quotePaths_;                  // standard output is a terminal: paths as `ls` shows names there
    const std::optional<FileId> outputFile_; // standard output's, a regular file
    const std::optional<FileId> errorFile_;  // standard error's
    std::vector<double> shares_;             // of each picture, how much is written
    double sum_ = 0;
    std::size_t done_ = 0;
    bool held_ = false;
    bool shown_ = false;
    int percent_ = -1;
    std::size_t shownDone_ = 0;
    std::chrono::steady_clock::time_point start_;
};

} // namespace dotmosaic
