#include "PageFile.h"

#include "ChildProcess.h"
#include "KernelGuards.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <ostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>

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
    source.fetchRow = [noisy](int y, int x0, int count, std::uint32_t* scratch) {
        for (int i = 0; i < count; ++i)
            scratch[i] = noisy ? static_cast<std::uint32_t>((y * 131071 + x0 + i) * 2654435761u) : 0x336699;
        return static_cast<const std::uint32_t*>(scratch);
    };
    return source;
}

std::string pageBytes(const PageSource& source)
{
    dotmosaic::StringSink sink;
    dotmosaic::writePage(sink, source);
    return sink.bytes;
}

struct stat statOf(const std::filesystem::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        throw std::runtime_error("cannot stat " + path.string());
    return info;
}

TEST(PageFile, WritesTheWholePageAndLeavesNothingElse)
{
    ScratchDir dir;
    const std::string out = (dir / "sunset.html").string();
    const PageSource source = makeSource(301, 7);
    std::vector<int> progress;
    dotmosaic::PendingPage page =
        dotmosaic::writePageFile(out, source, [&](int rows) { progress.push_back(rows); });
    EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "the page appears only when committed";
    page.commit();
    EXPECT_EQ(testfiles::readFile(out), pageBytes(source));
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"sunset.html"});
}

TEST(PageFile, ReplacesAnEarlierPage)
{
    ScratchDir dir;
    const std::string out = (dir / "a.html").string();
    testfiles::writeFile(out, std::string(100000, 'x'));
    dotmosaic::writePageFile(out, makeSource(3, 2)).commit();
    EXPECT_EQ(testfiles::readFile(out), pageBytes(makeSource(3, 2)));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.html"});
}

TEST(PageFile, UncommittedOrAbandonedPageLeavesTheOldOne)
{
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
        ScratchDir dir;
        const std::string out = (dir / "a.html").string();
        testfiles::writeFile(out, "old page");
        const int code = testfiles::runInChild({.noUnnamedFiles = !unnamed}, [&] {
            {
                dotmosaic::PendingPage page = dotmosaic::writePageFile(out, makeSource(3, 2));
            }
            struct Stop {};
            try {
                dotmosaic::writePageFile(out, makeSource(3, 50), [](int rows) {
                    if (rows == 10)
                        throw Stop{};
                });
            } catch (const Stop&) {
                return 0;
            }
            return 1;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(testfiles::readFile(out), "old page");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"a.html"});
    }
}

// A file system with neither unnamed files nor renameat2's flags (a FUSE mount
// such as bindfs, NFS) still takes a new page and a replacing one, under the
// page's name alone, as `cat >` writes to it.
TEST(PageFile, WrittenWhereTheFileSystemHasNoRenameFlags)
{
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replacing a page" : "a new page");
        ScratchDir dir;
        const std::string out = (dir / "a.html").string();
        if (existing)
            testfiles::writeFile(out, "old page");
        const int code = testfiles::runInChild({.noUnnamedFiles = true, .noRenameFlags = true}, [&] {
            try {
                dotmosaic::writePageFile(out, makeSource(3, 2)).commit();
                return 0;
            } catch (const PageFileError& error) {
                std::fprintf(stderr, "%s\n", error.what());
                return 1;
            }
        });
        ASSERT_EQ(code, 0);
        EXPECT_EQ(testfiles::readFile(out), pageBytes(makeSource(3, 2)));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"a.html"});
    }
}

