// Runs the built dotmosaic-convert as a user would and checks its output,
// messages, exit codes and what it leaves on disk.

#include "ChildProcess.h"
#include "HostilePictures.h"
#include "IccProfiles.h"
#include "JpegWriter.h"
#include "PageBytes.h"
#include "Sanitizers.h"
#include "TestFiles.h"

#include <webp/encode.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <regex>
#include <termios.h>
#include <thread>

using testfiles::ScratchDir;

namespace {

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

// The converter as a user other than the tests' can run it: the build folder
// may be out of their reach (a clone in a private home), so the program is
// copied once, with its modules where it looks for them, into a folder of its
// own that anyone may enter.
const std::string& converterFor(bool unprivileged)
{
    static const std::string built = DOTMOSAIC_CONVERT;
    if (!unprivileged || ::geteuid() != 0)
        return built;
    static const ScratchDir folder;
    static const std::string copy = [] {
        namespace fs = std::filesystem;
        const fs::path bin = folder / "bin";
        const fs::path to = bin / "dotmosaic-convert";
        fs::create_directories(bin);
        fs::copy_file(built, to);
        fs::permissions(to, fs::perms(0755));
        for (const char* builtModule : {DOTMOSAIC_HEIF_MODULE, DOTMOSAIC_TIFF_MODULE}) {
            const fs::path module =
                (bin / fs::path(builtModule).lexically_relative(fs::path(built).parent_path()))
                    .lexically_normal();
            fs::create_directories(module.parent_path());
            fs::copy_file(builtModule, module);
            fs::permissions(module, fs::perms(0644));
            for (fs::path at = module.parent_path(); at != folder.path(); at = at.parent_path())
                fs::permissions(at, fs::perms(0755));
        }
        fs::permissions(folder.path(), fs::perms(0755));
        return to.string();
    }();
    return copy;
}

// Where a started program's standard output and error go: a descriptor, or
// -1 for the tests' own; its standard input is /dev/null.
struct Streams {
    int out = -1;
    int err = -1;
};

// The one way these tests start a program: `argv` (a program and its
// arguments) in a process group of its own, in `workingDir`, with `limits`,
// no core dumps (QUIT and XCPU would leave one), and signals as a user's
// shell leaves them; $CONVERT and $PHOTOS name the converter and the photos.
pid_t startProgram(const std::vector<std::string>& argv, const testfiles::ChildLimits& limits,
                   const std::string& workingDir = {}, Streams streams = {})
{
    const std::string convert = converterFor(limits.unprivileged); // copied before the fork, once
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0)
            ::_exit(93);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        if (streams.out >= 0)
            ::dup2(streams.out, 1);
        if (streams.err >= 0)
            ::dup2(streams.err, 2);
        testfiles::applyLimits(limits);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        for (const int signal : {SIGXFSZ, SIGINT, SIGPIPE})
            std::signal(signal, SIG_DFL);
        ::setenv("CONVERT", convert.c_str(), 1);
        ::setenv("PHOTOS", DOTMOSAIC_PHOTOS, 1);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(95);
    }
    return pid;
}

// Runs `argv` in `workingDir`, standard output and error captured, at most 60 seconds.
CliRun runProgram(const std::vector<std::string>& argv, const testfiles::ChildLimits& limits,
                  const std::string& workingDir)
{
    ScratchDir capture;
    const std::string outPath = (capture / "stdout").string();
    const std::string errPath = (capture / "stderr").string();
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = startProgram(argv, limits, workingDir, {out, err});
    ::close(out);
    ::close(err);
    CliRun run;
    run.code = testfiles::waitWithin(pid, 60);
    run.out = testfiles::readFile(outPath);
    run.err = testfiles::readFile(errPath);
    return run;
}

CliRun runConvert(const std::vector<std::string>& args, const testfiles::ChildLimits& limits = {},
                  const std::string& workingDir = {})
{
    std::vector<std::string> argv{converterFor(limits.unprivileged)};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, limits, workingDir);
}

// A line of shell, with the converter as "$CONVERT".
CliRun runShell(const std::string& command, const testfiles::ChildLimits& limits,
                const std::string& workingDir)
{
    return runProgram({"/bin/sh", "-c", command}, limits, workingDir);
}

const std::vector<std::uint32_t>& kExample = testfiles::kExamplePixels;
const std::string& kExamplePage = testfiles::kExamplePage;

// The example's standards page (--page=standard): blue's two runs share a
// name, red and white keep their colour inline.
const std::string kExampleStandardPage = testfiles::kStandardHeadStart +
                                         "6px}"
                                         "a-{color:#0000ff}</style></head><body>\n"
                                         "<p><font color=#ff0000>..</font><a->.</a->\n"
                                         "<p><a->.</a-><font color=#ffffff>..</font>\n";

// tests/data/photos/grey.jpg: 16 x 8 grey, the left half 0x20 and the right
// half 0xE0 (which decode exactly), and its page.
std::string greyPage()
{
    std::string page = testfiles::kPageHeader;
    for (int y = 0; y < 8; ++y)
        page += std::string(y == 0 ? "" : "</font>") +
                "<font color=#202020>........</font><font color=#e0e0e0>........<br>\r\n";
    return page;
}

TEST(ConvertCli, WritesThePageNextToThePicture)
{
    ScratchDir dir;
    testfiles::writeFile(dir / "my.photo.bmp", testfiles::bmp24(3, 2, kExample));
    const CliRun run = runConvert({(dir / "my.photo.bmp").string()});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, (dir / "my.html").string() + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(testfiles::readFile(dir / "my.html"), kExamplePage);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"my.html", "my.photo.bmp"}));
}

TEST(ConvertCli, RelativeNamesAndOutputOption)
{
    ScratchDir dir;
    testfiles::writeFile(dir / "a.bmp", testfiles::bmp24(3, 2, kExample));
    std::filesystem::create_directory(dir / "out");
    const CliRun run = runConvert({"-o", "out/page.htm", "a.bmp"}, {}, dir.path().string());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "out/page.htm\n");
    EXPECT_EQ(testfiles::readFile(dir / "out" / "page.htm"), kExamplePage);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.html"));
}

TEST(ConvertCli, GoesOnAfterAFailureAndExitsOne)
{
    // Picture failures and a page failure alike: "PROGRAM: PICTURE: MESSAGE"
    // on stderr, the next picture still converted, exit status 1.
    ScratchDir dir;
    testfiles::writeFile(dir / "good.bmp", testfiles::bmp24(3, 2, kExample));
    testfiles::writeFile(dir / "bad.bmp", "not a picture");
    testfiles::writeFile(dir / "folder.bmp", testfiles::bmp24(3, 2, kExample));
    std::filesystem::create_directory(dir / "folder.html");
    const std::string good = (dir / "good.bmp").string();
    const std::string bad = (dir / "bad.bmp").string();
    const std::string missing = (dir / "missing.bmp").string();
    const std::string folder = (dir / "folder.bmp").string();
    const CliRun run = runConvert({bad, missing, "x.xcf", folder, good});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, (dir / "good.html").string() + "\n");
    EXPECT_EQ(run.err, "dotmosaic-convert: " + bad +
                           ": Bitmap image is not valid\n"
                           "dotmosaic-convert: " +
                           missing +
                           ": No such file or directory\n"
                           "dotmosaic-convert: x.xcf: Unknown picture file extension (.xcf)\n"
                           "dotmosaic-convert: " +
                           folder + ": Cannot write " + (dir / "folder.html").string() +
                           ": Is a directory\n");
    EXPECT_EQ(testfiles::readFile(dir / "good.html"), kExamplePage);
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"bad.bmp", "folder.bmp", "folder.html", "good.bmp", "good.html"}));
}

TEST(ConvertCli, InputsThatCannotBeRead)
{
    // Each gives the system's reason, as other tools do, also without an
    // extension (a typo must not pass for an empty picture); the FIFO must not
    // hang the run. Run as an unprivileged user, for whom the unreadable file
    // is unreadable; the good pictures still convert, one of them known by its
    // first bytes alone.
    ScratchDir dir;
    std::filesystem::create_directory(dir / "folder.bmp");
    std::filesystem::create_directory(dir / "holiday");
    ASSERT_EQ(::mkfifo((dir / "pipe.bmp").c_str(), 0644), 0);
    testfiles::writeFile(dir / "secret.bmp", testfiles::bmp24(3, 2, kExample));
    testfiles::writeFile(dir / "secret", testfiles::bmp24(3, 2, kExample));
    std::filesystem::permissions(dir / "secret.bmp", std::filesystem::perms::none);
    std::filesystem::permissions(dir / "secret", std::filesystem::perms::none);
    testfiles::writeFile(dir / "good.bmp", testfiles::bmp24(3, 2, kExample));
    testfiles::writeFile(dir / "scan", testfiles::bmp24(3, 2, kExample));
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
    const std::pair<const char*, const char*> inputs[] = {
        {"folder.bmp", "Is a directory"},
        {"holiday", "Is a directory"},
        {"pipe.bmp", "not a regular file (a FIFO or device)"},
        {"secret.bmp", "Permission denied"},
        {"secret", "Permission denied"},
        {"missing.bmp", "No such file or directory"},
        {"README", "No such file or directory"},
        {"good.bmp", nullptr},
        {"scan", nullptr},
    };
    std::vector<std::string> args;
    std::string expectedErr;
    std::string expectedOut;
    for (const auto& [name, reason] : inputs) {
        args.push_back((dir / name).string());
        if (reason != nullptr)
            expectedErr += "dotmosaic-convert: " + args.back() + ": " + reason + "\n";
    }
    const CliRun run = runConvert(args, {.unprivileged = true});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, expectedErr);
    EXPECT_EQ(run.out, (dir / "good.html").string() + "\n" + (dir / "scan.html").string() + "\n");
    EXPECT_EQ(testfiles::readFile(dir / "good.html"), kExamplePage);
    EXPECT_EQ(testfiles::readFile(dir / "scan.html"), kExamplePage);
    EXPECT_FALSE(std::filesystem::exists(dir / "README.html"));
    EXPECT_FALSE(std::filesystem::exists(dir / "holiday.html"));
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* outStart;
    const char* errStart;
};

// Names the row in test listings instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const UsageCase& row)
{
    return out << row.name;
}

class ConvertCliUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(ConvertCliUsage, AnswersAsUsual)
{
    const UsageCase c = GetParam();
    const CliRun run = runConvert(c.args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out.rfind(c.outStart, 0), 0u) << run.out;
    EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Usage, ConvertCliUsage,
    testing::Values(
        UsageCase{"help", {"--help"}, 0, "Usage: dotmosaic-convert [OPTION]... PICTURE...\n", ""},
        UsageCase{"version", {"--version"}, 0, "dotmosaic-convert 1.0.0\n", ""},
        UsageCase{"nothing", {}, 2, "", "dotmosaic-convert: no picture given\n"},
        UsageCase{"unknown", {"--fast", "a.bmp"}, 2, "", "dotmosaic-convert: unknown option '--fast'\n"},
        UsageCase{"unknown_short", {"a.bmp", "-x"}, 2, "", "dotmosaic-convert: unknown option '-x'\n"},
        UsageCase{
            "o_without_file", {"a.bmp", "-o"}, 2, "", "dotmosaic-convert: option -o needs a file name\n"},
        UsageCase{"o_with_two",
                  {"-o", "x.html", "a.bmp", "b.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: -o takes exactly one picture\n"},
        UsageCase{
            "o_empty", {"--output=", "a.bmp"}, 2, "", "dotmosaic-convert: option -o needs a file name\n"},
        UsageCase{"width_zero",
                  {"--width", "0", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--width' needs a whole number from 1 to 400000000, not '0'\n"
                  "Try 'dotmosaic-convert --help' for more information.\n"},
        UsageCase{"width_negative",
                  {"--width=-3", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--width' needs a whole number from 1 to 400000000, not '-3'\n"},
        UsageCase{"width_too_large",
                  {"--width", "400000001", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--width' needs a whole number from 1 to 400000000, not "
                  "'400000001'\n"},
        UsageCase{
            "height_not_whole",
            {"a.bmp", "--height", "1.5"},
            2,
            "",
            "dotmosaic-convert: option '--height' needs a whole number from 1 to 400000000, not '1.5'\n"},
        UsageCase{"height_without_value",
                  {"a.bmp", "--height"},
                  2,
                  "",
                  "dotmosaic-convert: option '--height' needs a value\n"},
        UsageCase{"size_one_number",
                  {"--size", "30", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--size' needs WIDTHxHEIGHT, each a whole number from 1 to "
                  "400000000, not '30'\n"},
        UsageCase{"size_part_missing",
                  {"--size=30x", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--size' needs WIDTHxHEIGHT, each a whole number from 1 to "
                  "400000000, not '30x'\n"},
        UsageCase{"size_zero_part",
                  {"--size", "0x2", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--size' needs WIDTHxHEIGHT, each a whole number from 1 to "
                  "400000000, not '0x2'\n"},
        UsageCase{"jobs_zero",
                  {"-j", "0", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--jobs' needs a whole number from 1 to 256, not '0'\n"
                  "Try 'dotmosaic-convert --help' for more information.\n"},
        UsageCase{"jobs_negative",
                  {"--jobs=-2", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--jobs' needs a whole number from 1 to 256, not '-2'\n"},
        UsageCase{"jobs_not_a_number",
                  {"a.bmp", "--jobs", "many"},
                  2,
                  "",
                  "dotmosaic-convert: option '--jobs' needs a whole number from 1 to 256, not 'many'\n"},
        UsageCase{"jobs_too_many",
                  {"-j257", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--jobs' needs a whole number from 1 to 256, not '257'\n"},
        UsageCase{"jobs_huge",
                  {"-j", "99999999999999999999", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--jobs' needs a whole number from 1 to 256, not "
                  "'99999999999999999999'\n"},
        UsageCase{"j_without_value",
                  {"a.bmp", "-j"},
                  2,
                  "",
                  "dotmosaic-convert: option -j needs a whole number from 1 to 256\n"
                  "Try 'dotmosaic-convert --help' for more information.\n"},
        UsageCase{"jobs_without_value",
                  {"a.bmp", "--jobs"},
                  2,
                  "",
                  "dotmosaic-convert: option -j needs a whole number from 1 to 256\n"},
        UsageCase{"page_unknown",
                  {"--page=fancy", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--page' needs 'standard' or 'classic', not 'fancy'\n"
                  "Try 'dotmosaic-convert --help' for more information.\n"},
        UsageCase{"page_empty",
                  {"--page=", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--page' needs 'standard' or 'classic', not ''\n"},
        UsageCase{"page_in_capitals",
                  {"--page", "STANDARD", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--page' needs 'standard' or 'classic', not 'STANDARD'\n"},
        UsageCase{"page_without_value",
                  {"a.bmp", "--page"},
                  2,
                  "",
                  "dotmosaic-convert: option '--page' needs a value\n"},
        UsageCase{"size_with_width",
                  {"--width", "3", "--size", "2x2", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--size' cannot go with '--width' or '--height'\n"},
        UsageCase{"fit_with_width",
                  {"--fit", "20x20", "--width", "3", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--fit' cannot go with '--width', '--height' or '--size'\n"},
        UsageCase{"fit_with_size",
                  {"--size=2x2", "--fit=20x20", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--fit' cannot go with '--width', '--height' or '--size'\n"},
        UsageCase{"fit_one_number",
                  {"--fit", "20", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--fit' needs WIDTHxHEIGHT, each a whole number from 1 to "
                  "400000000, not '20'\n"},
        UsageCase{"fit_without_value",
                  {"a.bmp", "--fit"},
                  2,
                  "",
                  "dotmosaic-convert: option '--fit' needs a value\n"},
        UsageCase{"O_without_folder",
                  {"a.bmp", "-O"},
                  2,
                  "",
                  "dotmosaic-convert: option -O needs a folder name\n"
                  "Try 'dotmosaic-convert --help' for more information.\n"},
        UsageCase{"output_dir_empty",
                  {"--output-dir=", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option -O needs a folder name\n"},
        UsageCase{"o_with_O",
                  {"-o", "x.html", "-O", "pages", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option -o cannot go with -O\n"},
        // Abbreviations that two long options share.
        UsageCase{"ambiguous_output",
                  {"--out", "x.html", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--out' is ambiguous: '--output' or '--output-dir'\n"},
        UsageCase{"ambiguous_with_value",
                  {"--out=x.html", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--out' is ambiguous: '--output' or '--output-dir'\n"},
        UsageCase{"ambiguous_h",
                  {"--h", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--h' is ambiguous: '--help' or '--height'\n"},
        UsageCase{"abbreviated_output_dir",
                  {"--output-d", "pages"},
                  2,
                  "",
                  "dotmosaic-convert: no picture given\n"},
        UsageCase{"last_dot_takes_no_value",
                  {"--name-to-last-dot=yes", "a.bmp"},
                  2,
                  "",
                  "dotmosaic-convert: option '--name-to-last-dot' takes no value\n"}),
    [](const testing::TestParamInfo<UsageCase>& row) { return row.param.name; });

TEST(ConvertCli, HelpNamesTheSizeOptionsAndTheFormats)
{
    const CliRun run = runConvert({"--help"});
    EXPECT_EQ(run.code, 0);
    for (const char* text :
         {"--width=N", "--height=N", "--size=WxH",
          "--exact        decode a shrunk JPEG or WebP at its full size",
          "--page=FORM    the page's form: \"classic\" (the default", "-j, --jobs=N",
          "--fit=WxH      make the page as large as fits inside W x H dots",
          "-O, --output-dir=DIR  write every page into the folder DIR",
          "--no-colour-profile\n                     keep the colour values the file stores",
          "--name-to-last-dot  name each page after its picture's name up to the\n"
          "                     last \".\" instead of the first",
          "Each picture is read as the format its first bytes show, whatever its name:\n"
          "BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC or AVIF.",
          "(.bmp, .png, .jpg or .jpeg, .webp, .gif, .tif or .tiff, .heic or .heif,\nand "
          ".avif), only words the refusal",
          "The window (dotmosaic) reads\nBMP only, by extension."})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

// A JPEG shrunk to a small page is decoded smaller first; --exact averages
// its full decode instead: the same page as the bitmap holding libjpeg's
// full decode of it. Thin dark lines, not aligned with the dots, tell the two
// apart.
TEST(ConvertCli, ExactAveragesTheWholeDecodeOfAShrunkJpeg)
{
    constexpr int w = 320;
    constexpr int h = 160;
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels.push_back(x % 7 == 0 || y % 11 == 0 ? 0x101010u : 0xF0F0F0u);
    const std::string jpeg = testfiles::encodeJpeg(w, h, pixels, {});
    ScratchDir dir;
    testfiles::writeFile(dir / "lines.jpg", jpeg);
    testfiles::writeFile(dir / "decoded.bmp", testfiles::bmp24(w, h, testfiles::decodeJpeg(jpeg)));
    const auto page = [&](std::vector<std::string> args, const char* out) {
        args.insert(args.end(), {"-o", (dir / out).string()});
        const CliRun run = runConvert(args);
        EXPECT_EQ(run.code, 0) << run.err;
        return testfiles::readFile(dir / out);
    };
    const std::string exact = page({"--exact", "--width", "24", (dir / "lines.jpg").string()}, "exact.html");
    EXPECT_EQ(exact, page({"--width", "24", (dir / "decoded.bmp").string()}, "bitmap.html"));
    const std::string quick = page({"--width", "24", (dir / "lines.jpg").string()}, "quick.html");
    EXPECT_NE(quick, exact);
    EXPECT_EQ(std::count(quick.begin(), quick.end(), '.'), std::count(exact.begin(), exact.end(), '.'));
}

// A picture without a colour profile gives the page it always gave, with
// --no-colour-profile or without: libjpeg's own decode, byte for byte. One
// with a profile gives another page, and with --no-colour-profile exactly
// the page of its pixels without the profile; at the full size and shrunk.
TEST(ConvertCli, ColourProfilesChangeOnlyThePagesOfPicturesThatHaveOne)
{
    constexpr int w = 64;
    constexpr int h = 48;
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels.push_back(static_cast<std::uint32_t>(x * 4) | static_cast<std::uint32_t>(y * 5) << 8 |
                             static_cast<std::uint32_t>((x + y) * 2) << 16);
    const std::string plain = testfiles::encodeJpeg(w, h, pixels, {});
    ScratchDir dir;
    testfiles::writeFile(dir / "plain.jpg", plain);
    testfiles::writeFile(dir / "tagged.jpg", testfiles::jpegWithProfile(plain, testfiles::adobeRgb(), 60000));
    testfiles::writeFile(dir / "decoded.bmp", testfiles::bmp24(w, h, testfiles::decodeJpeg(plain)));
    const auto page = [&](std::vector<std::string> args, const std::string& picture) {
        args.insert(args.end(), {"-o", (dir / "page.html").string(), (dir / picture).string()});
        const CliRun run = runConvert(args);
        EXPECT_EQ(run.code, 0) << run.err;
        return testfiles::readFile(dir / "page.html");
    };
    EXPECT_EQ(page({}, "plain.jpg"), page({}, "decoded.bmp"));
    for (const std::vector<std::string>& size : {std::vector<std::string>{}, {"--width", "16"}}) {
        std::vector<std::string> kept = size;
        kept.push_back("--no-colour-profile");
        const std::string today = page(size, "plain.jpg");
        EXPECT_EQ(page(kept, "plain.jpg"), today);
        EXPECT_EQ(page(kept, "tagged.jpg"), today);
        EXPECT_NE(page(size, "tagged.jpg"), today);
    }
    // The photo fixtures have no profile: their pages are the same either
    // way (the option as American English spells it too).
    for (const char* photo : {"example.png", "grey.jpg"})
        EXPECT_EQ(page({"--no-color-profile"}, std::string(DOTMOSAIC_PHOTOS "/") + photo),
                  page({}, std::string(DOTMOSAIC_PHOTOS "/") + photo));
}

// What a user does from a shell, one row per behaviour. Each row starts in a
// folder holding pic.bmp (the example picture); "@PAGE@" in expected bytes
// stands for its page, "@PICTURE@" for the picture's own bytes and "@GREY@"
// for the page of grey.jpg, "@HEADER@" for a page's header, "@STANDARD@" for
// the picture's standards page, "@STANDARD_HEAD@" for a standards page's
// head up to its rows' width. $PHOTOS is the
// folder of the photo fixtures.
enum class Who {
    Anyone, // the tests' user
    Root,   // the tests' user, when that is root (to give files to another user)
    Nobody, // as "nobody", when the tests run as root
};

struct ShellCase {
    const char* name;
    const char* setUp;   // run first, as the tests' user
    const char* command; // then this, as `who` says
    Who who;
    int code;
    const char* out;
    const char* err;
    std::vector<std::pair<std::string, std::string>> files; // name, bytes
    std::vector<std::string> names;                         // everything in the folder afterwards
};

std::ostream& operator<<(std::ostream& out, const ShellCase& row)
{
    return out << row.name;
}

std::string expand(std::string text, const std::string& picture)
{
    for (const auto& [token, bytes] :
         {std::pair<std::string, std::string>{"@PAGE@", kExamplePage},
          std::pair<std::string, std::string>{"@STANDARD@", kExampleStandardPage},
          std::pair<std::string, std::string>{"@PICTURE@", picture},
          std::pair<std::string, std::string>{"@GREY@", greyPage()},
          std::pair<std::string, std::string>{"@HEADER@", testfiles::kPageHeader},
          std::pair<std::string, std::string>{"@STANDARD_HEAD@", testfiles::kStandardHeadStart}}) {
        for (std::size_t at = text.find(token); at != std::string::npos;
             at = text.find(token, at + bytes.size()))
            text.replace(at, token.size(), bytes);
    }
    return text;
}

class ConvertCliShell : public testing::TestWithParam<ShellCase> {};

TEST_P(ConvertCliShell, DoesWhatTheUserMeant)
{
    const ShellCase& c = GetParam();
    if (c.who != Who::Anyone && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ScratchDir dir;
    const std::string picture = testfiles::bmp24(3, 2, kExample);
    testfiles::writeFile(dir / "pic.bmp", picture);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));

    const CliRun setUp = runShell(c.setUp, {}, dir.path().string());
    ASSERT_EQ(setUp.code, 0) << setUp.err;
    // In a /dev of its own: a fault that replaced /dev/stdout must not harm the machine.
    const CliRun run =
        runShell(c.command, {.unprivileged = c.who == Who::Nobody, .privateDev = true}, dir.path().string());
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.out, expand(c.out, picture));
    EXPECT_EQ(run.err, c.err);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    for (const auto& [name, bytes] : c.files)
        EXPECT_EQ(testfiles::readFile(dir / name), expand(bytes, picture)) << name;
    EXPECT_EQ(dir.names(), c.names);
}

const char* const kOwnPicture = "dotmosaic-convert: pic.bmp: the page would replace its own picture\n";

INSTANTIATE_TEST_SUITE_P(
    Shell, ConvertCliShell,
    testing::Values(
        ShellCase{"appended_after_a_log",
                  "echo old > log.html",
                  "\"$CONVERT\" -o /dev/stdout pic.bmp >> log.html",
                  Who::Anyone,
                  0,
                  "",
                  "",
                  {{"log.html", "old\n@PAGE@"}},
                  {"log.html", "pic.bmp"}},
        ShellCase{"between_head_and_foot",
                  "",
                  "{ echo head; \"$CONVERT\" -o /dev/stdout pic.bmp; echo foot; } > f",
                  Who::Anyone,
                  0,
                  "",
                  "",
                  {{"f", "head\n@PAGE@foot\n"}},
                  {"f", "pic.bmp"}},
        ShellCase{"through_a_pipe_the_page_alone",
                  "",
                  "\"$CONVERT\" -o /dev/stdout pic.bmp | cat",
                  Who::Anyone,
                  0,
                  "@PAGE@",
                  "",
                  {},
                  {"pic.bmp"}},
        ShellCase{"dash_is_standard_output",
                  "",
                  "\"$CONVERT\" -o - pic.bmp",
                  Who::Anyone,
                  0,
                  "@PAGE@",
                  "",
                  {},
                  {"pic.bmp"}},
        // The file behind standard output is deleted: the page still goes to
        // it (read back through another descriptor), and /dev stays as it was.
        ShellCase{"deleted_standard_output",
                  "",
                  "exec > gone; exec 5< gone; rm gone; \"$CONVERT\" -o /dev/stdout pic.bmp; cat <&5 > seen; "
                  "test -L /dev/stdout || echo /dev/stdout was replaced >&2",
                  Who::Anyone,
                  0,
                  "",
                  "",
                  {{"seen", "@PAGE@"}},
                  {"pic.bmp", "seen"}},
        ShellCase{"picture_from_a_pipe",
                  "",
                  "cat pic.bmp | \"$CONVERT\" -",
                  Who::Anyone,
                  0,
                  "@PAGE@",
                  "",
                  {},
                  {"pic.bmp"}},
        // No usable temporary folder: the copy of standard input is held in
        // memory instead, and still converted.
        ShellCase{"picture_from_a_pipe_without_a_temporary_folder",
                  "",
                  "cat pic.bmp | TMPDIR=missing \"$CONVERT\" -",
                  Who::Anyone,
                  0,
                  "@PAGE@",
                  "",
                  {},
                  {"pic.bmp"}},
        ShellCase{"picture_from_standard_input_to_a_file",
                  "",
                  "\"$CONVERT\" -o x.html - < pic.bmp",
                  Who::Anyone,
                  0,
                  "x.html\n",
                  "",
                  {{"x.html", "@PAGE@"}},
                  {"pic.bmp", "x.html"}},
        // Photos from standard input, known by their first bytes: the example
        // picture as a PNG, and a grey JPEG. Nothing is left on disk.
        ShellCase{"png_from_a_pipe",
                  "",
                  "cat \"$PHOTOS/example.png\" | TMPDIR=$PWD \"$CONVERT\" -",
                  Who::Anyone,
                  0,
                  "@PAGE@",
                  "",
                  {},
                  {"pic.bmp"}},
        ShellCase{"jpeg_from_standard_input",
                  "",
                  "TMPDIR=$PWD \"$CONVERT\" - < \"$PHOTOS/grey.jpg\"",
                  Who::Anyone,
                  0,
                  "@GREY@",
                  "",
                  {},
                  {"pic.bmp"}},
        ShellCase{"not_a_picture_from_a_pipe",
                  "",
                  "echo hello | TMPDIR=$PWD \"$CONVERT\" -",
                  Who::Anyone,
                  1,
                  "",
                  "dotmosaic-convert: -: Unknown picture format (not BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC "
                  "or AVIF)\n",
                  {},
                  {"pic.bmp"}},
        // A stream that never ends is refused from its first bytes, not
        // held until memory runs out.
        ShellCase{"endless_stream_that_is_no_picture",
                  "",
                  "yes | TMPDIR=$PWD \"$CONVERT\" -",
                  Who::Anyone,
                  1,
                  "",
                  "dotmosaic-convert: -: Unknown picture format (not BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC "
                  "or AVIF)\n",
                  {},
                  {"pic.bmp"}},
        // A zero-length picture is an empty one: the header alone.
        ShellCase{
            "zero_length_picture",
            ": > empty.bmp",
            "\"$CONVERT\" empty.bmp && \"$CONVERT\" - < /dev/null",
            Who::Anyone,
            0,
            "empty.html\n<html><BODY bgcolor=#000000 leftmargin=0 topmargin=0><font style='line-height:25%;"
            "font-size:6pt;font-family:Small Fonts;font-weight:normal;font-style:normal'>",
            "",
            {{"empty.html", testfiles::kPageHeader}},
            {"empty.bmp", "empty.html", "pic.bmp"}},
        // The page's form, each way of giving it once; the last one given
        // counts, and options may follow the pictures.
        // GIF and TIFF, made by ImageMagick from the example picture, by name and from standard input.
        ShellCase{"gif_and_tiff",
                  "/usr/bin/convert pic.bmp pic.gif && /usr/bin/convert pic.bmp -compress lzw pic.tif",
                  "\"$CONVERT\" -o - pic.gif && \"$CONVERT\" - < pic.tif",
                  Who::Anyone,
                  0,
                  "@PAGE@@PAGE@",
                  "",
                  {},
                  {"pic.bmp", "pic.gif", "pic.tif"}},
        ShellCase{"page_standard",
                  "",
                  "\"$CONVERT\" --page standard -o - pic.bmp",
                  Who::Anyone,
                  0,
                  "@STANDARD@",
                  "",
                  {},
                  {"pic.bmp"}},
        ShellCase{"page_standard_joined_after_the_picture",
                  "",
                  "\"$CONVERT\" pic.bmp --page=standard",
                  Who::Anyone,
                  0,
                  "pic.html\n",
                  "",
                  {{"pic.html", "@STANDARD@"}},
                  {"pic.bmp", "pic.html"}},
        ShellCase{"page_classic_is_the_default",
                  "",
                  "\"$CONVERT\" --page=standard --page=classic -o - pic.bmp",
                  Who::Anyone,
                  0,
                  "@PAGE@",
                  "",
                  {},
                  {"pic.bmp"}},
        ShellCase{"page_standard_resized_from_standard_input",
                  "",
                  "\"$CONVERT\" --page=standard --width 1 - < pic.bmp",
                  Who::Anyone,
                  0,
                  "@STANDARD_HEAD@2px}</style></head><body>\n"
                  "<p><font color=#aa55aa>.</font>\n",
                  "",
                  {},
                  {"pic.bmp"}},
        // The size options, each form once. Shrunk dots are the exact area
        // average of the 3 x 2 example (red red blue / blue white white):
        // 1 x 1 is (170, 85, 170); 2 x 1 splits the middle column in halves.
        ShellCase{"width_option",
                  "",
                  "\"$CONVERT\" --width 1 -o - pic.bmp",
                  Who::Anyone,
                  0,
                  "@HEADER@<font color=#aa55aa>.<br>\r\n",
                  "",
                  {},
                  {"pic.bmp"}},
        ShellCase{"width_option_joined",
                  "",
                  "\"$CONVERT\" --width=1 pic.bmp",
                  Who::Anyone,
                  0,
                  "pic.html\n",
                  "",
                  {{"pic.html", "@HEADER@<font color=#aa55aa>.<br>\r\n"}},
                  {"pic.bmp", "pic.html"}},
        ShellCase{"height_option",
                  "",
                  "\"$CONVERT\" --height 1 -o - pic.bmp",
                  Who::Anyone,
                  0,
                  "@HEADER@<font color=#aa2b80>.</font><font color=#aa80d5>.<br>\r\n",
                  "",
                  {},
                  {"pic.bmp"}},
        ShellCase{"height_option_joined_on_a_png",
                  "",
                  "\"$CONVERT\" --height=1 -o - \"$PHOTOS/example.png\"",
                  Who::Anyone,
                  0,
                  "@HEADER@<font color=#aa2b80>.</font><font color=#aa80d5>.<br>\r\n",
                  "",
                  {},
                  {"pic.bmp"}},
        ShellCase{
            "size_option",
            "",
            "\"$CONVERT\" --size 3x1 -o - pic.bmp",
            Who::Anyone,
            0,
            "@HEADER@<font color=#800080>.</font><font color=#ff8080>.</font><font color=#8080ff>.<br>\r\n",
            "",
            {},
            {"pic.bmp"}},
        // Enlarging repeats each pixel.
        ShellCase{"size_option_joined_enlarging",
                  "",
                  "\"$CONVERT\" --size=6X4 -o - pic.bmp",
                  Who::Anyone,
                  0,
                  "@HEADER@<font color=#ff0000>....</font><font color=#0000ff>..<br>\r\n"
                  "</font><font color=#ff0000>....</font><font color=#0000ff>..<br>\r\n"
                  "..</font><font color=#ffffff>....<br>\r\n"
                  "</font><font color=#0000ff>..</font><font color=#ffffff>....<br>\r\n",
                  "",
                  {},
                  {"pic.bmp"}},
        ShellCase{"size_of_the_picture_itself",
                  "",
                  "\"$CONVERT\" --size 3x2 -o - pic.bmp",
                  Who::Anyone,
                  0,
                  "@PAGE@",
                  "",
                  {},
                  {"pic.bmp"}},
        ShellCase{"jpeg_from_a_pipe_at_a_width",
                  "",
                  "cat \"$PHOTOS/grey.jpg\" | \"$CONVERT\" --width 2 -",
                  Who::Anyone,
                  0,
                  "@HEADER@<font color=#202020>.</font><font color=#e0e0e0>.<br>\r\n",
                  "",
                  {},
                  {"pic.bmp"}},
        ShellCase{"empty_picture_at_a_width",
                  ": > empty.bmp",
                  "\"$CONVERT\" --width 5 -o - empty.bmp",
                  Who::Anyone,
                  0,
                  "@HEADER@",
                  "",
                  {},
                  {"empty.bmp", "pic.bmp"}},
        ShellCase{"page_too_large",
                  "",
                  "\"$CONVERT\" --size 20000x20001 pic.bmp",
                  Who::Anyone,
                  1,
                  "",
                  "dotmosaic-convert: pic.bmp: The page would be too large (20000 x 20001 dots; the limit is "
                  "400000000)\n",
                  {},
                  {"pic.bmp"}},
        ShellCase{"output_is_the_picture",
                  "",
                  "\"$CONVERT\" -o pic.bmp pic.bmp",
                  Who::Anyone,
                  1,
                  "",
                  kOwnPicture,
                  {{"pic.bmp", "@PICTURE@"}},
                  {"pic.bmp"}},
        ShellCase{"output_links_to_the_picture",
                  "ln -s pic.bmp link.html",
                  "\"$CONVERT\" -o link.html pic.bmp",
                  Who::Anyone,
                  1,
                  "",
                  kOwnPicture,
                  {{"pic.bmp", "@PICTURE@"}},
                  {"link.html", "pic.bmp"}},
        ShellCase{"appended_to_the_picture",
                  "",
                  "\"$CONVERT\" -o - pic.bmp >> pic.bmp",
                  Who::Anyone,
                  1,
                  "",
                  kOwnPicture,
                  {{"pic.bmp", "@PICTURE@"}},
                  {"pic.bmp"}},
        ShellCase{"two_pictures_one_page",
                  "cp pic.bmp sea.bmp && cp pic.bmp sea.view.bmp",
                  "\"$CONVERT\" sea.bmp sea.view.bmp",
                  Who::Anyone,
                  1,
                  "sea.html\n",
                  "dotmosaic-convert: sea.view.bmp: the page sea.html was already written from sea.bmp\n",
                  {{"sea.html", "@PAGE@"}},
                  {"pic.bmp", "sea.bmp", "sea.html", "sea.view.bmp"}},
        // Standard output's file is the page both pictures name: the second
        // is refused, as for a page named on the command line.
        ShellCase{"two_pictures_one_page_on_standard_output",
                  "cp pic.bmp sea.bmp && cp pic.bmp sea.view.bmp",
                  "\"$CONVERT\" sea.bmp sea.view.bmp > sea.html",
                  Who::Anyone,
                  1,
                  "",
                  "dotmosaic-convert: sea.view.bmp: the page sea.html was already written from sea.bmp\n",
                  {{"sea.html", "@PAGE@"}},
                  {"pic.bmp", "sea.bmp", "sea.html", "sea.view.bmp"}},
        // Standard input that cannot be read says why.
        ShellCase{"standard_input_that_cannot_be_read",
                  "mkdir folder",
                  "\"$CONVERT\" - < folder; \"$CONVERT\" - <&-",
                  Who::Anyone,
                  1,
                  "",
                  "dotmosaic-convert: -: Is a directory\ndotmosaic-convert: -: Bad file descriptor\n",
                  {},
                  {"folder", "pic.bmp"}},
        // Standard input is read from where it stands, as `cat` reads it: after
        // what another program took, and once: a second "-" finds it read.
        ShellCase{"standard_input_from_where_it_stands",
                  "{ printf 12345; cat pic.bmp; } > prefixed",
                  "{ dd bs=5 count=1 of=/dev/null 2>/dev/null; \"$CONVERT\" - -; } < prefixed",
                  Who::Anyone,
                  0,
                  "@PAGE@@HEADER@",
                  "",
                  {},
                  {"pic.bmp", "prefixed"}},
        ShellCase{"dangling_link_gets_its_file",
                  "ln -s made.html dangling.html",
                  "\"$CONVERT\" -o dangling.html pic.bmp && test -L dangling.html && echo still a link",
                  Who::Anyone,
                  0,
                  "dangling.html\nstill a link\n",
                  "",
                  {{"made.html", "@PAGE@"}},
                  {"dangling.html", "made.html", "pic.bmp"}},
        ShellCase{"fifo_with_a_reader",
                  "mkfifo pipe.html",
                  "cat pipe.html > got & \"$CONVERT\" -o pipe.html pic.bmp; wait",
                  Who::Anyone,
                  0,
                  "pipe.html\n",
                  "",
                  {{"got", "@PAGE@"}},
                  {"got", "pic.bmp", "pipe.html"}},
        ShellCase{"new_page_follows_the_umask",
                  "",
                  "umask 027; \"$CONVERT\" pic.bmp; stat -c %a pic.html",
                  Who::Anyone,
                  0,
                  "pic.html\n640\n",
                  "",
                  {},
                  {"pic.bmp", "pic.html"}},
        // As root, the replaced page keeps its mode and its owner.
        ShellCase{"private_page_of_another_user",
                  "echo old > pic.html; chmod 600 pic.html; chown 65534:65534 pic.html",
                  "\"$CONVERT\" pic.bmp; stat -c '%a %u:%g' pic.html",
                  Who::Root,
                  0,
                  "pic.html\n600 65534:65534\n",
                  "",
                  {{"pic.html", "@PAGE@"}},
                  {"pic.bmp", "pic.html"}},
        ShellCase{"writable_page_in_a_read_only_folder",
                  "echo old > pic.html; chmod 666 pic.html; chmod 555 .",
                  "\"$CONVERT\" pic.bmp",
                  Who::Nobody,
                  0,
                  "pic.html\n",
                  "",
                  {{"pic.html", "@PAGE@"}},
                  {"pic.bmp", "pic.html"}},
        ShellCase{"option_forms",
                  "cp pic.bmp ./-d.bmp",
                  "\"$CONVERT\" pic.bmp -oa.html && \"$CONVERT\" --output=b.html pic.bmp && "
                  "\"$CONVERT\" --output c.html -- -d.bmp",
                  Who::Anyone,
                  0,
                  "a.html\nb.html\nc.html\n",
                  "",
                  {{"a.html", "@PAGE@"}, {"b.html", "@PAGE@"}, {"c.html", "@PAGE@"}},
                  {"-d.bmp", "a.html", "b.html", "c.html", "pic.bmp"}}),
    [](const testing::TestParamInfo<ShellCase>& row) { return row.param.name; });

// Whole albums: camera-named photos, an output folder, and what that folder
// may be instead. The photos are bitmaps named .jpg: the content decides.
constexpr const char* kCameraPhotos = "for t in 10.02.11 10.15.40 10.31.05 11.00.00; do "
                                      "cp pic.bmp \"2024-07-14 $t.jpg\"; done";
INSTANTIATE_TEST_SUITE_P(
    Album, ConvertCliShell,
    testing::Values(
        // Up to the first dot, as the window names pages: two of the first
        // hour's three photos clash, as before.
        ShellCase{
            "camera_names_clash_by_default",
            kCameraPhotos,
            "\"$CONVERT\" -j 2 2024-07-14*.jpg",
            Who::Anyone,
            1,
            "2024-07-14 10.html\n2024-07-14 11.html\n",
            "dotmosaic-convert: 2024-07-14 10.15.40.jpg: the page 2024-07-14 10.html was already written "
            "from 2024-07-14 10.02.11.jpg\n"
            "dotmosaic-convert: 2024-07-14 10.31.05.jpg: the page 2024-07-14 10.html was already written "
            "from 2024-07-14 10.02.11.jpg\n",
            {{"2024-07-14 10.html", "@PAGE@"}, {"2024-07-14 11.html", "@PAGE@"}},
            {"2024-07-14 10.02.11.jpg", "2024-07-14 10.15.40.jpg", "2024-07-14 10.31.05.jpg",
             "2024-07-14 10.html", "2024-07-14 11.00.00.jpg", "2024-07-14 11.html", "pic.bmp"}},
        ShellCase{"camera_names_to_the_last_dot",
                  kCameraPhotos,
                  "\"$CONVERT\" -j 2 --name-to-last-dot 2024-07-14*.jpg",
                  Who::Anyone,
                  0,
                  "2024-07-14 10.02.11.html\n2024-07-14 10.15.40.html\n2024-07-14 10.31.05.html\n"
                  "2024-07-14 11.00.00.html\n",
                  "",
                  {{"2024-07-14 10.02.11.html", "@PAGE@"}, {"2024-07-14 11.00.00.html", "@PAGE@"}},
                  {"2024-07-14 10.02.11.html", "2024-07-14 10.02.11.jpg", "2024-07-14 10.15.40.html",
                   "2024-07-14 10.15.40.jpg", "2024-07-14 10.31.05.html", "2024-07-14 10.31.05.jpg",
                   "2024-07-14 11.00.00.html", "2024-07-14 11.00.00.jpg", "pic.bmp"}},
        // A read-only album: nothing can go next to its pictures, all of it
        // goes into the folder named.
        ShellCase{"read_only_album_without_a_folder",
                  "mkdir album && cp pic.bmp album/sea.bmp && chmod 555 album",
                  "\"$CONVERT\" album/sea.bmp",
                  Who::Nobody,
                  1,
                  "",
                  "dotmosaic-convert: album/sea.bmp: Cannot write album/sea.html: Permission denied\n",
                  {{"album/sea.bmp", "@PICTURE@"}},
                  {"album", "pic.bmp"}},
        ShellCase{"read_only_album_into_a_folder",
                  "mkdir album pages && cp pic.bmp album/sea.bmp && cp pic.bmp album/sky.view.bmp && "
                  "chmod 555 album && chmod 777 pages",
                  "\"$CONVERT\" -O pages album/sea.bmp album/sky.view.bmp && ls album",
                  Who::Nobody,
                  0,
                  "pages/sea.html\npages/sky.html\nsea.bmp\nsky.view.bmp\n",
                  "",
                  {{"pages/sea.html", "@PAGE@"}, {"pages/sky.html", "@PAGE@"}},
                  {"album", "pages", "pic.bmp"}},
        ShellCase{"folder_option_forms",
                  "mkdir a b",
                  "\"$CONVERT\" --output-dir=a/ pic.bmp && \"$CONVERT\" --output-dir b --name-to-last-dot "
                  "pic.bmp && \"$CONVERT\" -Oa -- pic.bmp",
                  Who::Anyone,
                  0,
                  "a/pic.html\nb/pic.html\na/pic.html\n",
                  "",
                  {{"a/pic.html", "@PAGE@"}, {"b/pic.html", "@PAGE@"}},
                  {"a", "b", "pic.bmp"}},
        // The run's clash check and the page's guarantees hold in the folder.
        ShellCase{"same_names_clash_in_the_folder",
                  "mkdir a b out && cp pic.bmp a/x.bmp && cp pic.bmp b/x.bmp",
                  "\"$CONVERT\" -j 2 -O out a/x.bmp b/x.bmp",
                  Who::Anyone,
                  1,
                  "out/x.html\n",
                  "dotmosaic-convert: b/x.bmp: the page out/x.html was already written from a/x.bmp\n",
                  {{"out/x.html", "@PAGE@"}},
                  {"a", "b", "out", "pic.bmp"}},
        ShellCase{"folder_page_would_be_the_picture",
                  "mkdir out && cp pic.bmp out/pic.html",
                  "\"$CONVERT\" -O out out/pic.html",
                  Who::Anyone,
                  1,
                  "",
                  "dotmosaic-convert: out/pic.html: the page would replace its own picture\n",
                  {{"out/pic.html", "@PICTURE@"}},
                  {"out", "pic.bmp"}},
        ShellCase{"folder_keeps_a_page_s_mode",
                  "mkdir out && echo old > out/pic.html && chmod 640 out/pic.html",
                  "\"$CONVERT\" -O out pic.bmp && stat -c %a out/pic.html",
                  Who::Anyone,
                  0,
                  "out/pic.html\n640\n",
                  "",
                  {{"out/pic.html", "@PAGE@"}},
                  {"out", "pic.bmp"}},
        // Standard input's page still goes to standard output.
        ShellCase{"standard_input_with_a_folder",
                  "mkdir out",
                  "\"$CONVERT\" -O out - < pic.bmp",
                  Who::Anyone,
                  0,
                  "@PAGE@",
                  "",
                  {},
                  {"out", "pic.bmp"}},
        // A folder that is none is told once, before any picture is read.
        ShellCase{"folder_missing",
                  "",
                  "\"$CONVERT\" -O missing pic.bmp pic.bmp",
                  Who::Anyone,
                  1,
                  "",
                  "dotmosaic-convert: cannot write pages into missing: No such file or directory\n",
                  {},
                  {"pic.bmp"}},
        ShellCase{"folder_is_a_file",
                  "",
                  "\"$CONVERT\" --output-dir=pic.bmp pic.bmp",
                  Who::Anyone,
                  1,
                  "",
                  "dotmosaic-convert: cannot write pages into pic.bmp: Not a directory\n",
                  {{"pic.bmp", "@PICTURE@"}},
                  {"pic.bmp"}},
        ShellCase{"folder_is_a_fifo",
                  "mkfifo fifo",
                  "\"$CONVERT\" -O fifo pic.bmp",
                  Who::Anyone,
                  1,
                  "",
                  "dotmosaic-convert: cannot write pages into fifo: Not a directory\n",
                  {},
                  {"fifo", "pic.bmp"}},
        ShellCase{"folder_under_a_file",
                  "",
                  "\"$CONVERT\" -O pic.bmp/out pic.bmp",
                  Who::Anyone,
                  1,
                  "",
                  "dotmosaic-convert: cannot write pages into pic.bmp/out: Not a directory\n",
                  {},
                  {"pic.bmp"}},
        ShellCase{"folder_not_writable",
                  "mkdir out && chmod 555 out",
                  "\"$CONVERT\" -O out pic.bmp",
                  Who::Nobody,
                  1,
                  "",
                  "dotmosaic-convert: pic.bmp: Cannot write out/pic.html: Permission denied\n",
                  {},
                  {"out", "pic.bmp"}}),
    [](const testing::TestParamInfo<ShellCase>& row) { return row.param.name; });

// The content decides the format, whatever the name: a WebP named .jpg and
// a JPEG named .png are read as what they are; what is no picture is refused
// in its extension's words, as before.
TEST(ConvertCli, TheContentDecidesTheFormat)
{
    ScratchDir dir;
    std::vector<std::uint8_t> rgb;
    for (const std::uint32_t c : kExample)
        rgb.insert(rgb.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
    std::uint8_t* webp = nullptr;
    const std::size_t size = WebPEncodeLosslessRGB(rgb.data(), 3, 2, 9, &webp);
    ASSERT_GT(size, 0u);
    testfiles::writeFile(dir / "example.jpg", std::string(reinterpret_cast<const char*>(webp), size));
    WebPFree(webp);
    std::filesystem::copy_file(std::filesystem::path(DOTMOSAIC_PHOTOS) / "grey.jpg", dir / "grey.png");
    testfiles::writeFile(dir / "notes.png", "only some words of text, and not a picture of any kind");
    testfiles::writeFile(dir / "notes.txt", "not a picture");
    const CliRun run =
        runConvert({"example.jpg", "grey.png", "notes.png", "notes.txt"}, {}, dir.path().string());
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "example.html\ngrey.html\n");
    EXPECT_EQ(run.err, "dotmosaic-convert: notes.png: PNG data is corrupt: invalid signature\n"
                       "dotmosaic-convert: notes.txt: Unknown picture file extension (.txt)\n");
    EXPECT_EQ(testfiles::readFile(dir / "example.html"), kExamplePage);
    EXPECT_EQ(testfiles::readFile(dir / "grey.html"), greyPage());
}

// A picture of any format cut short is refused in one wording, whatever its
// reader's library would say, and leaves no page: cut at a quarter, a half
// and three quarters of its length, in its header or in its pixels.
struct CutCase {
    const char* name;
    const char* file; // in the source tree
    const char* format;
};

std::ostream& operator<<(std::ostream& out, const CutCase& row)
{
    return out << row.name;
}

class ConvertCliCut : public testing::TestWithParam<CutCase> {};

TEST_P(ConvertCliCut, SaysTheDataEndsEarlyAndLeavesNoPage)
{
    const CutCase& c = GetParam();
    const std::string whole = testfiles::readFile(std::filesystem::path(DOTMOSAIC_SOURCE) / c.file);
    ASSERT_GT(whole.size(), 16u) << c.file;
    const std::string extension = std::filesystem::path(c.file).extension().string();
    for (const int eighths : {2, 4, 6}) {
        SCOPED_TRACE(std::to_string(eighths) + "/8 of " + std::to_string(whole.size()) + " bytes");
        ScratchDir dir;
        const std::string name = "cut" + extension;
        testfiles::writeFile(dir / name, whole.substr(0, whole.size() * eighths / 8));
        const CliRun run = runConvert({name}, {}, dir.path().string());
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "dotmosaic-convert: " + name + ": " + c.format + " data is corrupt: the data ends early\n");
        EXPECT_EQ(dir.names(), std::vector<std::string>{name});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertCliCut,
    testing::Values(CutCase{"bmp", "tests/data/bmpsuite/g/rgb24.bmp", "BMP"},
                    CutCase{"bmp_rle", "tests/data/bmpsuite/g/pal8rle.bmp", "BMP"},
                    CutCase{"png", "tests/data/pngsuite/basn2c08.png", "PNG"},
                    CutCase{"png_interlaced", "tests/data/pngsuite/basi2c08.png", "PNG"},
                    CutCase{"jpeg", "fuzz/corpus/jpeg/baseline.jpg", "JPEG"},
                    CutCase{"jpeg_progressive", "fuzz/corpus/jpeg/progressive.jpg", "JPEG"},
                    CutCase{"webp_lossy", "fuzz/corpus/webp/lossy.webp", "WebP"},
                    CutCase{"webp_lossless", "fuzz/corpus/webp/lossless-alpha.webp", "WebP"},
                    CutCase{"gif", "fuzz/corpus/gif/plain.gif", "GIF"},
                    CutCase{"tiff", "fuzz/corpus/tiff/lzw.tif", "TIFF"},
                    CutCase{"tiff_tiles", "fuzz/corpus/tiff/tiles.tif", "TIFF"},
                    CutCase{"heic", "fuzz/corpus/heif/hevc.heic", "HEIC"},
                    CutCase{"avif", "fuzz/corpus/heif/av1.avif", "AVIF"}),
    [](const testing::TestParamInfo<CutCase>& row) { return std::string(row.param.name); });

// --fit: the largest page inside the box with the picture's aspect, never
// larger than the picture. One colour, so that the page's size is all there
// is to see.
struct FitCase {
    const char* name;
    int width;
    int height;
    std::vector<std::string> args;
    int pageWidth;
    int pageHeight;
};

std::ostream& operator<<(std::ostream& out, const FitCase& row)
{
    return out << row.name;
}

class ConvertCliFit : public testing::TestWithParam<FitCase> {};

TEST_P(ConvertCliFit, MakesTheLargestPageInsideTheBox)
{
    const FitCase& c = GetParam();
    constexpr std::uint32_t kColour = 0x3366CC;
    ScratchDir dir;
    std::filesystem::create_directory(dir / "out");
    testfiles::writeFile(dir / "pic.bmp", testfiles::bmp24(c.width, c.height,
                                                           std::vector<std::uint32_t>(
                                                               std::size_t(c.width) * c.height, kColour)));
    std::vector<std::string> args = c.args;
    args.push_back("pic.bmp");
    const CliRun run = runConvert(args, {}, dir.path().string());
    EXPECT_EQ(run.code, 0) << run.err;
    const bool inFolder = std::find(args.begin(), args.end(), "-O") != args.end();
    const std::string page = inFolder ? "out/pic.html" : "pic.html";
    EXPECT_EQ(run.out, page + "\n");
    EXPECT_EQ(
        testfiles::readFile(dir / page),
        testfiles::literalPage(c.pageWidth, c.pageHeight,
                               std::vector<std::uint32_t>(std::size_t(c.pageWidth) * c.pageHeight, kColour)));
}

INSTANTIATE_TEST_SUITE_P(
    Fit, ConvertCliFit,
    testing::Values(FitCase{"landscape", 40, 30, {"--fit", "20x20"}, 20, 15},
                    FitCase{"portrait", 30, 40, {"--fit=20x20"}, 15, 20},
                    FitCase{"landscape_in_a_tall_box", 40, 30, {"--fit", "8X100"}, 8, 6},
                    FitCase{"already_inside", 10, 8, {"--fit", "20x20"}, 10, 8},
                    FitCase{"never_enlarged", 10, 8, {"--fit", "1000x1000"}, 10, 8},
                    FitCase{"exactly_the_box", 20, 15, {"--fit", "20x15"}, 20, 15},
                    FitCase{"into_a_folder", 30, 40, {"--fit", "20x20", "-O", "out"}, 15, 20}),
    [](const testing::TestParamInfo<FitCase>& row) { return row.param.name; });

TEST(ConvertCli, OutOfMemorySaysSoInItsOwnWords)
{
    // Under every address-space limit from "cannot start" to "plenty", a run
    // that fails says why in the usual form: never a C++ exception's name,
    // never a crash, the earlier page intact and nothing left beside it.
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    ScratchDir dir;
    testfiles::writeFile(dir / "pic.bmp", testfiles::bmp24(3, 2, kExample));
    bool succeeded = false;
    for (int kib = 4000; kib <= 64000 && !succeeded; kib += 500) {
        testfiles::writeFile(dir / "pic.html", "old page");
        const CliRun run = runShell("ulimit -v " + std::to_string(kib) + " && exec \"$CONVERT\" pic.bmp", {},
                                    dir.path().string());
        if (run.code == 127 || run.code == 95)
            continue; // too little to load the program at all
        SCOPED_TRACE("ulimit -v " + std::to_string(kib) + ": " + run.err);
        succeeded = run.code == 0;
        if (succeeded) {
            EXPECT_EQ(run.out, "pic.html\n");
            EXPECT_EQ(testfiles::readFile(dir / "pic.html"), kExamplePage);
        } else {
            EXPECT_EQ(run.code, 1);
            // Too little to start, or to convert: the one wording either way.
            EXPECT_TRUE(run.err == "dotmosaic-convert: Not enough memory\n" ||
                        run.err == "dotmosaic-convert: pic.bmp: Not enough memory\n" ||
                        (run.err.rfind("dotmosaic-convert: pic.bmp: Not enough memory (", 0) == 0 &&
                         run.err.size() > 40 &&
                         run.err.compare(run.err.size() - 13, 13, " MiB needed)\n") == 0));
            EXPECT_EQ(testfiles::readFile(dir / "pic.html"), "old page");
        }
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"pic.bmp", "pic.html"}));
    }
    EXPECT_TRUE(succeeded);
}

TEST(ConvertCli, OutOfMemoryWithJobsLeavesFewerJobs)
{
    // Four pictures, up to eight at once, under every address-space limit
    // from "cannot start" to "plenty": threads that cannot be started leave
    // fewer jobs, and each picture is converted or says why not in the usual
    // form, in the pictures' order; never an exception's name, never a crash.
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    ScratchDir dir;
    const std::vector<std::string> pictures{"p1.bmp", "p2.bmp", "p3.bmp", "p4.bmp"};
    for (const std::string& picture : pictures)
        testfiles::writeFile(dir / picture, testfiles::bmp24(3, 2, kExample));
    bool succeeded = false;
    for (int kib = 4000; kib <= 128000; kib += 4000) {
        for (const std::string& picture : pictures)
            std::filesystem::remove(dir / (picture.substr(0, 2) + ".html"));
        const CliRun run = runShell("ulimit -v " + std::to_string(kib) +
                                        " && exec \"$CONVERT\" -j 8 p1.bmp p2.bmp p3.bmp p4.bmp",
                                    {}, dir.path().string());
        if (run.code == 127 || run.code == 95)
            continue; // too little to load the program at all
        SCOPED_TRACE("ulimit -v " + std::to_string(kib) + ": " + run.err);
        succeeded = succeeded || run.code == 0;
        EXPECT_TRUE(run.code == 0 || run.code == 1);
        if (run.err == "dotmosaic-convert: Not enough memory\n") {
            EXPECT_EQ(run.out, "");
            continue;
        }
        // Each picture once, on one stream or the other, in order.
        std::string expectedOut;
        std::string expectedErr;
        std::size_t at = 0;
        for (const std::string& picture : pictures) {
            const std::string page = picture.substr(0, 2) + ".html";
            const std::string failure = "dotmosaic-convert: " + picture + ": Not enough memory";
            if (run.err.compare(at, failure.size(), failure) == 0) {
                const std::size_t end = run.err.find('\n', at);
                ASSERT_NE(end, std::string::npos);
                const std::string rest = run.err.substr(at + failure.size(), end - at - failure.size());
                EXPECT_TRUE(rest.empty() || (rest.rfind(" (", 0) == 0 && rest.size() > 13 &&
                                             rest.compare(rest.size() - 12, 12, " MiB needed)") == 0))
                    << rest;
                expectedErr += run.err.substr(at, end + 1 - at);
                at = end + 1;
                EXPECT_FALSE(std::filesystem::exists(dir / page));
            } else {
                expectedOut += page + "\n";
                ASSERT_TRUE(std::filesystem::exists(dir / page)) << run.out << run.err;
                EXPECT_EQ(testfiles::readFile(dir / page), kExamplePage);
            }
        }
        EXPECT_EQ(run.err, expectedErr);
        EXPECT_EQ(run.out, expectedOut);
    }
    EXPECT_TRUE(succeeded);
}

TEST(ConvertCli, AvifsThatRunOutOfMemoryAreNotCalledCorrupt)
{
    // libheif tells an AV1 decoder that could not have its memory as an
    // error of its decoder plugin; under every address-space limit up to
    // the one the picture converts under, a refusal still names memory, not
    // a damaged file, and leaves the earlier page as it was.
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    ScratchDir dir;
    std::filesystem::copy_file(std::filesystem::path(DOTMOSAIC_SOURCE) / "fuzz/corpus/heif/av1.avif",
                               dir / "pic.avif");
    bool succeeded = false;
    for (int kib = 4000; kib <= 256000 && !succeeded; kib += 500) {
        testfiles::writeFile(dir / "pic.html", "old page");
        const CliRun run = runShell("ulimit -v " + std::to_string(kib) + " && exec \"$CONVERT\" pic.avif", {},
                                    dir.path().string());
        if (run.code == 127 || run.code == 95)
            continue; // too little to load the program at all
        SCOPED_TRACE("ulimit -v " + std::to_string(kib));
        succeeded = run.code == 0;
        if (succeeded) {
            EXPECT_EQ(run.out, "pic.html\n");
            break;
        }
        EXPECT_EQ(run.code, 1);
        EXPECT_TRUE(run.err == "dotmosaic-convert: Not enough memory\n" ||
                    run.err.rfind("dotmosaic-convert: pic.avif: Not enough memory", 0) == 0)
            << run.err;
        EXPECT_EQ(testfiles::readFile(dir / "pic.html"), "old page");
    }
    EXPECT_TRUE(succeeded);
}

TEST(ConvertCli, PngsThatRunOutOfMemoryAmongJobsAreNotCalledCorrupt)
{
    // zlib inside libspng tells an allocation that failed in its inflate as
    // a stream error; with several jobs under an address-space limit that
    // happens, and must still read as memory, not as a damaged file.
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    ScratchDir dir;
    const std::string names = " p1.png p2.png p3.png p4.png p5.png p6.png p7.png p8.png";
    for (const char* name : {"p1.png", "p2.png", "p3.png", "p4.png", "p5.png", "p6.png", "p7.png", "p8.png"})
        std::filesystem::copy_file(std::filesystem::path(DOTMOSAIC_PHOTOS) / "example.png", dir / name);
    // Where it happens depends on how the threads meet, so the limits are
    // swept a few times.
    for (int sweep = 0; sweep < 3; ++sweep)
        for (int kib = 4000; kib <= 128000; kib += 1000) {
            std::string command = "ulimit -v ";
            command += std::to_string(kib);
            command += " && exec \"$CONVERT\" -j 4";
            command += names;
            const CliRun run = runShell(command, {}, dir.path().string());
            if (run.code == 127 || run.code == 95)
                continue; // too little to load the program at all
            SCOPED_TRACE("ulimit -v " + std::to_string(kib));
            EXPECT_TRUE(run.code == 0 || run.code == 1) << run.code;
            std::size_t at = 0;
            while (at < run.err.size()) {
                const std::size_t end = run.err.find('\n', at);
                ASSERT_NE(end, std::string::npos);
                const std::string line = run.err.substr(at, end - at);
                EXPECT_NE(line.find(": Not enough memory"), std::string::npos) << line;
                at = end + 1;
            }
        }
}

// Under the least address-space limit, in steps of 250 KiB, at which one
// picture at a time converts all of `pictures` in `dir` at --width 100 (found
// here, since what the program needs depends on the machine and the build),
// each of `jobs` converts them all too, into the same pages. Once memory runs
// out among the jobs, the rest of the run goes one picture at a time, that
// one again first, with the room one at a time has: no other thread left,
// nothing of theirs kept.
// With `failing`, a picture of `dir` that cannot be converted and says
// `failure`, given first to the jobs alone: what it said and the run's
// failure are kept whatever happens after it.
void jobsConvertUnderTheLimitOfOneAtATime(const ScratchDir& dir, const std::vector<std::string>& pictures,
                                          const std::vector<const char*>& jobs,
                                          const std::string& failing = {}, const std::string& failure = {})
{
    std::string names;
    std::string listed;
    for (const std::string& picture : pictures) {
        names += " " + picture;
        listed += picture.substr(0, picture.size() - 4) + ".html\n";
    }
    const auto runUnder = [&](int kib, const char* count, const std::string& first = {}) {
        for (const std::string& picture : pictures)
            std::filesystem::remove(dir / (picture.substr(0, picture.size() - 4) + ".html"));
        return runShell("ulimit -v " + std::to_string(kib) + " && exec \"$CONVERT\" -j " + count +
                            " --width 100" + (first.empty() ? "" : " " + first) + names,
                        {}, dir.path().string());
    };
    const auto pages = [&] {
        std::vector<std::string> read;
        for (const std::string& picture : pictures)
            read.push_back(testfiles::readFile(dir / (picture.substr(0, picture.size() - 4) + ".html")));
        return read;
    };
    // Halving: converting all of them under a limit, it converts them under
    // any larger one.
    int fails = 4000;
    int converts = 512000;
    ASSERT_EQ(runUnder(converts, "1").code, 0);
    while (converts - fails > 250) {
        const int middle = fails + (converts - fails) / 2;
        (runUnder(middle, "1").code == 0 ? converts : fails) = middle;
    }
    ASSERT_EQ(runUnder(converts, "1").code, 0);
    const std::vector<std::string> expected = pages();
    for (const char* count : jobs) {
        const CliRun run = runUnder(converts, count, failing);
        SCOPED_TRACE(std::string("-j ") + count + " under ulimit -v " + std::to_string(converts));
        EXPECT_EQ(run.code, failing.empty() ? 0 : 1) << run.err;
        EXPECT_EQ(run.out, listed);
        EXPECT_EQ(run.err, failing.empty() ? "" : "dotmosaic-convert: " + failing + ": " + failure + "\n");
        if (run.code == (failing.empty() ? 0 : 1)) {
            EXPECT_TRUE(pages() == expected);
        }
    }
}

// Eight copies a.jpg to h.jpg in `dir` of one progressive JPEG of `side` x
// `side` gradients, which libjpeg decodes whole (its coefficients held for
// every scan); their names.
std::vector<std::string> eightProgressiveJpegs(const ScratchDir& dir, int side)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            pixels[static_cast<std::size_t>(y) * side + x] =
                static_cast<std::uint32_t>(x * 255 / side | (y * 255 / side) << 8 | ((x + y) & 0xFF) << 16);
    const std::string photo = testfiles::encodeJpeg(side, side, pixels, {.progressive = true});
    const std::vector<std::string> pictures{"a.jpg", "b.jpg", "c.jpg", "d.jpg",
                                            "e.jpg", "f.jpg", "g.jpg", "h.jpg"};
    for (const std::string& name : pictures)
        testfiles::writeFile(dir / name, photo);
    return pictures;
}

TEST(ConvertCli, MemoryThatRunsOutAmongJobsIsTriedAgainAlone)
{
    // Eight progressive JPEGs, each decoded whole: under the limit that holds
    // one at a time, eight jobs run out at once.
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    ScratchDir dir;
    const std::vector<std::string> pictures = eightProgressiveJpegs(dir, 2400);
    jobsConvertUnderTheLimitOfOneAtATime(dir, pictures, {"8", "2"});
}

TEST(ConvertCli, WhatPicturesSaidBeforeMemoryRanOutAmongJobsIsToldOnce)
{
    // A picture cut short, then eight progressive JPEGs decoded whole: the
    // jobs run out of memory under the limit that holds one at a time, and
    // the run goes on one picture at a time. The cut picture's message comes
    // once and first, and the run still fails for it.
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    ScratchDir dir;
    const std::vector<std::string> pictures = eightProgressiveJpegs(dir, 1200);
    testfiles::writeFile(dir / "cut.jpg", testfiles::readFile(dir / "a.jpg").substr(0, 1000));
    jobsConvertUnderTheLimitOfOneAtATime(dir, pictures, {"8"}, "cut.jpg",
                                         "JPEG data is corrupt: the data ends early");
}

TEST(ConvertCli, JobsNeedNoMoreAddressSpaceThanOneAtATime)
{
    // Four photo-like 4000 x 3000 baseline JPEGs, read row by row: the
    // threads' stacks and heaps count against the limit whether used or not.
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    // Colour gradients with fine noise.
    constexpr int kWidth = 4000;
    constexpr int kHeight = 3000;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t noise = (static_cast<std::uint32_t>(y * kWidth + x) * 2654435761u) >> 27;
            pixels[static_cast<std::size_t>(y) * kWidth + x] = (x * 200 / kWidth + noise) |
                                                               (y * 200 / kHeight + noise) << 8 |
                                                               ((x + y) * 100 / kWidth + noise) << 16;
        }
    const std::string photo = testfiles::encodeJpeg(kWidth, kHeight, pixels, {});
    ScratchDir dir;
    const std::vector<std::string> pictures{"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    for (const std::string& name : pictures)
        testfiles::writeFile(dir / name, photo);
    jobsConvertUnderTheLimitOfOneAtATime(dir, pictures, {"2", "8"});
}

TEST(ConvertCli, APageManyDotsWideOrHighNeedsLittleMemory)
{
    // A page 40000000 dots wide or high is made a piece of a row at a time,
    // with the resize's tables for that piece alone: it converts under a
    // 100 MB limit, where tables as wide as the page would need gigabytes.
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    ScratchDir dir;
    testfiles::writeFile(dir / "pic.bmp", testfiles::bmp24(3, 2, kExample));
    for (const std::string size : {"40000000x1", "1x40000000"}) {
        SCOPED_TRACE(size);
        const CliRun run =
            runShell("ulimit -v 100000 && exec \"$CONVERT\" -o /dev/null --size " + size + " pic.bmp", {},
                     dir.path().string());
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.err, "");
    }
}

TEST(ConvertCli, PicturesThatDeclareFarMoreThanTheyHoldAreRefusedWithinLittleMemory)
{
    // Small files of every format that declare far more pixels than their
    // data holds: each is refused in its own words under a 100 MiB limit,
    // where sizing a buffer from the header would take gigabytes, and leaves
    // no page.
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    struct Case {
        const char* file;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"strip.tif", testfiles::tiffDeclaringOneStrip(1), "TIFF data is corrupt: the data ends early"},
        {"deflate.tif", testfiles::tiffDeclaringOneStrip(8), "TIFF data is corrupt: the data ends early"},
        {"tile.tif", testfiles::tiffDeclaringOneTile(), "TIFF data is corrupt: the data ends early"},
        {"turned.tif", testfiles::tiffDeclaringOneStrip(8, 6), "TIFF data is corrupt: the data ends early"},
        {"jpeg.tif", testfiles::tiffDeclaringOneJpegStrip(), "TIFF data is corrupt: the data ends early"},
        {"fax.tif", testfiles::tiffDeclaringOneFaxStrip(), "TIFF data is corrupt: the data ends early"},
        {"interlaced.gif", testfiles::gifOfZeros(20000, 20000, true, 87000).substr(0, 98000),
         "GIF data is corrupt: the image data is too short for the frame's size"},
        {"padded.gif", testfiles::gifOfZeros(20000, 20000, true, 40000, 160000),
         "GIF data is corrupt: Image EOF detected before image complete"},
        {"progressive.jpg", testfiles::progressiveJpegClaiming(20000, 20000),
         "JPEG data is corrupt: the data ends early"},
        {"rows.bmp", testfiles::bmpDeclaring(20000, 20000), "BMP data is corrupt: the data ends early"},
        {"rows.png", testfiles::pngDeclaring(20000, 20000),
         "PNG data is corrupt: the image data is too short for the image's size"},
        {"interlaced.png", testfiles::cutInterlacedPng(),
         "PNG data is corrupt: the image data is too short for the image's size"},
        {"claims.webp", testfiles::hostileWebpHeader(), "WebP data is corrupt: bitstream error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        testfiles::writeFile(dir / c.file, c.bytes);
        const CliRun run =
            runShell(std::string("ulimit -v 102400 && exec \"$CONVERT\" -j 1 --fit 200x200 ") + c.file, {},
                     dir.path().string());
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, std::string("dotmosaic-convert: ") + c.file + ": " + c.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(dir.names(), std::vector<std::string>{c.file});
    }
}

// Pixels of noise, every one a new colour.
std::vector<std::uint32_t> noisePixels(int width, int height)
{
    std::vector<std::uint32_t> noise(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    return noise;
}

// A 200 x 200 noise picture: a page of about 1.1 MB, past the writer's first block.
std::string noisePicture()
{
    return testfiles::bmp24(200, 200, noisePixels(200, 200));
}

// A disk that holds one page: converted at once, two pages would share the
// room that one had, one after another; a page that runs out of room while
// others are in hand is written again alone, the later pages waiting for
// their turn giving theirs up, so every number of jobs gives what one after
// another gives. (A tmpfs of 2 MiB in a mount namespace of its own; skipped
// where one cannot be made.)
TEST(ConvertCli, AFullDiskGivesWhatOneAfterAnotherGives)
{
    ScratchDir dir;
    for (const char* name : {"n1.bmp", "n2.bmp", "n3.bmp", "n4.bmp"})
        testfiles::writeFile(dir / name, noisePicture()); // 120 KB each, a page of about 1.1 MB
    std::filesystem::create_directory(dir / "disk");
    const auto run = [&](int jobs) {
        return runShell(
            "unshare -m sh -c 'mount -t tmpfs -o size=2m none disk || exit 99; cp n?.bmp disk/ && "
            "cd disk && \"$CONVERT\" -j " +
                std::to_string(jobs) + " n1.bmp n2.bmp n3.bmp n4.bmp; echo \"exit $?\"; ls -A'",
            {}, dir.path().string());
    };
    const CliRun serial = run(1);
    if (serial.code != 0 || serial.out.find("exit") == std::string::npos)
        GTEST_SKIP() << "no tmpfs in a mount namespace of our own here: " << serial.err;
    EXPECT_EQ(serial.out, "n1.html\nexit 1\nn1.bmp\nn1.html\nn2.bmp\nn3.bmp\nn4.bmp\n");
    EXPECT_EQ(serial.err, "dotmosaic-convert: n2.bmp: Cannot write n2.html: No space left on device\n"
                          "dotmosaic-convert: n3.bmp: Cannot write n3.html: No space left on device\n"
                          "dotmosaic-convert: n4.bmp: Cannot write n4.html: No space left on device\n");
    for (int round = 0; round < 3; ++round)
        for (const int jobs : {2, 4}) {
            SCOPED_TRACE("-j " + std::to_string(jobs));
            const CliRun parallel = run(jobs);
            EXPECT_EQ(parallel.out, serial.out);
            EXPECT_EQ(parallel.err, serial.err);
        }
}

TEST(ConvertCli, AFailedPageIsCutBackFromStandardOutputsFile)
{
    // The page fails midway (a file-size limit of 512 KiB stands in for a
    // full disk), appended (>>) and at the descriptor's offset between other
    // output: the file ends as it was, and what comes after follows on.
    ScratchDir dir;
    testfiles::writeFile(dir / "noise.bmp", noisePicture());
    const CliRun run =
        runShell("echo old > log; (ulimit -f 1024; \"$CONVERT\" -o /dev/stdout noise.bmp >> log); "
                 "echo $? >> log; "
                 "{ echo head; (ulimit -f 1024; \"$CONVERT\" -o - noise.bmp); echo foot; } > f",
                 {}, dir.path().string());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "dotmosaic-convert: noise.bmp: Cannot write /dev/stdout: File too large\n"
                       "dotmosaic-convert: noise.bmp: Cannot write standard output: File too large\n");
    EXPECT_EQ(testfiles::readFile(dir / "log"), "old\n1\n");
    EXPECT_EQ(testfiles::readFile(dir / "f"), "head\nfoot\n");
}

TEST(ConvertCli, WaitsOnANonBlockingPipe)
{
    // The reader made the pipe non-blocking and reads slowly: the page still
    // arrives whole, well past the pipe's 64 KiB.
    ScratchDir dir;
    testfiles::writeFile(dir / "noise.bmp", noisePicture());
    const CliRun expected = runConvert({"-o", "-", (dir / "noise.bmp").string()});
    ASSERT_EQ(expected.code, 0);
    ASSERT_GT(expected.out.size(), 1u << 20);

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const pid_t pid =
        startProgram({DOTMOSAIC_CONVERT, "-o", "-", (dir / "noise.bmp").string()}, {}, {}, {.out = ends[1]});
    // The reader starts once the pipe is full, so that the writer meets a
    // full non-blocking pipe whatever the machine's load (bounded, in case
    // the program ends first). Full is what the kernel says of the write
    // end: no room for a write. The bytes queued in a full pipe can be fewer
    // than its size, as writes need not fill each of its pages.
    const auto running = [pid] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    };
    const auto roomToWrite = [&ends] {
        pollfd writeEnd{ends[1], POLLOUT, 0};
        return ::poll(&writeEnd, 1, 0) != 0;
    };
    while (roomToWrite() && running())
        ::usleep(1000);
    ::close(ends[1]);
    std::string received;
    char block[4096];
    for (ssize_t got; (got = ::read(ends[0], block, sizeof block)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        ASSERT_GT(got, 0);
        received.append(block, static_cast<std::size_t>(got));
        if (received.size() % (256 << 10) < sizeof block)
            ::usleep(1000); // now and then, a slow reader
    }
    ::close(ends[0]);
    EXPECT_EQ(testfiles::waitWithin(pid, 60), 0);
    EXPECT_EQ(received, expected.out);
}

// The descriptors of process `pid` that are open on a file in `folder`.
std::vector<std::string> openFilesIn(pid_t pid, const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.rfind(folder.string() + "/", 0) == 0)
            found.push_back(target);
    }
    return found;
}

// A pseudo-terminal for a program's standard streams: `side` is given to
// the program, `main` read by the test. Raw, so that the bytes read are the
// bytes written ("\n" not turned into "\r\n").
struct Terminal {
    int main = -1;
    int side = -1;
};

Terminal openTerminal()
{
    Terminal terminal;
    terminal.main = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(terminal.main, 0);
    EXPECT_EQ(::grantpt(terminal.main), 0);
    EXPECT_EQ(::unlockpt(terminal.main), 0);
    terminal.side = ::open(::ptsname(terminal.main), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(terminal.side, 0);
    termios raw{};
    EXPECT_EQ(::tcgetattr(terminal.side, &raw), 0);
    ::cfmakeraw(&raw);
    EXPECT_EQ(::tcsetattr(terminal.side, TCSANOW, &raw), 0);
    return terminal;
}

// Everything written to the terminal until the program's side is closed
// (the test's own copy of `side` closed first); closes `main`. `onRead`, if
// given, is told what has been seen so far after every read.
std::string readTerminal(Terminal& terminal, const std::function<void(const std::string&)>& onRead = {})
{
    std::string seen;
    char block[4096];
    for (ssize_t got; (got = ::read(terminal.main, block, sizeof block)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break; // EIO: the program's side is closed
        seen.append(block, static_cast<std::size_t>(got));
        if (onRead)
            onRead(seen);
    }
    ::close(terminal.main);
    return seen;
}

// What a terminal shows without the run's progress lines ("N of TOTAL
// pictures done, P%"), each of which must be cleared ("\r\033[K") by what
// follows it.
std::string withoutProgressLines(const std::string& seen, int total)
{
    const std::string clear = "\r\033[K";
    const std::regex line("\r"
                          "dotmosaic-convert: [0-9]+ of " +
                          std::to_string(total) + " pictures done, [0-9]+%\033\\[K");
    std::string left;
    std::size_t from = 0;
    for (auto match = std::sregex_iterator(seen.begin(), seen.end(), line); match != std::sregex_iterator();
         ++match) {
        const std::size_t at = static_cast<std::size_t>(match->position());
        const std::size_t end = at + static_cast<std::size_t>(match->length());
        EXPECT_TRUE(end < seen.size() && seen[end] == '\r') << "a progress line not cleared: " << seen;
        left += seen.substr(from, at - from);
        from = end;
    }
    left += seen.substr(from);
    for (std::size_t at = left.find(clear); at != std::string::npos; at = left.find(clear, at))
        left.erase(at, clear.size());
    return left;
}

TEST(ConvertCli, OneProgressLineForTheRunOnATerminal)
{
    // With standard error on a terminal, the run's one progress line ("N of
    // M pictures done, P%"), when a run takes long enough to show it, is
    // cleared before every message and at the end: every line drawn is
    // followed by another or by its clearing, and with them taken out the
    // terminal has the messages alone. The first page (1.1 MB) goes to a
    // FIFO read 16 KiB at a time, 30 ms apart until a progress line shows and
    // at once after it: the run then lasts more than a second (the pauses
    // alone take two) whatever the machine's load, and the test checks that
    // the line showed.
    ScratchDir dir;
    testfiles::writeFile(dir / "slow.bmp", noisePicture());
    testfiles::writeFile(dir / "bad.bmp", "not a picture");
    for (const char* name : {"b2.bmp", "b3.bmp"})
        testfiles::writeFile(dir / name, testfiles::bmp24(3, 2, kExample));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::filesystem::create_symlink("fifo", dir / "slow.html");

    Terminal terminal = openTerminal();
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = startProgram({DOTMOSAIC_CONVERT, "-j", "2", "slow.bmp", "bad.bmp", "b2.bmp", "b3.bmp"},
                                   {}, dir.path().string(), {.out = null, .err = terminal.side});
    ::close(null);
    ::close(terminal.side);
    std::mutex lock;
    std::condition_variable shown;
    bool drawn = false;
    std::thread reader([&] {
        const int fifo = ::open((dir / "fifo").c_str(), O_RDONLY | O_CLOEXEC);
        char piece[16384];
        while (fifo >= 0 && ::read(fifo, piece, sizeof piece) > 0) {
            std::unique_lock<std::mutex> held(lock);
            shown.wait_for(held, std::chrono::milliseconds(30), [&] { return drawn; });
        }
        ::close(fifo);
    });
    const std::string seen = readTerminal(terminal, [&](const std::string& sofar) {
        if (sofar.find(" pictures done, ") == std::string::npos)
            return;
        const std::lock_guard<std::mutex> held(lock);
        drawn = true;
        shown.notify_one();
    });
    reader.join();
    EXPECT_TRUE(drawn) << "no progress line: " << seen;
    EXPECT_EQ(testfiles::waitWithin(pid, 120), 1);
    EXPECT_EQ(withoutProgressLines(seen, 4), "dotmosaic-convert: bad.bmp: Bitmap image is not valid\n");
}

TEST(ConvertCli, NamesOnATerminalAreQuotedAsLsQuotesThem)
{
    // On a terminal, the paths printed (standard output) and the pictures
    // named in messages (standard error) are quoted as `ls` shows names
    // there; in a file they are the names as they are.
    ScratchDir dir;
    const std::string picture = testfiles::bmp24(3, 2, kExample);
    for (const char* name : {"plain.bmp", "a b.bmp", "it's.bmp", "x\ny.bmp"})
        testfiles::writeFile(dir / name, picture);
    testfiles::writeFile(dir / "bad\x1b[31m.bmp", "not a picture");
    const std::vector<std::string> argv{DOTMOSAIC_CONVERT, "-j",       "2",        "plain.bmp",
                                        "a b.bmp",         "it's.bmp", "x\ny.bmp", "bad\x1b[31m.bmp"};

    Terminal terminal = openTerminal();
    pid_t pid = startProgram(argv, {}, dir.path().string(), {.out = terminal.side, .err = terminal.side});
    ::close(terminal.side);
    const std::string seen = readTerminal(terminal);
    EXPECT_EQ(testfiles::waitWithin(pid, 60), 1);
    EXPECT_EQ(withoutProgressLines(seen, 5),
              "plain.html\n"
              "'a b.html'\n"
              "\"it's.html\"\n"
              "'x'$'\\n''y.html'\n"
              "dotmosaic-convert: 'bad'$'\\033''[31m.bmp': Bitmap image is not valid\n");

    // Standard output a file, standard error the terminal.
    ScratchDir capture;
    const int out = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    terminal = openTerminal();
    pid = startProgram(argv, {}, dir.path().string(), {.out = out, .err = terminal.side});
    ::close(out);
    ::close(terminal.side);
    const std::string shown = readTerminal(terminal);
    EXPECT_EQ(testfiles::waitWithin(pid, 60), 1);
    EXPECT_EQ(testfiles::readFile(capture / "out"), "plain.html\na b.html\nit's.html\nx\ny.html\n");
    EXPECT_EQ(withoutProgressLines(shown, 5),
              "dotmosaic-convert: 'bad'$'\\033''[31m.bmp': Bitmap image is not valid\n");
}

// A signal mid-page, on a picture that takes a while (a 336 MB page): the old
// page stays, and nothing else is left in the folder, also after SIGKILL.
struct SignalCase {
    const char* name;
    int signal;
    bool noUnnamedFiles;
};

std::ostream& operator<<(std::ostream& out, const SignalCase& row)
{
    return out << row.name;
}

class ConvertCliSignals : public testing::TestWithParam<SignalCase> {
protected:
    static void SetUpTestSuite()
    {
        pictures_ = new ScratchDir;
        testfiles::writeFile(*pictures_ / "big.bmp", testfiles::bmp24(4000, 3000, noisePixels(4000, 3000)));
    }
    static void TearDownTestSuite()
    {
        delete pictures_;
        pictures_ = nullptr;
    }
    static ScratchDir* pictures_;
};
ScratchDir* ConvertCliSignals::pictures_ = nullptr;

TEST_P(ConvertCliSignals, LeaveNoPartialPage)
{
    const SignalCase c = GetParam();
    ScratchDir dir;
    const std::string page = (dir / "big.html").string();
    const std::string picture = (*pictures_ / "big.bmp").string();
    testfiles::writeFile(page, "old page");

    bool signalled = false;
    for (int attempt = 0; attempt < 3 && !signalled; ++attempt) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = startProgram({DOTMOSAIC_CONVERT, "-o", page, picture},
                                       {.noUnnamedFiles = c.noUnnamedFiles}, {}, {.out = null});
        ::close(null);
        // The signal goes once the page's temporary file is open.
        for (int i = 0; i < 200000 && openFilesIn(pid, dir.path()).empty(); ++i)
            ::usleep(50);
        ::kill(pid, c.signal);
        const int code = testfiles::waitWithin(pid, 60);
        signalled = code == 128 + c.signal;
        ASSERT_TRUE(signalled || code == 0) << "exit " << code;
        if (!signalled)
            testfiles::writeFile(page, "old page"); // it finished first: try again
    }
    ASSERT_TRUE(signalled);
    EXPECT_EQ(testfiles::readFile(page), "old page");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"big.html"});
}

TEST_P(ConvertCliSignals, EndEveryJobAndLeaveNoPartialPage)
{
    // Four pictures, two at once: the signal comes once both are writing
    // their pages. Nothing is left beside the pages, and each page is its old
    // self, or whole where it was put in place before the signal.
    const SignalCase c = GetParam();
    ScratchDir dir;
    std::vector<std::string> args{DOTMOSAIC_CONVERT, "-j", "2"};
    std::vector<std::string> names;
    for (const char* name : {"b1", "b2", "b3", "b4"}) {
        std::filesystem::create_symlink(*pictures_ / "big.bmp", dir / (std::string(name) + ".bmp"));
        testfiles::writeFile(dir / (std::string(name) + ".html"), "old page");
        args.push_back((dir / (std::string(name) + ".bmp")).string());
        names.push_back(std::string(name) + ".bmp");
        names.push_back(std::string(name) + ".html");
    }
    std::sort(names.begin(), names.end());
    // The page of 4000 x 3000 pixels each unlike the one before: the header,
    // "<font color=#rrggbb>." and then "</font><font color=#rrggbb>." for
    // every other pixel, and a row end for each row.
    const std::uintmax_t wholePage = 158 + 21 + (4000ull * 3000 - 1) * 28 + 3000 * 6;

    bool signalled = false;
    for (int attempt = 0; attempt < 3 && !signalled; ++attempt) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = startProgram(args, {.noUnnamedFiles = c.noUnnamedFiles}, {}, {.out = null});
        ::close(null);
        // The signal goes once two pages are being written (an unnamed file
        // shows as "#INODE (deleted)", a hidden one by its name).
        const auto pagesBeingWritten = [&] {
            int count = 0;
            for (const std::string& open : openFilesIn(pid, dir.path()))
                count +=
                    open.find("/#") != std::string::npos || open.find("/.dotmosaic-") != std::string::npos;
            return count;
        };
        for (int i = 0; i < 400000 && pagesBeingWritten() < 2; ++i)
            ::usleep(50);
        ::kill(pid, c.signal);
        const int code = testfiles::waitWithin(pid, 120);
        signalled = code == 128 + c.signal;
        ASSERT_TRUE(signalled || code == 0) << "exit " << code;
        EXPECT_EQ(dir.names(), names);
        for (const char* name : {"b1.html", "b2.html", "b3.html", "b4.html"}) {
            const std::uintmax_t size = std::filesystem::file_size(dir / name);
            EXPECT_TRUE(size == wholePage || testfiles::readFile(dir / name) == "old page") << name;
            testfiles::writeFile(dir / name, "old page");
        }
    }
    ASSERT_TRUE(signalled);
}

TEST_P(ConvertCliSignals, LeaveThePathsOfThePagesPutInPlace)
{
    // A small picture, then a big one: standard output, a file, shows the
    // small page's path while the big page is being written (a page put in
    // place is reported at once, not when the run ends), and a signal then
    // leaves it there.
    const SignalCase c = GetParam();
    ScratchDir dir;
    ScratchDir outDir;
    testfiles::writeFile(dir / "small.bmp", testfiles::bmp24(3, 2, kExample));
    std::filesystem::create_symlink(*pictures_ / "big.bmp", dir / "big.bmp");
    const std::string outFile = (outDir / "out").string();

    bool signalled = false;
    for (int attempt = 0; attempt < 10 && !signalled; ++attempt) {
        testfiles::writeFile(dir / "small.html", "old page");
        testfiles::writeFile(dir / "big.html", "old page");
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        const pid_t pid = startProgram(
            {DOTMOSAIC_CONVERT, "-j", "2", (dir / "small.bmp").string(), (dir / "big.bmp").string()},
            {.noUnnamedFiles = c.noUnnamedFiles}, {}, {.out = out});
        ::close(out);
        // Waits while the big page is being written until the path shows,
        // or until that page is no longer being written.
        // An attempt counts only where the signal came while the big page
        // was still being written (a loaded machine may finish it first).
        bool seenWriting = false;
        bool inTime = false;
        for (int i = 0; i < 400000; ++i) {
            bool writing = false;
            for (const std::string& open : openFilesIn(pid, dir.path()))
                writing = writing || open.find("/#") != std::string::npos ||
                          open.find("/.dotmosaic-") != std::string::npos;
            inTime = writing && !testfiles::readFile(outFile).empty();
            if (inTime || (seenWriting && !writing))
                break;
            seenWriting = seenWriting || writing;
            ::usleep(50);
        }
        ::kill(pid, c.signal);
        const int code = testfiles::waitWithin(pid, 120);
        ASSERT_TRUE(code == 128 + c.signal || code == 0) << "exit " << code;
        signalled = code == 128 + c.signal && inTime;
    }
    ASSERT_TRUE(signalled);
    EXPECT_EQ(testfiles::readFile(outFile), (dir / "small.html").string() + "\n");
    EXPECT_EQ(testfiles::readFile(dir / "big.html"), "old page");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ConvertCliSignals,
    testing::Values(SignalCase{"kill", SIGKILL, false}, SignalCase{"term", SIGTERM, false},
                    SignalCase{"hup", SIGHUP, false}, SignalCase{"pipe", SIGPIPE, false},
                    SignalCase{"int_named", SIGINT, true}, SignalCase{"term_named", SIGTERM, true},
                    SignalCase{"quit_named", SIGQUIT, true}, SignalCase{"usr1_named", SIGUSR1, true},
                    SignalCase{"alrm_named", SIGALRM, true}, SignalCase{"xcpu_named", SIGXCPU, true}),
    [](const testing::TestParamInfo<SignalCase>& row) { return row.param.name; });

TEST(ConvertCli, ASignalAmongTheTurnsSaysNothingFalseAndPlacesNoMorePages)
{
    // Sixteen pictures at -j 8 on a file system without unnamed files, so
    // that the pages waiting for their turns have hidden names: SIGINT comes
    // once the first page is in place, while the later ones are put in
    // place one after another. Every picture is good, so nothing may be said
    // on standard error; nothing hidden is left; the pages in place are
    // whole and are the first ones in order (a page put in place after the
    // signal, past one refused for its vanished hidden name, leaves a gap);
    // each has its path printed, but for the last, which the signal may
    // have overtaken.
    constexpr int kSide = 300;
    ScratchDir pictures;
    testfiles::writeFile(pictures / "p.bmp", testfiles::bmp24(kSide, kSide, noisePixels(kSide, kSide)));
    // As in EndEveryJobAndLeaveNoPartialPage, for 300 x 300 pixels.
    const std::uintmax_t wholePage = 158 + 21 + (kSide * kSide - 1ull) * 28 + kSide * 6ull;
    std::vector<std::string> args{DOTMOSAIC_CONVERT, "-j", "8"};
    std::vector<std::string> names;
    for (int i = 1; i <= 16; ++i) {
        const std::string name = (i < 10 ? "p0" : "p") + std::to_string(i);
        args.push_back(name + ".bmp");
        names.push_back(name);
    }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        bool signalled = false;
        // An attempt that finished before the signal came is made again.
        for (int attempt = 0; attempt < 10 && !signalled; ++attempt) {
            ScratchDir dir;
            ScratchDir capture;
            for (const std::string& name : names)
                std::filesystem::create_symlink(pictures / "p.bmp", dir / (name + ".bmp"));
            const int out = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            const int err = ::open((capture / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            const pid_t pid =
                startProgram(args, {.noUnnamedFiles = true}, dir.path().string(), {.out = out, .err = err});
            ::close(out);
            ::close(err);
            for (int i = 0; i < 400000 && !std::filesystem::exists(dir / "p01.html"); ++i)
                ::usleep(50);
            ::kill(pid, SIGINT);
            const int code = testfiles::waitWithin(pid, 120);
            ASSERT_TRUE(code == 128 + SIGINT || code == 0) << "exit " << code;
            signalled = code == 128 + SIGINT;
            if (!signalled)
                continue;
            EXPECT_EQ(testfiles::readFile(capture / "err"), "");
            std::size_t inPlace = 0;
            while (inPlace < names.size() && std::filesystem::exists(dir / (names[inPlace] + ".html")))
                ++inPlace;
            std::vector<std::string> expected;
            std::string paths;
            for (std::size_t i = 0; i < names.size(); ++i) {
                expected.push_back(names[i] + ".bmp");
                if (i < inPlace) {
                    expected.push_back(names[i] + ".html");
                    EXPECT_EQ(std::filesystem::file_size(dir / (names[i] + ".html")), wholePage) << names[i];
                }
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(dir.names(), expected);
            const std::string printed = testfiles::readFile(capture / "out");
            for (std::size_t i = 0; i < inPlace; ++i) {
                const std::string line = names[i] + ".html\n";
                if (i + 1 < inPlace || printed.size() > paths.size())
                    paths += line;
            }
            EXPECT_EQ(printed, paths);
        }
        ASSERT_TRUE(signalled);
    }
}

TEST(ConvertCli, ASignalWhileTwoJobsRunCutsStandardOutputsFileBack)
{
    // With -j 2, a.bmp's page goes to standard output's file (a.html leads
    // there) while b.bmp's is written beside b.html. The signal comes while
    // the file grows, to the process or to each of its threads in turn (the
    // one formatting the page, its writer, the other job's, that job's
    // writer): the file is cut back to the bytes it had, its offset with it
    // (unless the page was whole before the signal came), and b.html does
    // not appear unless its turn came before the signal.
    ScratchDir dir;
    testfiles::writeFile(dir / "a.bmp", testfiles::bmp24(1000, 1000, noisePixels(1000, 1000)));
    std::filesystem::copy_file(dir / "a.bmp", dir / "b.bmp");
    std::filesystem::create_symlink("out", dir / "a.html");
    const std::string out = (dir / "out").string();
    // As in EndEveryJobAndLeaveNoPartialPage, for 1000 x 1000 pixels.
    const std::size_t wholePage = 158 + 21 + (1000ull * 1000 - 1) * 28 + 1000 * 6;
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    int signalled = 0;
    for (int round = 0; round < 24; ++round) {
        const bool appending = round % 2 == 1;
        const int signal = signals[round % 3];
        SCOPED_TRACE("round " + std::to_string(round));
        testfiles::writeFile(out, "head\n");
        const int fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC | (appending ? O_APPEND : 0));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, 0, SEEK_END), 5);
        const pid_t pid = startProgram({DOTMOSAIC_CONVERT, "-j", "2", "a.bmp", "b.bmp"}, {},
                                       dir.path().string(), {.out = fd});
        struct stat info {};
        for (int i = 0; i < 400000 && ::fstat(fd, &info) == 0 && info.st_size <= 5; ++i)
            ::usleep(50);
        std::vector<pid_t> threads;
        std::error_code ignored;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored))
            threads.push_back(std::stoi(task.path().filename().string()));
        std::sort(threads.begin(), threads.end());
        const std::size_t to = static_cast<std::size_t>(round) % (threads.size() + 1);
        if (to == 0)
            ::kill(pid, signal);
        else
            ::tgkill(pid, threads[to - 1], signal);
        const int code = testfiles::waitWithin(pid, 60);
        ASSERT_TRUE(code == 128 + signal || code == 0) << "exit " << code;
        ASSERT_EQ(::write(fd, "foot\n", 5), 5);
        ::close(fd);
        // It finished first, or came so near its end that b.bmp's turn came
        // before the signal (a loaded machine may hold the test back between
        // seeing the file grow and sending it): then a.bmp's page is whole,
        // and b.html's path may follow it.
        if (code == 0 || std::filesystem::exists(dir / "b.html")) {
            const std::string bytes = testfiles::readFile(out);
            EXPECT_TRUE(
                bytes.starts_with("head\n<") &&
                ((bytes.size() == 5 + wholePage + 5 && bytes.ends_with("<br>\r\nfoot\n")) ||
                 (bytes.size() == 5 + wholePage + 7 + 5 && bytes.ends_with("<br>\r\nb.html\nfoot\n"))))
                << "exit " << code << ", " << bytes.size() << " bytes";
            std::filesystem::remove(dir / "b.html");
            continue;
        }
        ++signalled;
        // The page is gone, or whole where it was done before the signal.
        const std::string bytes = testfiles::readFile(out);
        EXPECT_TRUE(bytes == "head\nfoot\n" ||
                    (bytes.size() == 5 + wholePage + 5 && bytes.starts_with("head\n<") &&
                     bytes.ends_with("<br>\r\nfoot\n")))
            << bytes.size() << " bytes";
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.bmp", "a.html", "b.bmp", "out"}));
    }
    EXPECT_GT(signalled, 0);
}

TEST(ConvertCli, CtrlCEndsAWaitForAFifoReader)
{
    ScratchDir dir;
    testfiles::writeFile(dir / "pic.bmp", testfiles::bmp24(3, 2, kExample));
    ASSERT_EQ(::mkfifo((dir / "pipe.html").c_str(), 0644), 0);
    const pid_t pid =
        startProgram({DOTMOSAIC_CONVERT, "-o", (dir / "pipe.html").string(), (dir / "pic.bmp").string()}, {});
    // Wait until it is blocked opening the FIFO (openat, whose number the
    // architecture's headers give), its signal handlers long in place.
    const std::string syscallFile = "/proc/" + std::to_string(pid) + "/syscall";
    int seen = 0; // twice in a row: blocked there, not passing through
    for (int i = 0; i < 3000 && seen < 2; ++i) {
        std::ifstream in(syscallFile);
        std::string number;
        in >> number;
        seen = number == std::to_string(SYS_openat) ? seen + 1 : 0;
        ::usleep(10000);
    }
    const bool blocked = seen == 2;
    ASSERT_TRUE(blocked);
    ::kill(pid, SIGINT);
    EXPECT_EQ(testfiles::waitWithin(pid, 30), 128 + SIGINT);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"pic.bmp", "pipe.html"}));
}

// Pictures converted at once give what converting them one after another
// gives: the same pages, paths, messages and exit status, in the pictures'
// order, whatever names and links lead two pictures to one page or a page to
// a later picture. Each row starts in a folder holding pic.bmp (the example)
// and big.bmp (noise), whose page takes long enough that the pictures after
// it are opened, and their pages written, before it is in place. "@J@" in the
// command is the number of jobs (each one); "@BIG@" in expected bytes is big.bmp's page.
struct JobsCase {
    const char* name;
    const char* setUp;
    const char* command;
    Who who;
    int code;
    const char* out;
    const char* err;
    std::vector<std::pair<std::string, std::string>> files; // name, bytes
    std::vector<std::string> names;                         // everything in the folder afterwards
};

std::ostream& operator<<(std::ostream& out, const JobsCase& row)
{
    return out << row.name;
}

class ConvertCliJobs : public testing::TestWithParam<JobsCase> {};

TEST_P(ConvertCliJobs, GiveWhatOneAfterAnotherGives)
{
    const JobsCase& c = GetParam();
    if (c.who != Who::Anyone && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    constexpr int kBig = 400;
    const std::vector<std::uint32_t> noise = noisePixels(kBig, kBig);
    const std::string bigPage = testfiles::literalPage(kBig, kBig, noise);
    const std::string bigPicture = testfiles::bmp24(kBig, kBig, noise);
    const std::string picture = testfiles::bmp24(3, 2, kExample);
    // Pages written unnamed, under hidden names, and without the rename flags.
    const testfiles::ChildLimits fileSystems[] = {{}, {.noUnnamedFiles = true}, {.noRenameFlags = true}};
    for (const testfiles::ChildLimits& fileSystem : fileSystems) {
        for (const char* jobs : {"1", "2", "4"}) {
            SCOPED_TRACE(std::string("-j ") + jobs + (fileSystem.noUnnamedFiles ? ", no unnamed files" : "") +
                         (fileSystem.noRenameFlags ? ", no rename flags" : ""));
            ScratchDir dir;
            testfiles::writeFile(dir / "pic.bmp", picture);
            testfiles::writeFile(dir / "big.bmp", bigPicture);
            std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
            const CliRun setUp = runShell(c.setUp, {}, dir.path().string());
            ASSERT_EQ(setUp.code, 0) << setUp.err;
            std::string command = c.command;
            for (std::size_t at = command.find("@J@"); at != std::string::npos; at = command.find("@J@", at))
                command.replace(at, 3, jobs);
            testfiles::ChildLimits limits = fileSystem;
            limits.unprivileged = c.who == Who::Nobody;
            const CliRun run = runShell(command, limits, dir.path().string());
            std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
            EXPECT_EQ(run.code, c.code) << run.err;
            EXPECT_EQ(run.out, expand(c.out, picture));
            EXPECT_EQ(run.err, c.err);
            for (const auto& [name, bytes] : c.files) {
                const std::string got = testfiles::readFile(dir / name);
                if (std::string(bytes) == "@BIG@")
                    EXPECT_TRUE(got == bigPage) << name << " is not big.bmp's page";
                else
                    EXPECT_EQ(got, expand(bytes, picture)) << name;
            }
            EXPECT_EQ(dir.names(), c.names);
        }
    }
}

const char* const kBigFirst =
    "dotmosaic-convert: pic.bmp: the page pic.html was already written from big.bmp\n";

INSTANTIATE_TEST_SUITE_P(
    Jobs, ConvertCliJobs,
    testing::Values(
        JobsCase{"two_pictures_one_new_page",
                 "cp \"$PHOTOS/example.png\" big.png",
                 "\"$CONVERT\" -j @J@ big.bmp big.png",
                 Who::Anyone,
                 1,
                 "big.html\n",
                 "dotmosaic-convert: big.png: the page big.html was already written from big.bmp\n",
                 {{"big.html", "@BIG@"}},
                 {"big.bmp", "big.html", "big.png", "pic.bmp"}},
        // Each path is flushed as its page is put in place, by whichever
        // thread does that turn: the reason told at the end is the failed
        // write's own.
        JobsCase{"standard_output_full",
                 "",
                 "\"$CONVERT\" -j @J@ big.bmp pic.bmp > /dev/full",
                 Who::Anyone,
                 1,
                 "",
                 "dotmosaic-convert: write error: No space left on device\n",
                 {{"big.html", "@BIG@"}, {"pic.html", "@PAGE@"}},
                 {"big.bmp", "big.html", "pic.bmp", "pic.html"}},
        JobsCase{"standard_output_closed",
                 "",
                 "\"$CONVERT\" -j @J@ big.bmp pic.bmp >&-",
                 Who::Anyone,
                 1,
                 "",
                 "dotmosaic-convert: write error: Bad file descriptor\n",
                 {{"big.html", "@BIG@"}, {"pic.html", "@PAGE@"}},
                 {"big.bmp", "big.html", "pic.bmp", "pic.html"}},
        JobsCase{"two_pictures_one_old_page",
                 "cp \"$PHOTOS/example.png\" big.png && echo old > big.html",
                 "\"$CONVERT\" -j @J@ big.bmp big.png",
                 Who::Anyone,
                 1,
                 "big.html\n",
                 "dotmosaic-convert: big.png: the page big.html was already written from big.bmp\n",
                 {{"big.html", "@BIG@"}},
                 {"big.bmp", "big.html", "big.png", "pic.bmp"}},
        // The small picture's page is in place long before the big one's.
        JobsCase{"the_later_page_is_the_long_one",
                 "cp \"$PHOTOS/example.png\" big.png",
                 "\"$CONVERT\" -j @J@ big.png big.bmp",
                 Who::Anyone,
                 1,
                 "big.html\n",
                 "dotmosaic-convert: big.bmp: the page big.html was already written from big.png\n",
                 {{"big.html", "@PAGE@"}},
                 {"big.bmp", "big.html", "big.png", "pic.bmp"}},
        JobsCase{"link_to_an_earlier_page",
                 "echo old > big.html && ln -s big.html pic.html",
                 "\"$CONVERT\" -j @J@ big.bmp pic.bmp",
                 Who::Anyone,
                 1,
                 "big.html\n",
                 kBigFirst,
                 {{"big.html", "@BIG@"}},
                 {"big.bmp", "big.html", "pic.bmp", "pic.html"}},
        // The link leads nowhere until the earlier page is made.
        JobsCase{"link_to_an_earlier_new_page",
                 "ln -s big.html pic.html",
                 "\"$CONVERT\" -j @J@ big.bmp pic.bmp",
                 Who::Anyone,
                 1,
                 "big.html\n",
                 kBigFirst,
                 {{"big.html", "@BIG@"}},
                 {"big.bmp", "big.html", "pic.bmp", "pic.html"}},
        JobsCase{"earlier_page_through_a_link",
                 "echo old > pic.html && ln -s pic.html big.html",
                 "\"$CONVERT\" -j @J@ big.bmp pic.bmp",
                 Who::Anyone,
                 1,
                 "big.html\n",
                 kBigFirst,
                 {{"pic.html", "@BIG@"}},
                 {"big.bmp", "big.html", "pic.bmp", "pic.html"}},
        // Two names of one file are two pages: each replaced by its own.
        JobsCase{"hard_links_replaced",
                 "echo old > big.html && ln big.html pic.html",
                 "\"$CONVERT\" -j @J@ big.bmp pic.bmp",
                 Who::Anyone,
                 0,
                 "big.html\npic.html\n",
                 "",
                 {{"big.html", "@BIG@"}, {"pic.html", "@PAGE@"}},
                 {"big.bmp", "big.html", "pic.bmp", "pic.html"}},
        // In a folder that may not be written the one file is rewritten in
        // place, under both names: the second picture is refused.
        JobsCase{"hard_links_rewritten_in_place",
                 "echo old > big.html && ln big.html pic.html && chmod 666 big.html && chmod 555 .",
                 "\"$CONVERT\" -j @J@ big.bmp pic.bmp",
                 Who::Nobody,
                 1,
                 "big.html\n",
                 kBigFirst,
                 {{"big.html", "@BIG@"}, {"pic.html", "@BIG@"}},
                 {"big.bmp", "big.html", "pic.bmp", "pic.html"}},
        // A later picture that an earlier page replaces, or makes, is read
        // as that page: not a picture.
        JobsCase{"picture_replaced_by_an_earlier_page",
                 "cp pic.bmp big.html && ln -s big.html page",
                 "\"$CONVERT\" -j @J@ big.bmp page",
                 Who::Anyone,
                 1,
                 "big.html\n",
                 "dotmosaic-convert: page: Unknown picture format (not BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC "
                 "or AVIF)\n",
                 {{"big.html", "@BIG@"}},
                 {"big.bmp", "big.html", "page", "pic.bmp"}},
        JobsCase{"picture_made_by_an_earlier_page",
                 "ln -s big.html page",
                 "\"$CONVERT\" -j @J@ big.bmp page",
                 Who::Anyone,
                 1,
                 "big.html\n",
                 "dotmosaic-convert: page: Unknown picture format (not BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC "
                 "or AVIF)\n",
                 {{"big.html", "@BIG@"}},
                 {"big.bmp", "big.html", "page", "pic.bmp"}},
        // Paths and messages on one stream, in the pictures' order.
        JobsCase{"paths_and_messages_in_order",
                 "printf 'not a picture' > bad.bmp && cp pic.bmp last.bmp",
                 "\"$CONVERT\" -j @J@ big.bmp bad.bmp missing.bmp pic.bmp x.xcf last.bmp 2>&1",
                 Who::Anyone,
                 1,
                 "big.html\n"
                 "dotmosaic-convert: bad.bmp: Bitmap image is not valid\n"
                 "dotmosaic-convert: missing.bmp: No such file or directory\n"
                 "pic.html\n"
                 "dotmosaic-convert: x.xcf: Unknown picture file extension (.xcf)\n"
                 "last.html\n",
                 "",
                 {{"big.html", "@BIG@"}, {"pic.html", "@PAGE@"}, {"last.html", "@PAGE@"}},
                 {"bad.bmp", "big.bmp", "big.html", "last.bmp", "last.html", "pic.bmp", "pic.html"}},
        JobsCase{"standard_input_between_files",
                 "",
                 "\"$CONVERT\" -j @J@ big.bmp - pic.bmp < pic.bmp",
                 Who::Anyone,
                 0,
                 "big.html\n@PAGE@pic.html\n",
                 "",
                 {{"big.html", "@BIG@"}, {"pic.html", "@PAGE@"}},
                 {"big.bmp", "big.html", "pic.bmp", "pic.html"}},
        // Standard output is the file that the second picture's page names:
        // the first page's path, then that page; the third is refused.
        JobsCase{"standard_output_named_by_a_page",
                 "cp \"$PHOTOS/example.png\" pic.png",
                 "\"$CONVERT\" -j @J@ big.bmp pic.bmp pic.png > pic.html",
                 Who::Anyone,
                 1,
                 "",
                 "dotmosaic-convert: pic.png: the page pic.html was already written from pic.bmp\n",
                 {{"big.html", "@BIG@"}, {"pic.html", "big.html\n@PAGE@"}},
                 {"big.bmp", "big.html", "pic.bmp", "pic.html", "pic.png"}},
        // Standard output or error redirected to a later picture: the path
        // or message printed at an earlier turn is what that picture holds
        // when it is read, one after another.
        JobsCase{"standard_output_into_a_later_picture",
                 "cp pic.bmp b.bmp",
                 "\"$CONVERT\" -j @J@ big.bmp b.bmp > b.bmp",
                 Who::Anyone,
                 1,
                 "",
                 "dotmosaic-convert: b.bmp: Bitmap image is not valid\n",
                 {{"big.html", "@BIG@"}, {"b.bmp", "big.html\n"}},
                 {"b.bmp", "big.bmp", "big.html", "pic.bmp"}},
        JobsCase{"standard_error_into_a_later_picture",
                 "cp pic.bmp b.bmp && printf 'not a picture' > bad.bmp",
                 "\"$CONVERT\" -j @J@ big.bmp bad.bmp b.bmp 2> b.bmp",
                 Who::Anyone,
                 1,
                 "big.html\n",
                 "",
                 {{"big.html", "@BIG@"},
                  {"b.bmp", "dotmosaic-convert: bad.bmp: Bitmap image is not valid\n"
                            "dotmosaic-convert: b.bmp: Bitmap image is not valid\n"}},
                 {"b.bmp", "bad.bmp", "big.bmp", "big.html", "pic.bmp"}},
        // The second run lists its own list among the pictures.
        JobsCase{"a_list_of_the_pages_among_the_pictures_twice",
                 "mkdir d && cp big.bmp d/a.bmp && cp pic.bmp d/b.bmp",
                 "\"$CONVERT\" -j @J@ d/* > d/list; \"$CONVERT\" -j @J@ d/* > d/list",
                 Who::Anyone,
                 1,
                 "",
                 "dotmosaic-convert: d/a.html: Unknown picture file extension (.html)\n"
                 "dotmosaic-convert: d/b.html: Unknown picture file extension (.html)\n"
                 "dotmosaic-convert: d/list: Unknown picture format (not BMP, PNG, JPEG, WebP, GIF, TIFF, "
                 "HEIC or AVIF)\n",
                 {{"d/a.html", "@BIG@"}, {"d/b.html", "@PAGE@"}, {"d/list", "d/a.html\nd/b.html\n"}},
                 {"big.bmp", "d", "pic.bmp"}},
        JobsCase{"fifo_behind_a_link",
                 "mkfifo fifo && ln -s fifo pic.html",
                 "cat fifo > got & \"$CONVERT\" -j @J@ big.bmp pic.bmp; wait",
                 Who::Anyone,
                 0,
                 "big.html\npic.html\n",
                 "",
                 {{"big.html", "@BIG@"}, {"got", "@PAGE@"}},
                 {"big.bmp", "big.html", "fifo", "got", "pic.bmp", "pic.html"}}),
    [](const testing::TestParamInfo<JobsCase>& row) { return row.param.name; });

} // namespace
