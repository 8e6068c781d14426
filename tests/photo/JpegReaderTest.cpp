// The JPEG reader against libjpeg itself: pictures encoded here from known
// pixels decode to exactly what libjpeg decodes them to, the EXIF orientation
// turns them as a viewer would, and damaged files are refused.

#include "ExifOrientation.h"
#include "InputFile.h"
#include "JpegReader.h"
#include "Picture.h"
#include "PictureSize.h"
#include "ResizedSource.h"

#include "JpegWriter.h"
#include "MemoryLimit.h"
#include "RowSourceTesting.h"
#include "Sanitizers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <jerror.h>

#include <random>

using dotmosaic::JpegReader;
using dotmosaic::PictureError;
using rowsource::bytesOf;

namespace {

using Encoding = testfiles::JpegEncoding;
using testfiles::encodeJpeg;

// A photo-like test picture: smooth gradients with some noise, the same on
// every run, as 0x00BBGGRR.
std::vector<std::uint32_t> photo(int width, int height, unsigned seed = 1)
{
    std::mt19937 random(seed);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto noise = [&] { return static_cast<int>(random() % 40); };
            const int r = std::min(255, x * 255 / std::max(1, width - 1) * 3 / 4 + noise());
            const int g = std::min(255, y * 255 / std::max(1, height - 1) * 3 / 4 + noise());
            const int b = std::min(255, (x + y) * 2 % 200 + noise());
            pixels.push_back(static_cast<std::uint32_t>(r | g << 8 | b << 16));
        }
    return pixels;
}

std::string errorOf(const std::string& bytes)
{
    try {
        JpegReader reader(bytesOf(bytes));
        rowsource::readAll(reader);
    } catch (const PictureError& error) {
        return error.what();
    }
    return "(no error)";
}

struct Kind {
    const char* name;
    int width;
    int height;
    Encoding how;
};

std::ostream& operator<<(std::ostream& out, const Kind& row)
{
    return out << row.name;
}

class JpegKinds : public testing::TestWithParam<Kind> {};

TEST_P(JpegKinds, DecodeAsLibjpegDoes)
{
    const Kind& kind = GetParam();
    std::vector<std::uint32_t> pixels = photo(kind.width, kind.height);
    const std::string bytes = encodeJpeg(kind.width, kind.height, pixels, kind.how);
    const std::vector<std::uint32_t> expected = testfiles::decodeJpeg(bytes);

    JpegReader reader(bytesOf(bytes));
    ASSERT_EQ(reader.width(), kind.width);
    ASSERT_EQ(reader.height(), kind.height);
    EXPECT_EQ(reader.orientation(), 1);
    EXPECT_EQ(rowsource::readAll(reader), expected);

    JpegReader inPieces(bytesOf(bytes));
    EXPECT_EQ(rowsource::readInPieces(inPieces, 5), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegKinds,
    testing::Values(Kind{"Baseline420OddSize", 37, 23, {}}, Kind{"Baseline444", 37, 23, {.fullChroma = true}},
                    Kind{"Progressive", 37, 23, {.progressive = true}}, Kind{"Grey", 37, 23, {.grey = true}},
                    Kind{"RestartMarkers", 64, 48, {.restartRows = 1}}, Kind{"OnePixel", 1, 1, {}},
                    Kind{"OneRow", 50, 1, {}}, Kind{"OneColumn", 1, 50, {}}),
    [](const testing::TestParamInfo<Kind>& row) { return std::string(row.param.name); });

// What a reader makes of a file: its rows, or the message it fails with.
template <typename Open> std::string rowsOrError(Open open)
{
    try {
        JpegReader reader = open();
        const std::vector<std::uint32_t> rows = rowsource::readAll(reader);
        return std::string(reinterpret_cast<const char*>(rows.data()), rows.size() * sizeof rows[0]);
    } catch (const PictureError& error) {
        return std::string("error: ") + error.what();
    }
}

struct FileCase {
    const char* name;
    std::string bytes;
};

std::ostream& operator<<(std::ostream& out, const FileCase& row)
{
    return out << row.name;
}

class JpegFiles : public testing::TestWithParam<FileCase> {};

// Read from a file, a block at a time, a picture decodes to the same pixels,
// and a damaged one fails with the same message, as from its bytes in memory;
// the larger files span many blocks, and the progressive one is read in
// scans across them.
TEST_P(JpegFiles, ReadInBlocksAsFromMemory)
{
    const FileCase& row = GetParam();
    testfiles::ScratchDir dir;
    testfiles::writeFile(dir / "picture.jpg", row.bytes);
    const std::string fromMemory = rowsOrError([&] { return JpegReader(bytesOf(row.bytes)); });
    const std::string fromFile =
        rowsOrError([&] { return JpegReader(dotmosaic::InputFile::open((dir / "picture.jpg").string())); });
    // Pixels are compared as bytes; a message shows where it differs.
    EXPECT_TRUE(fromFile == fromMemory)
        << "from the file: " << fromFile.substr(0, 120) << "\nfrom memory: " << fromMemory.substr(0, 120);
}

const std::string kLargeBaseline = encodeJpeg(900, 700, photo(900, 700), {.fullChroma = true});
const std::string kLargeProgressive = encodeJpeg(900, 700, photo(900, 700), {.progressive = true});

INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegFiles,
    testing::Values(FileCase{"Small", encodeJpeg(37, 23, photo(37, 23), {})},
                    FileCase{"Large", kLargeBaseline}, FileCase{"LargeProgressive", kLargeProgressive},
                    FileCase{"CutInTheThirdBlock", kLargeBaseline.substr(0, 150000)},
                    FileCase{"ProgressiveCutShort", kLargeProgressive.substr(0, 150000)},
                    FileCase{"HeaderOnly", kLargeBaseline.substr(0, 600)}, FileCase{"Empty", ""}),
    [](const testing::TestParamInfo<FileCase>& row) { return std::string(row.param.name); });

