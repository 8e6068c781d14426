// dotmosaic-convert: turns pictures (BMP, PNG, JPEG, WebP) into dot pages from a shell.

#include "FileId.h"
#include "HelpContact.h"
#include "OutputPath.h"
#include "PhotoFormats.h"
#include "PictureFile.h"
#include "PicturePage.h"
#include "PictureSize.h"
#include "ResizedSource.h"
#include "TemporaryNames.h"
#include "UserMessages.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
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
    "      --exact        decode a shrunk JPEG or WebP at its full size, for the\n"
    "                     exact average of the pixels each dot covers (slower)\n"
    "  -j, --jobs=N       convert up to N pictures at once (by default, as many as\n"
    "                     the processors this process may use); the pages and\n"
    "                     messages come in the pictures' order all the same\n"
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
    int jobs = 1;       // pictures converted at once
};

// The most pictures converted at once that --jobs takes.
constexpr int kMaxJobs = 256;

// Options without a short letter get a code above any character.
enum LongOnly { kVersion = 256, kWidth, kHeight, kSize, kExact };

constexpr char kShortOptions[] = ":ho:j:"; // ":" first: a missing value is reported as ':'
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"width", required_argument, nullptr, kWidth},
    {"height", required_argument, nullptr, kHeight},
    {"size", required_argument, nullptr, kSize},
    {"exact", no_argument, nullptr, kExact},
    {nullptr, 0, nullptr, 0},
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
        case 'j': {
            const std::optional<int> count = dotmosaic::parseLength(optarg);
            if (!count || *count > kMaxJobs)
                return usageError(std::string("option '--jobs' needs a whole number from 1 to ") +
                                  std::to_string(kMaxJobs) + ", not '" + optarg + "'");
            options.jobs = *count;
            break;
        }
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
            if (optopt == 'j')
                return usageError("option -j needs a whole number from 1 to " + std::to_string(kMaxJobs));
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

// One progress line on a terminal for the whole run, once it has taken more
// than a second: the pictures done of all, and how much of the run is done.
// It is cleared before anything else is printed, so that every path and
// message starts a clean line, and is not drawn while a page goes to a
// terminal on standard output.
class RunProgress {
public:
    explicit RunProgress(std::size_t pictures)
        : total_(pictures), enabled_(::isatty(STDERR_FILENO) == 1), shares_(enabled_ ? pictures : 0, 0.0),
          start_(std::chrono::steady_clock::now())
    {
    }

    // Picture `index` has `done` of its `rows` rows written.
    void update(std::size_t index, int done, int rows)
    {
        if (!enabled_ || rows <= 0)
            return;
        const std::lock_guard lock(mutex_);
        setShare(index, std::min(1.0, static_cast<double>(done) / rows));
        draw();
    }

    // Picture `index` is done with: the path of its page is printed, or the
    // message of its failure ("PROGRAM: PICTURE: MESSAGE"); either may be null.
    void finish(std::size_t index, const char* page, const char* picture, const char* message)
    {
        const std::lock_guard lock(mutex_);
        clear();
        // A page in place is reported at once: a signal that ends the run
        // later leaves its path where standard output goes, even a file.
        if (page != nullptr) {
            std::printf("%s\n", page);
            std::fflush(stdout);
        }
        if (message != nullptr) {
            std::fflush(stdout); // the paths printed so far come first
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, picture, message);
        }
        ++done_;
        if (enabled_)
            setShare(index, 1.0);
        draw();
    }

    // No line over a page that goes to the same terminal.
    void hold(bool held)
    {
        const std::lock_guard lock(mutex_);
        held_ = held;
        if (held)
            clear();
    }

    void end()
    {
        const std::lock_guard lock(mutex_);
        clear();
    }

private:
    void setShare(std::size_t index, double share)
    {
        sum_ += share - shares_[index];
        shares_[index] = share;
    }

    void draw()
    {
        if (!enabled_ || held_ || done_ >= total_)
            return;
        const int percent = static_cast<int>(sum_ * 100 / static_cast<double>(total_));
        if (shown_ && percent == percent_ && done_ == shownDone_)
            return;
        if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1))
            return;
        std::fprintf(stderr, "\r%s: %zu of %zu pictures done, %d%%\033[K", kProgram, done_, total_, percent);
        std::fflush(stderr);
        shown_ = true;
        percent_ = percent;
        shownDone_ = done_;
    }

    void clear()
    {
        if (!shown_)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

    std::mutex mutex_;
    const std::size_t total_;
    const bool enabled_;
    std::vector<double> shares_; // of each picture, how much is written
    double sum_ = 0;
    std::size_t done_ = 0;
    bool held_ = false;
    bool shown_ = false;
    int percent_ = -1;
    std::size_t shownDone_ = 0;
    std::chrono::steady_clock::time_point start_;
};