// Two pages written at once to one name, put in place one after the other:
// the second, given the first as a refusal, is refused with its reason
// whatever it finds there (the first page took the new name, or swapped out
// the old page it was opened on), and the first stays, nothing beside it.
TEST(PageFile, ACommitRefusesAListedFileInItsPlace)
{
    const testfiles::ChildLimits fileSystems[] = {{}, {.noUnnamedFiles = true}, {.noRenameFlags = true}};
    for (const testfiles::ChildLimits& fileSystem : fileSystems) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(existing ? "replacing a page" : "a new page") +
                         (fileSystem.noUnnamedFiles ? ", no unnamed files" : "") +
                         (fileSystem.noRenameFlags ? ", no rename flags" : ""));
            ScratchDir dir;
            const std::string out = (dir / "a.html").string();
            if (existing)
                testfiles::writeFile(out, "old page");
            const int code = testfiles::runInChild(fileSystem, [&] {
                dotmosaic::PendingPage first = dotmosaic::writePageFile(out, makeSource(3, 2));
                dotmosaic::PendingPage second = dotmosaic::writePageFile(out, makeSource(5, 4));
                first.commit();
                try {
                    second.commit({{*first.file(), "written first"}});
                } catch (const dotmosaic::PageRefusedError& refusal) {
                    return refusal.reason() == "written first" &&
                                   std::string(refusal.what()) == "Cannot write " + out + ": written first"
                               ? 0
                               : 2;
                }
                return 1;
            });
            EXPECT_EQ(code, 0);
            EXPECT_EQ(testfiles::readFile(out), pageBytes(makeSource(3, 2)));
            EXPECT_EQ(dir.names(), std::vector<std::string>{"a.html"});
        }
    }
}

// Modes and owners: a replaced page keeps its own, a new page gets 0666 less
// the umask. Each row runs in a child with its umask.
struct ModeCase {
    const char* name;
    mode_t umask;
    int oldMode;  // -1: no page yet
    int oldOwner; // uid = gid of the old page; -1: the tests' own
    bool unprivileged;
    mode_t mode;
    int owner; // -1: the user who wrote it
};

std::ostream& operator<<(std::ostream& out, const ModeCase& row)
{
    return out << row.name;
}

class PageFileModes : public testing::TestWithParam<ModeCase> {};