TEST(JpegFiles, LargeCasesSpanManyBlocks)
{
    // The reader reads 64 KiB at a time.
    EXPECT_GT(kLargeBaseline.size(), 3u * 65536);
    EXPECT_GT(kLargeProgressive.size(), 3u * 65536);
}

TEST(JpegRows, MayBeSkipped)
{
    const std::string bytes = encodeJpeg(37, 23, photo(37, 23), {});
    const std::vector<std::uint32_t> expected = testfiles::decodeJpeg(bytes);
    JpegReader reader(bytesOf(bytes));
    std::vector<std::uint32_t> row(37);
    for (const int y : {3, 4, 17, 22}) {
        reader.readRow(y, 0, 37, row.data());
        EXPECT_TRUE(std::equal(row.begin(), row.end(), expected.begin() + y * 37)) << "row " << y;
    }
}

// An EXIF block with one directory entry before the orientation, in either
// byte order, as cameras write it.
std::string exifBlock(bool bigEndian, std::uint32_t orientation, std::uint32_t type = 3,
                      std::uint32_t count = 1)
{
    std::string s("Exif\0\0", 6);
    const auto put16 = [&](std::uint32_t v) {
        if (bigEndian) {
            s.push_back(static_cast<char>(v >> 8));
            s.push_back(static_cast<char>(v));
        } else {
            s.push_back(static_cast<char>(v));
            s.push_back(static_cast<char>(v >> 8));
        }
    };
    const auto put32 = [&](std::uint32_t v) {
        if (bigEndian) {
            put16(v >> 16);
            put16(v & 0xFFFF);
        } else {
            put16(v & 0xFFFF);
            put16(v >> 16);
        }
    };
    s += bigEndian ? "MM" : "II";
    put16(42);
    put32(8);      // IFD0 right after the header
    put16(2);      // two entries
    put16(0x010F); // Make, ASCII, 4 bytes in the value field
    put16(2);
    put32(4);
    s += "Cam";
    s.push_back('\0');
    put16(0x0112); // Orientation
    put16(type);
    put32(count);
    put16(orientation);
    put16(0);
    put32(0); // no further directory
    return s;
}

struct Turn {
    int orientation;
    bool bigEndian;
};

std::ostream& operator<<(std::ostream& out, const Turn& row)
{
    return out << row.orientation;
}

class JpegOrientation : public testing::TestWithParam<Turn> {};

