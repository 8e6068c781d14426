// dotmosaic-convert: turns pictures (BMP, PNG, JPEG, WebP) into dot pages from a shell.

#include "FileId.h"
#include "HelpContact.h"
#include "OutputPath.h"
#include "PhotoFormats.h"
#include "PictureFile.h"
#include "PicturePage.h"
#include "PictureSize.h"
#include "ResizedSource.h"
#include "UserMessages.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef DOTMOSAIC_VERSION
#define DOTMOSAIC_VERSION "0"
#endif

namespace {

constexpr char kProgram[] = "dotmosaic-convert";

constexpr char kUsage[] =
    "Usage: dotmosaic-convert [OPTION]... PICTURE...\n"
    "Turns each picture into an HTML page that draws it with coloured dots,\n"
    "written next to the picture under its name up to the first \".\", plus \".html\".\n"
    "Prints the path of each page written to a file. A PICTURE of \"-\" is read\n"
    "from standard input, and its page goes to standard output.\n"
    "\n"
    "  -o, --output=FILE  write the page to FILE (only with one picture);\n"
    "                     \"-\" is standard output\n"
    "      --width=N      make the page N dots wide (the height follows the\n"
    "                     picture's aspect ratio unless --height is given)\n"
    "      --height=N     make the page N dots high (the width follows unless\n"
    "                     --width is given)\n"
    "      --size=WxH     make the page W dots wide and H dots high\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Without a size, the page has one dot per pixel. Shrinking averages the\n"
    "pixels each dot covers; enlarging repeats pixels. A JPEG or opaque WebP\n"
    "shrunk to half its size or less is decoded smaller first, to at least two\n"
    "pixels a dot, then averaged: faster, and within a few levels of the exact\n"
    "average (see --exact).\n"
    "\n"
    "Pictures are chosen by extension, in any letter case: .bmp, .png, .jpg or\n"
    ".jpeg, and .webp; a name without an extension, and \"-\", are recognised by\n"
    "their first bytes. Icons (.ico) and metafiles (.wmf, .emf) are refused. The\n"
    "window (dotmosaic) reads BMP only.\n"
    "\n"
    "Exit status: 0 when every picture was converted, 1 when any failed,\n"
    "2 for a usage error.\n" DOTMOSAIC_HELP_CONTACT;

constexpr char kVersionText[] = "dotmosaic-convert " DOTMOSAIC_VERSION "\n"
                                "Copyright (C) 2026 Vantrell\n"
                                "License: MIT <https://opensource.org/licenses/MIT>\n"
                                "This is free software: you are free to change and redistribute it.\n"
                                "There is NO WARRANTY, to the extent permitted by law.\n";

// What the command line asks for.
struct Options {
    std::vector<std::string> pictures;
    std::optional<std::string> output;
    int width = 0; // 0: not given
    int height = 0;
    bool exact = false; // no decoding at a smaller size before shrinking
};

// Options without a short letter get a code above any character.
enum LongOnly { kVersion = 256, kWidth, kHeight, kSize, kExact };

constexpr char kShortOptions[] = ":ho:"; // ":" first: a missing value is reported as ':'
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},     {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},     {"width", required_argument, nullptr, kWidth},
    {"height", required_argument, nullptr, kHeight}, {"size", required_argument, nullptr, kSize},
    {"exact", no_argument, nullptr, kExact},         {nullptr, 0, nullptr, 0},
};

int usageError(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(),
                 kProgram);
    return 2;
}

// The option getopt_long stopped at, as typed: "--name" without its value, or "-c".
std::string offendingOption(char** argv)
{
    const std::string typed = argv[optind - 1];
    if (optopt == 0 || typed.rfind("--", 0) == 0)
        return typed.substr(0, typed.find('='));
    return std::string("-") + static_cast<char>(optopt);
}

