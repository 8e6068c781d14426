#pragma once
// The converter's command line: the options, their parsing, and the usage
// and version texts.

#include "DotPageWriter.h"
#include "OutputPath.h"
#include "PictureSize.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dotmosaic {

inline constexpr char kProgram[] = "dotmosaic-convert";

// The most pictures converted at once that --jobs takes.
inline constexpr int kMaxJobs = 256;

// What the command line asks for.
struct BatchOptions {
    std::vector<std::string> pictures;
    std::optional<std::string> output;
    int width = 0; // 0: not given
    int height = 0;
    bool exact = false; // no decoding at a smaller size before shrinking
    int jobs = 1;       // pictures converted at once
    PageForm form = PageForm::Classic;
    bool colourProfiles = true;              // embedded colour profiles turned into sRGB
    std::optional<PictureSize> fit;          // --fit: the box the page fits inside
    std::optional<std::string> outputFolder; // -O: every page goes there
    PageNaming naming = PageNaming::FirstDot;
};

// A width or height as typed: a whole number from 1 to kMaxPixels, digits
// only. Nothing when the text is anything else.
std::optional<int> parseLength(std::string_view text);

// A size as typed, "WIDTHxHEIGHT" (or with "X"), each part as parseLength.
std::optional<PictureSize> parseSize(std::string_view text);

// The processors this process may run on, at least one: the jobs by default.
int processorsAvailable();

// Why no page can be written into `folder` (-O), as the system says it
// ("No such file or directory", "Not a directory"), or empty when it is a
// folder. Whether a page may be written there is found by writing it.
std::string outputFolderFault(const std::string& folder);

// Reads the command line into `options`, or returns the exit code to end with
// once it has printed what it must: the help or the version on standard
// output (0), a usage error on standard error (2).
std::optional<int> parseOptions(int argc, char** argv, BatchOptions& options);

} // namespace dotmosaic