TEST_P(PageFileModes, AreKeptOrFollowTheUmask)
{
    const ModeCase c = GetParam();
    if ((c.oldOwner >= 0 || c.unprivileged) && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a page to another user";
    ScratchDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string out = (dir / "a.html").string();
    if (c.oldMode >= 0) {
        testfiles::writeFile(out, "old page");
        ASSERT_EQ(::chmod(out.c_str(), static_cast<mode_t>(c.oldMode)), 0);
        if (c.oldOwner >= 0) {
            ASSERT_EQ(::chown(out.c_str(), c.oldOwner, c.oldOwner), 0);
        }
    }
    const int code = testfiles::runInChild({.unprivileged = c.unprivileged}, [&] {
        ::umask(c.umask);
        dotmosaic::writePageFile(out, makeSource(3, 2)).commit();
        return 0;
    });
    ASSERT_EQ(code, 0);
    const struct stat info = statOf(out);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    const uid_t writer = c.unprivileged ? 65534 : ::geteuid();
    EXPECT_EQ(info.st_uid, c.owner >= 0 ? static_cast<uid_t>(c.owner) : writer);
    EXPECT_EQ(info.st_gid,
              c.owner >= 0 ? static_cast<gid_t>(c.owner) : (c.unprivileged ? 65534 : ::getegid()));
    EXPECT_EQ(testfiles::readFile(out), pageBytes(makeSource(3, 2)));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PageFileModes,
    testing::Values(ModeCase{"new_umask_022", 022, -1, -1, false, 0644, -1},
                    ModeCase{"new_umask_077", 077, -1, -1, false, 0600, -1},
                    ModeCase{"new_umask_002", 002, -1, -1, false, 0664, -1},
                    ModeCase{"private_page_stays_private", 022, 0600, -1, false, 0600, -1},
                    ModeCase{"read_only_page_stays_read_only", 022, 0444, -1, false, 0444, -1},
                    ModeCase{"open_page_not_narrowed_by_umask", 077, 0666, -1, false, 0666, -1},
                    // Root may give the new page the old one's owner and group.
                    ModeCase{"owner_and_group_kept", 022, 0640, 65534, false, 0640, 65534},
                    // A user may not: the page becomes theirs, with its old mode.
                    ModeCase{"other_user_takes_it_over", 022, 0644, 0, true, 0644, -1}),
    [](const testing::TestParamInfo<ModeCase>& row) { return row.param.name; });

// Failures name the output path and the system's reason, leave an earlier
// page as it was and the folder with the names it had.
struct FailureCase {
    const char* name;
    // Prepares the scratch folder and returns the output path to write.
    std::function<std::string(const ScratchDir&)> setUp;
    testfiles::ChildLimits limits;
    dotmosaic::PageFileOptions options;
    int rows; // of a noisy picture 2000 wide
    const char* reason;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& row)
{
    return out << row.name;
}

class PageFileFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(PageFileFailures, NameTheOutputAndKeepTheOldPage)
{
    const FailureCase& c = GetParam();
    ScratchDir dir;
    const std::string out = c.setUp(dir);
    const std::vector<std::string> before = dir.names();
    const PageSource source = makeSource(2000, c.rows);
    const int code = testfiles::runInChild(c.limits, [&] {
        try {
            dotmosaic::writePageFile(out, source, {}, c.options).commit();
            return 1;
        } catch (const PageFileError& error) {
            return std::string(error.what()) == "Cannot write " + out + ": " + c.reason ? 0 : 2;
        }
    });
    EXPECT_EQ(code, 0) << "1: no error; 2: another message";
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(dir.names(), before);
    if (std::filesystem::is_regular_file(dir / "a.html")) {
        EXPECT_EQ(testfiles::readFile(dir / "a.html"), "old page");
    }
}

// The page "a.html" with the bytes "old page" (of `pageMode`) in a folder of
// `mode`.
std::string oldPageIn(const ScratchDir& dir, std::filesystem::perms mode,
                      std::filesystem::perms pageMode = std::filesystem::perms(0644))
{
    testfiles::writeFile(dir / "a.html", "old page");
    std::filesystem::permissions(dir / "a.html", pageMode);
    std::filesystem::permissions(dir.path(), mode);
    return (dir / "a.html").string();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PageFileFailures,
    testing::Values(
        FailureCase{"missing_folder",
                    [](const ScratchDir& d) { return (d / "no-such-folder" / "a.html").string(); },
                    {},
                    {},
                    2,
                    "No such file or directory"},
        FailureCase{"output_is_a_folder",
                    [](const ScratchDir& d) {
                        std::filesystem::create_directory(d / "a.html");
                        return (d / "a.html").string();
                    },
                    {},
                    {},
                    2,
                    "Is a directory"},
        FailureCase{"link_into_a_missing_folder",
                    [](const ScratchDir& d) {
                        std::filesystem::create_symlink("gone/a.html", d / "link.html");
                        return (d / "link.html").string();
                    },
                    {},
                    {},
                    2,
                    "No such file or directory"},
        // Neither the folder nor the page may be written: the page is read-only
        // even to its owner, so that a tester who is not root, and so writes
        // as themselves, meets the refusal too.
        FailureCase{"unwritable_folder_and_page",
                    [](const ScratchDir& d) {
                        return oldPageIn(d, std::filesystem::perms(0555), std::filesystem::perms(0444));
                    },
                    {.unprivileged = true},
                    {},
                    2,
                    "Permission denied"},
        // A file-size limit far below the page (17 MB) stands in for a full disk.
        FailureCase{"disk_full_mid_page",
                    [](const ScratchDir& d) { return oldPageIn(d, std::filesystem::perms(0755)); },
                    {.fileSizeLimit = 3 << 20},
                    {},
                    300,
                    "File too large"},
        FailureCase{"disk_full_mid_named_page",
                    [](const ScratchDir& d) { return oldPageIn(d, std::filesystem::perms(0755)); },
                    {.fileSizeLimit = 3 << 20, .noUnnamedFiles = true},
                    {},
                    300,
                    "File too large"},
        // Nothing new is ever made in /dev.
        FailureCase{"new_name_in_dev",
                    [](const ScratchDir&) { return std::string("/dev/dotmosaic-no-such-page"); },
                    {},
                    {},
                    2,
                    "No such file or directory"},
        // The window's choice: no FIFO or device, which could block it.
        FailureCase{"fifo_refused",
                    [](const ScratchDir& d) {
                        ::mkfifo((d / "pipe.html").c_str(), 0644);
                        return (d / "pipe.html").string();
                    },
                    {},
                    {.allowStreams = false, .refusals = {}, .waitForOutput = {}},
                    2,
                    "not a regular file (a FIFO or device)"},
        FailureCase{"device_refused",
                    [](const ScratchDir&) { return std::string("/dev/null"); },
                    {},
                    {.allowStreams = false, .refusals = {}, .waitForOutput = {}},
                    2,
                    "not a regular file (a FIFO or device)"}),
    [](const testing::TestParamInfo<FailureCase>& row) { return row.param.name; });

TEST(PageFile, NothingIsLeftInDev)
{
    const std::vector<std::string> before = [] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator("/dev"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }();
    EXPECT_THROW(dotmosaic::writePageFile("/dev/dotmosaic-no-such-page", makeSource(3, 2)), PageFileError);
    std::vector<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator("/dev"))
        after.push_back(entry.path().filename().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

// Where the page lands when the output is not a plain name: what the user sees
// in the folder afterwards.
TEST(PageFile, SymbolicLinksAreFollowedAlsoToANewFile)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "pages");
    testfiles::writeFile(dir / "pages" / "real.html", "old page");
    std::filesystem::create_symlink("pages/real.html", dir / "link.html");
    std::filesystem::create_symlink("pages/new.html", dir / "dangling.html");
    dotmosaic::writePageFile((dir / "link.html").string(), makeSource(3, 2)).commit();
    dotmosaic::writePageFile((dir / "dangling.html").string(), makeSource(4, 2)).commit();
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.html"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.html"));
    EXPECT_EQ(testfiles::readFile(dir / "pages" / "real.html"), pageBytes(makeSource(3, 2)));
    EXPECT_EQ(testfiles::readFile(dir / "pages" / "new.html"), pageBytes(makeSource(4, 2)));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"dangling.html", "link.html", "pages"}));
}

