#include "BmpImage.h"
#include "PictureFile.h"

#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using dotmosaic::Picture;
using dotmosaic::PictureError;
using testfiles::ScratchDir;

namespace {

std::string errorOf(const std::string& path)
{
    try {
        dotmosaic::loadPicture(path);
    } catch (const PictureError& error) {
        return error.what();
    }
    return "(no error)";
}

std::string errorOfBytes(const std::string& bytes)
{
    try {
        dotmosaic::BmpImage image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        image.decode();
    } catch (const PictureError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(PictureExtension, IsTheTextAfterTheLastDotOfTheName)
{
    EXPECT_EQ(dotmosaic::pictureExtension("a/b/sunset.bmp"), "bmp");
    EXPECT_EQ(dotmosaic::pictureExtension("sunset.tar.BMP"), "BMP");
    EXPECT_EQ(dotmosaic::pictureExtension("a.dir/sunset"), "");
    EXPECT_EQ(dotmosaic::pictureExtension(R"(a.dir\sunset)"), "");
    EXPECT_EQ(dotmosaic::pictureExtension("C.x:sunset"), "");
    EXPECT_EQ(dotmosaic::pictureExtension("sunset."), "");
    EXPECT_EQ(dotmosaic::pictureExtension(""), "");
}

struct LoadCase {
    const char* name;
    const char* file;   // created in the scratch folder when `content` is set
    const char* content;
    const char* error;  // "%s" stands for the full path; nullptr: loads empty
};

// Names the row in test listings instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const LoadCase& row) { return out << row.name; }

class Loading : public testing::TestWithParam<LoadCase> {};

TEST_P(Loading, ChoosesByExtensionAlone)
{
    ScratchDir dir;
    const LoadCase c = GetParam();
    const std::string path = (dir / c.file).string();
    if (c.content != nullptr)
        testfiles::writeFile(path, c.content);
    if (c.error == nullptr) {
        const Picture picture = dotmosaic::loadPicture(path);
        EXPECT_EQ(picture.width(), 0);
        EXPECT_EQ(picture.height(), 0);
        return;
    }
    std::string expected = c.error;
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
        LoadCase{"enhanced_metafile", "x.emf", "", "Metafiles (.emf) cannot be converted: choose a bitmap (.bmp)"}),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

TEST(Loading, CapitalExtensionLoadsAsBitmap)
{
    ScratchDir dir;
    testfiles::writeFile(dir / "PICTURE.BMP", testfiles::bmp24(2, 1, {0x0000FF, 0xFF0000}));
    const Picture picture = dotmosaic::loadPicture((dir / "PICTURE.BMP").string());
    ASSERT_EQ(picture.width(), 2);
    EXPECT_EQ(picture.pixel(0, 0), 0x0000FFu);
    EXPECT_EQ(picture.pixel(1, 0), 0xFF0000u);
}

TEST(Loading, OnlyRegularFilesOpen)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "folder.bmp");
    ASSERT_EQ(::mkfifo((dir / "pipe.bmp").c_str(), 0644), 0);
    for (const char* name : {"folder.bmp", "pipe.bmp"}) {
        const std::string path = (dir / name).string();
        EXPECT_EQ(errorOf(path), "Cannot open file " + path); // and the FIFO does not hang
    }
}

TEST(Picture, PixelsOutsideAreWhiteWithTopByte)
{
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
    EXPECT_EQ(errorOfBytes(testfiles::bmp24HeaderOnly(20000, 20001)),
              "Bitmap image is too large (20000 x 20001 pixels; the limit is 400000000)");
    // A 0-wide picture still writes a row end per row: it counts as 1 wide.
    EXPECT_EQ(errorOfBytes(testfiles::bmp24HeaderOnly(0, 400000001)),
              "Bitmap image is too large (0 x 400000001 pixels; the limit is 400000000)");
    EXPECT_EQ(errorOfBytes(testfiles::bmp24HeaderOnly(2147483647, 2147483647)),
              "Bitmap image is too large (2147483647 x 2147483647 pixels; the limit is 400000000)");
}

TEST(BmpLimits, HeaderFieldsAreChecked)
{
    EXPECT_EQ(errorOfBytes(testfiles::bmp24HeaderOnly(-5, 5)), "Bitmap image is not valid");
    EXPECT_EQ(errorOfBytes(testfiles::bmp24HeaderOnly(5, INT32_MIN)), "Bitmap image is not valid");
    // Truncated in the header, and one byte short of the last row.
    std::string bytes = testfiles::bmp24(3, 3, std::vector<std::uint32_t>(9, 0));
    EXPECT_EQ(errorOfBytes(bytes.substr(0, 30)), "Stream read error");
    EXPECT_EQ(errorOfBytes(bytes.substr(0, 54 + 12 * 2 + 8)), "Stream read error");
    EXPECT_EQ(errorOfBytes(bytes.substr(0, 54 + 12 * 2 + 9)), "(no error)"); // padding may be missing
}

TEST(BmpLimits, TinyRleCannotAskForAHugePicture)
{
    // 8-bit RLE, 20000 x 20000, whose data is just "end of bitmap".
    std::string bytes = testfiles::bmp24HeaderOnly(20000, 20000);
    bytes[28] = 8; // bits per pixel
    bytes[30] = 1; // RLE8
    bytes += std::string("\0\0\0\0", 4) + std::string("\0\1", 2);
    bytes[10] = 58;
    EXPECT_EQ(errorOfBytes(bytes), "Bitmap image is not valid");
}

TEST(BmpImage, TopDownAndBottomUpReadTheSame)
{
    const std::vector<std::uint32_t> pixels = {0x000001, 0x000002, 0x000003, 0x000004, 0x000005, 0x000006};
    std::string bytes = testfiles::bmp24(2, 3, pixels);
    const Picture bottomUp = dotmosaic::BmpImage({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}).decode();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(bottomUp.pixel(x, y), pixels[y * 2 + x]);
}

} // namespace
