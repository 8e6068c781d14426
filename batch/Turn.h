#pragma once
// The seam between one picture's conversion and the schedule that runs it:
// what a picture's job returns, and what it may ask of the schedule.

#include "FileId.h"
#include "OutputTarget.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dotmosaic {

// How a picture's conversion ended.
enum class Outcome {
    Written,      // the page is written (and put in place, or waits for its turn)
    Failed,       // the picture cannot be converted: its message says why
    OutOfMemory,  // memory ran out: alone, it may be converted
    OutOfRoom,    // the disk or quota is full: the pages written at once share it
    ConvertAgain, // an earlier page changed what it read: converted again at its turn
};

// What a page changed on disk: the file it is (or wrote into), and the file
// it replaced by name.
struct PageChange {
    std::optional<FileId> written;
    std::optional<FileId> replaced;
};

// A page written beside its output, put in place at its picture's turn. One
// dropped without place() disappears, leaving its output as it was.
class PendingOutput {
public:
    virtual ~PendingOutput() = default;
    // Puts the page in place, refusing the files in `refusals` whatever names
    // lead there. Throws as a conversion does (see failureOf).
    virtual PageChange place(const std::vector<Refusal>& refusals) = 0;
};

// What a picture's conversion gives back to the schedule.
struct PictureResult {
    Outcome outcome = Outcome::Failed;
    // What a failure says; for OutOfMemory, empty means "Not enough memory".
    std::string message;
    // The page's path, printed once the page is in place.
    std::string output;
    // The page to put in place at its turn; none for a page written into its
    // output directly (standard output, a FIFO) or a failure.
    std::unique_ptr<PendingOutput> page;
    // The file the picture was read from, to tell whether an earlier page
    // changed it; none for a picture that could not be opened (an earlier
    // page may have made it).
    std::optional<FileId> picture;
};

// What a picture's job may ask of the schedule while it converts.
class Turn {
public:
    virtual ~Turn() = default;

    // Waits until every earlier picture is done with: its page in place and
    // what it said printed. A job that reads standard input or writes into
    // its output directly does so at its turn alone.
    virtual void wait() = 0;
    // Marks the moment the picture is opened (what earlier pictures change
    // from then on counts for changed()) and returns the pages written so
    // far, refused to a page going to `output`.
    virtual std::vector<Refusal> open(const std::string& output) = 0;
    // The pages written so far, refused to a page going to `output`: at its
    // turn, every earlier page.
    virtual std::vector<Refusal> written(const std::string& output) const = 0;
    // At its turn: whether an earlier picture, done with since this one was
    // opened, changed what it read (`picture`, or any file when none).
    virtual bool changed(const std::optional<FileId>& picture) const = 0;
    // The page went into its output directly at its turn: into `file` when
    // that is a regular file, refused to the later pages.
    virtual void wroteInto(const std::optional<FileId>& file) = 0;

    // The picture has `done` of its `rows` rows written.
    virtual void rowsWritten(int done, int rows) = 0;
    // The page goes to the terminal the progress line is drawn on: no line
    // while `held`.
    virtual void holdProgress(bool held) = 0;
};

} // namespace dotmosaic
