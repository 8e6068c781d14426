#pragma once

#include "DotPageWriter.h"
#include "FileId.h"
#include "OutputTarget.h"
#include "PageFileError.h"
#include "SignalCleanup.h"
#include "UniqueFd.h"

#include <optional>
#include <string>
#include <vector>

namespace dotmosaic {

struct PageFileOptions {
    // Whether a FIFO, a device or a socket may be the page. With false such
    // an output is refused before it is opened, with "Cannot write PATH: not
    // a regular file (a FIFO or device)": a program with one thread (the
    // window) would otherwise wait for a FIFO's reader with nothing on screen.
    bool allowStreams = true;
    // Files the page must never replace or write into (the picture), each
    // refused by PageRefusedError with its reason once the output is resolved,
    // whatever name, link or descriptor leads to it.
    std::vector<Refusal> refusals;
    // Several pages written at once: see WaitForOutput. Also called before a
    // page is rewritten in place.
    WaitForOutput waitForOutput;
};

// A page written completely but not yet in place. commit() puts it there; a
// page that is never committed disappears, and an earlier page of that name
// stays as it was. A page written into its output directly (a device, a
// FIFO, or a file whose folder may not be written) has nothing to commit.
class PendingPage {
public:
    explicit PendingPage(std::string outputPath) : outputPath_(std::move(outputPath)) {}
    PendingPage(PendingPage&&) noexcept = default;
    PendingPage& operator=(PendingPage&&) = delete;
    ~PendingPage();

    const std::string& outputPath() const { return outputPath_; }
    // The file the page is (a regular file), to tell it from files written later.
    const std::optional<FileId>& file() const { return written_; }
    // The file the page replaces by name, once committed (its old page).
    const std::optional<FileId>& replaced() const { return replaces_; }
    // The page's colour runs (<font> elements): what its rendering costs.
    std::uint64_t colourRuns() const { return runs_; }
    // Puts the page in place. What it finds in the page's place (the file
    // it would replace, or the file that took a new page's name meanwhile)
    // is refused as openOutput refuses it when it is in `refusals`, with
    // PageRefusedError: pages written at once, put in place one after
    // another, each refuse the ones before it whatever names led there. The
    // file found is left as it was.
    void commit(const std::vector<Refusal>& refusals = {});

private:
    friend class PageFileWriter;

    void linkUnnamedFile(const std::vector<Refusal>& refusals);
    // Gives a new page written under a hidden name the page's name, which must be free.
    void nameHiddenPage(const std::vector<Refusal>& refusals);
    // Throws PageRefusedError when the file now named `name` in the folder is in `refusals`.
    void refuseNamed(const char* name, const std::vector<Refusal>& refusals) const;

    std::string outputPath_;
    UniqueFd folder_;                // the folder the page goes into (O_PATH); none: nothing to commit
    std::string target_;             // the name it takes there
    UniqueFd file_;                  // an unnamed page (O_TMPFILE), open until it is named
    TemporaryName temporary_;        // the page's temporary name in that folder, if it has one
    TemporaryName placeholder_;      // an empty file made for a link that led nowhere
    std::optional<FileId> replaces_; // the file the page replaces
    std::optional<FileId> written_;
    std::uint64_t runs_ = 0;
};

// The page file shared by the window and the batch converter: the output is
// opened as `cat > PATH` would open it (see openOutput), so the kernel judges
// every name and link, and then written by one of these:
//
// - a new name: the page is written unnamed (O_TMPFILE) in the folder, where
//   the file system allows it, so that no death of the process can leave it
//   behind, and commit() names it in one step;
// - a regular file: written the same way, then swapped with the old page by
//   name (only SIGKILL in that instant leaves the hidden name); it keeps the
//   old page's permission bits and, where the process may set them, its
//   owner and group. A page that the folder cannot take a new file beside
//   (or a sticky folder would not let us rename over) is rewritten in place
//   instead, as `cat >` would: this one case is not all-or-nothing;
// - a FIFO, device or socket (unless refused by `options`): written into;
// - an open file reached through /dev or /proc (/dev/stdout): appended to.
//
// Throws PageFileError on any failure, leaving the folder as it was.
PendingPage writePageFile(const std::string& outputPath, const PageSource& source,
                          const RowProgress& progress = {}, const PageFileOptions& options = {});

// Writes the page through a descriptor that is already open (standard
// output): at its offset, or at the end when it was opened for appending.
// The descriptor stays open. When it is a regular file, a page that fails is
// cut back, leaving the file as it was; the files in `options.refusals` are
// refused. Failures name `name`.
void writePageToDescriptor(int fd, const std::string& name, const PageSource& source,
                           const RowProgress& progress = {}, const PageFileOptions& options = {});

} // namespace dotmosaic
