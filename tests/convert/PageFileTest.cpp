/*
 * Checks writePageFile, which writes the page of a PageSource and returns a PendingPage that puts
 * it at its path only on commit, against the bytes writePage gives in memory for the same source.
 * Each test builds a source with makeSource, writes it into a ScratchDir, and then checks the
 * file's bytes or mode and that the folder holds no other names. Failures must surface as
 * PageFileError naming the path and the system's reason, with any earlier page left as it was.
 * Runs that need dropped privileges or a file-size limit go through runInChild, whose exit code
 * carries the verdict.
 */
#include "DotPageWriter.h"
#include "PageFile.h"

#include "../support/ChildProcess.h"
#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using dotmosaic::PageFileError;
using dotmosaic::PageSource;
using testfiles::ScratchDir;

namespace {

// A picture of one row colour per row, with every pixel new when `noisy`.
PageSource makeSource(int width, int height, bool noisy = true)
{
    PageSource source;
    source.width = width;
    source.height = height;
    // Fills `count` pixels of row y from column x0 into `scratch` and returns it. In the noisy
    // form, neighbouring indices differ by one, so their colours differ by 2654435761 modulo 2^32,
    // which is not zero in the low 24 bits; every pixel therefore starts a new colour run.
    source.fetchRow = [noisy](int y, int x0, int count, std::uint32_t* scratch) {
        for (int i = 0; i < count; ++i)
            scratch[i] = noisy ? static_cast<std::uint32_t>((y * 131071 + x0 + i) * 2654435761u) : 0x336699;
        return static_cast<const std::uint32_t*>(scratch);
    };
    return source;
}

// The expected bytes: writePage into a StringSink, which every file written here must equal.
std::string pageBytes(const PageSource& source)
{
    dotmosaic::StringSink sink;
    dotmosaic::writePage(sink, source);
    return sink.bytes;
}

TEST(PageFile, WritesTheWholePageAndLeavesNothingElse)
{
    ScratchDir dir;
    const std::string out = (dir / "sunset.html").string();
    const PageSource source = makeSource(301, 7);
    std::vector<int> progress;
    // The callback gets the number of rows written so far, once per row; for 7 rows that is 1
    // through 7.
    dotmosaic::PendingPage page =
        dotmosaic::writePageFile(out, source, [&](int rows) { progress.push_back(rows); });
    // Nothing may appear at the path before commit; dir.names afterwards shows that no side file
    // is left either.
    EXPECT_FALSE(std::filesystem::exists(out)) << "the page appears only when committed";
    page.commit();
    EXPECT_EQ(testfiles::readFile(out), pageBytes(source));
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"sunset.html"});
}

TEST(PageFile, NewPageHasOrdinaryPermissions)
{
    ScratchDir dir;
    // A known umask of 022 makes 0644 the expected mode; the old mask is restored before the
    // checks.
    const mode_t old = ::umask(022);
    const std::string out = (dir / "a.html").string();
    dotmosaic::writePageFile(out, makeSource(2, 2)).commit();
    ::umask(old);
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(PageFile, ReplacesAnEarlierPage)
{
    ScratchDir dir;
    const std::string out = (dir / "a.html").string();
    // The old file is far longer than the new page, so equal bytes show a replacement rather than
    // an overwrite that leaves a tail behind.
    testfiles::writeFile(out, std::string(100000, 'x'));
    dotmosaic::writePageFile(out, makeSource(3, 2)).commit();
    EXPECT_EQ(testfiles::readFile(out), pageBytes(makeSource(3, 2)));
}

TEST(PageFile, UncommittedOrAbandonedPageLeavesTheOldOne)
{
    ScratchDir dir;
    const std::string out = (dir / "a.html").string();
    testfiles::writeFile(out, "old page");
    {
        // Destroyed without commit, the pending page must leave "old page" untouched.
        dotmosaic::PendingPage page = dotmosaic::writePageFile(out, makeSource(3, 2));
    }
    struct Stop {};
    // Throwing at row 10 of 50 abandons the write midway; the exception comes out of
    // writePageFile, and neither the old page nor the folder changes.
    EXPECT_THROW(dotmosaic::writePageFile(out, makeSource(3, 50),
                                          [](int rows) {
                                              if (rows == 10)
                                                  throw Stop{};
                                          }),
                 Stop);
    EXPECT_EQ(testfiles::readFile(out), "old page");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.html"});
}

// Failures name the output path and the system's reason, and leave the folder
// as it was.
TEST(PageFile, MissingFolder)
{
    ScratchDir dir;
    const std::string out = (dir / "no-such-folder" / "a.html").string();
    try {
        dotmosaic::writePageFile(out, makeSource(3, 2));
        FAIL() << "no error";
    } catch (const PageFileError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot write " + out + ": No such file or directory");
    }
}

TEST(PageFile, OutputNameIsAFolder)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "a.html");
    const std::string out = (dir / "a.html").string();
    try {
        // The error may come from writePageFile or from commit; either is accepted, and the folder
        // must survive as a folder.
        dotmosaic::writePageFile(out, makeSource(3, 2)).commit();
        FAIL() << "no error";
    } catch (const PageFileError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot write " + out + ": Is a directory");
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.html"});
    EXPECT_TRUE(std::filesystem::is_directory(out));
}