TEST(PageFile, FifoIsWrittenIntoNotReplaced)
{
    ScratchDir dir;
    const std::string fifo = (dir / "pipe.html").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string received;
    std::thread reader([&] { received = testfiles::readFile(fifo); });
    dotmosaic::writePageFile(fifo, makeSource(50, 20)).commit();
    reader.join();
    EXPECT_EQ(received, pageBytes(makeSource(50, 20)));
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"pipe.html"});
}

TEST(PageFile, OpenFileBehindProcIsAppendedTo)
{
    // As /dev/stdout of a process whose output file was deleted: the page
    // goes after what is there, and no name is made or replaced. Also on a
    // kernel without openat2, which tells the way through /proc otherwise.
    for (const bool openat2 : {true, false}) {
        SCOPED_TRACE(openat2 ? "openat2" : "no openat2");
        ScratchDir dir;
        const int fd = ::open((dir / "gone.txt").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "head\n", 5), 5);
        ASSERT_EQ(::unlink((dir / "gone.txt").c_str()), 0);
        const int code = testfiles::runInChild({.noOpenat2 = !openat2}, [&] {
            for (const std::string prefix : {"/proc/self/fd/", "/dev/fd/"})
                dotmosaic::writePageFile(prefix + std::to_string(fd), makeSource(3, 2)).commit();
            return 0;
        });
        EXPECT_EQ(code, 0);
        std::string bytes(1 << 16, '\0');
        bytes.resize(static_cast<std::size_t>(::pread(fd, bytes.data(), bytes.size(), 0)));
        ::close(fd);
        EXPECT_EQ(bytes, "head\n" + pageBytes(makeSource(3, 2)) + pageBytes(makeSource(3, 2)));
        EXPECT_EQ(dir.names(), std::vector<std::string>{});
    }
}

// A page that may be written in a folder that may not (or a sticky folder
// where another user's page cannot be renamed over): rewritten in place, as
// `cat > page` would, keeping the file and its owner.
TEST(PageFile, WritablePageInAFolderThatIsNot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    for (const auto folderMode : {std::filesystem::perms(0555), std::filesystem::perms(01777)}) {
        SCOPED_TRACE(folderMode == std::filesystem::perms(0555) ? "read-only folder" : "sticky folder");
        ScratchDir dir;
        const std::string out = (dir / "a.html").string();
        testfiles::writeFile(out, std::string(100000, 'x'));
        ::chmod(out.c_str(), 0666);
        std::filesystem::permissions(dir.path(), folderMode);
        const ino_t inode = statOf(out).st_ino;
        const int code = testfiles::runInChild({.unprivileged = true}, [&] {
            dotmosaic::writePageFile(out, makeSource(30, 20)).commit();
            return 0;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(testfiles::readFile(out), pageBytes(makeSource(30, 20)));
        EXPECT_EQ(statOf(out).st_ino, inode);
        EXPECT_EQ(statOf(out).st_uid, 0u);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"a.html"});
    }
}

