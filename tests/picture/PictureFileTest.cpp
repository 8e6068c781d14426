/*
 * Tests how picture files are chosen and read. The bitmap loader chooses by extension, recognised
 * and readByName choose by first bytes, and each format's own signature check is tested
 * separately. The file also covers the bitmap header limits, every bitmap depth read whole and in
 * row pieces, descriptors that are taken over and closed, and damaged data that fails again with
 * the same message. Most tests write bytes into a scratch folder, then compare the PictureError
 * message, a picture size, or "(no error)".
 */
#include "PictureFile.h"
#include "ReaderFormats.h"

#include "BitmapFiles.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

using dotmosaic::Picture;
using dotmosaic::PictureError;
using testfiles::ScratchDir;
using namespace std::string_literals;

namespace {

// Loads through the bitmap loader and returns the error message, or "(no error)" when loading
// succeeds, so table rows can compare success and failure as one string.
std::string errorOf(const std::string& path)
{
    try {
        testfiles::loadBitmap(path);
    } catch (const PictureError& error) {
        return error.what();
    }
    return "(no error)";
}

// The loader's message for a .bmp file holding `bytes`.
std::string errorOfBytes(const std::string& bytes)
{
    // The file is always named picture.bmp, so the extension-led loader passes these bytes to the
    // bitmap reader.
    ScratchDir dir;
    testfiles::writeFile(dir / "picture.bmp", bytes);
    return errorOf((dir / "picture.bmp").string());
}

TEST(PictureExtension, IsTheTextAfterTheLastDotOfTheName)
{
    // Only a dot after the last slash, backslash or colon starts an extension. Its case is kept as
    // written, and a trailing dot gives an empty extension.
    EXPECT_EQ(dotmosaic::pictureExtension("a/b/sunset.bmp"), "bmp");
    EXPECT_EQ(dotmosaic::pictureExtension("sunset.tar.BMP"), "BMP");
    EXPECT_EQ(dotmosaic::pictureExtension("a.dir/sunset"), "");
    EXPECT_EQ(dotmosaic::pictureExtension(R"(a.dir\sunset)"), "");
    EXPECT_EQ(dotmosaic::pictureExtension("C.x:sunset"), "");
    EXPECT_EQ(dotmosaic::pictureExtension("sunset."), "");
    EXPECT_EQ(dotmosaic::pictureExtension(""), "");
}

// One row of the extension table: a file name, its content if any, and the expected outcome.
struct LoadCase {
    const char* name;
    const char* file; // created in the scratch folder when `content` is set
    const char* content;
    const char* error; // "%s" stands for the full path; nullptr: loads empty
};

// Names the row in test listings instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const LoadCase& row)
{
    return out << row.name;
}

class Loading : public testing::TestWithParam<LoadCase> {};

TEST_P(Loading, ChoosesByExtensionAlone)
{
    ScratchDir dir;
    const LoadCase c = GetParam();
    const std::string path = (dir / c.file).string();
    // When content is null the file is never created, so those rows test opening a missing path,
    // or a path that is never opened.
    if (c.content != nullptr)
        testfiles::writeFile(path, c.content);
    // With no error expected, the load must succeed and give a 0 x 0 picture.
    if (c.error == nullptr) {
        const Picture picture = testfiles::loadBitmap(path);
        EXPECT_EQ(picture.width(), 0);
        EXPECT_EQ(picture.height(), 0);
        return;
    }
    std::string expected = c.error;
    // The first "%s" is replaced by this run's scratch path, which a row cannot know ahead of
    // time.
    if (const auto at = expected.find("%s"); at != std::string::npos)
        expected.replace(at, 2, path);
    EXPECT_EQ(errorOf(path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, Loading,
    testing::Values(
        // No extension: an empty picture and the file is never opened.
        LoadCase{"no_extension_missing_file", "sunset", nullptr, nullptr},
        LoadCase{"trailing_dot", "sunset.", nullptr, nullptr},
        LoadCase{"zero_length_bmp", "empty.bmp", "", nullptr},
        LoadCase{"missing_bmp", "missing.bmp", nullptr, "Cannot open file %s"},
        LoadCase{"capital_bmp_not_a_bitmap", "TEXT.BMP", "hello", "Bitmap image is not valid"},
        LoadCase{"one_byte", "one.bmp", "B", "Stream read error"},
        LoadCase{"signature_only", "sig.bmp", "BM", "Stream read error"},
        LoadCase{"content_not_inspected", "real.png", "BM", "Unknown picture file extension (.png)"},
        LoadCase{"extension_as_typed", "x.Jpeg", nullptr, "Unknown picture file extension (.Jpeg)"},
        LoadCase{"icon", "x.ico", "", "Icons (.ico) cannot be converted: choose a bitmap (.bmp)"},
        LoadCase{"metafile", "x.WMF", "", "Metafiles (.WMF) cannot be converted: choose a bitmap (.bmp)"},
        LoadCase{"enhanced_metafile", "x.emf", "",
                 "Metafiles (.emf) cannot be converted: choose a bitmap (.bmp)"}),
    [](const testing::TestParamInfo<LoadCase>& row) { return row.param.name; });

TEST(Loading, CapitalExtensionLoadsAsBitmap)
{
    ScratchDir dir;
    // The two pixels differ, so the check also proves that left-to-right order is kept.
    testfiles::writeFile(dir / "PICTURE.BMP", testfiles::bmp24(2, 1, {0x0000FF, 0xFF0000}));
    const Picture picture = testfiles::loadBitmap((dir / "PICTURE.BMP").string());
    ASSERT_EQ(picture.width(), 2);
    EXPECT_EQ(picture.pixel(0, 0), 0x0000FFu);
    EXPECT_EQ(picture.pixel(1, 0), 0xFF0000u);
}

TEST(Loading, OnlyRegularFilesOpen)
{
    ScratchDir dir;
    // A folder and a FIFO both carry .bmp names and must both be refused as unopenable. A plain
    // blocking open of a FIFO waits for a writer, so the loader must refuse it without such a
    // wait.
    std::filesystem::create_directory(dir / "folder.bmp");
    ASSERT_EQ(::mkfifo((dir / "pipe.bmp").c_str(), 0644), 0);
    for (const char* name : {"folder.bmp", "pipe.bmp"}) {
        const std::string path = (dir / name).string();
        EXPECT_EQ(errorOf(path), "Cannot open file " + path); // and the FIFO does not hang
    }
}

TEST(Picture, PixelsOutsideAreWhiteWithTopByte)
{
    // A 2 x 2 picture filled with 0x123456. Every coordinate outside it, and every pixel of a
    // default-built empty picture, reads as 0xFFFFFFFF.
    const Picture picture(2, 2, 0x123456);
    EXPECT_EQ(picture.pixel(1, 1), 0x123456u);
    for (const auto& [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}})
        EXPECT_EQ(picture.pixel(x, y), 0xFFFFFFFFu);
    EXPECT_EQ(Picture().pixel(0, 0), 0xFFFFFFFFu);
}

TEST(BmpLimits, PixelCeiling)
{
    // At the ceiling the header is accepted, and the missing data is found
    // before anything is allocated; one row more is refused outright.
    EXPECT_EQ(errorOfBytes(testfiles::bmp24HeaderOnly(20000, 20000)), "Stream read error");
    // 20000 x 20001 = 400020000 pixels, one row of 20000 beyond the 400000000 ceiling, so the
    // header alone is refused.
    EXPECT_EQ(errorOfBytes(testfiles::bmp24HeaderOnly(20000, 20001)),
              "Bitmap image is too large (20000 x 20001 pixels; the limit is 400000000)");
    // A 0-wide picture still writes a row end per row: it counts as 1 wide.
    EXPECT_EQ(errorOfBytes(testfiles::bmp24HeaderOnly(0, 400000001)),
              "Bitmap image is too large (0 x 400000001 pixels; the limit is 400000000)");
    // The product of the two largest 32-bit ints goes far beyond 32 bits, yet the refusal names
    // both numbers exactly as the header gives them.
    EXPECT_EQ(errorOfBytes(testfiles::bmp24HeaderOnly(2147483647, 2147483647)),
              "Bitmap image is too large (2147483647 x 2147483647 pixels; the limit is 400000000)");
}

TEST(BmpLimits, HeaderFieldsAreChecked)
{
    // A negative width is refused. INT32_MIN is the one height with no positive counterpart in 32
    // bits.
    EXPECT_EQ(errorOfBytes(testfiles::bmp24HeaderOnly(-5, 5)), "Bitmap image is not valid");
    EXPECT_EQ(errorOfBytes(testfiles::bmp24HeaderOnly(5, INT32_MIN)), "Bitmap image is not valid");
    // Truncated in the header, and one byte short of the last row.
    std::string bytes = testfiles::bmp24(3, 3, std::vector<std::uint32_t>(9, 0));
    EXPECT_EQ(errorOfBytes(bytes.substr(0, 30)), "Stream read error");
    // A 3-pixel 24-bit row holds 9 bytes padded to 12. 54 header bytes plus two full rows plus 8
    // bytes leaves the last row one byte short, while 9 bytes complete it with only the padding
    // missing.
    EXPECT_EQ(errorOfBytes(bytes.substr(0, 54 + 12 * 2 + 8)), "Stream read error");
    EXPECT_EQ(errorOfBytes(bytes.substr(0, 54 + 12 * 2 + 9)), "(no error)"); // padding may be missing
}

TEST(BmpLimits, TinyRleCannotAskForAHugePicture)
{
    // 8-bit RLE, 20000 x 20000, whose data is just "end of bitmap".
    std::string bytes = testfiles::bmp24HeaderOnly(20000, 20000);
    bytes[28] = 8; // bits per pixel
    bytes[30] = 1; // RLE8
    // The data offset at byte 10 is then set to 58, past the four zero bytes, so the pixel data
    // read is just the two-byte end code.
    bytes += std::string("\0\0\0\0", 4) + std::string("\0\1", 2);
    bytes[10] = 58;
    // The header is within the ceiling, yet the file is refused rather than having 20000 x 20000
    // pixels allocated for two bytes of code.
    EXPECT_EQ(errorOfBytes(bytes), "Bitmap image is not valid");
}

// One depth's stored values and the colours they must read as.
struct DepthCase {
    const char* name;
    int bits;
    std::uint32_t compression;
    // Used with bit-field compression. kBmpRgb rows leave these empty.
    std::array<std::uint32_t, 3> masks;
    // The colour table for depths up to 8 bits. A stored index past its end reads as black.
    std::vector<std::uint32_t> palette;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> values; // stored value, colour 0x00BBGGRR
};

std::ostream& operator<<(std::ostream& out, const DepthCase& row)
{
    return out << row.name;
}

class EveryDepth : public testing::TestWithParam<DepthCase> {};

// A 5 x 3 picture (5 pixels split bytes unevenly at 1, 2 and 4 bits) is
// written bottom-up and top-down; both read the same colours, whole and in
// pieces of 2 pixels.
TEST_P(EveryDepth, TopDownAndBottomUpReadTheSame)
{
    const DepthCase c = GetParam();
    constexpr int kWidth = 5;
    constexpr int kHeight = 3;
    std::vector<std::uint32_t> stored;
    std::vector<std::uint32_t> expected;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Pixel (x, y) takes entry (x + 2y) modulo the count, so each row starts at a
            // different entry. With 3 values, row 1 starts at index 2.
            const auto& [value, colour] = c.values[static_cast<std::size_t>(x + 2 * y) % c.values.size()];
            stored.push_back(value);
            expected.push_back(colour);
        }
    ScratchDir dir;
    for (const bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        testfiles::BmpFormat format(kWidth, kHeight, c.bits, c.compression);
        format.topDown = topDown;
        format.masks = c.masks;
        format.palette = c.palette;
        const std::string path = (dir / (topDown ? "down.bmp" : "up.bmp")).string();
        testfiles::writeFile(path, testfiles::bmpFile(format, stored));

        const Picture whole = testfiles::loadBitmap(path);
        ASSERT_EQ(whole.width(), kWidth);
        ASSERT_EQ(whole.height(), kHeight);
        // A second reader of the same file, kept apart from the whole decode, so the row path is
        // checked on its own.
        const dotmosaic::PictureFile file(path, dotmosaic::kBitmaps);
        for (int y = 0; y < kHeight; ++y) {
            std::uint32_t row[kWidth];
            // Pieces start at x = 0, 2 and 4. The last is min(2, 5 - 4) = 1 pixel, so at 1, 2 and
            // 4 bits a piece starts or ends in the middle of a byte.
            for (int x = 0; x < kWidth; x += 2)
                file.readRow(y, x, std::min(2, kWidth - x), row + x);
            for (int x = 0; x < kWidth; ++x) {
                EXPECT_EQ(whole.pixel(x, y), expected[y * kWidth + x])
                    << "whole, pixel (" << x << ", " << y << ")";
                EXPECT_EQ(row[x], expected[y * kWidth + x]) << "in pieces, pixel (" << x << ", " << y << ")";
            }
        }
    }
}

// Smaller channels are widened by copying their top bits into the low ones. In 5 bits, 16 gives 16
// << 3 | 16 >> 2 = 132 = 0x84. The 6-bit green of 0x8410 is 32, giving 128 | 2 = 0x82. A 10-bit
// 512 gives 512 >> 2 = 0x80. 24- and 32-bit values read back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Depths, EveryDepth,
    testing::Values(
        DepthCase{"bits1",
                  1,
                  testfiles::kBmpRgb,
                  {},
                  {0x000000, 0xFFFFFF},
                  {{0, 0x000000}, {1, 0xFFFFFF}, {1, 0xFFFFFF}}},
        DepthCase{"bits2",
                  2,
                  testfiles::kBmpRgb,
                  {},
                  {0x000000, 0x0000FF, 0x00FF00, 0xFF0000},
                  {{0, 0x000000}, {1, 0x0000FF}, {2, 0x00FF00}, {3, 0xFF0000}}},
        DepthCase{"bits4",
                  4,
                  testfiles::kBmpRgb,
                  {},
                  std::vector<std::uint32_t>(16, 0x123456),
                  {{0, 0x123456}, {15, 0x123456}, {7, 0x123456}}},
        DepthCase{"bits4_short_table",
                  4,
                  testfiles::kBmpRgb,
                  {},
                  {0x0000FF, 0x00FF00},
                  {{0, 0x0000FF}, {1, 0x00FF00}, {9, 0x000000}}}, // past the table: black
        DepthCase{"bits8",
                  8,
                  testfiles::kBmpRgb,
                  {},
                  {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0xABCDEF},
                  {{4, 0xABCDEF}, {1, 0x0000FF}, {3, 0xFF0000}, {200, 0x000000}}},
        DepthCase{"bits16_555",
                  16,
                  testfiles::kBmpRgb,
                  {},
                  {},
                  {{0x7C00, 0x0000FF},
                   {0x03E0, 0x00FF00},
                   {0x001F, 0xFF0000},
                   {0x4210, 0x848484},
                   {0x7FFF, 0xFFFFFF}}},
        DepthCase{"bits16_565",
                  16,
                  testfiles::kBmpBitFields,
                  {0xF800, 0x07E0, 0x001F},
                  {},
                  {{0xF800, 0x0000FF},
                   {0x07E0, 0x00FF00},
                   {0x001F, 0xFF0000},
                   {0x8410, 0x848284},
                   {0xFFFF, 0xFFFFFF}}},
        DepthCase{"bits24",
                  24,
                  testfiles::kBmpRgb,
                  {},
                  {},
                  {{0x123456, 0x123456}, {0xFFFFFF, 0xFFFFFF}, {0x000001, 0x000001}, {0xABCDEF, 0xABCDEF}}},
        DepthCase{"bits32",
                  32,
                  testfiles::kBmpRgb,
                  {},
                  {},
                  {{0x123456, 0x123456}, {0xFFFFFF, 0xFFFFFF}, {0x000001, 0x000001}, {0xABCDEF, 0xABCDEF}}},
        DepthCase{"bits32_10_10_10",
                  32,
                  testfiles::kBmpBitFields,
                  {0x3FF00000, 0x000FFC00, 0x000003FF},
                  {},
                  {{0x3FF00000, 0x0000FF},
                   {0x000FFC00, 0x00FF00},
                   {0x000003FF, 0xFF0000},
                   {0x20080200, 0x808080}}}),
    [](const testing::TestParamInfo<DepthCase>& row) { return row.param.name; });