// A page written in this run, so that a second picture cannot replace it.
struct WrittenPage {
    dotmosaic::FileId file;
    std::size_t picture; // its index
};
using WrittenPages = std::vector<WrittenPage>;

// Thrown to convert a picture again at its turn (see Batch::readsChanged).
struct ConvertAgain {};

// Converts the pictures, up to a number of them at once, with the results of
// converting them one after another: each writes its page where it is to go
// (unnamed, or under a hidden name), and the pages are put in place in the
// pictures' order, each refusing the pages put in place before it. What a
// picture says is printed at its turn. A page written into its output itself
// (standard output, a FIFO or device, a page rewritten in place), a picture
// read from standard input and the file a link leading nowhere names wait
// for their turn. A picture that may have read what an earlier page changed
// is converted again at its turn.
class Batch {
public:
    // Converts the pictures, `jobs` at most at once and `window` at most
    // started and not yet done with.
    Batch(const Options& options, RunProgress& progress, int jobs, std::size_t window)
        : options_(options), progress_(progress), jobs_(window), changes_(2 * window), window_(window),
          helpers_(jobs - 1), outOfMemory_(dotmosaic::notEnoughMemory())
    {
        // What the turns keep needs no memory later, when it may have run out.
        written_.reserve(options.pictures.size());
    }

    // Converts every picture; false when any failed.
    bool run()
    {
        std::vector<std::thread> helpers;
        // Without memory or a process slot for a thread, fewer pictures are
        // converted at once (with none, one after another here).
        try {
            helpers.reserve(static_cast<std::size_t>(helpers_));
            for (int i = 0; i < helpers_; ++i)
                helpers.emplace_back([this] { work(); });
        } catch (const std::exception&) {
        }
        work();
        for (std::thread& helper : helpers)
            helper.join();
        return allGood_;
    }

private:
    // One picture's conversion, from its start until its turn, and what it
    // then says: its page's path, or why it failed.
    struct Job {
        std::optional<dotmosaic::PendingPage> page; // written, to be put in place at its turn
        std::string output;
        bool ok = false;
        bool printsPath = false;
        std::string message;      // of a failure
        bool outOfMemory = false; // the failure is running out of memory (message unset)
        int error = 0;            // the system's error of a page that could not be written
        bool again = false;       // to be converted again at its turn
        std::optional<dotmosaic::FileId> picture;
        std::size_t seen = 0; // the pictures done with when it was opened
        bool lean = false;    // started once memory had run out
    };
    // What a picture done with changed on disk.
    struct Changes {
        bool any = false;
        std::optional<dotmosaic::FileId> written;  // its page, or the file it wrote into
        std::optional<dotmosaic::FileId> replaced; // the old page that its page replaced by name
    };

    std::size_t total() const { return options_.pictures.size(); }

