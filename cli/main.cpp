// dotmosaic-convert: turns BMP pictures into dot pages from a shell.

#include "OutputPath.h"
#include "PageFile.h"
#include "PictureFile.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef DOTMOSAIC_VERSION
#define DOTMOSAIC_VERSION "0"
#endif

namespace {

constexpr char kProgram[] = "dotmosaic-convert";

constexpr char kUsage[] =
    "Usage: dotmosaic-convert [-o FILE] PICTURE...\n"
    "Turns each BMP picture into an HTML page that draws it with coloured dots,\n"
    "written next to the picture under its name up to the first \".\", plus \".html\".\n"
    "Prints the path of each page written.\n"
    "\n"
    "  -o FILE     write the page to FILE (only with one picture)\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when every picture was converted, 1 when any failed,\n"
    "2 for a usage error.\n";

// Set by SIGINT while a page is being written; the row loop then abandons the
// page, which removes its temporary file. Outside writing, SIGINT acts as usual.
volatile std::sig_atomic_t writing = 0;
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int signal)
{
    if (!writing) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    interrupted = 1;
}

struct Interrupted {};

// A progress line on a terminal, for pictures that take more than a second.
class Progress {
public:
    Progress(const std::string& path, int rows)
        : path_(path), rows_(rows), enabled_(::isatty(STDERR_FILENO) == 1),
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
        if (percent < lastPercent_ + 3)
            return;
        if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1))
            return;
        shown_ = true;
        lastPercent_ = percent;
        std::fprintf(stderr, "\r%s: %s: %d%%", kProgram, path_.c_str(), percent);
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

// Converts one picture; returns false after reporting a failure.
bool convert(const std::string& input, const std::string& output)
{
    try {
        const dotmosaic::PictureFile picture(input);
        dotmosaic::PageSource source;
        source.width = picture.width();
        source.height = picture.height();
        source.fetchRow = [&picture](int y, int x0, int count, std::uint32_t* scratch) {
            picture.readRow(y, x0, count, scratch);
            return static_cast<const std::uint32_t*>(scratch);
        };
        Progress progress(input, source.height);
        writing = 1;
        dotmosaic::PendingPage page =
            dotmosaic::writePageFile(output, source, [&progress](int rowsDone) {
                if (interrupted)
                    throw Interrupted{};
                progress.update(rowsDone);
            });
        page.commit();
        writing = 0;
        std::printf("%s\n", output.c_str());
        if (interrupted) {
            // Came after the last row: this page is whole, stop before the next.
            std::fflush(stdout);
            std::signal(SIGINT, SIG_DFL);
            std::raise(SIGINT);
        }
        return true;
    } catch (const Interrupted&) {
        // The page's temporary file is gone; end as an interrupted program does.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return false;
    } catch (const std::exception& error) {
        writing = 0;
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, input.c_str(), error.what());
        return false;
    }
}

int usageError(const char* message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message, kProgram);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> pictures;
    std::string output;
    bool haveOutput = false;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
            pictures.push_back(arg);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("%s %s\n", kProgram, DOTMOSAIC_VERSION);
            return 0;
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 >= argc)
                return usageError("option -o needs a file name");
            output = argv[++i];
            haveOutput = true;
        } else if (arg.rfind("--output=", 0) == 0) {
            output = arg.substr(9);
            haveOutput = true;
        } else {
            return usageError(("unknown option '" + arg + "'").c_str());
        }
    }
    if (pictures.empty())
        return usageError("no picture given");
    if (haveOutput && pictures.size() != 1)
        return usageError("-o takes exactly one picture");
    if (haveOutput && output.empty())
        return usageError("-o needs a file name");

    // A file-size limit must fail the write with a message, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGINT, onInterrupt);

    bool allGood = true;
    for (const std::string& picture : pictures)
        allGood = convert(picture, haveOutput ? output : dotmosaic::outputPathFor(picture)) && allGood;
    return allGood ? 0 : 1;
}
