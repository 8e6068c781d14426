// dotmosaic-convert: turns BMP pictures into dot pages from a shell.

#include "OutputPath.h"
#include "PageFile.h"
#include "PictureFile.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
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
    "Prints the path of each page written to a file. A PICTURE of \"-\" is read\n"
    "from standard input, and its page goes to standard output.\n"
    "\n"
    "  -o, --output=FILE  write the page to FILE (only with one picture);\n"
    "                     \"-\" is standard output\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 when every picture was converted, 1 when any failed,\n"
    "2 for a usage error.\n";

// What the command line asks for.
struct Options {
    std::vector<std::string> pictures;
    std::optional<std::string> output;
};

// Options without a short letter get a code above any character.
enum LongOnly { kVersion = 256 };

constexpr char kShortOptions[] = ":ho:"; // ":" first: a missing value is reported as ':'
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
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
            std::printf("%s %s\n", kProgram, DOTMOSAIC_VERSION);
            return 0;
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
    for (int i = optind; i < argc; ++i)
        options.pictures.emplace_back(argv[i]);
    if (options.pictures.empty())
        return usageError("no picture given");
    if (options.output && options.pictures.size() != 1)
        return usageError("-o takes exactly one picture");
    if (options.output && options.output->empty())
        return usageError("-o needs a file name");
    return std::nullopt;
}

// A regular file, by device and inode: two names of one file compare equal.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> regularFileId(const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

std::optional<FileId> regularFileAt(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? regularFileId(info) : std::nullopt;
}

std::optional<FileId> regularFileOf(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? regularFileId(info) : std::nullopt;
}