    void work()
    {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                // Once memory has run out, one picture at a time.
                turnChanged_.wait(lock, [&] {
                    return next_ == total() || (next_ - turn_ < window_ && (!lean_ || next_ == turn_));
                });
                if (next_ == total())
                    return;
                index = next_++;
                changes_[index % changes_.size()] = {};
                ++converting_;
            }
            finished(index, convertOrFail(index));
        }
    }

    // Records the failure `message`, or running out of memory where it cannot.
    static void fail(Job& job, const char* message) noexcept
    {
        try {
            job.message = message;
        } catch (...) {
            job.outOfMemory = true;
        }
    }

    Job convertOrFail(std::size_t index) noexcept
    {
        try {
            return convert(index);
        } catch (...) {
            Job job; // only a failure to make a message could come here
            job.outOfMemory = true;
            return job;
        }
    }

    bool ranOutOfMemory(const Job& job) const
    {
        return job.outOfMemory || job.message.compare(0, outOfMemory_.size(), outOfMemory_) == 0;
    }

    // Whether the page failed for a full disk or quota: room that the pages
    // written at once share.
    static bool ranOutOfRoom(const Job& job) { return job.error == ENOSPC || job.error == EDQUOT; }

    void waitForTurn(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        if (turn_ == index)
            return;
        ++waiting_;
        turnChanged_.notify_all();
        turnChanged_.wait(lock, [&] { return turn_ == index; });
        --waiting_;
    }

    // At the turn of picture `index`: whether an earlier picture, done with
    // since this one was opened, changed what it read: wrote into its file,
    // or replaced it by name (a later picture named as the earlier's page,
    // or a link to it). A picture that could not be opened may have been
    // made meanwhile. Converted one after another, it would have read what
    // the earlier left.
    bool readsChanged(std::size_t index, const Job& job) const
    {
        for (std::size_t i = job.seen; i < index; ++i) {
            const Changes& change = changes_[i % changes_.size()];
            if (job.picture ? change.written == job.picture || change.replaced == job.picture : change.any)
                return true;
        }
        return false;
    }

    // The pages written so far, refused to a page going to `output`. The
    // list grows at the turns alone: read under the lock, or at a turn.
    std::vector<dotmosaic::Refusal> refusals(const std::string& output) const
    {
        std::vector<dotmosaic::Refusal> refused;
        if (output == "-")
            return refused; // pages asked for by "-" follow one another there, as `cat` would put them
        refused.reserve(written_.size());
        for (const WrittenPage& page : written_)
            refused.push_back({page.file, "the page " + output + " was already written from " +
                                              options_.pictures[page.picture]});
        return refused;
    }

    Job convert(std::size_t index)
    {
        Job job;
        const std::string& input = options_.pictures[index];
        const bool fromStandardInput = input == "-";
        const std::string& output = job.output;
        try {
            job.output = options_.output ? *options_.output
                                         : (fromStandardInput ? "-" : dotmosaic::outputPathFor(input));
            // Standard output gets the page through its open descriptor:
            // appended after what came before (>>, or a redirect shared with
            // other commands), and never replaced, wherever its name leads.
            // It and standard input are used in the pictures' order.
            bool toStandardOutput = output == "-" || isStandardOutput(output);
            if (fromStandardInput || toStandardOutput) {
                waitForTurn(index);
                toStandardOutput = output == "-" || isStandardOutput(output);
            }
            std::vector<dotmosaic::Refusal> earlier;
            {
                const std::lock_guard lock(mutex_);
                job.seen = turn_;
                job.lean = lean_;
                earlier = refusals(output);
            }

            // Standard input is read through its own descriptor, recognised by
            // its first bytes: nothing is made on disk for it.
            constexpr auto& formats = dotmosaic::kBitmapsAndPhotos;
            const dotmosaic::PictureFile picture =
                fromStandardInput
                    ? dotmosaic::PictureFile::recognised(standardInputCopy(), "standard input", formats)
                    : dotmosaic::PictureFile::readByName(input, formats);
            job.picture = picture.file();
            const dotmosaic::PictureSize pageSize =
                dotmosaic::targetSize({picture.width(), picture.height()}, options_.width, options_.height);
            if (!options_.exact && picture.rows() != nullptr)
                dotmosaic::shrinkOnLoad(*picture.rows(), pageSize.width, pageSize.height);

            // The page may replace neither its picture nor a page written
            // earlier in this run (also one that is standard output's file,
            // when it is named): the page file refuses them once it has
            // resolved the output, and again when it puts the page in place.
            const auto withOwnPicture = [&](std::vector<dotmosaic::Refusal> pages) {
                if (picture.file())
                    pages.insert(pages.begin(), {*picture.file(), "the page would replace its own picture"});
                return pages;
            };
            dotmosaic::PageFileOptions pageOptions;
            pageOptions.refusals = withOwnPicture(std::move(earlier));
            pageOptions.waitForTurn = [&] {
                waitForTurn(index);
                if (readsChanged(index, job))
                    throw ConvertAgain{};
                return withOwnPicture(refusals(output));
            };

            const int rows = pageSize.height;
            const auto onRow = [&](int rowsDone) { progress_.update(index, rowsDone, rows); };
            if (toStandardOutput) {
                std::fflush(stdout); // the paths printed so far come first
                const bool onTerminal = ::isatty(STDOUT_FILENO) == 1;
                if (onTerminal)
                    progress_.hold(true);
                try {
                    dotmosaic::writePicturePage(picture.rows(), pageSize, STDOUT_FILENO,
                                                output == "-" ? "standard output" : output, onRow,
                                                pageOptions);
                } catch (...) {
                    if (onTerminal)
                        progress_.hold(false);
                    throw;
                }
                if (onTerminal)
                    progress_.hold(false);
                Changes& change = changes_[index % changes_.size()];
                change.any = true;
                if (output != "-")
                    if (const std::optional<dotmosaic::FileId> id =
                            dotmosaic::FileId::ofRegularFile(STDOUT_FILENO)) {
                        change.written = id;
                        const std::lock_guard lock(mutex_);
                        written_.push_back({*id, index});
                    }
                job.ok = true;
                return job;
            }
            job.page.emplace(
                dotmosaic::writePicturePage(picture.rows(), pageSize, output, onRow, pageOptions));
            job.ok = true;
        } catch (const ConvertAgain&) {
            job.again = true;
        } catch (const dotmosaic::PageRefusedError& refusal) {
            fail(job, refusal.reason().c_str());
        } catch (const dotmosaic::PageFileError& error) {
            job.error = error.error();
            fail(job, error.what());
        } catch (const std::bad_alloc&) {
            job.outOfMemory = true;
        } catch (const std::exception& error) {
            fail(job, error.what());
        }
        return job;
    }

    // Picture `index` is converted: the pictures ready from the turn on are
    // done with in order, by whichever thread finds them so.
    void finished(std::size_t index, Job job)
    {
        std::unique_lock lock(mutex_);
        jobs_[index % window_].emplace(std::move(job));
        --converting_;
        turnChanged_.notify_all();
        if (turnTaken_)
            return;
        turnTaken_ = true;
        while (turn_ < total() && jobs_[turn_ % window_]) {
            const std::size_t current = turn_;
            lock.unlock();
            complete(current);
            lock.lock();
            jobs_[current % window_].reset();
            ++turn_;
            turnChanged_.notify_all();
        }
        turnTaken_ = false;
    }

    // At the turn of picture `index`: its page put in place, what it said printed.
    void complete(std::size_t index)
    {
        std::optional<Job>& job = jobs_[index % window_];
        if (job->again || readsChanged(index, *job))
            job.emplace(convertOrFail(index)); // at its turn now, as if alone
        // Memory that ran out while other pictures may have been converted
        // too: the rest of the run converts one picture at a time, and this
        // one is converted again once the others in hand have stopped (or
        // wait for their turn).
        // So is a page that ran out of room on disk; the pages of the later
        // pictures in hand, which took the room it would have had one after
        // another, give it up and are converted again at their turns.
        if (helpers_ > 0 && !job->ok && !job->lean && (ranOutOfMemory(*job) || ranOutOfRoom(*job))) {
            std::unique_lock lock(mutex_);
            lean_ = true;
            turnChanged_.wait(lock, [&] { return converting_ == waiting_; });
            if (ranOutOfRoom(*job)) {
                for (std::size_t later = index + 1; later < next_; ++later) {
                    std::optional<Job>& other = jobs_[later % window_];
                    if (other && other->page) {
                        other->page.reset();
                        other->again = true;
                    }
                }
            }
            lock.unlock();
            job.emplace(convertOrFail(index));
        }
        if (job->page) {
            try {
                job->page->commit(refusals(job->output));
                changes_[index % changes_.size()] = {true, job->page->file(), job->page->replaced()};
                if (job->page->file()) {
                    const std::lock_guard lock(mutex_);
                    written_.push_back({*job->page->file(), index});
                }
                job->printsPath = true;
            } catch (const dotmosaic::PageRefusedError& refusal) {
                job->ok = false;
                fail(*job, refusal.reason().c_str());
            } catch (const std::bad_alloc&) {
                job->ok = false;
                job->outOfMemory = true;
            } catch (const std::exception& error) {
                job->ok = false;
                fail(*job, error.what());
            }
            job->page.reset();
        }
        if (!job->ok)
            allGood_ = false;
        const char* message = job->ok            ? nullptr
                              : job->outOfMemory ? outOfMemory_.c_str()
                                                 : job->message.c_str();
        progress_.finish(index, job->printsPath ? job->output.c_str() : nullptr,
                         options_.pictures[index].c_str(), message);
    }

    const Options& options_;
    RunProgress& progress_;
    std::mutex mutex_;
    std::condition_variable turnChanged_;
    std::size_t next_ = 0;   // the next picture to start
    std::size_t turn_ = 0;   // the pictures done with, in order: the next one's turn
    bool turnTaken_ = false; // a thread is doing the turns of the pictures ready
    // The pictures in flight, by index modulo the window, converted and
    // waiting for their turn; and what the pictures done with changed, by
    // index modulo twice the window: a picture in flight looks back less than
    // a window, to the turn when it was opened, and a slot is reused once
    // every picture that may look back to it is done with.
    std::vector<std::optional<Job>> jobs_;
    std::vector<Changes> changes_;
    const std::size_t window_;
    const int helpers_;          // threads besides this one
    WrittenPages written_;       // grows at the turns
    bool allGood_ = true;        // changed at the turns
    bool lean_ = false;          // memory ran out: no more pictures at once
    std::size_t converting_ = 0; // pictures being converted, outside their turn
    std::size_t waiting_ = 0;    // of those, the ones waiting for their turn
    const std::string outOfMemory_;
};