TEST(PictureFile, ReadsAnOpenDescriptorAndAPipe)
{
    // The same four-pixel bitmap is read from an opened descriptor and from a pipe, and both must
    // give the same pixels.
    const std::string bytes = testfiles::bmp24(2, 2, {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF});
    ScratchDir dir;
    testfiles::writeFile(dir / "file.bmp", bytes);
    const int fd = ::open((dir / "file.bmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // PictureFile takes over fd, so the test does not close it.
    const Picture fromFile = dotmosaic::PictureFile(fd, "file.bmp", dotmosaic::kBitmaps).decode();

    // A pipe cannot seek: it is read to its end first.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    const Picture fromPipe = dotmosaic::PictureFile(ends[0], "stdin.bmp", dotmosaic::kBitmaps).decode();
    for (const Picture* picture : {&fromFile, &fromPipe}) {
        ASSERT_EQ(picture->width(), 2);
        ASSERT_EQ(picture->height(), 2);
        EXPECT_EQ(picture->pixel(0, 0), 0x0000FFu);
        EXPECT_EQ(picture->pixel(1, 0), 0x00FF00u);
        EXPECT_EQ(picture->pixel(0, 1), 0xFF0000u);
        EXPECT_EQ(picture->pixel(1, 1), 0xFFFFFFu);
    }
    // The descriptor is taken over: closed by now, also when the name is refused.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    const int other = ::open((dir / "file.bmp").c_str(), O_RDONLY | O_CLOEXEC);
    // A .png name is refused under the bitmap-only set, and the descriptor handed in is still
    // closed.
    EXPECT_THROW(dotmosaic::PictureFile(other, "file.png", dotmosaic::kBitmaps), PictureError);
    EXPECT_EQ(::fcntl(other, F_GETFD), -1);
}

// The batch converter's choice: photos besides bitmaps, by extension in any
// case. Each row's bytes are not a valid picture, so the message shows which
// reader took the file; the window's choice refuses the same names.
struct KindCase {
    // A file name, and the message the photo-reading set must give for text that starts "BM".
    const char* name;
    const char* file;
    const char* error;
};

std::ostream& operator<<(std::ostream& out, const KindCase& row)
{
    return out << row.name;
}

class ConverterKinds : public testing::TestWithParam<KindCase> {};

TEST_P(ConverterKinds, ChooseTheReaderByExtension)
{
    const KindCase c = GetParam();
    ScratchDir dir;
    const std::string path = (dir / c.file).string();
    // The text begins "BM", which the JPEG and TIFF refusals quote as its first bytes. It still
    // fails the bitmap reader's checks.
    testfiles::writeFile(path, "BM: only some words of text, and not a picture of any kind");
    std::string converter = "(no error)";
    try {
        dotmosaic::PictureFile(path, testformats::kBitmapsAndPhotos);
    } catch (const PictureError& error) {
        converter = error.what();
    }
    EXPECT_EQ(converter, c.error);
    const std::string extension(dotmosaic::pictureExtension(c.file));
    // The bitmap loader is compared only for names it would not pass to its reader, and it must
    // refuse each of them by extension.
    if (extension != "bmp") {
        EXPECT_EQ(errorOf(path), "Unknown picture file extension (." + extension + ")");
    }
}

// Extensions match in any case, and .heif shares HEIC's reader. .xcf has no reader, so it gets the
// unknown-extension message.
INSTANTIATE_TEST_SUITE_P(
    Extensions, ConverterKinds,
    testing::Values(KindCase{"bmp", "a.bmp", "Bitmap image is not valid"},
                    KindCase{"png", "a.png", "PNG data is corrupt: invalid signature"},
                    KindCase{"png_capitals", "a.PNG", "PNG data is corrupt: invalid signature"},
                    KindCase{"jpg", "a.jpg", "JPEG data is corrupt: not a JPEG file: starts with 0x42 0x4d"},
                    KindCase{"jpeg_mixed", "a.JpEg",
                             "JPEG data is corrupt: not a JPEG file: starts with 0x42 0x4d"},
                    KindCase{"webp", "a.webp", "WebP data is corrupt: bitstream error"},
                    KindCase{"webp_capitals", "a.WEBP", "WebP data is corrupt: bitstream error"},
                    KindCase{"gif", "a.gif", "GIF data is corrupt: Data is not in GIF format"},
                    KindCase{"tif", "a.tif",
                             "TIFF data is corrupt: Not a TIFF or MDI file, bad magic number 19778 (0x4d42)"},
                    KindCase{"tiff_capitals", "a.TIFF",
                             "TIFF data is corrupt: Not a TIFF or MDI file, bad magic number 19778 (0x4d42)"},
                    KindCase{"heic", "a.heic", "HEIC data is corrupt: Invalid input: No 'ftyp' box"},
                    KindCase{"heif_capitals", "a.HEIF", "HEIC data is corrupt: Invalid input: No 'ftyp' box"},
                    KindCase{"avif", "a.avif", "AVIF data is corrupt: Invalid input: No 'ftyp' box"},
                    KindCase{"xcf", "a.xcf", "Unknown picture file extension (.xcf)"}),
    [](const testing::TestParamInfo<KindCase>& row) { return row.param.name; });

// A picture from a pipe, recognised by its first bytes: which reader takes
// it, shown by its message, or the refusal.
struct ContentCase {
    // Bytes fed through a pipe, the format set to recognise them against, and the expected
    // message.
    const char* name;
    std::string bytes;
    dotmosaic::PictureFormats formats;
    const char* error;
};

std::ostream& operator<<(std::ostream& out, const ContentCase& row)
{
    return out << row.name;
}

class RecognisedContent : public testing::TestWithParam<ContentCase> {};

// A read end of a pipe holding `bytes`.
int pipeHolding(const std::string& bytes)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return -1;
    if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return -1;
    ::close(ends[1]);
    return ends[0];
}

TEST_P(RecognisedContent, ChoosesTheReaderByTheFirstBytes)
{
    const ContentCase& c = GetParam();
    const int fd = pipeHolding(c.bytes);
    ASSERT_GE(fd, 0);
    std::string error = "(no error)";
    try {
        // recognised picks the reader from the first bytes, and decode then reads the whole
        // picture.
        dotmosaic::PictureFile::recognised(fd, "standard input", c.formats).decode();
    } catch (const PictureError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, c.error);
    // The descriptor is closed whether decoding succeeds or fails.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1); // taken over and closed
}

constexpr const char* kPngSignature = "\x89PNG\r\n\x1a\n";

// Each cut start is recognised, then fails in its own reader. Unrecognised bytes list only the
// formats in the set used. Icons and metafiles are named and pointed to the kinds the set reads,
// and an empty pipe gives no error.
INSTANTIATE_TEST_SUITE_P(
    Content, RecognisedContent,
    testing::Values(
        ContentCase{"bmp_cut", "BM", testformats::kBitmapsAndPhotos, "Stream read error"},
        ContentCase{"png_cut", std::string(kPngSignature) + std::string("\0\0\0\rIHDR", 8),
                    testformats::kBitmapsAndPhotos, "PNG data is corrupt: the data ends early"},
        ContentCase{"jpeg_cut", "\xFF\xD8\xFF", testformats::kBitmapsAndPhotos,
                    "JPEG data is corrupt: the data ends early"},
        ContentCase{"webp_cut", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), testformats::kBitmapsAndPhotos,
                    "WebP data is corrupt: the data ends early"},
        ContentCase{"gif_cut", "GIF89a", testformats::kBitmapsAndPhotos,
                    "GIF data is corrupt: the data ends early"},
        ContentCase{"tiff_cut", std::string("II\x2A\0\x08\0\0\0", 8), testformats::kBitmapsAndPhotos,
                    "TIFF data is corrupt: the data ends early"},
        ContentCase{"heic_cut",
                    std::string("\0\0\0\x18"
                                "ftypheic\0\0\0\0mif1heic",
                                24),
                    testformats::kBitmapsAndPhotos, "HEIC data is corrupt: Invalid input: No 'meta' box"},
        ContentCase{"avif_cut",
                    std::string("\0\0\0\x1c"
                                "ftypavif\0\0\0\0avifmif1miaf",
                                28),
                    testformats::kBitmapsAndPhotos, "AVIF data is corrupt: Invalid input: No 'meta' box"},
        ContentCase{"text", "hello, world", testformats::kBitmapsAndPhotos,
                    "Unknown picture format (not BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC or AVIF)"},
        ContentCase{"png_for_the_window", std::string(kPngSignature), dotmosaic::kBitmaps,
                    "Unknown picture format (not BMP)"},
        ContentCase{"icon", std::string("\0\0\1\0\1\0", 6), testformats::kBitmapsAndPhotos,
                    "Icons cannot be converted: choose a BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC or AVIF "
                    "picture (.bmp, "
                    ".png, .jpg, .jpeg, .webp, .gif, .tif, .tiff, .heic, .heif, .avif)"},
        ContentCase{
            "metafile", "\xD7\xCD\xC6\x9A", testformats::kBitmapsAndPhotos,
            "Metafiles cannot be converted: choose a BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC or AVIF picture "
            "(.bmp, .png, .jpg, .jpeg, .webp, .gif, .tif, .tiff, .heic, .heif, .avif)"},
        ContentCase{"icon_for_the_window", std::string("\0\0\1\0\1\0", 6), dotmosaic::kBitmaps,
                    "Icons cannot be converted: choose a bitmap (.bmp)"},
        ContentCase{"metafile_for_the_window", "\xD7\xCD\xC6\x9A", dotmosaic::kBitmaps,
                    "Metafiles cannot be converted: choose a bitmap (.bmp)"},
        ContentCase{"empty", "", testformats::kBitmapsAndPhotos, "(no error)"}),
    [](const testing::TestParamInfo<ContentCase>& row) { return row.param.name; });