// Reads the command line into `options`, or returns the exit code to end with
// (help, version, usage errors).
std::optional<int> parseOptions(int argc, char** argv, Options& options)
{
    opterr = 0;
    bool widthGiven = false;
    bool heightGiven = false;
    bool sizeGiven = false;
    for (;;) {
        const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (code == -1)
            break;
        switch (code) {
        case 'o':
            options.output = optarg;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        case kVersion:
            std::fputs(kVersionText, stdout);
            return 0;
        case kWidth:
        case kHeight: {
            const std::optional<int> length = dotmosaic::parseLength(optarg);
            const char* name = code == kWidth ? "--width" : "--height";
            if (!length)
                return usageError(std::string("option '") + name + "' needs a whole number from 1 to " +
                                  std::to_string(dotmosaic::kMaxPixels) + ", not '" + optarg + "'");
            (code == kWidth ? options.width : options.height) = *length;
            (code == kWidth ? widthGiven : heightGiven) = true;
            break;
        }
        case kSize: {
            const std::optional<dotmosaic::PictureSize> size = dotmosaic::parseSize(optarg);
            if (!size)
                return usageError(std::string("option '--size' needs WIDTHxHEIGHT, each a whole number from "
                                              "1 to ") +
                                  std::to_string(dotmosaic::kMaxPixels) + ", not '" + optarg + "'");
            sizeGiven = true;
            options.width = size->width;
            options.height = size->height;
            break;
        }
        case kExact:
            options.exact = true;
            break;
        case ':':
            if (optopt == 'o')
                return usageError("option -o needs a file name");
            return usageError("option '" + offendingOption(argv) + "' needs a value");
        default:
            if (optopt != 0 && std::strchr(argv[optind - 1], '=') != nullptr)
                return usageError("option '" + offendingOption(argv) + "' takes no value");
            return usageError("unknown option '" + offendingOption(argv) + "'");
        }
    }
    if (sizeGiven && (widthGiven || heightGiven))
        return usageError("option '--size' cannot go with '--width' or '--height'");
    for (int i = optind; i < argc; ++i)
        options.pictures.emplace_back(argv[i]);
    if (options.pictures.empty())
        return usageError("no picture given");
    if (options.output && options.pictures.size() != 1)
        return usageError("-o takes exactly one picture");
    if (options.output && options.output->empty())
        return usageError("option -o needs a file name");
    return std::nullopt;
}

// Whether `path` names what standard output is open on (by device and inode,
// whatever the name: /dev/stdout, /proc/self/fd/1, or the file's own path).
bool isStandardOutput(const std::string& path)
{
    struct stat out {};
    struct stat named {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &named) == 0 &&
           dotmosaic::FileId::of(out) == dotmosaic::FileId::of(named);
}

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A descriptor of standard input for a picture reader to take over and
// close, so that descriptor 0 itself stays open.
int standardInputCopy()
{
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        throw Failure(std::string("Cannot read standard input: ") + std::strerror(errno));
    return fd;
}

// A progress line on a terminal, for pictures that take more than a second.
// It ends at 100% and is cleared as soon as the last row is done, so that
// the page's path, printed next, starts a clean line.
class Progress {
public:
    Progress(const std::string& path, int rows, bool enabled)
        : path_(path), rows_(rows), enabled_(enabled && ::isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now())
    {
    }
    ~Progress()
    {
        if (shown_)
            std::fputs("\r\033[K", stderr);
    }

    void update(int done)
    {
        if (!enabled_ || rows_ == 0)
            return;
        const int percent = static_cast<int>(static_cast<long long>(done) * 100 / rows_);
        const bool last = done >= rows_;
        if (percent < lastPercent_ + 3 && !(last && shown_))
            return;
        if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1))
            return;
        shown_ = true;
        lastPercent_ = percent;
        std::fprintf(stderr, "\r%s: %s: %d%%", kProgram, path_.c_str(), percent);
        if (last) {
            std::fputs("\r\033[K", stderr);
            shown_ = false;
            enabled_ = false;
        }
        std::fflush(stderr);
    }

private:
    const std::string& path_;
    int rows_;
    bool enabled_;
    bool shown_ = false;
    int lastPercent_ = -100;
    std::chrono::steady_clock::time_point start_;
};

void report(const std::string& picture, const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, picture.c_str(), message.c_str());
}

// A page written in this run, so that a second picture cannot replace it.
struct WrittenPage {
    dotmosaic::FileId file;
    std::string picture;
};
using WrittenPages = std::vector<WrittenPage>;

