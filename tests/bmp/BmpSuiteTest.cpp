// Every picture of the public BMP suite: the good ones decode pixel for pixel
// to their reference, the questionable and bad ones decode or fail with one of
// the reader's messages, and none crashes (the sanitizer build runs this too).

#include "BmpReader.h"
#include "PictureFile.h"

#include "BitmapFiles.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using dotmosaic::Picture;
using dotmosaic::PictureError;

namespace {

// The suite's root comes from this macro; the folders g, q and b hold its good, questionable and
// bad pictures, and expected holds the references for g.
const fs::path kSuite = DOTMOSAIC_BMPSUITE;

// The suite's pictures in one folder; none when the folder is missing, which
// SuiteFolders reports by name (test discovery must not throw).
std::vector<std::string> suiteFiles(const char* folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads make a missing or unreadable folder end the loop with the names
    // found so far instead of throwing, because these lists are built while tests are being
    // registered.
    for (fs::directory_iterator it(kSuite / folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".bmp")
            names.push_back(it->path().filename().string());
    // Directory order is unspecified, so sorting keeps the test instances and their names in the
    // same order from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SuiteFolders, ArePresent)
{
    // The parameterized suites below are allowed to be empty, so a missing folder would otherwise
    // pass unnoticed; this test is where it fails.
    for (const char* folder : {"g", "q", "b", "expected"})
        EXPECT_TRUE(fs::is_directory(kSuite / folder))
            << "missing test pictures: " << (kSuite / folder).string();
    EXPECT_FALSE(suiteFiles("g").empty()) << "no pictures in " << (kSuite / "g").string();
}

std::string testName(const testing::TestParamInfo<std::string>& info)
{
    // Drops the four-character ".bmp" and turns every other non-alphanumeric byte into '_', since
    // test names take only letters, digits and underscores: "q/pal8os2v2-16.bmp" becomes
    // "q_pal8os2v2_16".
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
    // Each call skips whitespace and '#' comments up to their line's end, then returns the next
    // run of non-space bytes, the way a PPM header is split into fields.
    auto token = [&] {
        while (at < bytes.size() &&
               (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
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
    // A single whitespace byte separates the maxval from the raster, so the pixel bytes begin
    // right after it.
    ++at;
    Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
            // Red goes to the low byte and blue to the third, so bytes 10 20 30 give 0x302010.
            picture.row(y)[x] = p[0] | p[1] << 8 | p[2] << 16;
            at += 3;
        }
    return picture;
}

bool isReaderMessage(const std::string& message)
{
    // rfind with position 0 only matches at the start, so the size and format messages are
    // accepted whatever detail follows their prefix.
    return message == "Bitmap image is not valid" || message == "Stream read error" ||
           message.rfind("Unsupported bitmap format: ", 0) == 0 ||
           message.rfind("Bitmap image is too large (", 0) == 0;
}

class GoodFiles : public testing::TestWithParam<std::string> {};

TEST_P(GoodFiles, DecodeToTheReference)
{
    const Picture expected =
        readPpm(kSuite / "expected" / (GetParam().substr(0, GetParam().size() - 4) + ".ppm"));
    const dotmosaic::PictureFile file((kSuite / "g" / GetParam()).string(), dotmosaic::kBitmaps);
    const Picture picture = file.decode();
    ASSERT_EQ(picture.width(), expected.width());
    ASSERT_EQ(picture.height(), expected.height());
    // Every differing pixel is counted, but only the first five are printed, so a badly wrong
    // picture does not flood the log.
    int mismatches = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != expected.pixel(x, y) && ++mismatches <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << picture.pixel(x, y)
                              << " instead of " << expected.pixel(x, y);
    EXPECT_EQ(mismatches, 0);

    // Rows read in pieces, as the batch converter reads them, give the same.
    std::vector<std::uint32_t> piece(50);
    // Each row is read in pieces of 50 with a shorter last one: a width of 127 gives pieces of 50,
    // 50 and 27.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); x += 50) {
            const int count = std::min(50, picture.width() - x);
            file.readRow(y, x, count, piece.data());
            ASSERT_TRUE(std::equal(piece.begin(), piece.begin() + count, picture.row(y) + x)) << "row " << y;
        }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoodFiles);
INSTANTIATE_TEST_SUITE_P(Suite, GoodFiles, testing::ValuesIn(suiteFiles("g")), testName);

// The width and height an info header gives (the height without its sign).
std::pair<int, int> headerSize(const std::string& bytes)
{
    // Fields are little-endian; u16 builds a 16-bit value from two bytes and i32 joins two of them
    // into a signed 32-bit value.
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
    };
    auto i32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(u16(at)) |
                                         static_cast<std::uint32_t>(u16(at + 2)) << 16);
    };
    // An info header size of 12 is the OS/2 1.x header, with 16-bit width and height at bytes 18
    // and 20; later headers hold signed 32-bit ones at 18 and 22, the height negative for a
    // top-down picture.
    if (i32(14) == 12) // OS/2 1.x: 16-bit fields
        return {u16(18), u16(20)};
    return {i32(18), std::abs(i32(22))};
}

// Questionable and bad files: decoded pictures have their header's size, and
// a refusal carries one of the reader's messages.
class OtherFiles : public testing::TestWithParam<std::string> {};

TEST_P(OtherFiles, DecodeOrFailWithAMessage)
{
    const std::string path = (kSuite / GetParam()).string();
    try {
        // Only a PictureError counts as a refusal here; any other exception leaves the test and
        // fails it.
        const Picture picture = testfiles::loadBitmap(path);
        const auto [width, height] = headerSize(testfiles::readFile(path));
        EXPECT_EQ(picture.width(), width);
        EXPECT_EQ(picture.height(), height);
    } catch (const PictureError& error) {
        EXPECT_TRUE(isReaderMessage(error.what())) << error.what();
    }
}

std::vector<std::string> questionableAndBad()
{
    std::vector<std::string> all;
    // These names keep their folder because they come from two folders and are opened relative to
    // the suite's root.
    for (const char* folder : {"q", "b"})
        for (const std::string& name : suiteFiles(folder))
            all.push_back(std::string(folder) + "/" + name);
    return all;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OtherFiles);
INSTANTIATE_TEST_SUITE_P(Suite, OtherFiles, testing::ValuesIn(questionableAndBad()), testName);

// Every compressed picture of the suite, good, questionable and bad.
std::vector<std::string> rleFiles()
{
    std::vector<std::string> all;
    for (const char* folder : {"g", "q", "b"})
        for (const std::string& name : suiteFiles(folder))
            if (name.find("rle") != std::string::npos)
                all.push_back(std::string(folder) + "/" + name);
    return all;
}

// Decodes an RLE8 or RLE4 file whole, the plain way: every code in the
// stream's order into a picture held in memory. Pixels no code sets are
// colour 0 of the table; a run or literal stops setting pixels at the row's
// end; codes past the top row are ignored. Only for files the reader takes.
Picture modelRleDecode(const std::string& file)
{
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    auto u32 = [p](std::size_t at) {
        return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
    };
    // The pixel data's offset is at byte 10, the info header size at 14, the bits per pixel at 28
    // and the colours used at 46.
    const std::uint32_t offset = u32(10);
    const std::uint32_t headerSize = u32(14);
    const int width = static_cast<int>(u32(18));
    const int height = static_cast<int>(u32(22));
    // Four bits per pixel means RLE4; anything else is decoded as RLE8.
    const bool four = (p[28] | p[29] << 8) == 4;
    std::uint32_t coloursUsed = u32(46);
    std::uint32_t count = four ? 16 : 256;
    if (coloursUsed != 0 && coloursUsed < count)
        count = coloursUsed;
    // The table is also limited to the room between the headers and the pixel data, four bytes an
    // entry: an offset of 1078 with a 40-byte header leaves (1078 - 14 - 40) / 4 = 256.
    count = std::min<std::uint32_t>(count, (offset - 14 - headerSize) / 4);
    std::vector<std::uint32_t> palette(256, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = p + 14 + headerSize + i * 4;
        // Entries are stored blue, green, red, so they are packed into the same 0x00BBGGRR as the
        // reference pictures.
        palette[i] = e[2] | e[1] << 8 | e[0] << 16;
    }
    Picture picture(width, height, palette[0]);
    const unsigned char* data = p + offset;
    const std::size_t size = file.size() - offset;
    std::size_t i = 0;
    long long x = 0;
    long long y = 0; // from the bottom
    auto put = [&](unsigned index) {
        // Rows are counted from the bottom, so y = 0 is written to the picture's last row; pixels
        // outside the picture only advance x.
        if (x < width && y < height)
            picture.row(static_cast<int>(height - 1 - y))[x] = palette[index];
        ++x;
    };
    // Each code needs two bytes, and reaching the top row ends the decoding.
    while (i + 1 < size && y < height) {
        const unsigned n = data[i];
        const unsigned value = data[i + 1];
        i += 2;
        // An encoded run repeats its value n times; in RLE4 the high and low nibbles alternate, so
        // 5 pixels of 0x12 give 1, 2, 1, 2, 1.
        if (n > 0) {
            for (unsigned k = 0; k < n && x < width; ++k)
                put(four ? (k % 2 == 0 ? value >> 4 : value & 15) : value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (i + 1 >= size)
                break;
            x += data[i];
            y += data[i + 1];
            i += 2;
        } else {
            // An absolute run of value pixels, two to a byte in RLE4: 5 pixels take 3 bytes.
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            // The bytes read are clamped to what the file still holds, so a cut-off run sets only
            // the pixels it has.
            const std::size_t available = std::min(bytes, size - i);
            for (unsigned k = 0; k < value && (four ? k / 2 : k) < available; ++k) {
                const unsigned b = data[i + (four ? k / 2 : k)];
                put(four ? (k % 2 == 0 ? b >> 4 : b & 15) : b);
            }
            // Absolute runs are padded to an even byte count: 3 bytes advance by 4.
            i += (bytes + 1) & ~std::size_t{1};
        }
    }
    return picture;
}

class RleFiles : public testing::TestWithParam<std::string> {};

// Read whole (as the window does) and row by row in pieces of several sizes
// (as the batch converter does): the same pixels as decoding the whole
// stream in its own order.
TEST_P(RleFiles, RowByRowEqualsWhole)
{
    const std::string path = (kSuite / GetParam()).string();
    Picture whole;
    try {
        whole = testfiles::loadBitmap(path);
    } catch (const PictureError& error) {
        EXPECT_TRUE(isReaderMessage(error.what())) << error.what();
        // A file the whole-picture reader refuses must also be refused when opened for reading
        // rows.
        EXPECT_THROW((dotmosaic::PictureFile{path, dotmosaic::kBitmaps}), PictureError);
        return;
    }
    const Picture model = modelRleDecode(testfiles::readFile(path));
    ASSERT_EQ(whole.width(), model.width());
    ASSERT_EQ(whole.height(), model.height());
    // Pieces of 1 and 7 split most rows unevenly, leaving a short last piece; the full width reads
    // each row in one call.
    for (const int piece : {1, 7, 64, model.width()}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        const dotmosaic::PictureFile file(path, dotmosaic::kBitmaps);
        int mismatches = 0;
        std::vector<std::uint32_t> row(static_cast<std::size_t>(model.width()));
        for (int y = 0; y < model.height(); ++y) {
            for (int x = 0; x < model.width(); x += piece)
                file.readRow(y, x, std::min(piece, model.width() - x), row.data() + x);
            // Both the row-by-row read and the whole picture are checked against the model, so
            // either reader differing from it shows up.
            for (int x = 0; x < model.width(); ++x)
                if ((row[x] != model.pixel(x, y) || whole.pixel(x, y) != model.pixel(x, y)) &&
                    ++mismatches <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): row by row " << std::hex << row[x]
                                  << ", whole " << whole.pixel(x, y) << ", model " << model.pixel(x, y);
        }
        EXPECT_EQ(mismatches, 0);
    }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RleFiles);
INSTANTIATE_TEST_SUITE_P(Suite, RleFiles, testing::ValuesIn(rleFiles()), testName);

struct Verdict {
    const char* file;
    const char* message; // nullptr: decodes
};

// Names the row in test listings instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const Verdict& row)
{
    return out << row.file;
}

class KnownVerdicts : public testing::TestWithParam<Verdict> {};

TEST_P(KnownVerdicts, AsExpected)
{
    const Verdict verdict = GetParam();
    const std::string path = (kSuite / verdict.file).string();
    // A null message means the file must decode; any exception fails the test.
    if (verdict.message == nullptr) {
        EXPECT_NO_THROW(testfiles::loadBitmap(path));
        return;
    }
    try {
        testfiles::loadBitmap(path);
        // Only reached when the file decoded although a message was expected.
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
    [](const testing::TestParamInfo<Verdict>& row) {
        // Sanitized as testName does but keeping the extension: "b/shortfile.bmp" becomes
        // "b_shortfile_bmp".
        std::string name = row.param.file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

} // namespace