// The processors this process may run on, at least one.
int processorsAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// How many pictures are converted at once and how many may be in flight
// (started, not yet done with), within the descriptors the process may open:
// a picture being converted holds up to 8 (its file, the output and its
// folder, the page), one waiting for its turn 2 (the page and its folder).
// As many as convert may wait, so that a long picture does not stop the
// others at once; no more, since each page waiting takes its room on disk.
// The pages in flight stay within the signal handler's temporary names.
std::pair<int, std::size_t> jobsAndWindow(int asked, std::size_t pictures)
{
    constexpr long kPerJob = 8;
    constexpr long kPerWaiting = 2;
    long descriptors = 1024;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        descriptors = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    const long budget = std::max(0L, descriptors - 32);
    long jobs = std::min<long>(asked, static_cast<long>(std::min<std::size_t>(pictures, 1 << 20)));
    jobs = std::max(1L, std::min(jobs, budget / (kPerJob + kPerWaiting)));
    long window = std::min({2 * jobs, (budget - kPerJob * jobs) / kPerWaiting,
                            static_cast<long>(dotmosaic::kTemporaryNameSlots / 2)});
    window = std::max(window, jobs);
    return {static_cast<int>(jobs), static_cast<std::size_t>(window)};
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

// New threads get stacks of 1 MiB.
void smallThreadStacks()
{
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return;
    if (::pthread_attr_setstacksize(&attributes, std::size_t{1} << 20) == 0)
        ::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
}

// Under an address-space limit, every thread allocates from the one heap.
// glibc gives each new thread that allocates a heap of its own, reserving
// 64 MiB of address space for it at once and keeping it after the thread's
// picture is done. Under a limit that reservation succeeds or fails by how
// the jobs happen to meet: where it succeeds it takes the room a picture
// would have had (also one tried again alone); where it fails, each of that
// thread's allocations takes pages of its own, and what one heap keeps free
// is of no use to the other. Without a limit, the heaps of their own cost
// nothing but address space and spare the threads waiting on one lock.
void oneHeapUnderAddressLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        ::mallopt(M_ARENA_MAX, 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (!canStart())
        return 1;
    holdStandardDescriptors();
    Options options;
    options.jobs = std::min(processorsAvailable(), kMaxJobs);
    if (const std::optional<int> code = parseOptions(argc, argv, options))
        return *code;

    // A file-size limit must fail the write with a message, not kill us; the
    // signals that end a run first remove any temporary page name.
    std::signal(SIGXFSZ, SIG_IGN);
    // The threads' stacks take address space whether they are used or not
    // (8 MiB each by default): under an address-space limit that would leave
    // less for the pictures than one picture at a time has. Nothing here
    // needs more than a small part of 1 MiB.
    smallThreadStacks();
    oneHeapUnderAddressLimit();
    dotmosaic::endOnSignalsWithoutTemporaryPages();

    bool allGood = true;
    try {
        const auto [jobs, window] = jobsAndWindow(options.jobs, options.pictures.size());
        RunProgress progress(options.pictures.size());
        Batch batch(options, progress, jobs, window);
        allGood = batch.run();
        progress.end();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", kProgram, dotmosaic::notEnoughMemory().c_str());
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: write error: %s\n", kProgram, std::strerror(errno));
        return 1;
    }
    return allGood ? 0 : 1;
}