// The first bytes of a file, and what they are taken for: the format whose
// reader recognises them (only one may), or else the first word of the
// refusal ("Icons", "Metafiles", "Unknown").
struct Start {
    // A start of a file and the name expected for it, as the Start comment describes.
    const char* name;
    std::string bytes;
    const char* takenFor;
};

std::ostream& operator<<(std::ostream& out, const Start& row)
{
    return out << row.name;
}

class FirstBytes : public testing::TestWithParam<Start> {};

TEST_P(FirstBytes, NameTheFormatOrTheRefusal)
{
    const std::string& bytes = GetParam().bytes;
    const std::span<const std::uint8_t> first(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size());
    std::string takenFor;
    // Every format in the set is asked. Two claimants are joined with " and ", which no row
    // expects, so any overlap fails the test.
    for (const dotmosaic::PictureFormat* format : testformats::kBitmapsAndPhotos)
        if (format->recognises(first))
            takenFor += (takenFor.empty() ? "" : " and ") + std::string(format->name);
    // The pipe is read only when no format claims the bytes. The refusal then stands in, or "(no
    // picture)" when none comes.
    if (takenFor.empty()) {
        const int fd = pipeHolding(bytes);
        ASSERT_GE(fd, 0);
        try {
            dotmosaic::PictureFile::recognised(fd, "standard input", testformats::kBitmapsAndPhotos);
            takenFor = "(no picture)";
        } catch (const PictureError& error) {
            const std::string message = error.what();
            // The first word of the message. When there is no space, find returns npos and the
            // whole message is kept.
            takenFor = message.substr(0, message.find(' '));
        }
    }
    EXPECT_EQ(takenFor, GetParam().takenFor);
}

