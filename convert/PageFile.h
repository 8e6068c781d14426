#pragma once

#include "ByteSink.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace dotmosaic {

// A page that could not be written: the message names the output path and the
// system's reason ("Cannot write PATH: REASON").
class PageFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Hands out a picture's colours (0x00BBGGRR) row by row, top row first:
// `count` pixels of row y from column x0 on. It returns a pointer to them,
// either into its own storage or into `scratch`, which holds `count` values.
using RowFetcher = std::function<const std::uint32_t*(int y, int x0, int count, std::uint32_t* scratch)>;

struct PageSource {
    int width = 0;
    int height = 0;
    RowFetcher fetchRow;
};

// Called after each row is written, with the number of rows done so far.
// It may throw to abandon the page.
using RowProgress = std::function<void(int rowsDone)>;

// Writes the whole page for `source` into `sink` (header, rows, one flush).
void writePage(ByteSink& sink, const PageSource& source, const RowProgress& progress = {});

struct PageFileOptions {
    // Whether a FIFO, a device or a socket may be the page. With false such
    // an output is refused before it is opened, with "Cannot write PATH: not
    // a regular file (a FIFO or device)": a program with one thread (the
    // window) would otherwise wait for a FIFO's reader with nothing on screen.
    bool allowStreams = true;
};

// A page written completely but not yet in place. commit() puts it there; a
// page that is never committed disappears, and an earlier page of that name
// stays as it was. A page written into its output directly (a device, a
// FIFO, or a file whose folder may not be written) has nothing to commit.
class PendingPage {
public:
    PendingPage(PendingPage&& other) noexcept;
    PendingPage& operator=(PendingPage&&) = delete;
    PendingPage(const PendingPage&) = delete;
    ~PendingPage();

    const std::string& outputPath() const { return outputPath_; }
    void commit();

private:
    friend PendingPage writePageFile(const std::string&, const PageSource&, const RowProgress&,
                                     const PageFileOptions&);
    explicit PendingPage(std::string outputPath) : outputPath_(std::move(outputPath)) {}
    void removeTemporaryName() noexcept;

    std::string outputPath_;
    int folder_ = -1;       // the folder the page goes into (O_PATH)
    int file_ = -1;         // an unnamed page (O_TMPFILE), open until it is named
    std::string temporary_; // the page's temporary name in that folder, if it has one
    std::string target_;    // the name it takes in that folder
    int slot_ = -1;         // where the temporary name is registered for signal handlers
};

// The page file loop shared by the window and the batch converter.
//
// A regular file is written as a new file in the output's folder, unnamed
// (O_TMPFILE) where the file system allows it, so that no death of the process
// can leave it behind; commit() names it: a new page by its own name at once,
// a replacing one by a hidden name that is then swapped with the old page
// (only SIGKILL in that instant leaves the hidden name). A page
// that replaces another keeps the old one's permission bits and, where the
// process may set them, its owner and group; a new page gets 0666 less the
// umask. Symbolic links are followed, also to a file that does not exist yet.
//
// Written in place instead: FIFOs, devices and sockets (unless refused by
// `options`), whatever is reached through /dev or /proc (such as /dev/stdout:
// appended to, never replaced), and an existing page whose folder may not be
// written (truncated and rewritten, every write checked, as `cat >` would:
// this one case is not all-or-nothing).
//
// Throws PageFileError on any failure, leaving the folder as it was.
PendingPage writePageFile(const std::string& outputPath, const PageSource& source,
                          const RowProgress& progress = {}, const PageFileOptions& options = {});

// Writes the page through a descriptor that is already open (standard
// output): at its offset, or at the end when it was opened for appending.
// The descriptor stays open. Failures name `name`.
void writePageToDescriptor(int fd, const std::string& name, const PageSource& source,
                           const RowProgress& progress = {});

// Removes every temporary page name this process holds: a named temporary
// file (where the file system refuses O_TMPFILE) or a finished page in the
// instant between being named and taking its place. Safe in a signal handler.
void removeTemporaryPages() noexcept;

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary page names
// (above) and then end the process by that signal, as if unhandled; a
// blocked open of a FIFO ends with them too.
void endOnSignalsWithoutTemporaryPages();

} // namespace dotmosaic