TEST(PageFile, SymbolicLinkIsFollowed)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "pages");
    testfiles::writeFile(dir / "pages" / "real.html", "old page");
    // The link target is relative to the link's folder; the page replaces real.html while
    // link.html stays a link.
    std::filesystem::create_symlink("pages/real.html", dir / "link.html");
    dotmosaic::writePageFile((dir / "link.html").string(), makeSource(3, 2)).commit();
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.html"));
    EXPECT_EQ(testfiles::readFile(dir / "pages" / "real.html"), pageBytes(makeSource(3, 2)));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"link.html", "pages"}));
}

TEST(PageFile, FifoIsWrittenIntoNotReplaced)
{
    // Devices and FIFOs (such as /dev/stdout) get the bytes in place.
    ScratchDir dir;
    const std::string fifo = (dir / "pipe.html").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string received;
    // The reader drains the FIFO while the page is written, so the bytes have somewhere to go.
    std::thread reader([&] { received = testfiles::readFile(fifo); });
    dotmosaic::writePageFile(fifo, makeSource(50, 20)).commit();
    reader.join();
    EXPECT_EQ(received, pageBytes(makeSource(50, 20)));
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"pipe.html"});
}

TEST(PageFile, UnwritableFolder)
{
    ScratchDir dir;
    const std::string out = (dir / "a.html").string();
    testfiles::writeFile(out, "old page");
    // A 0555 folder takes no new names; the child runs unprivileged because privileges would
    // override these bits.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    const int code = testfiles::runInChild({.unprivileged = true}, [&] {
        try {
            dotmosaic::writePageFile(out, makeSource(3, 2)).commit();
            return 1;
        } catch (const PageFileError& error) {
            return std::string(error.what()) == "Cannot write " + out + ": Permission denied" ? 0 : 2;
        }
    });
    EXPECT_EQ(code, 0);
    // Write access is restored before reading and before ScratchDir cleans up.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    EXPECT_EQ(testfiles::readFile(out), "old page");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.html"});
}

TEST(PageFile, DiskFullMidPage)
{
    // A file-size limit far below the page's size stands in for a full disk.
    ScratchDir dir;
    const std::string out = (dir / "a.html").string();
    testfiles::writeFile(out, "old page");
    // Every pixel is new, so each costs a 28-byte "</font><font color=#rrggbb>." run; 600000
    // pixels come to about 16.8 MB, far above the 3 MiB (3145728-byte) limit.
    const PageSource source = makeSource(2000, 300); // about 17 MB of page
    const int code = testfiles::runInChild({.fileSizeLimit = 3 << 20}, [&] {
        try {
            dotmosaic::writePageFile(out, source).commit();
            return 1;
        } catch (const PageFileError& error) {
            return std::string(error.what()) == "Cannot write " + out + ": File too large" ? 0 : 2;
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(testfiles::readFile(out), "old page");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.html"});
}

TEST(PageFile, SinkFailureStopsThePage)
{
    struct FailingSink : dotmosaic::ByteSink {
        // Each write takes its size from a 1000-byte budget and throws once a write exceeds what
        // remains; writePage must let that exception out instead of finishing the page.
        std::size_t budget = 1000;
        void write(const char*, std::size_t size) override
        {
            if (size > budget)
                throw PageFileError("sink full");
            budget -= size;
        }
    } sink;
    EXPECT_THROW(dotmosaic::writePage(sink, makeSource(4000, 100)), PageFileError);
}

} // namespace