TEST_P(JpegOrientation, TurnsThePictureUpright)
{
    const Turn turn = GetParam();
    const int w = 19;
    const int h = 11;
    const std::string bytes = encodeJpeg(
        w, h, photo(w, h), {.app1 = exifBlock(turn.bigEndian, static_cast<std::uint32_t>(turn.orientation))});
    const std::vector<std::uint32_t> stored = testfiles::decodeJpeg(bytes);

    JpegReader reader(bytesOf(bytes));
    EXPECT_EQ(reader.orientation(), turn.orientation);
    const bool transposed = turn.orientation >= 5;
    // The header gives the orientation and the size as shown before any row.
    EXPECT_EQ(reader.header().orientation, turn.orientation);
    EXPECT_EQ(reader.header().width, transposed ? h : w);
    EXPECT_EQ(reader.header().height, transposed ? w : h);
    ASSERT_EQ(reader.width(), transposed ? h : w);
    ASSERT_EQ(reader.height(), transposed ? w : h);
    const std::vector<std::uint32_t> shown = rowsource::readInPieces(reader, 4);
    for (int y = 0; y < reader.height(); ++y)
        for (int x = 0; x < reader.width(); ++x) {
            const auto [sx, sy] = rowsource::storedFor(turn.orientation, x, y, w, h);
            ASSERT_EQ(shown[y * reader.width() + x], stored[sy * w + sx]) << "(" << x << ", " << y << ")";
        }
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegOrientation,
                         testing::Values(Turn{1, false}, Turn{2, false}, Turn{3, false}, Turn{4, true},
                                         Turn{5, false}, Turn{6, false}, Turn{6, true}, Turn{7, true},
                                         Turn{8, false}),
                         [](const testing::TestParamInfo<Turn>& row) {
                             return std::to_string(row.param.orientation) +
                                    (row.param.bigEndian ? "BigEndian" : "LittleEndian");
                         });

// A turned photo that is shrunk is resized as stored, streamed, and its page
// turned after: the same dots as resizing the photo turned upright, for each
// orientation and for sizes that shrink along one axis, both or keep one.
TEST_P(JpegOrientation, ShrinkingBeforeTheTurnGivesTheSameDots)
{
    const Turn turn = GetParam();
    const int w = 37;
    const int h = 23;
    const std::string bytes = encodeJpeg(
        w, h, photo(w, h), {.app1 = exifBlock(turn.bigEndian, static_cast<std::uint32_t>(turn.orientation))});
    JpegReader whole(bytesOf(bytes));
    const std::vector<std::uint32_t> shown = rowsource::readAll(whole);
    for (const auto& [tw, th] : {std::pair{5, 3}, std::pair{whole.width(), 7}, std::pair{4, whole.height()},
                                 std::pair{whole.width() - 1, whole.height() - 2}}) {
        SCOPED_TRACE(testing::Message() << tw << " x " << th);
        rowsource::MemorySource upright(whole.width(), whole.height(), shown);
        dotmosaic::ResizedSource expected(upright, tw, th);
        JpegReader reader(bytesOf(bytes));
        dotmosaic::ResizedSource resized(reader, tw, th);
        EXPECT_EQ(rowsource::readInPieces(resized, 3), rowsource::readAll(expected));
    }
}

// Shrinking by at least 2 both ways, a JPEG decodes at the smallest of 1/2,
// 1/4 and 1/8 that leaves at least two pixels a dot along each axis (each
// side rounded up, as libjpeg rounds it), exactly as libjpeg decodes at that
// scale; shrinking less, or along one axis only, it keeps its size.
struct Shrink {
    const char* name;
    int width; // stored
    int height;
    int orientation;
    int pageWidth; // shown
    int pageHeight;
    unsigned scale; // 1: not decoded smaller
};

std::ostream& operator<<(std::ostream& out, const Shrink& row)
{
    return out << row.name;
}

class JpegShrinkOnLoad : public testing::TestWithParam<Shrink> {};