// Every regular file under `root` with its bytes, by path from `root`.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (!entry.is_symlink() && entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] = testfiles::readFile(entry.path());
    return files;
}

// The page's name in a folder of another user's, or in a sticky folder, as
// root sees it with fs.protected_symlinks and fs.protected_regular at 1. The
// kernel is the judge: each row is first built twice, and the twin's page
// opened with a plain open(O_WRONLY | O_CREAT | O_TRUNC) as `cat >` would; the page file
// must refuse exactly where the kernel refused, and otherwise write where the
// kernel's open wrote.
struct GuardCase {
    const char* name;
    uid_t folderOwner;
    // Makes "page.html" in the folder "names" (mode 01777): a link to
    // elsewhere/victim.txt (root's file), a file, or a link to the picture.
    std::function<void(const std::filesystem::path& base)> setUp;
    bool kernelRefuses;                   // what Linux says, checked so that a silent oracle cannot pass
    const char* page = "names/page.html"; // the output, from the base folder
};

void linkAs(const std::string& target, const std::filesystem::path& link, uid_t owner)
{
    std::filesystem::create_symlink(target, link);
    if (::lchown(link.c_str(), owner, owner) != 0)
        throw std::runtime_error("cannot give " + link.string() + " away");
}

constexpr uid_t kNobody = 65534;