// Converts one picture; returns false after reporting a failure.
bool convert(const std::string& input, const Options& options, WrittenPages& written)
{
    const std::optional<std::string>& requestedOutput = options.output;
    const bool fromStandardInput = input == "-";
    const std::string output =
        requestedOutput ? *requestedOutput : (fromStandardInput ? "-" : dotmosaic::outputPathFor(input));
    // Standard output gets the page through its open descriptor: appended
    // after what came before (>>, or a redirect shared with other commands),
    // and never replaced, wherever its name leads.
    const bool toStandardOutput = output == "-" || isStandardOutput(output);

    try {
        // Standard input is read through its own descriptor, recognised by
        // its first bytes: nothing is made on disk for it.
        constexpr auto& formats = dotmosaic::kBitmapsAndPhotos;
        const dotmosaic::PictureFile picture =
            fromStandardInput
                ? dotmosaic::PictureFile::recognised(standardInputCopy(), "standard input", formats)
                : dotmosaic::PictureFile::readByName(input, formats);
        const dotmosaic::PictureSize pageSize =
            dotmosaic::targetSize({picture.width(), picture.height()}, options.width, options.height);
        if (!options.exact && picture.rows() != nullptr)
            dotmosaic::shrinkOnLoad(*picture.rows(), pageSize.width, pageSize.height);

        // The page may replace neither its picture nor a page written
        // earlier in this run (also one that is standard output's file, when
        // it is named): the page file refuses them once it has resolved the
        // output. Pages that standard output is asked for by "-" follow one
        // another there, as `cat` would put them.
        dotmosaic::PageFileOptions pageOptions;
        if (picture.file())
            pageOptions.refusals.push_back({*picture.file(), "the page would replace its own picture"});
        if (output != "-")
            for (const WrittenPage& page : written)
                pageOptions.refusals.push_back(
                    {page.file, "the page " + output + " was already written from " + page.picture});

        // No progress line over a page that goes to the same terminal.
        Progress progress(input, pageSize.height, !(toStandardOutput && ::isatty(STDOUT_FILENO) == 1));
        const auto onRow = [&progress](int rowsDone) { progress.update(rowsDone); };
        if (toStandardOutput) {
            std::fflush(stdout); // the paths printed so far come first
            dotmosaic::writePicturePage(picture.rows(), pageSize, STDOUT_FILENO,
                                        output == "-" ? "standard output" : output, onRow, pageOptions);
            if (output != "-")
                if (const std::optional<dotmosaic::FileId> id =
                        dotmosaic::FileId::ofRegularFile(STDOUT_FILENO))
                    written.push_back({*id, input});
            return true;
        }
        dotmosaic::PendingPage page =
            dotmosaic::writePicturePage(picture.rows(), pageSize, output, onRow, pageOptions);
        page.commit();
        if (page.file())
            written.push_back({*page.file(), input});
        std::printf("%s\n", output.c_str());
        return true;
    } catch (const dotmosaic::PageRefusedError& refusal) {
        report(input, refusal.reason());
        return false;
    } catch (const std::bad_alloc&) {
        report(input, dotmosaic::notEnoughMemory());
        return false;
    } catch (const std::exception& error) {
        report(input, error.what());
        return false;
    }
}

// A standard descriptor that is closed would be reused by the next file we
// open, and the printed paths would land in a page. Hold each with /dev/null,
// standard output read-only so that writing to it still fails as it would.
void holdStandardDescriptors()
{
    const int modes[] = {O_WRONLY, O_RDONLY, O_WRONLY};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = ::open("/dev/null", modes[fd]);
            if (held >= 0 && held != fd) {
                ::dup2(held, fd);
                ::close(held);
            }
        }
    }
}

// Whether the process has memory enough to run at all. With almost none, the
// C++ runtime could not even report the failure (it would abort while making
// the exception), so that case is told here in plain calls.
bool canStart()
{
    void* probe = std::malloc(std::size_t{1} << 20);
    if (probe != nullptr) {
        std::free(probe);
        return true;
    }
    static constexpr char kMessage[] = "dotmosaic-convert: Not enough memory\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (!canStart())
        return 1;
    holdStandardDescriptors();
    Options options;
    if (const std::optional<int> code = parseOptions(argc, argv, options))
        return *code;

    // A file-size limit must fail the write with a message, not kill us; the
    // signals that end a run first remove any temporary page name.
    std::signal(SIGXFSZ, SIG_IGN);
    dotmosaic::endOnSignalsWithoutTemporaryPages();

    WrittenPages written;
    bool allGood = true;
    for (const std::string& picture : options.pictures)
        allGood = convert(picture, options, written) && allGood;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: write error: %s\n", kProgram, std::strerror(errno));
        return 1;
    }
    return allGood ? 0 : 1;
}
