// Runs the built dotmosaic-convert as a user would and checks its output,
// messages, exit codes and what it leaves on disk.

#include "DotPageWriter.h"

#include "../support/ChildProcess.h"
#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>

using testfiles::ScratchDir;

namespace {

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

CliRun runConvert(const std::vector<std::string>& args, const testfiles::ChildLimits& limits = {},
               const std::string& workingDir = {})
{
    ScratchDir capture;
    const std::string outPath = (capture / "stdout").string();
    const std::string errPath = (capture / "stderr").string();
    CliRun run;
    run.code = testfiles::runInChild({}, [&] {
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0)
            return 96;
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        testfiles::applyLimits(limits);
        std::signal(SIGXFSZ, SIG_DFL); // as a user's shell would leave it
        std::vector<char*> argv{const_cast<char*>(DOTMOSAIC_CONVERT)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(DOTMOSAIC_CONVERT, argv.data());
        return 95;
    });
    run.out = testfiles::readFile(outPath);
    run.err = testfiles::readFile(errPath);
    return run;
}

const std::string kHeader(dotmosaic::DotPageWriter::kHeader);

// Red, red, blue over blue, white, white (0x00BBGGRR), and its page.
const std::vector<std::uint32_t> kExample = {0x0000FF, 0x0000FF, 0xFF0000, 0xFF0000, 0xFFFFFF, 0xFFFFFF};
const std::string kExamplePage = kHeader +
                                 "<font color=#ff0000>..</font><font color=#0000ff>.<br>\r\n"
                                 ".</font><font color=#ffffff>..<br>\r\n";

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
    ScratchDir dir;
    testfiles::writeFile(dir / "good.bmp", testfiles::bmp24(3, 2, kExample));
    testfiles::writeFile(dir / "bad.bmp", "not a picture");
    const std::string good = (dir / "good.bmp").string();
    const std::string bad = (dir / "bad.bmp").string();
    const std::string missing = (dir / "missing.bmp").string();
    const CliRun run = runConvert({bad, missing, "x.gif", good});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, (dir / "good.html").string() + "\n");
    EXPECT_EQ(run.err, "dotmosaic-convert: " + bad + ": Bitmap image is not valid\n"
                       "dotmosaic-convert: " + missing + ": Cannot open file " + missing + "\n"
                       "dotmosaic-convert: x.gif: Unknown picture file extension (.gif)\n");
    EXPECT_EQ(testfiles::readFile(dir / "good.html"), kExamplePage);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* outStart;
    const char* errStart;
};