TEST(PageFile, ObeysTheKernelsGuardsForStickyFolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the guards protect root from other users' links and files";
    const testfiles::KernelGuards guards;
    if (!guards.whyNot().empty())
        GTEST_SKIP() << guards.whyNot();
    const std::string victim = "../elsewhere/victim.txt";
    const GuardCase rows[] = {
        {"own_link", 0, [&](const auto& base) { linkAs(victim, base / "names/page.html", 0); }, false},
        {"foreign_link_in_a_sticky_folder", 0,
         [&](const auto& base) { linkAs(victim, base / "names/page.html", kNobody); }, true},
        {"foreign_link_in_its_owners_folder", kNobody,
         [&](const auto& base) { linkAs(victim, base / "names/page.html", kNobody); }, false},
        {"foreign_file_in_a_sticky_folder", 0,
         [](const auto& base) {
             testfiles::writeFile(base / "names/page.html", "their page");
             ASSERT_EQ(::chown((base / "names/page.html").c_str(), kNobody, kNobody), 0);
         },
         true},
        {"dangling_foreign_link", 0,
         [&](const auto& base) { linkAs("../elsewhere/made.html", base / "names/page.html", kNobody); },
         true},
        {"link_to_the_picture", 0,
         [&](const auto& base) { linkAs("../elsewhere/pic.bmp", base / "names/page.html", 0); }, false},
        // The guard judges the last link of a path only: a foreign link to a
        // folder, in the middle of the path, is followed to a new page.
        {"new_page_through_a_foreign_folder_link", 0,
         [&](const auto& base) { linkAs("../elsewhere", base / "names/folder", kNobody); }, false,
         "names/folder/new.html"},
    };
    const PageSource source = makeSource(3, 2);
    for (const GuardCase& row : rows) {
        SCOPED_TRACE(row.name);
        auto build = [&](const ScratchDir& dir) {
            std::filesystem::create_directory(dir / "names");
            std::filesystem::create_directory(dir / "elsewhere");
            testfiles::writeFile(dir / "elsewhere/victim.txt", "victim");
            testfiles::writeFile(dir / "elsewhere/pic.bmp", "picture");
            ASSERT_EQ(::chown((dir / "names").c_str(), row.folderOwner, row.folderOwner), 0);
            ASSERT_EQ(::chmod((dir / "names").c_str(), 01777), 0);
            ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
            row.setUp(dir.path());
        };
        ScratchDir twin;
        ScratchDir real;
        build(twin);
        build(real);

        const int fd = ::open((twin / row.page).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const bool kernelRefused = fd < 0;
        if (fd < 0) {
            EXPECT_EQ(errno, EACCES);
        } else {
            ASSERT_EQ(::write(fd, "twin", 4), 4);
            ::close(fd);
        }
        EXPECT_EQ(kernelRefused, row.kernelRefuses);

        const std::map<std::string, std::string> before = filesUnder(real.path());
        const std::string out = (real / row.page).string();
        dotmosaic::PageFileOptions options;
        options.refusals.push_back({dotmosaic::FileId::of(statOf(real / "elsewhere/pic.bmp")),
                                    "the page would replace its own picture"});
        std::string outcome = "written";
        try {
            dotmosaic::writePageFile(out, source, {}, options).commit();
        } catch (const PageFileError& error) {
            outcome = error.what();
        }

        if (kernelRefused) {
            EXPECT_EQ(outcome, "Cannot write " + out + ": Permission denied");
            EXPECT_EQ(filesUnder(real.path()), before);
        } else if (std::string(row.name) == "link_to_the_picture") {
            EXPECT_EQ(outcome, "Cannot write " + out + ": the page would replace its own picture");
            EXPECT_EQ(filesUnder(real.path()), before);
        } else {
            EXPECT_EQ(outcome, "written");
            // The page is where the kernel's open wrote, and nothing else changed.
            std::map<std::string, std::string> expected = before;
            for (const auto& [path, bytes] : filesUnder(twin.path()))
                if (bytes == "twin")
                    expected[path] = pageBytes(source);
            EXPECT_NE(expected, before);
            EXPECT_EQ(filesUnder(real.path()), expected);
        }
    }
}

// A link or another name of the picture put in the page's place while the page
// is being written (here from the progress callback, at row 10) does not get
// the page: what took the name is swapped back, and the picture is as it was.
TEST(PageFile, ANameSwappedInMidPageKeepsThePicture)
{
    for (const bool hardLink : {false, true}) {
        SCOPED_TRACE(hardLink ? "hard link to the picture" : "symbolic link to the picture");
        ScratchDir dir;
        const std::string out = (dir / "page.html").string();
        testfiles::writeFile(dir / "pic.bmp", "picture");
        testfiles::writeFile(out, "old page");
        dotmosaic::PageFileOptions options;
        options.refusals.push_back(
            {dotmosaic::FileId::of(statOf(dir / "pic.bmp")), "the page would replace its own picture"});
        const auto swapIn = [&](int rows) {
            if (rows != 10)
                return;
            const std::filesystem::path swapped = dir / "swapped";
            if (hardLink)
                std::filesystem::create_hard_link(dir / "pic.bmp", swapped);
            else
                std::filesystem::create_symlink("pic.bmp", swapped);
            std::filesystem::rename(swapped, out);
        };
        try {
            dotmosaic::writePageFile(out, makeSource(2000, 50), swapIn, options).commit();
            ADD_FAILURE() << "the page was put in place";
        } catch (const PageFileError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Cannot write " + out + ": another file took the page's name while it was written");
        }
        EXPECT_EQ(testfiles::readFile(dir / "pic.bmp"), "picture");
        EXPECT_EQ(testfiles::readFile(out), "picture");
        EXPECT_EQ(std::filesystem::is_symlink(out), !hardLink);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"page.html", "pic.bmp"}));
    }
}

// Spins until `done()` or until this process has spent `cpuSeconds` of CPU
// time. A bound against a hang, by CPU time rather than by the clock: on a
// loaded machine a second of CPU takes many seconds to come, and a wait by the
// clock could end before the signal it waits for.
void spinUntil(const std::function<bool()>& done, long cpuSeconds)
{
    for (timespec spent{}; !done();) {
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
        if (spent.tv_sec >= cpuSeconds)
            return;
    }
}

// A death mid-page, SIGKILL included, leaves the old page and no other name;
// where the file system has no unnamed files, the signals that a terminal, a
// `timeout` or a closed pipe send still remove the named temporary file.
struct DeathCase {
    const char* name;
    int signal;
    bool unnamed;
    // Instead of sending the signal: a CPU-time limit of this many seconds,
    // soft and hard alike (`ulimit -t`), and a page that spins at row 50.
    int cpuSeconds = 0;
};

std::ostream& operator<<(std::ostream& out, const DeathCase& row)
{
    return out << row.name;
}

class PageFileDeaths : public testing::TestWithParam<DeathCase> {};

