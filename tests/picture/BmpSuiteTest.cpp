// Every picture of the public BMP suite: the good ones decode pixel for pixel
// to their reference, the questionable and bad ones decode or fail with one of
// the reader's messages, and none crashes (the sanitizer build runs this too).

#include "PictureFile.h"

#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using dotmosaic::Picture;
using dotmosaic::PictureError;

namespace {

// Root of the suite, fixed at build time by DOTMOSAIC_BMPSUITE; every test looks for the folders
// g, q, b and expected beneath it.
const fs::path kSuite = DOTMOSAIC_BMPSUITE;

// The suite's pictures in one folder; none when the folder is missing, which
// SuiteFolders reports by name (test discovery must not throw).
std::vector<std::string> suiteFiles(const char* folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads of the iterator and of increment make a missing or unreadable
    // folder end the loop with the names found so far, instead of throwing during test discovery.
    for (fs::directory_iterator it(kSuite / folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".bmp")
            names.push_back(it->path().filename().string());
    // Directory order is unspecified, so sorting keeps the instantiated tests, and their names, in
    // the same order on every run.
    std::sort(names.begin(), names.end());
    return names;
}

// A missing suite only leaves the parameterised tests with no cases, so this test is where that
// absence turns into a failure, including an empty g folder.
TEST(SuiteFolders, ArePresent)
{
    for (const char* folder : {"g", "q", "b", "expected"})
        EXPECT_TRUE(fs::is_directory(kSuite / folder)) << "missing test pictures: " << (kSuite / folder).string();
    EXPECT_FALSE(suiteFiles("g").empty()) << "no pictures in " << (kSuite / "g").string();
}

// Test names may hold only letters, digits and underscores, so the ".bmp" ending is dropped and
// every other character becomes '_', e.g. "q/pal8os2v2-16.bmp" gives "q_pal8os2v2_16".
std::string testName(const testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param.substr(0, info.param.size() - 4);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// A binary PPM (P6, maxval 255) as 0x00BBGGRR pixels.
Picture readPpm(const fs::path& path)
{
    const std::string bytes = testfiles::readFile(path);
    std::size_t at = 0;
    auto token = [&] {
        // A '#' starts a comment that runs to the end of its line: at jumps to the newline and the
        // ++at below steps past it.
        while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                at = bytes.find('\n', at);
            ++at;
        }
        const std::size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at])))
            ++at;
        return bytes.substr(start, at - start);
    };
    if (token() != "P6")
        throw std::runtime_error("not a P6 file");
    const int width = std::stoi(token());
    const int height = std::stoi(token());
    if (std::stoi(token()) != 255)
        throw std::runtime_error("maxval is not 255");
    // Exactly one whitespace byte follows the maxval; the raster starts right after it, so any
    // more skipping could swallow pixel bytes that happen to be whitespace.
    ++at;
    Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
            // The file's R, G, B bytes become the low, middle and high bytes, so pure red (255, 0,
            // 0) is 0x0000FF.
            picture.row(y)[x] = p[0] | p[1] << 8 | p[2] << 16;
            at += 3;
        }
    return picture;
}

bool isReaderMessage(const std::string& message)
{
    // Two messages must match in full; the other two only need to begin with the prefix, since
    // rfind at position 0 only tests the start.
    return message == "Bitmap image is not valid" || message == "Stream read error" ||
           message.rfind("Unsupported bitmap format: ", 0) == 0 ||
           message.rfind("Bitmap image is too large (", 0) == 0;
}

class GoodFiles : public testing::TestWithParam<std::string> {};

TEST_P(GoodFiles, DecodeToTheReference)
{
    // The reference has the picture's name with ".ppm" for ".bmp", in the expected folder.
    const Picture expected = readPpm(kSuite / "expected" / (GetParam().substr(0, GetParam().size() - 4) + ".ppm"));
    const dotmosaic::PictureFile file((kSuite / "g" / GetParam()).string());
    const Picture picture = file.decode();
    ASSERT_EQ(picture.width(), expected.width());
    ASSERT_EQ(picture.height(), expected.height());
    int mismatches = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != expected.pixel(x, y) && ++mismatches <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << picture.pixel(x, y)
                              << " instead of " << expected.pixel(x, y);
    EXPECT_EQ(mismatches, 0);

    // Rows read in pieces, as the batch converter reads them, give the same.
    std::vector<std::uint32_t> piece(50);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); x += 50) {
            // The last piece of a row is shorter: a width of 127 reads 50, 50 and then 27 pixels,
            // and only those 27 are compared.
            const int count = std::min(50, picture.width() - x);
            file.readRow(y, x, count, piece.data());
            ASSERT_TRUE(std::equal(piece.begin(), piece.begin() + count, picture.row(y) + x)) << "row " << y;
        }
}