TEST_P(JpegShrinkOnLoad, DecodesAtTheScaleThatKeepsTwoPixelsADot)
{
    const Shrink& c = GetParam();
    const std::string bytes = encodeJpeg(
        c.width, c.height, photo(c.width, c.height),
        {.app1 = c.orientation == 1 ? std::string()
                                    : exifBlock(false, static_cast<std::uint32_t>(c.orientation))});
    JpegReader reader(bytesOf(bytes));
    const bool smaller = dotmosaic::shrinkOnLoad(reader, c.pageWidth, c.pageHeight);
    EXPECT_EQ(smaller, c.scale != 1);
    const bool turned = c.orientation >= 5;
    const int storedWidth = static_cast<int>((static_cast<unsigned>(c.width) + c.scale - 1) / c.scale);
    const int storedHeight = static_cast<int>((static_cast<unsigned>(c.height) + c.scale - 1) / c.scale);
    ASSERT_EQ(reader.width(), turned ? storedHeight : storedWidth);
    ASSERT_EQ(reader.height(), turned ? storedWidth : storedHeight);
    if (c.orientation == 1)
        EXPECT_EQ(rowsource::readAll(reader), testfiles::decodeJpeg(bytes, c.scale));
    else
        EXPECT_EQ(rowsource::readAll(*reader.stored().rows), testfiles::decodeJpeg(bytes, c.scale));
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegShrinkOnLoad,
                         testing::Values(Shrink{"AnEighth", 400, 240, 1, 25, 15, 8},
                                         Shrink{"AQuarter", 400, 240, 1, 50, 30, 4},
                                         Shrink{"AHalf", 400, 240, 1, 100, 60, 2},
                                         Shrink{"AnEighthRoundedUp", 401, 243, 1, 25, 15, 8},
                                         Shrink{"NotTwoPixelsADotAtAHalf", 400, 240, 1, 150, 90, 1},
                                         Shrink{"ByTwoExactly", 400, 240, 1, 200, 120, 1},
                                         Shrink{"ShrinkingOneWayOnly", 400, 240, 1, 25, 200, 1},
                                         Shrink{"TheLeastAxisDecides", 400, 240, 1, 25, 60, 2},
                                         Shrink{"TurnedOnItsSide", 400, 240, 6, 30, 50, 4},
                                         Shrink{"UpsideDown", 400, 240, 3, 25, 15, 8}),
                         [](const testing::TestParamInfo<Shrink>& row) {
                             return std::string(row.param.name);
                         });

// Smooth colour fields with sensor-like noise and no sharp edge, as most of
// a photo is; 0x00BBGGRR.
std::vector<std::uint32_t> smoothPhoto(int width, int height)
{
    std::mt19937 random(7);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto noise = [&] { return static_cast<int>(random() % 24); };
            const int r = x * 200 / width + noise();
            const int g = y * 200 / height + noise();
            const int b = (x + 2 * y) * 200 / (width + 2 * height) + noise();
            pixels.push_back(static_cast<std::uint32_t>(r | g << 8 | b << 16));
        }
    return pixels;
}

// The page from a smaller decode stays within a few levels of the exact
// average of a photo's pixels, for each scale, baseline or progressive, grey,
// and turned; and a reader that has given rows keeps its size. (Sharp edges
// inside a dot's border blocks differ more: --exact is for those.)
TEST(JpegShrinkOnLoad, StaysNearTheExactAverageOnAPhoto)
{
    struct Case {
        const char* name;
        int pageWidth;
        int pageHeight;
        Encoding how;
    };
    for (const Case& c :
         {Case{"an eighth", 25, 15, {}}, Case{"a quarter", 50, 30, {}}, Case{"a half", 100, 60, {}},
          Case{"progressive", 25, 15, {.progressive = true}}, Case{"grey", 40, 24, {.grey = true}},
          Case{"turned", 15, 25, {.app1 = exifBlock(true, 8)}},
          Case{"odd ratios", 23, 13, {.fullChroma = true}}}) {
        SCOPED_TRACE(c.name);
        const std::string bytes = encodeJpeg(400, 240, smoothPhoto(400, 240), c.how);
        JpegReader whole(bytesOf(bytes));
        dotmosaic::ResizedSource exact(whole, c.pageWidth, c.pageHeight);
        JpegReader smaller(bytesOf(bytes));
        ASSERT_TRUE(dotmosaic::shrinkOnLoad(smaller, c.pageWidth, c.pageHeight));
        dotmosaic::ResizedSource shrunk(smaller, c.pageWidth, c.pageHeight);
        const std::vector<std::uint32_t> want = rowsource::readAll(exact);
        const std::vector<std::uint32_t> got = rowsource::readAll(shrunk);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_LE(rowsource::largestDifference(got, want), 3);
    }
    JpegReader started(bytesOf(encodeJpeg(400, 240, photo(400, 240), {})));
    std::vector<std::uint32_t> row(400);
    started.readRow(0, 0, 400, row.data());
    EXPECT_FALSE(dotmosaic::shrinkOnLoad(started, 25, 15));
    EXPECT_EQ(started.width(), 400);
}