TEST_P(PageFileDeaths, LeaveNothingBehind)
{
    const DeathCase c = GetParam();
    ScratchDir dir;
    const std::string out = (dir / "a.html").string();
    testfiles::writeFile(out, "old page");
    const int code = testfiles::runInChild({.noUnnamedFiles = !c.unnamed}, [&] {
        const rlimit noCore{0, 0}; // QUIT and XCPU would dump one
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (c.cpuSeconds > 0) {
            const rlimit cpu{static_cast<rlim_t>(c.cpuSeconds), static_cast<rlim_t>(c.cpuSeconds)};
            ::setrlimit(RLIMIT_CPU, &cpu);
        }
        dotmosaic::endOnSignalsWithoutTemporaryPages();
        dotmosaic::writePageFile(out, makeSource(2000, 100), [&](int rows) {
            if (rows != 50)
                return;
            if (c.cpuSeconds == 0)
                ::kill(::getpid(), c.signal);
            // Busy until the signal or the CPU limit ends us; bounded, in case neither does.
            spinUntil([] { return false; }, c.cpuSeconds + 30);
        }).commit();
        return 0;
    });
    EXPECT_EQ(code, 128 + c.signal);
    EXPECT_EQ(testfiles::readFile(out), "old page");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.html"});
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, PageFileDeaths,
    testing::Values(DeathCase{"kill_unnamed", SIGKILL, true}, DeathCase{"int_named", SIGINT, false},
                    DeathCase{"term_named", SIGTERM, false}, DeathCase{"hup_named", SIGHUP, false},
                    DeathCase{"pipe_named", SIGPIPE, false}, DeathCase{"quit_named", SIGQUIT, false},
                    DeathCase{"usr1_named", SIGUSR1, false}, DeathCase{"usr2_named", SIGUSR2, false},
                    DeathCase{"alrm_named", SIGALRM, false}, DeathCase{"vtalrm_named", SIGVTALRM, false},
                    DeathCase{"xcpu_named", SIGXCPU, false}, DeathCase{"realtime_named", SIGRTMIN + 1, false},
                    DeathCase{"cpu_time_limit_named", SIGXCPU, false, 2}),
    [](const testing::TestParamInfo<DeathCase>& row) { return row.param.name; });

TEST(PageFile, ToAnOpenDescriptorAtItsOffset)
{
    ScratchDir dir;
    const int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(fd, "head\n", 5), 5);
    dotmosaic::writePageToDescriptor(fd, "standard output", makeSource(3, 2));
    ASSERT_EQ(::write(fd, "foot\n", 5), 5);
    ::close(fd);
    EXPECT_EQ(testfiles::readFile(dir / "out"), "head\n" + pageBytes(makeSource(3, 2)) + "foot\n");
}

// A signal that ends the process mid-page (Ctrl-C, `timeout`) cuts a regular
// file reached through an open descriptor (standard output) back to where the
// page began, as a failure does: after `>` and after `>>`. The descriptor's
// offset, shared with the shell in `{ ...; } > f`, goes back there too, so
// that what a later command writes follows the file's end.
TEST(PageFile, ADescriptorsFileIsCutBackWhenASignalEndsThePage)
{
    for (const bool appending : {false, true}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(appending ? "appended, " : "at its offset, ") + ::strsignal(signal));
            ScratchDir dir;
            const std::string out = (dir / "out").string();
            testfiles::writeFile(out, "head\n");
            const int fd = ::open(out.c_str(), O_WRONLY | (appending ? O_APPEND : 0));
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::lseek(fd, 0, SEEK_END), 5);
            const int code = testfiles::runInChild({}, [&] {
                dotmosaic::endOnSignalsWithoutTemporaryPages();
                dotmosaic::writePageToDescriptor(fd, "standard output", makeSource(2000, 100), [&](int rows) {
                    if (rows == 50)
                        ::kill(::getpid(), signal);
                });
                return 2;
            });
            EXPECT_EQ(code, 128 + signal);
            EXPECT_EQ(::write(fd, "foot\n", 5), 5);
            ::close(fd);
            ASSERT_EQ(std::filesystem::file_size(out), 10u);
            EXPECT_EQ(testfiles::readFile(out), "head\nfoot\n");
        }
    }
}

// The same with the signal sent from a thread of its own at every point of
// the page, and handled by the thread formatting the page, by the thread
// writing its blocks, or by one that has nothing to do with it (another
// job's): whichever it is, no byte of the page lands after the cut (for a
// descriptor not appending, that would leave a hole and then bytes).
TEST(PageFile, ADescriptorsFileIsCutBackWhicheverThreadHandlesTheSignal)
{
    enum Handler { kFormatter, kWriter, kBystander };
    static const char* const kHandlers[] = {"the formatting thread", "the writing thread", "another thread"};
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    constexpr int kRows = 60; // about 3.4 MB: four blocks for the writer
    ScratchDir dir;
    const std::string out = (dir / "out").string();
    std::vector<std::string> partial; // the rounds whose file kept bytes of the page
    for (int round = 0; round < 360; ++round) {
        const bool appending = round % 2 == 1;
        const Handler handler = static_cast<Handler>(round / 2 % 3);
        const int signal = signals[round / 6 % 3];
        const int row = 1 + round * 7 % (kRows - 1); // the row after which the signal goes
        testfiles::writeFile(out, "head\n");
        const int fd = ::open(out.c_str(), O_WRONLY | (appending ? O_APPEND : 0));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, 0, SEEK_END), 5);
        const int code = testfiles::runInChild({}, [&] {
            dotmosaic::endOnSignalsWithoutTemporaryPages();
            const pid_t formatter = ::gettid();
            std::atomic<int> rowsDone{0};
            std::thread sender([&] {
                while (rowsDone.load() < row) {}
                pid_t to = ::gettid(); // kBystander: handled right here
                if (handler == kFormatter) {
                    to = formatter;
                } else if (handler == kWriter) {
                    // The page's writer is the one thread besides these two.
                    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
                        const pid_t tid = std::stoi(task.path().filename().string());
                        if (tid != formatter && tid != ::gettid())
                            to = tid;
                    }
                }
                ::tgkill(::getpid(), to, signal);
                for (;;)
                    ::pause();
            });
            sender.detach();
            dotmosaic::writePageToDescriptor(fd, "standard output", makeSource(2000, kRows), [&](int rows) {
                rowsDone.store(rows);
                // The page is not finished before the signal comes; bounded, in case it never does.
                spinUntil([&] { return rows != kRows; }, 30);
            });
            return 2;
        });
        ASSERT_EQ(code, 128 + signal) << "round " << round;
        ASSERT_EQ(::write(fd, "foot\n", 5), 5);
        ::close(fd);
        if (testfiles::readFile(out) != "head\nfoot\n")
            partial.push_back("round " + std::to_string(round) + ": " + kHandlers[handler] +
                              (appending ? ", appended, " : ", at its offset, ") + ::strsignal(signal) +
                              ", after row " + std::to_string(row) + ": " +
                              std::to_string(std::filesystem::file_size(out)) + " bytes");
    }
    EXPECT_EQ(partial, std::vector<std::string>{});
}

// A regular file reached through /proc or /dev (`-o /dev/fd/3 3>>log`) is
// appended to, and a page that fails there, or that a signal ends, is cut back:
// the file keeps the bytes it had, and no partial page.
TEST(PageFile, AnOpenFileReachedThroughProcIsCutBackWhenThePageFails)
{
    for (const int signal : {0, SIGTERM}) {
        SCOPED_TRACE(signal == 0 ? "a failure" : ::strsignal(signal));
        ScratchDir dir;
        const std::string log = (dir / "log").string();
        testfiles::writeFile(log, "head\n");
        const int code = testfiles::runInChild({}, [&] {
            const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0)
                return 1;
            dotmosaic::endOnSignalsWithoutTemporaryPages();
            struct Stop {};
            try {
                dotmosaic::writePageFile("/proc/self/fd/" + std::to_string(fd), makeSource(2000, 100),
                                         [&](int rows) {
                                             if (rows != 50)
                                                 return;
                                             if (signal != 0)
                                                 ::kill(::getpid(), signal);
                                             throw Stop{};
                                         })
                    .commit();
            } catch (const Stop&) {
                return 0;
            }
            return 2;
        });
        EXPECT_EQ(code, signal == 0 ? 0 : 128 + signal);
        ASSERT_EQ(std::filesystem::file_size(log), 5u);
        EXPECT_EQ(testfiles::readFile(log), "head\n");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"log"});
    }
}

TEST(PageFile, SinkFailureStopsThePage)
{
    struct FailingSink : dotmosaic::ByteSink {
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