// Names the row in test listings instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const UsageCase& row) { return out << row.name; }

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
    testing::Values(UsageCase{"help", {"--help"}, 0, "Usage: dotmosaic-convert [-o FILE] PICTURE...", ""},
                    UsageCase{"version", {"--version"}, 0, "dotmosaic-convert 1.0.0\n", ""},
                    UsageCase{"nothing", {}, 2, "", "dotmosaic-convert: no picture given\n"},
                    UsageCase{"unknown", {"--fast", "a.bmp"}, 2, "", "dotmosaic-convert: unknown option '--fast'\n"},
                    UsageCase{"o_without_file", {"a.bmp", "-o"}, 2, "", "dotmosaic-convert: option -o needs a file name\n"},
                    UsageCase{"o_with_two", {"-o", "x.html", "a.bmp", "b.bmp"}, 2, "",
                              "dotmosaic-convert: -o takes exactly one picture\n"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST(ConvertCli, DiskFullKeepsTheOldPage)
{
    ScratchDir dir;
    std::vector<std::uint32_t> noise(1000 * 200);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    testfiles::writeFile(dir / "big.bmp", testfiles::bmp24(1000, 200, noise));
    testfiles::writeFile(dir / "big.html", "old page");
    const std::string page = (dir / "big.html").string();
    const CliRun run = runConvert({(dir / "big.bmp").string()}, {.fileSizeLimit = 1 << 20});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "dotmosaic-convert: " + (dir / "big.bmp").string() + ": Cannot write " + page +
                           ": File too large\n");
    EXPECT_EQ(testfiles::readFile(page), "old page");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.bmp", "big.html"}));
}

TEST(ConvertCli, InputsThatCannotBeRead)
{
    // A folder, a FIFO (which must not hang the run) and a file without read
    // access, the last as an unprivileged user; the good picture still converts.
    ScratchDir dir;
    std::filesystem::create_directory(dir / "folder.bmp");
    ASSERT_EQ(::mkfifo((dir / "pipe.bmp").c_str(), 0644), 0);
    testfiles::writeFile(dir / "secret.bmp", testfiles::bmp24(3, 2, kExample));
    std::filesystem::permissions(dir / "secret.bmp", std::filesystem::perms::none);
    testfiles::writeFile(dir / "good.bmp", testfiles::bmp24(3, 2, kExample));
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
    std::vector<std::string> args;
    for (const char* name : {"folder.bmp", "pipe.bmp", "secret.bmp", "good.bmp"})
        args.push_back((dir / name).string());
    const CliRun run = runConvert(args, {.unprivileged = true});
    EXPECT_EQ(run.code, 1);
    std::string expected;
    for (int i = 0; i < 3; ++i)
        expected += "dotmosaic-convert: " + args[i] + ": Cannot open file " + args[i] + "\n";
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(run.out, (dir / "good.html").string() + "\n");
    EXPECT_EQ(testfiles::readFile(dir / "good.html"), kExamplePage);
}

TEST(ConvertCli, OutputNameIsAFolder)
{
    ScratchDir dir;
    testfiles::writeFile(dir / "a.bmp", testfiles::bmp24(3, 2, kExample));
    std::filesystem::create_directory(dir / "a.html");
    const CliRun run = runConvert({(dir / "a.bmp").string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "dotmosaic-convert: " + (dir / "a.bmp").string() + ": Cannot write " +
                           (dir / "a.html").string() + ": Is a directory\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a.html"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.bmp", "a.html"}));
}

TEST(ConvertCli, InterruptedMidPageLeavesNoPartialPage)
{
    ScratchDir dir;
    const int width = 4000;
    const int height = 3000; // a page of about 336 MB, long enough to interrupt
    std::vector<std::uint32_t> noise(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    testfiles::writeFile(dir / "big.bmp", testfiles::bmp24(width, height, noise));
    testfiles::writeFile(dir / "big.html", "old page");
    const std::string picture = (dir / "big.bmp").string();

    bool interrupted = false;
    for (int attempt = 0; attempt < 3 && !interrupted; ++attempt) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl(DOTMOSAIC_CONVERT, DOTMOSAIC_CONVERT, picture.c_str(), static_cast<char*>(nullptr));
            ::_exit(95);
        }
        // Interrupt once the temporary page exists.
        for (int i = 0; i < 20000; ++i) {
            const auto names = dir.names();
            if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind(".dotmosaic-", 0) == 0; })) {
                ::kill(pid, SIGINT);
                break;
            }
            ::usleep(100);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        interrupted = WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
        if (!interrupted)
            testfiles::writeFile(dir / "big.html", "old page"); // it finished first: try again
    }
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(testfiles::readFile(dir / "big.html"), "old page");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.bmp", "big.html"}));
}

TEST(ConvertCli, UnwritableFolder)
{
    ScratchDir dir;
    testfiles::writeFile(dir / "a.bmp", testfiles::bmp24(3, 2, kExample));
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    const CliRun run = runConvert({(dir / "a.bmp").string()}, {.unprivileged = true});
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "dotmosaic-convert: " + (dir / "a.bmp").string() + ": Cannot write " +
                           (dir / "a.html").string() + ": Permission denied\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.bmp"});
}

} // namespace
