#pragma once

#include "DotPageWriter.h"
#include "SignalCleanup.h"

#include <string>

namespace dotmosaic {

// Writes a whole page into the open descriptor `fd`, from where it stands (or
// at the end, for a descriptor opened for appending), on a thread of its own
// so that the next block is formatted while this one is written. A
// non-blocking descriptor (a pipe whose reader set it so) is waited on when
// full. Each write() goes through `cutBack` when there is one (the file is
// cut back on a signal). The descriptor stays open. Returns the page's colour
// runs. Throws PageFileError naming `outputPath`.
std::uint64_t writePageInto(int fd, const std::string& outputPath, const PageSource& source,
                            const RowProgress& progress, const CutBackOnSignal* cutBack = nullptr);

} // namespace dotmosaic
