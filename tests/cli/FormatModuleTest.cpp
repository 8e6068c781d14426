// The converter's HEIC, AVIF and TIFF readers live in modules of their own,
// loaded at the first such picture, and Little CMS is loaded at the first
// colour profile: a run of other pictures without profiles maps none of
// those libraries, and a converter without its modules still converts the
// rest, telling each such picture why it cannot.

#include "BmpWriter.h"
#include "ChildProcess.h"
#include "JpegWriter.h"
#include "PageBytes.h"
#include "Sanitizers.h"
#include "TestFiles.h"

#include <webp/encode.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using testfiles::ScratchDir;

namespace {

constexpr int kSide = 16;

// A 16 x 16 picture of a few colours, 0x00BBGGRR, top row first.
std::vector<std::uint32_t> tinyPixels()
{
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            pixels.push_back(static_cast<std::uint32_t>(x * 16) | static_cast<std::uint32_t>(y * 16) << 8 |
                             0x400000u);
    return pixels;
}

std::string tinyBmp()
{
    const testfiles::BmpFormat format(kSide, kSide);
    const std::uint32_t stride = testfiles::bmpStride(format);
    std::string data;
    const std::vector<std::uint32_t> pixels = tinyPixels();
    for (int y = kSide - 1; y >= 0; --y) {
        for (int x = 0; x < kSide; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y * kSide + x)];
            data += static_cast<char>(p >> 16 & 0xFF);
            data += static_cast<char>(p >> 8 & 0xFF);
            data += static_cast<char>(p & 0xFF);
        }
        data.append(stride - kSide * 3, '\0');
    }
    return testfiles::bmpHeaders(format, static_cast<std::uint32_t>(data.size())) + data;
}

std::string tinyWebp()
{
    std::vector<std::uint8_t> rgb;
    for (const std::uint32_t p : tinyPixels())
        for (const int shift : {0, 8, 16})
            rgb.push_back(static_cast<std::uint8_t>(p >> shift & 0xFF));
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeLosslessRGB(rgb.data(), kSide, kSide, kSide * 3, &encoded);
    std::string bytes(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    return bytes;
}

// A file that begins as a HEIC does: its type box names the HEVC image brand.
const std::string kHeicStart = std::string("\0\0\0\x18"
                                           "ftypheic\0\0\0\0mif1heic",
                                           24);

// What /proc/PID/maps of the converter lists while it writes the page of
// `picture` (in `dir`) to a pipe: the page, made far wider than its picture,
// fills the pipe, so the converter is still there, past its reading, when the
// first bytes arrive. The run must then end well.
std::string mapsWhileWriting(const ScratchDir& dir, const std::string& picture)
{
    int pipeEnds[2];
    EXPECT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096); // the least a pipe holds, far below the page
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0)
            ::_exit(93);
        ::dup2(pipeEnds[1], 1);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::execl(DOTMOSAIC_CONVERT, DOTMOSAIC_CONVERT, "--width", "600", "-o", "-", picture.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(95);
    }
    ::close(pipeEnds[1]);
    pollfd ready{pipeEnds[0], POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 60000), 1) << picture << ": no page came";
    const std::string maps = testfiles::readFile("/proc/" + std::to_string(pid) + "/maps");
    std::string page;
    char buffer[65536];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        page.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    EXPECT_EQ(testfiles::waitWithin(pid, 60), 0) << picture;
    EXPECT_EQ(page.rfind(testfiles::kPageHeader, 0), 0u) << picture << ": " << page.substr(0, 200);
    return maps;
}

// The file names of the libraries a maps text lists that belong to HEIF or
// TIFF, to the modules that read them, or to colour profiles (Little CMS).
std::vector<std::string> heifAndTiffLibraries(const std::string& maps)
{
    std::vector<std::string> found;
    for (const char* name : {"liblcms2", "libheif", "libx265", "libaom", "libdav1d", "libde265", "libtiff",
                             "dotmosaic-heif", "dotmosaic-tiff"})
        if (maps.find(std::string("/") + name) != std::string::npos)
            found.emplace_back(name);
    return found;
}

struct ProgramRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `args` in `dir`, under an address-space limit of `kib`
// KiB where it is not 0, its output and errors kept.
ProgramRun runIn(const std::filesystem::path& dir, const std::string& program,
                 const std::vector<std::string>& args, long kib = 0)
{
    const std::string out = (dir / "out").string();
    const std::string err = (dir / "err").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(93);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        if (kib > 0) {
            const rlimit limit{static_cast<rlim_t>(kib) * 1024, static_cast<rlim_t>(kib) * 1024};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(95);
    }
    ProgramRun run;
    run.code = testfiles::waitWithin(pid, 60);
    run.out = testfiles::readFile(out);
    run.err = testfiles::readFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

TEST(FormatModule, OtherPicturesWithoutProfilesMapNoHeifTiffOrColourLibrary)
{
    ScratchDir dir;
    testfiles::writeFile(dir / "tiny.bmp", tinyBmp());
    testfiles::writeFile(dir / "tiny.jpg", testfiles::encodeJpeg(kSide, kSide, tinyPixels(), {}));
    testfiles::writeFile(dir / "tiny.webp", tinyWebp());
    std::filesystem::copy_file(std::filesystem::path(DOTMOSAIC_PHOTOS) / "example.png", dir / "example.png");
    for (const char* picture : {"tiny.bmp", "example.png", "tiny.jpg", "tiny.webp"}) {
        SCOPED_TRACE(picture);
        EXPECT_EQ(heifAndTiffLibraries(mapsWhileWriting(dir, picture)), std::vector<std::string>{});
    }
    // The same look sees them where a TIFF brings them (its module links
    // Little CMS as a reader of profiles).
    std::filesystem::copy_file(std::filesystem::path(DOTMOSAIC_PHOTOS) / "example.tif", dir / "tiny.tif");
    EXPECT_EQ(heifAndTiffLibraries(mapsWhileWriting(dir, "tiny.tif")),
              (std::vector<std::string>{"liblcms2", "libtiff", "dotmosaic-tiff"}));
}

TEST(FormatModule, WithoutItEachSuchPictureSaysSoAndTheRestConvert)
{
    // The converter alone, copied into a folder of its own: its modules are
    // looked for beside it, where the build put them, and are not there.
    ScratchDir dir;
    const std::filesystem::path home = std::filesystem::canonical(dir.path());
    const std::filesystem::path built(DOTMOSAIC_CONVERT);
    std::filesystem::create_directory(home / "bin");
    std::filesystem::copy_file(built, home / "bin" / "dotmosaic-convert");
    const auto copied = [&](const char* module) {
        return (home / "bin" / std::filesystem::path(module).lexically_relative(built.parent_path()))
            .lexically_normal()
            .string();
    };
    const std::string heif = copied(DOTMOSAIC_HEIF_MODULE);
    const std::string tiff = copied(DOTMOSAIC_TIFF_MODULE);
    ASSERT_EQ(heif.rfind(home.string() + "/", 0), 0u) << heif;

    std::filesystem::copy_file(std::filesystem::path(DOTMOSAIC_PHOTOS) / "example.tif", home / "a.tif");
    testfiles::writeFile(home / "b.bmp", tinyBmp());
    testfiles::writeFile(home / "c.heic", kHeicStart);
    testfiles::writeFile(home / "d.avif", std::string("\0\0\0\x14"
                                                      "ftypavif\0\0\0\0mif1",
                                                      20));
    const ProgramRun run =
        runIn(home, (home / "bin" / "dotmosaic-convert").string(), {"a.tif", "b.bmp", "c.heic", "d.avif"});
    EXPECT_EQ(run.code, 1);
    const std::string reason =
        ", which could not be loaded: cannot open shared object file: No such file or directory\n";
    EXPECT_EQ(run.err, "dotmosaic-convert: a.tif: TIFF pictures need the module " + tiff + reason +
                           "dotmosaic-convert: c.heic: HEIC pictures need the module " + heif + reason +
                           "dotmosaic-convert: d.avif: AVIF pictures need the module " + heif + reason);
    EXPECT_EQ(run.out, "b.html\n");
    EXPECT_TRUE(std::filesystem::exists(home / "b.html"));
    EXPECT_FALSE(std::filesystem::exists(home / "a.html"));
    EXPECT_FALSE(std::filesystem::exists(home / "c.html"));
    EXPECT_FALSE(std::filesystem::exists(home / "d.html"));
}

TEST(FormatModule, OneWithoutRoomToLoadIsToldAsMemory)
{
    // Under the least address-space limit at which a small bitmap converts
    // (found here, in steps of 512 KiB), the HEIF module, with libheif and
    // its codecs, has no room: the HEIC picture is refused as memory, and
    // the bitmap converts beside it.
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    ScratchDir dir;
    testfiles::writeFile(dir / "b.bmp", tinyBmp());
    testfiles::writeFile(dir / "c.heic", kHeicStart);
    long kib = 4096;
    while (kib < 65536 && runIn(dir.path(), DOTMOSAIC_CONVERT, {"-j", "1", "b.bmp"}, kib).code != 0)
        kib += 512;
    ASSERT_LT(kib, 65536) << "a 16 x 16 bitmap did not convert under 64 MiB";
    std::filesystem::remove(dir / "b.html");
    const ProgramRun run = runIn(dir.path(), DOTMOSAIC_CONVERT, {"-j", "1", "c.heic", "b.bmp"}, kib);
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "dotmosaic-convert: c.heic: Not enough memory\n");
    EXPECT_EQ(run.out, "b.html\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "b.html"));
}

TEST(FormatModule, EveryLimitBelowWhatAHeicNeedsEndsInMemory)
{
    // From the least address-space limit at which a small bitmap converts
    // upward, in steps of 1 MiB, until the HEIC picture converts: each run
    // below ends (a decoder whose thread could not start once waited
    // forever), is refused in the one wording of memory (a library thread
    // that could not start was told as a failed write) and leaves no page.
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    ScratchDir dir;
    testfiles::writeFile(dir / "b.bmp", tinyBmp());
    std::filesystem::copy_file(std::filesystem::path(DOTMOSAIC_PHOTOS) / "example.heic", dir / "e.heic");
    long kib = 4096;
    while (kib < 65536 && runIn(dir.path(), DOTMOSAIC_CONVERT, {"-j", "1", "b.bmp"}, kib).code != 0)
        kib += 512;
    ASSERT_LT(kib, 65536) << "a 16 x 16 bitmap did not convert under 64 MiB";
    const long kMostKib = 512 * 1024;
    for (; kib < kMostKib; kib += 1024) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kib));
        const ProgramRun run = runIn(dir.path(), DOTMOSAIC_CONVERT, {"-j", "1", "e.heic"}, kib);
        if (run.code == 0) {
            EXPECT_EQ(run.out, "e.html\n");
            EXPECT_TRUE(std::filesystem::exists(dir / "e.html"));
            break;
        }
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "dotmosaic-convert: e.heic: Not enough memory\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "e.html"));
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_LT(kib, kMostKib) << "the HEIC picture did not convert under 512 MiB";
}

} // namespace