// Where a side is no multiple of the block, the last decoded row or column
// holds only what the partial block holds: the page weights it so, and a
// picture of flat blocks gives the exact page. Each picture is white, with
// its last block row and column (partial or whole) in another colour, so
// that any misplacement of the edge shows; the corner block a third. Every
// scale, 4:2:0 and 4:4:4 chroma, and each EXIF orientation that turns or
// mirrors a partial edge to the start or to the other axis.
struct EdgeCase {
    const char* name;
    int width; // stored
    int height;
    int orientation;
    int pageWidth; // shown
    bool fullChroma;
};

std::ostream& operator<<(std::ostream& out, const EdgeCase& row)
{
    return out << row.name;
}

class JpegShrinkOnLoadEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(JpegShrinkOnLoadEdges, GiveTheExactPageOnFlatBlocks)
{
    const EdgeCase& c = GetParam();
    // The block rows and columns the picture's chroma is sampled in: a
    // coloured edge only in 4:4:4, where each 8 x 8 block is flat.
    const int block = c.fullChroma ? 8 : 16;
    const int edgeX = (c.width - 1) / block * block;
    const int edgeY = (c.height - 1) / block * block;
    const std::uint32_t side = c.fullChroma ? 0x2040E0 : 0x000000;   // 0x00BBGGRR
    const std::uint32_t bottom = c.fullChroma ? 0x00C000 : 0x000000; // green
    const std::uint32_t corner = c.fullChroma ? 0xE02020 : 0x808080;
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height));
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            pixels.push_back(x >= edgeX && y >= edgeY ? corner
                             : x >= edgeX             ? side
                             : y >= edgeY             ? bottom
                                                      : 0xFFFFFFu);
    const std::string bytes = encodeJpeg(
        c.width, c.height, pixels,
        {.fullChroma = c.fullChroma,
         .app1 = c.orientation == 1 ? std::string()
                                    : exifBlock(false, static_cast<std::uint32_t>(c.orientation))});
    JpegReader whole(bytesOf(bytes));
    const dotmosaic::PictureSize page =
        dotmosaic::targetSize({whole.width(), whole.height()}, c.pageWidth, 0);
    dotmosaic::ResizedSource exact(whole, page.width, page.height);
    JpegReader smaller(bytesOf(bytes));
    ASSERT_TRUE(dotmosaic::shrinkOnLoad(smaller, page.width, page.height));
    dotmosaic::ResizedSource shrunk(smaller, page.width, page.height);
    const std::vector<std::uint32_t> want = rowsource::readAll(exact);
    const std::vector<std::uint32_t> got = rowsource::readAll(shrunk);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_LE(rowsource::largestDifference(got, want), 3);
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegShrinkOnLoadEdges,
                         testing::Values(EdgeCase{"Whole800x600AtAnEighth", 800, 600, 1, 50, true},
                                         EdgeCase{"OneRowOver800x601AtAnEighth", 800, 601, 1, 50, true},
                                         EdgeCase{"OneColumnOver801x600AtAnEighth", 801, 600, 1, 50, true},
                                         EdgeCase{"SevenRowsOver800x607AtAnEighth", 800, 607, 1, 50, true},
                                         EdgeCase{"SevenRowsOver800x607AtAQuarter", 800, 607, 1, 100, true},
                                         EdgeCase{"SevenRowsOver800x607AtAHalf", 800, 607, 1, 200, true},
                                         EdgeCase{"Odd801x601At420Chroma", 801, 601, 1, 50, false},
                                         EdgeCase{"Phone4000x2252AtAnEighth", 4000, 2252, 1, 200, true},
                                         EdgeCase{"Phone4000x2252At420Chroma", 4000, 2252, 1, 200, false},
                                         EdgeCase{"MirroredLeftRight801x601", 801, 601, 2, 50, true},
                                         EdgeCase{"UpsideDown801x601", 801, 601, 3, 100, true},
                                         EdgeCase{"MirroredTopBottom801x601", 801, 601, 4, 50, true},
                                         EdgeCase{"Transposed801x603", 801, 603, 5, 30, true},
                                         EdgeCase{"Phone4000x2252HeldUpright", 4000, 2252, 6, 100, true},
                                         EdgeCase{"Transverse801x603", 801, 603, 7, 30, true},
                                         EdgeCase{"TurnedAnticlockwise801x603", 801, 603, 8, 60, true}),
                         [](const testing::TestParamInfo<EdgeCase>& row) {
                             return std::string(row.param.name);
                         });

// A phone held upright stores its photo on its side with orientation 6: the
// stored picture's left part (red here) is the shown picture's top.
TEST(JpegOrientation, PhotoHeldUprightShowsRedOnTop)
{
    const int w = 32;
    const int h = 16;
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels.push_back(x < w / 2 ? 0x0000FF : 0xFF0000);
    JpegReader reader(bytesOf(encodeJpeg(w, h, pixels, {.fullChroma = true, .app1 = exifBlock(false, 6)})));
    ASSERT_EQ(reader.width(), 16);
    ASSERT_EQ(reader.height(), 32);
    const std::vector<std::uint32_t> shown = rowsource::readAll(reader);
    const auto near = [](std::uint32_t c, std::uint32_t want) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(static_cast<int>((c >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) >
                8)
                return false;
        return true;
    };
    EXPECT_TRUE(near(shown[4 * 16 + 8], 0x0000FF)) << std::hex << shown[4 * 16 + 8];
    EXPECT_TRUE(near(shown[27 * 16 + 8], 0xFF0000)) << std::hex << shown[27 * 16 + 8];
}

struct ExifCase {
    const char* name;
    std::string block;
    int orientation;
};

std::ostream& operator<<(std::ostream& out, const ExifCase& row)
{
    return out << row.name;
}

class ExifBlocks : public testing::TestWithParam<ExifCase> {};

TEST_P(ExifBlocks, GiveTheirOrientationOrUpright)
{
    const std::string& block = GetParam().block;
    EXPECT_EQ(dotmosaic::exifOrientation({reinterpret_cast<const std::uint8_t*>(block.data()), block.size()}),
              GetParam().orientation);
}