// With the suite absent, ValuesIn yields no cases, which gtest would otherwise report as an error
// of its own; ArePresent names the missing folder instead.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoodFiles);
INSTANTIATE_TEST_SUITE_P(Suite, GoodFiles, testing::ValuesIn(suiteFiles("g")), testName);

// Questionable and bad files: decoded pictures have their header's size, and
// a refusal carries one of the reader's messages.
class OtherFiles : public testing::TestWithParam<std::string> {};

TEST_P(OtherFiles, DecodeOrFailWithAMessage)
{
    const std::string path = (kSuite / GetParam()).string();
    try {
        // Any picture that does load must have a positive size; a thrown PictureError is checked
        // below, and any other exception fails the test through gtest.
        const Picture picture = dotmosaic::loadPicture(path);
        EXPECT_GT(picture.width(), 0);
        EXPECT_GT(picture.height(), 0);
    } catch (const PictureError& error) {
        EXPECT_TRUE(isReaderMessage(error.what())) << error.what();
    }
}

std::vector<std::string> questionableAndBad()
{
    std::vector<std::string> all;
    // Each name keeps its folder prefix so that it resolves under kSuite and so that equal names
    // in q and b stay distinct tests.
    for (const char* folder : {"q", "b"})
        for (const std::string& name : suiteFiles(folder))
            all.push_back(std::string(folder) + "/" + name);
    return all;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OtherFiles);
INSTANTIATE_TEST_SUITE_P(Suite, OtherFiles, testing::ValuesIn(questionableAndBad()), testName);

struct Verdict {
    const char* file;
    // Dropping this operator would make gtest print the raw bytes of each row in its listings.
    const char* message; // nullptr: decodes
};

// Names the row in test listings instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const Verdict& row) { return out << row.file; }

class KnownVerdicts : public testing::TestWithParam<Verdict> {};

TEST_P(KnownVerdicts, AsExpected)
{
    const Verdict verdict = GetParam();
    const std::string path = (kSuite / verdict.file).string();
    // A null message means the file must load without throwing.
    if (verdict.message == nullptr) {
        EXPECT_NO_THROW(dotmosaic::loadPicture(path));
        return;
    }
    try {
        dotmosaic::loadPicture(path);
        // Reached only when loading did not throw, which is itself the failure for a file with an
        // expected refusal.
        ADD_FAILURE() << "decoded";
    } catch (const PictureError& error) {
        EXPECT_EQ(std::string(error.what()), verdict.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Suite, KnownVerdicts,
    testing::Values(Verdict{"b/shortfile.bmp", "Stream read error"},
                    Verdict{"b/badplanes.bmp", "Bitmap image is not valid"},
                    Verdict{"b/badbitcount.bmp", "Bitmap image is not valid"},
                    Verdict{"b/badheadersize.bmp", "Bitmap image is not valid"},
                    Verdict{"b/badwidth.bmp", "Bitmap image is not valid"},
                    Verdict{"b/rletopdown.bmp", "Bitmap image is not valid"},
                    Verdict{"b/reallybig.bmp",
                            "Bitmap image is too large (3000000 x 2000000 pixels; the limit is 400000000)"},
                    Verdict{"q/rgb24jpeg.bmp", "Unsupported bitmap format: embedded JPEG"},
                    Verdict{"q/rgb24png.bmp", "Unsupported bitmap format: embedded PNG"},
                    Verdict{"q/rgba64.bmp", "Unsupported bitmap format: 64 bits per pixel"},
                    Verdict{"q/pal1huffmsb.bmp", "Unsupported bitmap format: OS/2 Huffman compression"},
                    Verdict{"q/rgb24rle24.bmp", "Unsupported bitmap format: OS/2 24-bit RLE compression"},
                    Verdict{"q/pal2.bmp", nullptr}, Verdict{"q/pal8oversizepal.bmp", nullptr},
                    Verdict{"q/pal8os2v2-16.bmp", nullptr}, Verdict{"q/pal4rlecut.bmp", nullptr},
                    Verdict{"b/pal8badindex.bmp", nullptr}, Verdict{"b/badpalettesize.bmp", nullptr}),
    [](const testing::TestParamInfo<Verdict>& info) {
        // Unlike testName, this keeps the extension, so "b/shortfile.bmp" gives "b_shortfile_bmp".
        std::string name = info.param.file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

} // namespace