// Near misses must stay unrecognised: a cut signature, a RIFF of another kind, a GIF with no
// version, a mixed-order TIFF start, and an icon header with no images.
INSTANTIATE_TEST_SUITE_P(
    Formats, FirstBytes,
    testing::Values(Start{"Png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "PNG"},
                    Start{"Jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "JPEG"},
                    Start{"Webp", "RIFF\x24\0\0\0WEBPVP8 "s, "WebP"}, Start{"Bmp", "BM\x36\0\0\0"s, "BMP"},
                    Start{"Heic",
                          "\0\0\0\x18"
                          "ftypheic\0\0\0\0mif1heic"s,
                          "HEIC"},
                    Start{"Avif",
                          "\0\0\0\x1c"
                          "ftypavif\0\0\0\0avifmif1miaf"s,
                          "AVIF"},
                    Start{"Icon", "\0\0\1\0\1\0\x10\x10"s, "Icons"},
                    Start{"PlaceableMetafile", "\xD7\xCD\xC6\x9A\0\0"s, "Metafiles"},
                    Start{"PlainMetafile", "\1\0\x09\0\0\3"s, "Metafiles"},
                    Start{"EnhancedMetafile", "\1\0\0\0"s + std::string(36, 'x') + " EMF", "Metafiles"},
                    Start{"Gif89a", "GIF89a", "GIF"}, Start{"Gif87a", "GIF87a\x05\0"s, "GIF"},
                    Start{"GifOfNoVersion", "GIF8", "Unknown"},
                    Start{"TiffLittleEndian", "II\x2A\0\x08\0\0\0"s, "TIFF"},
                    Start{"TiffBigEndian", "MM\0\x2A\0\0\0\x08"s, "TIFF"},
                    Start{"BigTiff", "II\x2B\0\x08\0\0\0"s, "TIFF"}, Start{"TiffCut", "II\x2A", "Unknown"},
                    Start{"RiffWave", "RIFF\x24\0\0\0WAVEfmt "s, "Unknown"},
                    Start{"PngSignatureCut", "\x89PNG\r\n", "Unknown"},
                    Start{"IconWithoutImages", "\0\0\1\0\0\0"s, "Unknown"},
                    Start{"Empty", "", "(no picture)"}),
    [](const testing::TestParamInfo<Start>& row) { return std::string(row.param.name); });

// A file with no extension and a pipe are both recognised by content under the bitmap-only set.
TEST(PictureFile, RecognisesAPictureFromAPipeOrAFile)
{
    const std::string bytes = testfiles::bmp24(2, 1, {0x0000FF, 0xFF0000});
    ScratchDir dir;
    testfiles::writeFile(dir / "no-extension", bytes);
    const int file = ::open((dir / "no-extension").c_str(), O_RDONLY | O_CLOEXEC);
    for (const int fd : {pipeHolding(bytes), file}) {
        ASSERT_GE(fd, 0);
        const Picture picture =
            dotmosaic::PictureFile::recognised(fd, "standard input", dotmosaic::kBitmaps).decode();
        ASSERT_EQ(picture.width(), 2);
        ASSERT_EQ(picture.height(), 1);
        EXPECT_EQ(picture.pixel(0, 0), 0x0000FFu);
        EXPECT_EQ(picture.pixel(1, 0), 0xFF0000u);
    }
}

// A pipe is recognised from its first bytes, and only then read to its end:
// a picture longer than those bytes is whole, and a stream that never ends
// but begins as no picture is refused without being read on (the writer
// then finds it closed).
TEST(PictureFile, RecognisesAPipeFromItsFirstBytesBeforeReadingOn)
{
    // The multiplication masked to 24 bits gives each of the 6000 pixels a varied colour, so a
    // pixel read from the wrong place shows.
    std::vector<std::uint32_t> pixels;
    for (int i = 0; i < 120 * 50; ++i)
        pixels.push_back(static_cast<std::uint32_t>(i) * 2654435761u & 0x00FFFFFFu);
    // The picture is far longer than the first bytes used to recognise it, so it is whole only if
    // reading goes on after recognition.
    const std::string bytes = testfiles::bmp24(120, 50, pixels);
    const int fd = pipeHolding(bytes);
    ASSERT_GE(fd, 0);
    const Picture picture =
        dotmosaic::PictureFile::recognised(fd, "standard input", dotmosaic::kBitmaps).decode();
    ASSERT_EQ(picture.width(), 120);
    ASSERT_EQ(picture.height(), 50);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ(picture.pixel(x, y), pixels[static_cast<std::size_t>(y) * 120 + x]) << x << ", " << y;

    // A stream socket, whose writer is told EPIPE rather than sent SIGPIPE
    // once the reader has closed it.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // The writer sends zeros until send fails, which happens once the reading end is closed, and
    // then closes its own end.
    std::thread zeros([write = ends[1]] {
        const std::vector<char> block(65536, 0);
        while (::send(write, block.data(), block.size(), MSG_NOSIGNAL) > 0) {}
        ::close(write);
    });
    // Zeros at the start match no format, so recognised throws without reading on and closes its
    // end.
    EXPECT_THROW(dotmosaic::PictureFile::recognised(ends[0], "standard input", dotmosaic::kBitmaps),
                 PictureError);
    // The join returns only after the reader has closed, which shows the stream was refused and
    // not drained forever.
    zeros.join();
}

} // namespace

namespace {

// The converter reads photos too, so its icon and metafile messages name them.
TEST(PictureFile, IconsAndMetafilesPointTheConverterToTheKindsItReads)
{
    // Under the photo set, icon and metafile extensions are refused in the constructor, the
    // extension shown as typed, with a message that lists every kind that can be converted.
    for (const auto& [file, message] : std::initializer_list<std::pair<const char*, const char*>>{
             {"x.ICO", "Icons (.ICO) cannot be converted: choose a BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC or "
                       "AVIF picture (.bmp, "
                       ".png, .jpg, .jpeg, .webp, .gif, .tif, .tiff, .heic, .heif, .avif)"},
             {"x.wmf", "Metafiles (.wmf) cannot be converted: choose a BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC "
                       "or AVIF picture "
                       "(.bmp, .png, .jpg, .jpeg, .webp, .gif, .tif, .tiff, .heic, .heif, .avif)"}}) {
        try {
            dotmosaic::PictureFile picture(file, testformats::kBitmapsAndPhotos);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << file << " opened";
        } catch (const PictureError& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
}

} // namespace

namespace {

// Each format's check of the first bytes, over starts of every kind: which
// checks take each (none for the near misses).
struct SignatureCase {
    // Starting bytes, and the names of every check that accepts them, separated by spaces.
    const char* name;
    std::string first;
    const char* takenBy;
};

std::ostream& operator<<(std::ostream& out, const SignatureCase& row)
{
    return out << row.name;
}

class Signatures : public testing::TestWithParam<SignatureCase> {};

TEST_P(Signatures, TakeTheirFormatsFirstBytesOnly)
{
    const std::string& bytes = GetParam().first;
    const std::span<const std::uint8_t> first(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size());
    // HEIF is a check here but not a format in the set: it accepts any brand shared by the HEIF
    // family.
    const std::pair<const char*, bool (*)(std::span<const std::uint8_t>)> checks[] = {
        {"BMP", dotmosaic::hasBmpSignature},   {"PNG", dotmosaic::hasPngSignature},
        {"JPEG", dotmosaic::hasJpegSignature}, {"WebP", dotmosaic::hasWebpSignature},
        {"GIF", dotmosaic::hasGifSignature},   {"TIFF", dotmosaic::hasTiffSignature},
        {"HEIC", dotmosaic::hasHeicSignature}, {"AVIF", dotmosaic::hasAvifSignature},
        {"HEIF", dotmosaic::hasHeifSignature},
    };
    std::string takenBy;
    // Accepting names are joined with a space in table order, so bytes that pass both the HEIC and
    // HEIF checks read "HEIC HEIF".
    for (const auto& [name, check] : checks)
        if (check(first)) {
            if (!takenBy.empty())
                takenBy += ' ';
            takenBy += name;
        }
    EXPECT_EQ(takenBy, GetParam().takenBy);
}

// An "ftyp" box of `size` bytes (as its header says) with these brands, the
// minor version between the major brand and the others.
std::string fileType(std::uint32_t size, const std::string& major, const std::string& compatible)
{
    // The size is written big-endian, most significant byte first. For 24 the four bytes are 0, 0,
    // 0, 24.
    std::string box;
    for (const int shift : {24, 16, 8, 0})
        box.push_back(static_cast<char>(size >> shift));
    // The box is its 4-byte size, "ftyp", the 4-byte major brand, the 4-byte minor version and
    // then the compatible brands. With two 4-byte brands that makes 24 bytes, matching the Iphone
    // row's size.
    return box + "ftyp" + major + "\0\0\0\0"s + compatible;
}

// A 16-byte box ends just after its minor version, so a brand written after it belongs to no box.
// A 12-byte box has room for a major brand but no version. A 3-letter major brand cuts the box
// short. A box with only the neutral brand passes HEIF alone, and video brands pass nothing.
INSTANTIATE_TEST_SUITE_P(
    Formats, Signatures,
    testing::Values(SignatureCase{"Bmp", "BM\x36\0\0\0"s, "BMP"},
                    SignatureCase{"Png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "PNG"},
                    SignatureCase{"PngCut", "\x89PNG\r\n\x1a"s, ""},
                    SignatureCase{"Jpeg", "\xFF\xD8\xFF\xE1"s, "JPEG"},
                    SignatureCase{"JpegWithoutMarker", "\xFF\xD8\x00"s, ""},
                    SignatureCase{"Webp", "RIFF\x24\0\0\0WEBPVP8 "s, "WebP"},
                    SignatureCase{"RiffWave", "RIFF\x24\0\0\0WAVEfmt "s, ""},
                    SignatureCase{"Gif87", "GIF87a\x01\0\x01\0"s, "GIF"},
                    SignatureCase{"Gif89", "GIF89a", "GIF"}, SignatureCase{"GifOtherVersion", "GIF88a", ""},
                    SignatureCase{"TiffLittleEndian", "II*\0\x08\0\0\0"s, "TIFF"},
                    SignatureCase{"TiffBigEndian", "MM\0*\0\0\0\x08"s, "TIFF"},
                    SignatureCase{"BigTiff", "II+\0\x08\0\0\0"s, "TIFF"},
                    SignatureCase{"TiffMixedOrder", "II\0*"s, ""},
                    SignatureCase{"Iphone", fileType(24, "heic", "mif1heic"), "HEIC HEIF"},
                    SignatureCase{"HeicSequence", fileType(20, "msf1", "hevs"), "HEIC HEIF"},
                    SignatureCase{"AvifStill", fileType(32, "avif", "avifmif1miafMA1B"), "AVIF HEIF"},
                    SignatureCase{"AvifSequence", fileType(24, "avis", "msf1avif"), "AVIF HEIF"},
                    SignatureCase{"AvifAsCompatibleBrand", fileType(20, "mif1", "avif"), "AVIF HEIF"},
                    SignatureCase{"NeutralBrandOnly", fileType(16, "mif1", ""), "HEIF"},
                    SignatureCase{"Mp4Video", fileType(24, "isom", "iso2mp41"), ""},
                    // A brand past the box's end belongs to no box; a box too small to
                    // hold a major brand and version is none.
                    SignatureCase{"BrandPastTheBox", fileType(16, "isom", "heic"), ""},
                    SignatureCase{"BoxTooSmall", fileType(12, "heic", ""), ""},
                    SignatureCase{"FileTypeCut", fileType(24, "hei", ""), ""},
                    SignatureCase{"Text", "hello, world", ""}, SignatureCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<SignatureCase>& row) { return std::string(row.param.name); });

// The converter's rule: the content decides, whatever the extension says;
// the extension words the refusal of what is not recognised. Each row
// writes `bytes` as `file` and reads it, the result shown by the picture's
// size or the message.
struct NamedContent {
    // A file name, its content, and the expected picture size or message.
    const char* name;
    const char* file;
    std::string bytes; // "(none)": no file
    const char* result;
};

std::ostream& operator<<(std::ostream& out, const NamedContent& row)
{
    return out << row.name;
}

class ContentDecides : public testing::TestWithParam<NamedContent> {};

TEST_P(ContentDecides, WhateverTheExtension)
{
    const NamedContent& c = GetParam();
    ScratchDir dir;
    const std::string path = (dir / c.file).string();
    // "(none)" leaves no file, so the path is missing.
    if (c.bytes != "(none)")
        testfiles::writeFile(path, c.bytes);
    std::string result;
    try {
        // readByName recognises the content first and falls back to the extension's reader only
        // when nothing is recognised.
        const Picture picture =
            dotmosaic::PictureFile::readByName(path, testformats::kBitmapsAndPhotos).decode();
        result = std::to_string(picture.width()) + " x " + std::to_string(picture.height());
        // Only the two-pixel bitmap rows check a pixel. Other results are compared by size or
        // message alone.
        if (picture.width() == 2) {
            EXPECT_EQ(picture.pixel(1, 0), 0xFF0000u);
        }
    } catch (const PictureError& error) {
        result = error.what();
    }
    EXPECT_EQ(result, c.result);
}

const std::string kBitmap = testfiles::bmp24(2, 1, {0x0000FF, 0xFF0000});
// The JPEG reader quotes its first two letters, "o" and "n", in its refusal.
constexpr const char* kNoPicture = "only some words of text, and not a picture of any kind";

// A recognised bitmap is read whatever its name. Unrecognised content goes to the reader its
// extension names, so icon bytes named .png fail in the PNG reader. An empty file gives 0 x 0 only
// when there is no extension, and a missing file gives the system's message unless the extension
// is never read.
INSTANTIATE_TEST_SUITE_P(
    Names, ContentDecides,
    testing::Values(
        NamedContent{"bitmap_named_bmp", "a.bmp", kBitmap, "2 x 1"},
        NamedContent{"bitmap_named_png", "a.png", kBitmap, "2 x 1"},
        NamedContent{"bitmap_named_jpg", "a.JPG", kBitmap, "2 x 1"},
        NamedContent{"bitmap_named_gif", "a.gif", kBitmap, "2 x 1"},
        NamedContent{"bitmap_named_ico", "a.ico", kBitmap, "2 x 1"},
        NamedContent{"bitmap_named_txt", "a.txt", kBitmap, "2 x 1"},
        NamedContent{"bitmap_without_extension", "a", kBitmap, "2 x 1"},
        // Not recognised: each extension's own refusal, as before.
        NamedContent{"text_named_png", "a.png", kNoPicture, "PNG data is corrupt: invalid signature"},
        NamedContent{"text_named_jpg", "a.jpg", kNoPicture,
                     "JPEG data is corrupt: not a JPEG file: starts with 0x6f 0x6e"},
        NamedContent{"text_named_webp", "a.webp", kNoPicture, "WebP data is corrupt: bitstream error"},
        NamedContent{"text_named_bmp", "a.bmp", kNoPicture, "Bitmap image is not valid"},
        NamedContent{"text_named_txt", "a.txt", kNoPicture, "Unknown picture file extension (.txt)"},
        NamedContent{
            "text_named_ico", "a.ico", kNoPicture,
            "Icons (.ico) cannot be converted: choose a BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC or AVIF "
            "picture (.bmp, .png, .jpg, .jpeg, .webp, .gif, .tif, .tiff, .heic, .heif, .avif)"},
        NamedContent{"text_without_extension", "a", kNoPicture,
                     "Unknown picture format (not BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC or AVIF)"},
        NamedContent{"icon_named_png", "a.png", "\0\0\1\0\1\0\x10\x10"s,
                     "PNG data is corrupt: the data ends early"},
        NamedContent{"empty_named_png", "a.png", "", "PNG data is corrupt: the file is empty"},
        NamedContent{"empty_named_txt", "a.txt", "", "Unknown picture file extension (.txt)"},
        NamedContent{"empty_without_extension", "a", "", "0 x 0"},
        // Nothing to recognise: the system's reason, unless the extension is
        // one that is never read.
        NamedContent{"missing_png", "a.png", "(none)", "No such file or directory"},
        NamedContent{"missing_txt", "a.txt", "(none)", "Unknown picture file extension (.txt)"},
        NamedContent{
            "missing_ico", "a.ico", "(none)",
            "Icons (.ico) cannot be converted: choose a BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC or AVIF "
            "picture (.bmp, .png, .jpg, .jpeg, .webp, .gif, .tif, .tiff, .heic, .heif, .avif)"},
        NamedContent{"missing_without_extension", "a", "(none)", "No such file or directory"}),
    [](const testing::TestParamInfo<NamedContent>& row) { return row.param.name; });

} // namespace

// A picture whose data turns out damaged as its rows are read fails every
// read after that with the same message, whatever its format: cut short in
// its pixels (the longest cut that still opens and then fails), the first
// failing row's message comes again for the last row.
class CutWhileRead : public testing::TestWithParam<const char*> {};

TEST_P(CutWhileRead, FailsAgainWithTheSameMessage)
{
    // Sample files are found under DOTMOSAIC_SOURCE.
    const std::filesystem::path source = std::filesystem::path(DOTMOSAIC_SOURCE) / GetParam();
    const std::string whole = testfiles::readFile(source);
    ScratchDir dir;
    const std::filesystem::path cut = dir / ("cut" + source.extension().string());
    // Cuts run from one byte short down to one byte. The first cut that opens and then fails on a
    // row is tested, so it is the longest such cut.
    for (std::size_t size = whole.size() - 1; size > 0; --size) {
        testfiles::writeFile(cut, whole.substr(0, size));
        std::optional<dotmosaic::PictureFile> file;
        try {
            file.emplace(dotmosaic::PictureFile::readByName(cut.string(), testformats::kBitmapsAndPhotos));
        } catch (const PictureError&) {
            continue; // refused as it opens: nothing read yet
        }
        // Each row is read whole, from x = 0 across the full width.
        std::vector<std::uint32_t> row(static_cast<std::size_t>(file->width()));
        // Reads row y and returns its message, or "(no error)" when the read succeeds.
        const auto messageAt = [&](int y) -> std::string {
            try {
                file->readRow(y, 0, file->width(), row.data());
            } catch (const PictureError& error) {
                return error.what();
            }
            return "(no error)";
        };
        std::string first = "(no error)";
        // Rows are read top to bottom until the first one fails.
        for (int y = 0; y < file->height() && first == "(no error)"; ++y)
            first = messageAt(y);
        if (first == "(no error)")
            continue; // a cut the picture does not need
        // The last row is read twice. Both reads, even of a row after the one that failed, must
        // repeat the first failure's message.
        EXPECT_EQ(messageAt(file->height() - 1), first) << "cut to " << size;
        EXPECT_EQ(messageAt(file->height() - 1), first) << "cut to " << size;
        return;
    }
    // Reached only when every cut was either refused at open or read through without failing.
    FAIL() << "no cut of " << GetParam() << " opens and then fails";
}

// Each format whose data can fail after it opens: a bitmap's size is checked
// against its file as it opens, a TIFF's strips are found from a directory
// that here comes after them, and HEIF decodes as it opens.
INSTANTIATE_TEST_SUITE_P(Formats, CutWhileRead,
                         testing::Values("tests/data/pngsuite/basn2c08.png",
                                         "tests/data/pngsuite/basi2c08.png", "fuzz/corpus/jpeg/baseline.jpg",
                                         "fuzz/corpus/jpeg/progressive.jpg", "fuzz/corpus/webp/lossy.webp",
                                         "fuzz/corpus/gif/plain.gif", "fuzz/corpus/gif/interlaced.gif"),
                         [](const testing::TestParamInfo<const char*>& row) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes an underscore: basn2c08.png becomes
                             // basn2c08_png.
                             std::string name = std::filesystem::path(row.param).filename().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });
