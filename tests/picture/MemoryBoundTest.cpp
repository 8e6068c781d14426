// Hostile pictures, each converted in a child whose address space may grow
// by its bound at most: small files that declare gigabytes, files that hold
// far more than they weigh, and page sizes far beyond the picture. Each row
// gives the page's pixels or the refusal, and the bound it runs within.

#include "Picture.h"
#include "PictureFile.h"
#include "PicturePage.h"
#include "PictureSize.h"
#include "ReaderFormats.h"

#include "HostilePictures.h"
#include "MemoryLimit.h"
#include "Sanitizers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

using dotmosaic::PictureError;

namespace {

constexpr std::uint64_t kMiB = 1u << 20;

struct BoundCase {
    const char* name;
    const char* file; // its name, whose extension chooses the reader
    std::function<std::string()> make;
    int width;  // the page size asked for, 0 for none
    int height; // likewise
    // The bound beyond what the test process holds: 64 MiB, plus the file
    // when it is held, plus what the picture holds (raw rows, a whole
    // picture at its own depth).
    std::uint64_t bound;
    // The page: its size and each dot's colour (0x00BBGGRR), or the refusal.
    int pageWidth;
    int pageHeight;
    std::function<std::uint32_t(int x, int y)> dot;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const BoundCase& row)
{
    return out << row.name;
}

enum Outcome { AsExpected = 0, WrongMessage = 1, WrongPage = 2, NoRefusal = 3, OtherError = 4 };

// Reads the page as the page writer does, 16384 dots of a row at a time,
// and checks every dot.
int convertAndCheck(const std::string& path, const BoundCase& c)
{
    try {
        const dotmosaic::PictureFile picture(path, testformats::kBitmapsAndPhotos);
        const dotmosaic::PictureSize own{picture.width(), picture.height()};
        const dotmosaic::PictureSize page = dotmosaic::targetSize(own, c.width, c.height);
        // Joined as the converter joins them: resized when the size is not the picture's own.
        const dotmosaic::PicturePage joined(picture.rows(), page);
        const dotmosaic::PageSource& rows = joined.source();
        if (!c.message && (page.width != c.pageWidth || page.height != c.pageHeight)) {
            std::fprintf(stderr, "a page of %d x %d\n", page.width, page.height);
            return WrongPage;
        }
        std::vector<std::uint32_t> piece(16384);
        for (int y = 0; y < page.height; ++y) {
            for (int x0 = 0; x0 < page.width; x0 += 16384) {
                const int count = std::min(16384, page.width - x0);
                const std::uint32_t* dots = rows.fetchRow(y, x0, count, piece.data());
                if (c.message)
                    continue;
                for (int i = 0; i < count; ++i) {
                    if (dots[i] != c.dot(x0 + i, y)) {
                        std::fprintf(stderr, "dot (%d, %d) is %06x, not %06x\n", x0 + i, y,
                                     static_cast<unsigned>(dots[i]), static_cast<unsigned>(c.dot(x0 + i, y)));
                        return WrongPage;
                    }
                }
            }
        }
        return c.message ? NoRefusal : AsExpected;
    } catch (const PictureError& error) {
        if (c.message && std::string(error.what()) == c.message)
            return AsExpected;
        std::fprintf(stderr, "%s\n", error.what());
        return WrongMessage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return OtherError;
    }
}

class MemoryBound : public testing::TestWithParam<BoundCase> {};

TEST_P(MemoryBound, HoldsWhatThePictureHolds)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    const BoundCase c = GetParam();
    testfiles::ScratchDir dir;
    const std::string path = (dir / c.file).string();
    std::uint64_t fileSize = 0;
    {
        const std::string bytes = c.make();
        fileSize = bytes.size();
        testfiles::writeFile(path, bytes);
    }
    const int outcome =
        memorylimit::withinMemory(c.bound + fileSize, [&] { return convertAndCheck(path, c); });
    EXPECT_EQ(outcome, AsExpected) << "within " << ((c.bound + fileSize) >> 10) << " KiB";
}

constexpr std::uint32_t kWhite = 0xFFFFFF;
const auto grey = [](int, int) { return 0x808080u; };

// A picture's row as the file stores it: 50 MB for 400000000 1-bit pixels.
constexpr std::uint64_t kWideRawRow = 50000001;

INSTANTIATE_TEST_SUITE_P(
    Hostile, MemoryBound,
    testing::Values(
        BoundCase{"CutWidePngIsRefusedBeforeItsRow",
                  "cut.png",
                  testfiles::cutWidePng,
                  0,
                  0,
                  64 * kMiB,
                  0,
                  0,
                  {},
                  "PNG data is corrupt: the image data is too short for the image's size"},
        BoundCase{"WideOneBitPngKeepsItsDepth", "wide.png", [] { return testfiles::wideOneBitPng(); }, 0, 0,
                  64 * kMiB + 3 * kWideRawRow, 400000000, 1,
                  [](int x, int) { return x % 2 == 0 ? kWhite : 0u; }, nullptr},
        BoundCase{"WideOneBitPngToOneDot", "wide.png", [] { return testfiles::wideOneBitPng(); }, 1, 0,
                  64 * kMiB + 3 * kWideRawRow, 1, 1, grey, nullptr},
        BoundCase{"WideTwoRowPngToOneDot", "wide.png", [] { return testfiles::wideOneBitPng(200000000, 2); },
                  1, 0, 64 * kMiB + 3 * kWideRawRow, 1, 1, grey, nullptr},
        BoundCase{"WideOneBitBmpToOneDot", "wide.bmp", testfiles::wideOneBitBmp, 1, 0, 64 * kMiB, 1, 1, grey,
                  nullptr},
        BoundCase{"WideRleBmpToAHundredDots", "wide.bmp", testfiles::wideRle8Bmp, 100, 0, 64 * kMiB, 100, 1,
                  [](int, int) { return 0x8080FFu; }, nullptr},
        BoundCase{"SmallBmpToAPage400000000Wide", "columns.bmp", [] { return testfiles::columnsBmp(40, 23); },
                  400000000, 1, 64 * kMiB, 400000000, 1,
                  [](int x, int) { return testfiles::columnColour(x / 10000000); }, nullptr},
        BoundCase{"OnePixelToAPage400000000Wide", "one.bmp", [] { return testfiles::columnsBmp(1, 1); },
                  400000000, 1, 64 * kMiB, 400000000, 1, [](int, int) { return testfiles::columnColour(0); },
                  nullptr},
        BoundCase{"CutInterlacedPngCountsItsImageData",
                  "cut.png",
                  testfiles::cutInterlacedPng,
                  200,
                  0,
                  64 * kMiB,
                  0,
                  0,
                  {},
                  "PNG data is corrupt: the image data is too short for the image's size"},
        BoundCase{"InterlacedOneBitPngIsWholeAtItsDepth", "interlaced.png", testfiles::interlacedOneBitPng,
                  200, 0, 64 * kMiB + 20000 * 2500, 200, 200,
                  [](int, int y) { return y < 100 ? kWhite : 0u; }, nullptr},
        BoundCase{"CutTurnedJpegIsResizedBeforeItTurns",
                  "turned.jpg",
                  testfiles::cutTurnedJpeg,
                  200,
                  0,
                  64 * kMiB,
                  0,
                  0,
                  {},
                  "JPEG data is corrupt: the data ends early"},
        // Held whole at its own size, as its rows decode: not 1.6 GB first.
        BoundCase{"CutTurnedJpegAtItsOwnSizeHoldsWhatItsDataGives",
                  "turned.jpg",
                  testfiles::cutTurnedJpeg,
                  0,
                  0,
                  64 * kMiB,
                  0,
                  0,
                  {},
                  "JPEG data is corrupt: the data ends early"},
        // Its coefficients, held whole, would be sized from the frame
        // header: 20000 x 20000 needs far more than its 4 KB can code.
        BoundCase{"ProgressiveJpegClaimingMoreThanItsDataIsRefused",
                  "claims.jpg",
                  [] { return testfiles::progressiveJpegClaiming(20000, 20000); },
                  200,
                  0,
                  64 * kMiB,
                  0,
                  0,
                  {},
                  "JPEG data is corrupt: the data ends early"},
        BoundCase{"TurnedDeflateTiffStripClaimingMoreThanItsDataIsRefused",
                  "turned.tif",
                  [] { return testfiles::tiffDeclaringOneStrip(8, 6); },
                  200,
                  0,
                  64 * kMiB,
                  0,
                  0,
                  {},
                  "TIFF data is corrupt: the data ends early"},
        BoundCase{"InterlacedGifWhoseDataEndsAfterTwoRowsIsRefused",
                  "interlaced.gif",
                  [] { return testfiles::gifOfZeros(20000, 20000, true, 40000, 160000); },
                  200,
                  0,
                  64 * kMiB,
                  0,
                  0,
                  {},
                  "GIF data is corrupt: Image EOF detected before image complete"},
        BoundCase{"CutRleBmpIsAStreamReadError",
                  "cut.bmp",
                  testfiles::cutRle8Bmp,
                  0,
                  0,
                  64 * kMiB,
                  0,
                  0,
                  {},
                  "Stream read error"},
        BoundCase{"PngWithAThousandTextChunks", "text.png", [] { return testfiles::pngWithText(1001); }, 0, 0,
                  64 * kMiB, 4, 2,
                  [](int x, int y) { return testfiles::kTextPngPixels[static_cast<std::size_t>(y * 4 + x)]; },
                  nullptr},
        BoundCase{"PngTooLargeNamesItsSize",
                  "large.png",
                  [] { return testfiles::pngDeclaring(2147483647u, 1); },
                  0,
                  0,
                  64 * kMiB,
                  0,
                  0,
                  {},
                  "PNG image is too large (2147483647 x 1 pixels; the limit is 400000000)"},
        // Refused from its data before 1 GiB is taken for the picture it claims.
        BoundCase{"HostileWebpHeaderIsRefusedFromItsData",
                  "claims.webp",
                  testfiles::hostileWebpHeader,
                  0,
                  0,
                  16 * kMiB,
                  0,
                  0,
                  {},
                  "WebP data is corrupt: bitstream error"},
        BoundCase{"JpegTooLargeNamesItsSize",
                  "large.jpg",
                  [] { return testfiles::jpegClaiming(testfiles::noiseJpeg(16, 16), 65535, 1); },
                  0,
                  0,
                  64 * kMiB,
                  0,
                  0,
                  {},
                  "JPEG image is too large (65535 x 1 pixels; the limit is 400000000)"}),
    [](const testing::TestParamInfo<BoundCase>& row) { return std::string(row.param.name); });

} // namespace
