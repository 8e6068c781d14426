#pragma once

#include "FileId.h"
#include "UniqueFd.h"

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace dotmosaic {

// A file that a page must never replace or write into, and the reason given
// when it would ("the page would replace its own picture").
struct Refusal {
    FileId file;
    std::string reason;
};

// With several pages written at once: called before anything is written
// into the output itself or made there (a file rewritten in place, a FIFO, a
// device, an open file, the file that a link leading nowhere names), so that
// the caller can first put in place the pages that come before this one. It returns the files to refuse from
// then on, in place of the refusals given before. It may throw to abandon the page.
using WaitForOutput = std::function<std::vector<Refusal>()>;

enum class OutputKind {
    New,     // no file of that name yet: the page takes the name in `folder`
    Regular, // a regular file, open in `file`; its name in `folder`, when it has one
    Stream,  // a FIFO, a device or a socket, open for writing in `file`
    Through, // an open file reached through /proc or /dev (/dev/stdout), open for appending in `file`
};

struct OutputTarget {
    OutputKind kind = OutputKind::New;
    UniqueFd folder;       // New, and Regular when its name is known (O_PATH)
    std::string name;      // the name in that folder
    UniqueFd file;         // Regular, Stream and Through: the file as the kernel's open gave it
    bool writable = false; // `file` is open for writing (a Regular one may be open for reading only)
    bool created = false;  // Regular: made empty by that open, for a link that led nowhere
    struct stat info {};   // of `file`
};

// Throws PageRefusedError naming `outputPath` when `info` is a regular file in
// `refusals`: the one check of what a page must never replace.
void refuseListed(const std::string& outputPath, const struct stat& info,
                  const std::vector<Refusal>& refusals);

// Opens the output as `cat > PATH` opens it: the kernel walks the path and
// follows its links, so that its protections (fs.protected_symlinks,
// fs.protected_regular and fs.protected_fifos, permissions) judge it, but
// nothing is truncated. Nothing is made either, except the file that a link
// leading nowhere names, as `cat >` makes it. A regular file's folder and name
// are the ones the kernel reports for the file it opened, checked to hold it.
// Refuses a folder, anything in `refusals` (once the path is resolved), and
// with `allowStreams` false a FIFO, device or socket before it is opened.
// `waitForOutput`, when given, is called before a FIFO, device or open file is
// opened for writing and before the file a link leading nowhere names is made.
// Throws PageFileError.
OutputTarget openOutput(const std::string& outputPath, bool allowStreams,
                        const std::vector<Refusal>& refusals, const WaitForOutput& waitForOutput = {});

} // namespace dotmosaic
