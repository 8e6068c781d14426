#pragma once

#include "ByteSink.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace dotmosaic {

// A page that could not be written: the message names the output path and the
// system's reason.
class PageFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Hands out a picture's colours (0x00BBGGRR) row by row, top row first:
// `count` pixels of row y from column x0 on. It returns a pointer to them,
// either into its own storage or into `scratch`, which holds `count` values.
using RowFetcher =
    std::function<const std::uint32_t*(int y, int x0, int count, std::uint32_t* scratch)>;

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

// A page written completely into a temporary file beside its output path, not
// yet in place. commit() renames it over the output path; a page that is never
// committed is removed, so an earlier page of that name stays as it was.
class PendingPage {
public:
    // `targetPath` is the file the rename replaces: the output path, or the
    // file it links to. An empty temporary path means nothing to rename.
    PendingPage(std::string temporaryPath, std::string targetPath, std::string outputPath);
    PendingPage(PendingPage&& other) noexcept;
    PendingPage& operator=(PendingPage&&) = delete;
    PendingPage(const PendingPage&) = delete;
    ~PendingPage();

    const std::string& outputPath() const { return outputPath_; }
    void commit();

private:
    std::string temporaryPath_;
    std::string targetPath_;
    std::string outputPath_;
};

// The page file loop shared by the window and the batch converter: creates a
// temporary file in the output's folder, writes the page through it with
// every write and the close checked, and returns it ready to commit. Throws
// PageFileError on any failure, leaving nothing behind.
PendingPage writePageFile(const std::string& outputPath, const PageSource& source,
                          const RowProgress& progress = {});

} // namespace dotmosaic