// Whether `path` names what standard output is open on (by device and inode,
// whatever the name: /dev/stdout, /proc/self/fd/1, or the file's own path).
bool isStandardOutput(const std::string& path)
{
    struct stat out {};
    struct stat named {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &named) == 0 &&
           out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

// A page written in this run, so that a second picture cannot replace it.
struct WrittenPage {
    FileId id;
    std::string picture;
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Standard input copied into an unnamed file (the picture reader needs a file
// it can read at any offset), opened as a picture through a short-lived
// symbolic link named ".bmp", since pictures are chosen by their extension.
// The link exists only while the picture is opened, and a signal removes it.
class StandardInputPicture {
  public:
    StandardInputPicture()
    {
        const char* folder = std::getenv("TMPDIR");
        folder_ = folder != nullptr && *folder != '\0' ? folder : "/tmp";
        copy_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (copy_ < 0)
            copy_ = ::memfd_create("dotmosaic-stdin", MFD_CLOEXEC);
        if (copy_ < 0)
            fail(errno);
        std::vector<char> buffer(std::size_t{1} << 20);
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (got == 0)
                break;
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
            }
            for (ssize_t done = 0; done < got;) {
                const ssize_t put =
                    ::write(copy_, buffer.data() + done, static_cast<std::size_t>(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    fail(put < 0 ? errno : ENOSPC);
                done += put;
            }
        }
    }
    StandardInputPicture(const StandardInputPicture&) = delete;
    ~StandardInputPicture() { ::close(copy_); }

    dotmosaic::PictureFile open() const
    {
        const int folder = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            fail(errno);
        const std::string target = "/proc/self/fd/" + std::to_string(copy_);
        std::string name;
        for (;;) {
            unsigned char bytes[8] = {};
            (void)::getrandom(bytes, sizeof bytes, 0);
            name = ".dotmosaic-";
            for (const unsigned char b : bytes)
                name += "0123456789abcdef"[b & 15];
            name += ".bmp";
            if (::symlinkat(target.c_str(), folder, name.c_str()) == 0)
                break;
            if (errno != EEXIST) {
                const int error = errno;
                ::close(folder);
                fail(error);
            }
        }
        const int ticket = dotmosaic::holdTemporaryName(folder, name);
        struct Unlink {
            int folder;
            const std::string& name;
            int ticket;
            ~Unlink()
            {
                ::unlinkat(folder, name.c_str(), 0);
                dotmosaic::forgetTemporaryName(ticket);
                ::close(folder);
            }
        } unlink{folder, name, ticket};
        return dotmosaic::PictureFile(folder_ + "/" + name);
    }

  private:
    [[noreturn]] static void fail(int error)
    {
        throw Failure(std::string("Cannot read standard input: ") + std::strerror(error));
    }

    std::string folder_;
    int copy_ = -1;
};

// A progress line on a terminal, for pictures that take more than a second.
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

void report(const std::string& picture, const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, picture.c_str(), message.c_str());
}

// Converts one picture; returns false after reporting a failure.
bool convert(const std::string& input, const std::optional<std::string>& requestedOutput,
             std::vector<WrittenPage>& written)
{
    const bool fromStandardInput = input == "-";
    const std::string output =
        requestedOutput ? *requestedOutput : (fromStandardInput ? "-" : dotmosaic::outputPathFor(input));
    // Standard output gets the page through its open descriptor: appended
    // after what came before (>>, or a redirect shared with other commands),
    // and never replaced, wherever its name leads.
    const bool toStandardOutput = output == "-" || isStandardOutput(output);

    const std::optional<FileId> pictureId =
        fromStandardInput ? regularFileOf(STDIN_FILENO) : regularFileAt(input);
    const std::optional<FileId> pageId =
        toStandardOutput ? regularFileOf(STDOUT_FILENO) : regularFileAt(output);
    if (pictureId && pageId && *pictureId == *pageId) {
        report(input, "the page would replace its own picture");
        return false;
    }
    if (!toStandardOutput && pageId) {
        for (const WrittenPage& page : written) {
            if (page.id == *pageId) {
                report(input, "the page " + output + " was already written from " + page.picture);
                return false;
            }
        }
    }

    try {
        std::optional<StandardInputPicture> standardInput;
        if (fromStandardInput)
            standardInput.emplace();
        const dotmosaic::PictureFile picture =
            fromStandardInput ? standardInput->open() : dotmosaic::PictureFile(input);
        dotmosaic::PageSource source;
        source.width = picture.width();
        source.height = picture.height();
        source.fetchRow = [&picture](int y, int x0, int count, std::uint32_t* scratch) {
            picture.readRow(y, x0, count, scratch);
            return static_cast<const std::uint32_t*>(scratch);
        };
        // No progress line over a page that goes to the same terminal.
        Progress progress(input, source.height, !(toStandardOutput && ::isatty(STDOUT_FILENO) == 1));
        const auto onRow = [&progress](int rowsDone) { progress.update(rowsDone); };
        if (toStandardOutput) {
            std::fflush(stdout); // the paths printed so far come first
            dotmosaic::writePageToDescriptor(STDOUT_FILENO, output == "-" ? "standard output" : output,
                                             source, onRow);
            return true;
        }
        dotmosaic::writePageFile(output, source, onRow).commit();
        if (const std::optional<FileId> id = regularFileAt(output))
            written.push_back({*id, input});
        std::printf("%s\n", output.c_str());
        return true;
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

} // namespace

int main(int argc, char** argv)
{
    holdStandardDescriptors();
    Options options;
    if (const std::optional<int> code = parseOptions(argc, argv, options))
        return *code;

    // A file-size limit must fail the write with a message, not kill us; the
    // signals that end a run first remove any temporary page name.
    std::signal(SIGXFSZ, SIG_IGN);
    dotmosaic::endOnSignalsWithoutTemporaryPages();

    std::vector<WrittenPage> written;
    bool allGood = true;
    for (const std::string& picture : options.pictures)
        allGood = convert(picture, options.output, written) && allGood;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: write error: %s\n", kProgram, std::strerror(errno));
        return 1;
    }
    return allGood ? 0 : 1;
}