INSTANTIATE_TEST_SUITE_P(
    Exif, ExifBlocks,
    testing::Values(
        ExifCase{"LittleEndian", exifBlock(false, 8), 8}, ExifCase{"BigEndian", exifBlock(true, 3), 3},
        ExifCase{"ValueOutOfRange", exifBlock(false, 9), 1}, ExifCase{"ValueZero", exifBlock(true, 0), 1},
        ExifCase{"WrongType", exifBlock(false, 6, 4), 1}, ExifCase{"TwoValues", exifBlock(false, 6, 3, 2), 1},
        ExifCase{"CutInTheEntry", exifBlock(false, 6).substr(0, 6 + 8 + 2 + 12 + 6), 1},
        ExifCase{"CutInTheHeader", exifBlock(false, 6).substr(0, 10), 1},
        ExifCase{"DirectoryOutside",
                 [] {
                     std::string s = exifBlock(false, 6);
                     s[6 + 4] = '\x70'; // IFD0 offset 0x70, past the block's end
                     return s;
                 }(),
                 1},
        ExifCase{"NotExif", "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + "<x/>", 1},
        ExifCase{"Empty", "", 1}),
    [](const testing::TestParamInfo<ExifCase>& row) { return std::string(row.param.name); });

struct Damage {
    const char* name;
    std::string bytes;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const Damage& row)
{
    return out << row.name;
}

class DamagedJpegs : public testing::TestWithParam<Damage> {};

TEST_P(DamagedJpegs, AreRefused)
{
    EXPECT_EQ(errorOf(GetParam().bytes), GetParam().message);
}

const std::string kBaseline = encodeJpeg(37, 23, photo(37, 23), {});
const std::string kProgressive = encodeJpeg(37, 23, photo(37, 23), {.progressive = true});

// The baseline fixture with a marker where the scan's data should go on.
std::string withMarkerInTheScan(const char* marker)
{
    std::string s = kBaseline;
    const std::size_t scan = s.find("\xFF\xDA");
    s.replace(scan + (s.size() - scan) / 2, 2, marker, 2);
    return s;
}

// The fixture with its frame header (SOF0) claiming another size.
std::string claimingSize(int width, int height)
{
    std::string s = kBaseline;
    const std::size_t frame = s.find("\xFF\xC0");
    s[frame + 5] = static_cast<char>(height >> 8);
    s[frame + 6] = static_cast<char>(height);
    s[frame + 7] = static_cast<char>(width >> 8);
    s[frame + 8] = static_cast<char>(width);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, DamagedJpegs,
    testing::Values(Damage{"Empty", "", "JPEG data is corrupt: the file is empty"},
                    Damage{"NotAJpeg", "BM  not a JPEG at all",
                           "JPEG data is corrupt: not a JPEG file: starts with 0x42 0x4d"},
                    Damage{"CutInTheHeader", kBaseline.substr(0, 100),
                           "JPEG data is corrupt: the data ends early"},
                    Damage{"CutInTheScan", kBaseline.substr(0, kBaseline.size() / 2 + 200),
                           "JPEG data is corrupt: the data ends early"},
                    Damage{"EndMarkerMissing", kBaseline.substr(0, kBaseline.size() - 2),
                           "JPEG data is corrupt: the data ends early"},
                    Damage{"ProgressiveCut", kProgressive.substr(0, kProgressive.size() * 3 / 4),
                           "JPEG data is corrupt: the data ends early"},
                    Damage{"EndMarkerInTheScan", withMarkerInTheScan("\xFF\xD9"),
                           "JPEG data is corrupt: premature end of data segment"},
                    Damage{"TooLarge", claimingSize(30000, 30000),
                           "JPEG image is too large (30000 x 30000 pixels; the limit is 400000000)"}),
    [](const testing::TestParamInfo<Damage>& row) { return std::string(row.param.name); });

// The warnings libjpeg itself gives decoding `bytes`, by their codes.
std::vector<int> libjpegWarnings(const std::string& bytes)
{
    struct Recorder {
        jpeg_error_mgr manager;
        std::vector<int> warnings;
    } recorder{};
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&recorder.manager);
    recorder.manager.emit_message = [](j_common_ptr common, int level) {
        if (level < 0)
            reinterpret_cast<Recorder*>(common->err)->warnings.push_back(common->err->msg_code);
    };
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<JSAMPLE> row(info.output_width * static_cast<unsigned>(info.output_components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return recorder.warnings;
}

// `file` with `stray` put in before the `nth` (0 the first) of its markers
// `marker`.
std::string withStrayBytes(const std::string& file, const char* marker, int nth, const std::string& stray)
{
    std::string s = file;
    std::size_t at = s.find(marker, 0, 2);
    for (int i = 0; i < nth; ++i)
        at = s.find(marker, at + 1, 2);
    s.insert(at, stray);
    return s;
}

const std::string kWithRestarts = encodeJpeg(64, 48, photo(64, 48), {.restartRows = 1});

struct Stray {
    const char* name;
    std::string bytes;
};

std::ostream& operator<<(std::ostream& out, const Stray& row)
{
    return out << row.name;
}

class StrayBytes : public testing::TestWithParam<Stray> {};

// Cameras and editors leave bytes between segments that belong to none.
// libjpeg warns that they are extraneous and skips them, every pixel
// decoded: the picture is read as libjpeg decodes it. (A few bytes at the
// end of a scan's data libjpeg takes in silently with its read-ahead.)
TEST_P(StrayBytes, AreSkippedAsLibjpegSkipsThem)
{
    const std::string& bytes = GetParam().bytes;
    EXPECT_EQ(libjpegWarnings(bytes), std::vector<int>{JWRN_EXTRANEOUS_DATA});
    const std::vector<std::uint32_t> expected = testfiles::decodeJpeg(bytes);
    JpegReader reader(bytesOf(bytes));
    std::vector<std::uint32_t> rows;
    try {
        rows = rowsource::readAll(reader);
    } catch (const PictureError& error) {
        FAIL() << error.what();
    }
    EXPECT_EQ(rows, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, StrayBytes,
    testing::Values(Stray{"BeforeTheEnd", withStrayBytes(kBaseline, "\xFF\xD9", 0, std::string(32, '\0'))},
                    Stray{"TwoBeforeTheFrame", withStrayBytes(kBaseline, "\xFF\xC0", 0, "\x12\x34")},
                    Stray{"BeforeTheScan", withStrayBytes(kBaseline, "\xFF\xDA", 0, "\x12\x34\x56")},
                    Stray{"BeforeARestart",
                          withStrayBytes(kWithRestarts, "\xFF\xD1", 0, std::string(32, '\1'))},
                    Stray{"BetweenProgressiveScans",
                          withStrayBytes(kProgressive, "\xFF\xDA", 1, std::string(7, '\x55'))}),
    [](const testing::TestParamInfo<Stray>& row) { return std::string(row.param.name); });

// Stray bytes do not excuse damage after them: a file cut after them, or a
// scan cut off by them, is still refused.
TEST(StrayBytes, DoNotExcuseDamage)
{
    const std::string stray = withStrayBytes(kBaseline, "\xFF\xD9", 0, std::string(32, '\0'));
    EXPECT_EQ(errorOf(stray.substr(0, stray.size() - 2)), "JPEG data is corrupt: the data ends early");
    EXPECT_EQ(errorOf(stray.substr(0, stray.size() / 2)), "JPEG data is corrupt: the data ends early");
    std::string inTheScan = kBaseline;
    const std::size_t scan = inTheScan.find("\xFF\xDA");
    inTheScan.replace(scan + (inTheScan.size() - scan) / 2, 4, "\xFF\xD3\x00\x00", 4);
    EXPECT_EQ(errorOf(inTheScan).rfind("JPEG data is corrupt: ", 0), 0u) << errorOf(inTheScan);
}

// Cut anywhere, a file is refused, never turned into part of a picture.
TEST(DamagedJpegs, AreRefusedAtEveryLength)
{
    for (const std::string* full : {&kBaseline, &kProgressive})
        for (std::size_t size = 0; size < full->size(); ++size) {
            const std::string message = errorOf(full->substr(0, size));
            ASSERT_EQ(message.rfind("JPEG data is corrupt: ", 0), 0u)
                << message << " when cut to " << size << " of " << full->size();
        }
}

TEST(DamagedJpegs, KeepFailingOnceFailed)
{
    JpegReader reader(bytesOf(kBaseline.substr(0, kBaseline.size() - 300)));
    std::vector<std::uint32_t> row(37);
    const auto messageAt = [&](int y) -> std::string {
        try {
            reader.readRow(y, 0, 37, row.data());
        } catch (const PictureError& error) {
            return error.what();
        }
        return "(no error)";
    };
    std::string first;
    int y = 0;
    while (y < 23 && (first = messageAt(y)) == "(no error)")
        ++y;
    EXPECT_EQ(first, "JPEG data is corrupt: the data ends early");
    EXPECT_EQ(messageAt(22), first);
}

// A progressive picture's coefficients are held whole (8 MB for 2000 x 2000
// grey). With too little memory for them the message says so: the file is
// sound, so it is not called corrupt. With enough, the same file decodes.
TEST(JpegMemory, RunningOutIsNotCalledCorrupt)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
    const std::string bytes = encodeJpeg(2000, 2000, std::vector<std::uint32_t>(2000 * 2000, 0x808080u),
                                         {.progressive = true, .grey = true});
    // Row by row, so that only the reader needs memory.
    const auto decode = [&bytes] {
        JpegReader reader(bytesOf(bytes));
        std::vector<std::uint32_t> row(2000);
        for (int y = 0; y < reader.height(); ++y)
            reader.readRow(y, 0, reader.width(), row.data());
    };
    using memorylimit::Ending;
    EXPECT_EQ(memorylimit::endingsUnder(std::uint64_t{4} << 20, std::uint64_t{4} << 20, 1, decode),
              std::set<Ending>{Ending::NotEnoughMemory});
    EXPECT_EQ(memorylimit::endingsUnder(std::uint64_t{64} << 20, std::uint64_t{64} << 20, 1, decode),
              std::set<Ending>{Ending::Decoded});
}

} // namespace
