#pragma once

#include "FileId.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Where each row of a dot page begins in its file, and the colour in force
// there (the run a row continues from the row before), so that any block of
// rows and columns can be cut out of the page without holding the page. The
// preview shows pages too large for its engine this way, a few blocks at a
// time. Plain C++ and POSIX, without Qt.
//
// The file stays open from the index's building on: blocks always come from
// the file the index was built from, whatever takes its name later.
class PageRowIndex {
public:
    // Why a file cannot be indexed (unreadable, not a dot page).
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The rows and columns a block holds at most: 64 x 64 dots, 128 x 128 px.
    static constexpr std::size_t kBlockRows = 64;
    static constexpr std::size_t kBlockColumns = 64;

    // Opens the page at `path` and reads it through once. With `expected`,
    // the file opened must be that one (the page as written, not a file that
    // took its name since). With `stop`, the reading ends with Error as soon
    // as it is set (from another thread: the index is being built on one of
    // its own). Throws Error.
    explicit PageRowIndex(const std::string& path, std::optional<dotmosaic::FileId> expected = std::nullopt,
                          const std::atomic<bool>* stop = nullptr);
    PageRowIndex(const PageRowIndex&) = delete;
    PageRowIndex& operator=(const PageRowIndex&) = delete;
    ~PageRowIndex();

    std::size_t rows() const { return rows_.size(); }
    // The widest row's dots.
    std::size_t columns() const { return columns_; }
    // The page's colour runs (<font color=...> elements).
    std::uint64_t runs() const { return runs_; }

    // Rows [firstRow, firstRow + rowCount) and, within each, the dots
    // [firstColumn, firstColumn + columnCount), as the page writes them:
    // inside the header's font element, each row opening with the run in
    // force at its first dot, "." for a dot of the run before it and
    // "</font><font color=C>." for a new one, "<br>" CR LF after each row.
    // Rows and columns past the page's end are left out. Throws Error when
    // the file cannot be read.
    std::string block(std::size_t firstRow, std::size_t rowCount, std::size_t firstColumn,
                      std::size_t columnCount) const;

    // A colour as a run names it: 0x00RRGGBB, or kNoColour where no run is
    // open (before the page's first run, or a value that is not #rrggbb).
    static constexpr std::uint32_t kNoColour = 0xFF000000u;

    // The same rows and columns as block() cuts, as the colour of each dot:
    // one list a row, as long as the row's dots within the columns. Throws
    // Error when the file cannot be read.
    std::vector<std::vector<std::uint32_t>> colours(std::size_t firstRow, std::size_t rowCount,
                                                    std::size_t firstColumn, std::size_t columnCount) const;

private:
    // Calls `dots(colour, count)` for each stretch of the row's dots within
    // [firstColumn, endColumn) in one run, left to right.
    template <class Dots>
    void cut(std::size_t row, std::size_t firstColumn, std::size_t endColumn, Dots&& dots) const;

    struct Row {
        std::uint64_t begin;  // the first byte after the previous row's "<br>"
        std::uint32_t colour; // the run in force at the row's start
        // The row's first checkpoint in checkpoints_; the next row's first
        // ends them.
        std::size_t checkpoints;
    };

    // A place within a row to begin reading it from: just past a tag, the
    // first after each further kCheckpointColumns dots of the row, so that a
    // block far to the right is cut without reading the row from its start.
    static constexpr std::size_t kCheckpointColumns = 256;
    struct Checkpoint {
        std::uint64_t offset; // just past the tag
        std::uint32_t column; // the dots of the row before it
        std::uint32_t colour; // the run in force there
    };

    void index(const std::atomic<bool>* stop);

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<Row> rows_;
    std::vector<Checkpoint> checkpoints_;
    std::size_t columns_ = 0;
    std::uint64_t runs_ = 0;
};
